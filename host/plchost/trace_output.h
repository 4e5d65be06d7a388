// The trace as text: one aligned line per block on the console, and the CSV file, written as the
// blocks arrive.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/plchost/trace_rows.h"
#include "host/plchost/variable_list.h"

namespace plchost {

class TracePrinter {
 public:
  // microseconds: the cycle time has a fraction finer than milliseconds.
  TracePrinter(const std::vector<Variable>& columns, bool microseconds);
  std::string header() const;
  // tick, the cycle's time in seconds, then each value (a forced one marked *), padded to the
  // column widths. A row may carry fewer values than there are columns (a column added later).
  std::string line(const TraceRow& row) const;

 private:
  std::vector<Variable> columns_;
  std::vector<size_t> widths_;
  bool microseconds_;
};

// tick,time_s,<one column per variable>,forced: time_s is the cycle's time in seconds from the
// start (tick times the period), forced the names under force in that block, separated by spaces.
// STRING values as they are (UTF-8, no IEC quotes), quoted the CSV way where they need it. Each
// row is written and flushed as it arrives; nothing is kept in memory.
class CsvTraceWriter {
 public:
  CsvTraceWriter() = default;
  ~CsvTraceWriter();
  CsvTraceWriter(const CsvTraceWriter&) = delete;
  CsvTraceWriter& operator=(const CsvTraceWriter&) = delete;

  // Creates the file and writes the header; false with a one-line reason when it cannot.
  bool open(const std::string& path, const std::vector<Variable>& columns, bool microseconds,
            std::string* error);
  // The columns of the header only; a row's values beyond them are left out.
  void write(const TraceRow& row);
  // False with a reason when a write failed (disk full, ...).
  bool close(std::string* error);
  uint64_t rows() const { return rows_; }

 private:
  FILE* file_ = nullptr;
  std::string path_;
  std::vector<Variable> columns_;
  bool microseconds_ = false;
  bool failed_ = false;
  uint64_t rows_ = 0;
};

std::string csv_field(const std::string& text);

}  // namespace plchost
