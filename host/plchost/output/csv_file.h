// The trace as a CSV file: tick,time_s,<one column per variable>,forced. time_s is the cycle's time
// in seconds from the start (tick times the period), forced the names under force in that block,
// separated by spaces. STRING values as they are (UTF-8, no IEC quotes), quoted the CSV way where
// they need it. Each row is written and flushed as it arrives; nothing is kept in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/plchost/output/sink.h"
#include "host/plchost/output/trace_file.h"
#include "host/plchost/trace_rows.h"
#include "host/plchost/variable_list.h"

namespace plchost {

class CsvTraceWriter {
 public:
  // Creates the file and writes the header; false with a one-line reason when it cannot.
  bool open(const std::string& path, const std::vector<Variable>& columns, bool microseconds,
            std::string* error);
  // The columns of the header only; a row's values beyond them are left out.
  void write(const TraceRow& row);
  // False with a reason when a write failed (disk full, ...).
  bool close(std::string* error) { return file_.close(error); }
  uint64_t rows() const { return rows_; }

 private:
  TraceFile file_;
  std::vector<Variable> columns_;
  bool microseconds_ = false;
  uint64_t rows_ = 0;
};

std::string csv_field(const std::string& text);

// The CSV of the columns shown at the start (see FileSink).
class CsvSink : public FileSink {
 public:
  CsvSink(std::string path, std::vector<Variable> columns, bool microseconds)
      : FileSink(std::move(path), std::move(columns)), microseconds_(microseconds) {}
  bool open(SessionControl* control, std::string* error) override;
  void write(const TraceRow& row) override { writer_.write(shown_row(row)); }
  bool close(std::string* summary, std::string* error) override;

 private:
  bool microseconds_;
  CsvTraceWriter writer_;
};

}  // namespace plchost
