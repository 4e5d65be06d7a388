/*
 * Turns trace rows into aligned text lines for reading and into CSV records for other programs.
 * TracePrinter fixes the column widths once in its constructor, so header and lines match.
 * CsvTraceWriter goes from open through write to close; a failed write is remembered and only
 * reported by close, so a caller must call close to learn of it.
 */
#include "host/plchost/trace_output.h"

#include <algorithm>

namespace plchost {
namespace {

constexpr size_t kTickWidth = 8;
constexpr size_t kTimeWidth = 10;

std::string pad(const std::string& text, size_t width, bool right) {
  // Longer text is not cut: it pushes the rest of its line to the right, but no digits are lost.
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
    // Wide enough for the name and for a usual value of the type, whichever is longer.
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
    // A row that is too short and an empty value both show as "-", so the columns after them stay
    // in place.
    bool present = i < row.values.size() && !row.values[i].empty();
    std::string value = present ? shown_value(*columns_[i].type, row.values[i]) : "-";
    if (i < row.forced.size() && row.forced[i]) value += "*";
    text += "  " + pad(value, widths_[i], false);
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    // A quote inside a quoted field is doubled: a"b is written as "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

CsvTraceWriter::~CsvTraceWriter() {
  if (file_) fclose(file_);
}

bool CsvTraceWriter::open(const std::string& path, const std::vector<Variable>& columns,
                          bool microseconds, std::string* error) {
  file_ = fopen(path.c_str(), "wb");
  if (!file_) {
    *error = "cannot write " + path;
    return false;
  }
  path_ = path;
  columns_ = columns;
  microseconds_ = microseconds;
  std::string header = "tick,time_s";
  for (const Variable& column : columns_) header += "," + csv_field(column.name);
  header += ",forced\n";
  // Flushing here makes an unwritable target show up at open and not only after the first row.
  failed_ = fputs(header.c_str(), file_) < 0 || fflush(file_) != 0;
  if (failed_) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

void CsvTraceWriter::write(const TraceRow& row) {
  if (!file_) return;
  std::string line = std::to_string(row.tick) + "," + format_cycle_time(row.time_ns, microseconds_);
  std::string forced;
  for (size_t i = 0; i < columns_.size(); ++i) {
    line += "," + csv_field(i < row.values.size() ? row.values[i] : "");
    if (i < row.forced.size() && row.forced[i]) {
      // All forced names share the last field, separated by spaces, so the number of fields stays
      // the same in each record.
      forced += (forced.empty() ? "" : " ") + columns_[i].name;
    }
  }
  line += "," + csv_field(forced) + "\n";
  // Each row is flushed, so rows already written reach the file even if the process ends without
  // close.
  if (fwrite(line.data(), 1, line.size(), file_) != line.size() || fflush(file_) != 0) {
    failed_ = true;
  }
  ++rows_;
}

bool CsvTraceWriter::close(std::string* error) {
  if (!file_) return true;
  bool closed = fclose(file_) == 0;
  // Cleared even if fclose failed, because the stream is gone either way; the destructor must not
  // close it again.
  file_ = nullptr;
  if (failed_ || !closed) {
    *error = "writing " + path_ + " failed";
    return false;
  }
  return true;
}

}  // namespace plchost
