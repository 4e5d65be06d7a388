#include "host/plchost/output/watch_table.h"

#include <algorithm>

#include "host/plchost/terminal.h"

namespace plchost {
namespace {

constexpr size_t kMessageLines = 8;  // the newest log lines and notes kept under the table
constexpr size_t kValueWidth = 18;
constexpr int64_t kBoldMs = 1000;  // a changed value stays bold this long

std::string pad(const std::string& text, size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

}  // namespace

WatchView::WatchView(FILE* out, const std::string& title, bool microseconds, bool takes_commands)
    : out_(out), title_(title), microseconds_(microseconds), takes_commands_(takes_commands) {}

void WatchView::set_columns(const std::vector<Variable>& columns) {
  HostLock lock(mutex_);
  columns_ = columns;
  values_.resize(columns_.size());
  forced_.resize(columns_.size(), false);
  changes_.resize(columns_.size(), 0);
  seen_.resize(columns_.size(), false);
  changed_ms_.resize(columns_.size(), INT64_MIN / 2);
  dirty_ = true;
}

void WatchView::add_row(const TraceRow& row) {
  int64_t now = wall_clock_ms();
  HostLock lock(mutex_);
  for (size_t i = 0; i < columns_.size() && i < row.values.size(); ++i) {
    if (row.values[i].empty()) continue;  // cut from this block: keep the last value shown
    if (seen_[i] && row.values[i] != values_[i]) {
      ++changes_[i];
      changed_ms_[i] = now;
    }
    values_[i] = row.values[i];
    seen_[i] = true;
  }
  for (size_t i = 0; i < columns_.size(); ++i) forced_[i] = i < row.forced.size() && row.forced[i];
  ++blocks_;
  tick_ = row.tick;
  time_ns_ = row.time_ns;
  dirty_ = true;
}

bool WatchView::open(SessionControl*, std::string*) { return true; }

void WatchView::columns(const TraceColumns& columns) {
  session_columns_ = columns;
  set_columns(columns.shown_variables());
}

void WatchView::write(const TraceRow& row) { add_row(session_columns_.shown_row(row)); }

bool WatchView::close(std::string*, std::string*) { return true; }

void WatchView::add_message(const std::string& line) {
  HostLock lock(mutex_);
  messages_.push_back(line);
  while (messages_.size() > kMessageLines) messages_.pop_front();
  dirty_ = true;
}

void WatchView::set_input(const std::string& typed, size_t cursor) {
  HostLock lock(mutex_);
  input_ = typed;
  cursor_ = std::min(cursor, typed.size());
  dirty_ = true;
}

void WatchView::scroll(int pages) {
  HostLock lock(mutex_);
  long step = static_cast<long>(std::max(1, page_rows_)) * pages;
  long first = static_cast<long>(first_row_) + step;
  first_row_ = static_cast<size_t>(std::max(0L, first));  // the drawing keeps it in range
  dirty_ = true;
}

std::vector<std::string> WatchView::lines(int rows) const {
  HostLock lock(mutex_);
  return drawing_locked(rows, wall_clock_ms()).lines;
}

// rows: the terminal's height, 0 when unknown. The drawing keeps its last line free, so that the
// cursor below it never scrolls the screen.
WatchView::Drawing WatchView::drawing_locked(int rows, int64_t now_ms) const {
  Drawing drawing;
  size_t fixed = 3 + (takes_commands_ ? 1 : 0);  // title, header, legend, command line
  size_t room = rows > 0 ? static_cast<size_t>(std::max(rows - 1, 0)) : SIZE_MAX;
  room = room > fixed ? room - fixed : 1;
  size_t message_count = std::min(messages_.size(), kMessageLines);
  size_t variable_rows = columns_.size();
  if (variable_rows + message_count > room) {
    // Short of room: the table first, a quarter of it for the messages.
    message_count = std::min(message_count, std::max<size_t>(1, room / 4));
    if (message_count >= room) message_count = room > 1 ? room - 1 : 0;
    variable_rows = std::min(variable_rows, std::max<size_t>(1, room - message_count));
  }
  size_t last_first = columns_.size() - std::min(variable_rows, columns_.size());
  if (first_row_ > last_first) first_row_ = last_first;
  drawing.lines.push_back(title_ + "  tick " + std::to_string(tick_) + "  time " +
                          format_cycle_time(time_ns_, microseconds_) + " s  " +
                          std::to_string(blocks_) + " blocks");
  size_t name_width = 8;
  for (const Variable& column : columns_) name_width = std::max(name_width, column.name.size());
  drawing.lines.push_back("  " + pad("variable", name_width) + "  " + pad("value", kValueWidth) +
                          "  changes");
  drawing.bold.assign(2, false);
  for (size_t i = first_row_; i < first_row_ + variable_rows && i < columns_.size(); ++i) {
    std::string value = seen_[i] ? shown_value(*columns_[i].type, values_[i]) : "-";
    if (forced_[i]) value += "*";
    drawing.lines.push_back("  " + pad(columns_[i].name, name_width) + "  " +
                            pad(value, kValueWidth) + "  " + std::to_string(changes_[i]));
    drawing.bold.push_back(now_ms - changed_ms_[i] < kBoldMs);
  }
  std::string legend = "  (* forced)";
  if (variable_rows < columns_.size()) {
    legend += "  rows " + std::to_string(first_row_ + 1) + "-" +
              std::to_string(first_row_ + variable_rows) + " of " +
              std::to_string(columns_.size()) + ", " +
              std::to_string(columns_.size() - variable_rows) +
              " hidden (Page Up/Page Down scroll)";
  }
  drawing.lines.push_back(legend);
  for (size_t i = messages_.size() - message_count; i < messages_.size(); ++i) {
    drawing.lines.push_back(messages_[i]);
  }
  if (takes_commands_) {
    drawing.input_line = drawing.lines.size();
    drawing.lines.push_back("> " + input_);
  }
  drawing.bold.resize(drawing.lines.size(), false);
  return drawing;
}

void WatchView::draw_locked() {
  int rows = terminal_rows();
  int columns = terminal_columns();
  int64_t now = wall_clock_ms();
  std::string text;
  if (rows != drawn_rows_ || columns != drawn_columns_) {
    // A new size (or the first drawing after one): the old drawing may have wrapped or scrolled,
    // so the screen is cleared and drawn from its top.
    if (drawn_rows_ >= 0) text += "\x1b[H\x1b[2J";
    drawn_lines_ = 0;
    drawn_rows_ = rows;
    drawn_columns_ = columns;
  }
  // Back to the first line of the previous drawing, then every line anew, cleared to its end.
  if (drawn_lines_ > 1) text += "\r\x1b[" + std::to_string(drawn_lines_ - 1) + "A";
  text += "\r";
  Drawing drawing = drawing_locked(rows, now);
  page_rows_ = static_cast<int>(drawing.lines.size()) - 3 - (takes_commands_ ? 1 : 0);
  bold_until_ms_ = 0;
  for (size_t i = 0; i < drawing.lines.size(); ++i) {
    std::string& line = drawing.lines[i];
    // A line wider than the terminal would wrap and throw off the way back up: it is cut.
    if (columns > 1 && line.size() >= static_cast<size_t>(columns)) {
      line.resize(static_cast<size_t>(columns) - 1);
    }
    if (drawing.bold[i]) {
      text += "\x1b[1m" + line + "\x1b[0m\x1b[K";
      bold_until_ms_ = now + kBoldMs;
    } else {
      text += line + "\x1b[K";
    }
    if (i + 1 < drawing.lines.size()) text += "\n";
  }
  text += "\x1b[J";  // nothing of an earlier, longer drawing stays below
  if (drawing.input_line != SIZE_MAX) {
    size_t column = 2 + cursor_;  // the cursor where the next key goes
    if (columns <= 1 || column < static_cast<size_t>(columns)) {
      text += "\r\x1b[" + std::to_string(column + 1) + "G";
    }
  }
  fputs(text.c_str(), out_);
  fflush(out_);
  drawn_lines_ = drawing.lines.size();
  dirty_ = false;
}

void WatchView::redraw_if_changed() {
  HostLock lock(mutex_);
  if (finished_) return;
  bool resized = terminal_rows() != drawn_rows_ || terminal_columns() != drawn_columns_;
  bool unbold = bold_until_ms_ != 0 && wall_clock_ms() >= bold_until_ms_;
  if (dirty_ || resized || unbold) draw_locked();
}

void WatchView::finish() {
  HostLock lock(mutex_);
  if (finished_) return;
  takes_commands_ = false;  // no command line in the last drawing
  draw_locked();
  fputs("\n", out_);
  fflush(out_);
  finished_ = true;
}

}  // namespace plchost
