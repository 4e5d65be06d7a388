#include "host/plchost/output/watch_table.h"

#include <algorithm>

#include "host/plchost/terminal.h"

namespace plchost {
namespace {

constexpr size_t kMessageLines = 8;  // the newest log lines and notes kept under the table
constexpr size_t kValueWidth = 18;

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
  dirty_ = true;
}

void WatchView::add_row(const TraceRow& row) {
  HostLock lock(mutex_);
  for (size_t i = 0; i < columns_.size() && i < row.values.size(); ++i) {
    if (row.values[i].empty()) continue;  // cut from this block: keep the last value shown
    if (seen_[i] && row.values[i] != values_[i]) ++changes_[i];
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

void WatchView::set_input(const std::string& typed) {
  HostLock lock(mutex_);
  input_ = typed;
  dirty_ = true;
}

std::vector<std::string> WatchView::lines() const {
  HostLock lock(mutex_);
  return lines_locked();
}

std::vector<std::string> WatchView::lines_locked() const {
  std::vector<std::string> lines;
  lines.push_back(title_ + "  tick " + std::to_string(tick_) + "  time " +
                  format_cycle_time(time_ns_, microseconds_) + " s  " + std::to_string(blocks_) +
                  " blocks");
  size_t name_width = 8;
  for (const Variable& column : columns_) name_width = std::max(name_width, column.name.size());
  lines.push_back("  " + pad("variable", name_width) + "  " + pad("value", kValueWidth) +
                  "  changes");
  for (size_t i = 0; i < columns_.size(); ++i) {
    std::string value = seen_[i] ? shown_value(*columns_[i].type, values_[i]) : "-";
    if (forced_[i]) value += "*";
    lines.push_back("  " + pad(columns_[i].name, name_width) + "  " + pad(value, kValueWidth) +
                    "  " + std::to_string(changes_[i]));
  }
  lines.push_back("  (* forced)");
  for (const std::string& message : messages_) lines.push_back(message);
  if (takes_commands_) lines.push_back("> " + input_);
  return lines;
}

void WatchView::draw_locked() {
  std::string text;
  // Back to the first line of the previous drawing, then every line anew, cleared to its end.
  if (drawn_lines_ > 1) text += "\r\x1b[" + std::to_string(drawn_lines_ - 1) + "A";
  text += "\r";
  std::vector<std::string> lines = lines_locked();
  // A line wider than the terminal would wrap and throw off the way back up: it is cut.
  int columns = terminal_columns();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (columns > 1 && lines[i].size() >= static_cast<size_t>(columns)) {
      lines[i].resize(static_cast<size_t>(columns) - 1);
    }
    text += lines[i] + "\x1b[K";
    if (i + 1 < lines.size()) text += "\n";
  }
  text += "\x1b[J";  // nothing of an earlier, longer drawing stays below
  fputs(text.c_str(), out_);
  fflush(out_);
  drawn_lines_ = lines.size();
  dirty_ = false;
}

void WatchView::redraw_if_changed() {
  HostLock lock(mutex_);
  if (dirty_ && !finished_) draw_locked();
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
