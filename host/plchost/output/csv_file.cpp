/*
 * Turns trace rows into CSV text: the sink opens the writer with the start columns, the writer
 * puts one line per row, and a failed write surfaces at close.
 */
#include "host/plchost/output/csv_file.h"

namespace plchost {

std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    // An embedded quote is doubled, so a"b becomes "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

bool CsvTraceWriter::open(const std::string& path, const std::vector<Variable>& columns,
                          bool microseconds, std::string* error) {
  if (!file_.create(path, error)) return false;
  columns_ = columns;
  microseconds_ = microseconds;
  std::string header = "tick,time_s";
  for (const Variable& column : columns_) header += "," + csv_field(column.name);
  file_.put(header + ",forced\n");
  if (file_.failed()) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

void CsvTraceWriter::write(const TraceRow& row) {
  if (!file_.is_open()) return;
  std::string line = std::to_string(row.tick) + "," + format_cycle_time(row.time_ns, microseconds_);
  std::string forced;
  for (size_t i = 0; i < columns_.size(); ++i) {
    // A short row gets empty cells, so the forced cell stays in the same position on each line.
    line += "," + csv_field(i < row.values.size() ? row.values[i] : "");
    if (i < row.forced.size() && row.forced[i]) {
      forced += (forced.empty() ? "" : " ") + columns_[i].name;
    }
  }
  file_.put(line + "," + csv_field(forced) + "\n");
  ++rows_;
}

bool CsvSink::open(SessionControl* control, std::string* error) {
  control_ = control;
  return writer_.open(path_, start_columns_, microseconds_, error);
}

bool CsvSink::close(std::string* summary, std::string* error) {
  // On failure the summary stays untouched, so the block count is reported only when the writes
  // and the close succeeded.
  if (!writer_.close(error)) return false;
  *summary = "wrote " + std::to_string(writer_.rows()) + " blocks to " + path_;
  return true;
}

}  // namespace plchost
