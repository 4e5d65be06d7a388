/*
 * Lays trace rows out as aligned text and hands each finished line to the LineOut callback.
 * TracePrinter fixes the column widths when it is built, and its header and lines share them.
 * ConsoleLinesSink builds the printer when columns arrive, so rows written before that print
 * nothing.
 */
#include "host/plchost/output/console_lines.h"

#include <algorithm>

namespace plchost {
namespace {

constexpr size_t kTickWidth = 8;
constexpr size_t kTimeWidth = 10;

// Longer text comes back whole, never cut, and pushes the rest of its line right; the early return
// also keeps the unsigned subtraction from wrapping.
std::string pad(const std::string& text, size_t width, bool right) {
  if (text.size() >= width) return text;
  std::string fill(width - text.size(), ' ');
  return right ? fill + text : text + fill;
}

size_t natural_width(const Variable& column) {
  switch (column.type->kind) {
    case ValueKind::kBool:
      return 6;  // FALSE*
    case ValueKind::kString:
      return 16;
    default:
      return 12;
  }
}

}  // namespace

TracePrinter::TracePrinter(const std::vector<Variable>& columns, bool microseconds)
    : columns_(columns), microseconds_(microseconds) {
  for (const Variable& column : columns_) {
    // A BOOL named Run gets max(3, 6) = 6.
    widths_.push_back(std::max(column.name.size(), natural_width(column)));
  }
}

std::string TracePrinter::header() const {
  std::string text = pad("tick", kTickWidth, true) + "  " + pad("time_s", kTimeWidth, true);
  for (size_t i = 0; i < columns_.size(); ++i)
    text += "  " + pad(columns_[i].name, widths_[i], false);
  return text + "   (* forced)";
}

std::string TracePrinter::line(const TraceRow& row) const {
  std::string text = pad(std::to_string(row.tick), kTickWidth, true) + "  " +
                     pad(format_cycle_time(row.time_ns, microseconds_), kTimeWidth, true);
  for (size_t i = 0; i < columns_.size(); ++i) {
    // A missing or empty value shows as "-", and a forced list that is too short counts as not
    // forced.
    bool present = i < row.values.size() && !row.values[i].empty();
    std::string value = present ? shown_value(*columns_[i].type, row.values[i]) : "-";
    if (i < row.forced.size() && row.forced[i]) value += "*";
    text += "  " + pad(value, widths_[i], false);
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

ConsoleLinesSink::ConsoleLinesSink(bool microseconds, LineOut out)
    : microseconds_(microseconds), out_(std::move(out)) {}

bool ConsoleLinesSink::open(SessionControl*, std::string*) { return true; }

void ConsoleLinesSink::columns(const TraceColumns& columns) {
  std::vector<Variable> shown = columns.shown_variables();
  // Compared before columns_ is overwritten, as the old count is needed.
  bool changed = !printer_ || shown.size() != columns_.shown_variables().size();
  // Stored even when the count is the same, because write picks the shown values through it.
  columns_ = columns;
  if (!changed || shown.empty()) return;
  printer_ = std::make_unique<TracePrinter>(shown, microseconds_);
  out_(printer_->header());
}

void ConsoleLinesSink::write(const TraceRow& row) {
  if (printer_) out_(printer_->line(columns_.shown_row(row)));
}

bool ConsoleLinesSink::close(std::string*, std::string*) { return true; }

}  // namespace plchost
