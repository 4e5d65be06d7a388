// The trace as a VCD file (value change dump) for waveform viewers, written as the blocks arrive.
// Time is the cycle's time in ns from the start (tick times the period). BOOLs are 1-bit wires,
// integers and bit strings wires of their width (two's complement), REAL, LREAL and the time types
// (in seconds) reals; STRING variables are left out, and the header says so. Each variable also
// has a 1-bit wire NAME.forced. Only changes are written after the first block.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/plchost/trace_rows.h"
#include "host/plchost/variable_list.h"

namespace plchost {

class VcdTraceWriter {
 public:
  VcdTraceWriter() = default;
  ~VcdTraceWriter();
  VcdTraceWriter(const VcdTraceWriter&) = delete;
  VcdTraceWriter& operator=(const VcdTraceWriter&) = delete;

  // Creates the file and writes the header; false with a one-line reason when it cannot.
  bool open(const std::string& path, const std::vector<Variable>& columns, const std::string& title,
            std::string* error);
  void write(const TraceRow& row);
  bool close(std::string* error);
  // The names left out (STRING variables), comma-separated; empty when none.
  const std::string& left_out() const { return left_out_; }

 private:
  std::string value_text(size_t column, const std::string& value) const;

  FILE* file_ = nullptr;
  std::string path_;
  std::vector<Variable> columns_;
  std::vector<std::string> ids_;         // per column; empty for a column left out
  std::vector<std::string> forced_ids_;  // per column
  std::vector<std::string> last_;        // per column: the last value written
  std::vector<int> last_forced_;         // per column: -1 none yet
  std::string left_out_;
  bool started_ = false;
  bool failed_ = false;
};

}  // namespace plchost
