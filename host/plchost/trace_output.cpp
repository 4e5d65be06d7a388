#include "host/plchost/trace_output.h"

#include <algorithm>
#include <cinttypes>
#include <fstream>

#include "host/plchost/host_os.h"

namespace plchost {
namespace {

constexpr size_t kTickWidth = 8;
constexpr size_t kTimeWidth = 12;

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

TracePrinter::TracePrinter(const std::vector<Variable>& columns) : columns_(columns) {
  for (const Variable& column : columns_) {
    widths_.push_back(std::max(column.name.size(), natural_width(column)));
  }
}

std::string TracePrinter::header() const {
  std::string text = pad("tick", kTickWidth, true) + "  " + pad("time", kTimeWidth, false);
  for (size_t i = 0; i < columns_.size(); ++i)
    text += "  " + pad(columns_[i].name, widths_[i], false);
  return text + "   (* forced)";
}

std::string TracePrinter::line(const TraceRow& row) const {
  std::string text = pad(std::to_string(row.tick), kTickWidth, true) + "  " +
                     pad(format_local_time(row.wall_ms), kTimeWidth, false);
  for (size_t i = 0; i < columns_.size(); ++i) {
    std::string value = row.values[i].empty() ? "-" : row.values[i];
    if (row.forced[i]) value += "*";
    text += "  " + pad(value, widths_[i], false);
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

bool write_trace_csv(const std::string& path, const std::vector<Variable>& columns,
                     const std::vector<TraceRow>& rows, std::string* error) {
  std::ofstream file(path, std::ios::binary);
  if (!file) {
    *error = "cannot write " + path;
    return false;
  }
  file << "tick,wall_time";
  for (const Variable& column : columns) file << "," << csv_field(column.name);
  file << ",forced\n";
  for (const TraceRow& row : rows) {
    char time[32];
    snprintf(time, sizeof time, "%" PRId64 ".%03d", row.wall_ms / 1000,
             static_cast<int>(row.wall_ms % 1000));
    file << row.tick << "," << time;
    std::string forced;
    for (size_t i = 0; i < columns.size(); ++i) {
      file << "," << csv_field(row.values[i]);
      if (row.forced[i]) forced += (forced.empty() ? "" : " ") + columns[i].name;
    }
    file << "," << csv_field(forced) << "\n";
  }
  file.flush();
  if (!file) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace plchost
