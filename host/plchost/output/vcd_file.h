// The trace as a VCD file (value change dump) for waveform viewers, written as the blocks arrive.
// Time is the cycle's time in ns from the start (tick times the period). BOOLs are 1-bit wires,
// integers and bit strings wires of their width (two's complement), REAL, LREAL and the time types
// (in seconds) reals; STRING variables are left out, and the header says so. Each variable also
// has a 1-bit wire NAME.forced. Only changes are written after the first block.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/plchost/output/sink.h"
#include "host/plchost/output/trace_file.h"
#include "host/plchost/trace_rows.h"
#include "host/plchost/variable_list.h"

namespace plchost {

class VcdTraceWriter {
 public:
  // Creates the file and writes the header; false with a one-line reason when it cannot.
  bool open(const std::string& path, const std::vector<Variable>& columns, const std::string& title,
            std::string* error);
  void write(const TraceRow& row);
  // Ends the dump at the time of the last block written (a viewer shows the last values up to
  // there, not only up to the last change), then closes the file.
  bool close(std::string* error);
  // The names left out (STRING variables), comma-separated; empty when none.
  const std::string& left_out() const { return left_out_; }

 private:
  std::string value_text(size_t column, const std::string& value) const;

  TraceFile file_;
  int64_t last_time_ns_ = -1;   // of the last block written
  int64_t last_stamp_ns_ = -1;  // of the last time stamp in the file
  std::vector<Variable> columns_;
  std::vector<std::string> ids_;         // per column; empty for a column left out
  std::vector<std::string> forced_ids_;  // per column
  std::vector<std::string> last_;        // per column: the last value written
  std::vector<int> last_forced_;         // per column: -1 none yet
  std::string left_out_;
  bool started_ = false;
};

// The VCD of the variables shown at the start (see FileSink); STRINGs are left out, with a warning.
class VcdSink : public FileSink {
 public:
  using Warn = std::function<void(const std::string& line)>;
  VcdSink(std::string path, std::vector<Variable> columns, std::string title, Warn warn)
      : FileSink(std::move(path), std::move(columns)),
        title_(std::move(title)),
        warn_(std::move(warn)) {}
  bool open(SessionControl* control, std::string* error) override;
  void write(const TraceRow& row) override { writer_.write(shown_row(row)); }
  bool close(std::string* summary, std::string* error) override;

 private:
  std::string title_;
  Warn warn_;
  VcdTraceWriter writer_;
};

}  // namespace plchost
