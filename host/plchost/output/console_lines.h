// The trace on the console as one aligned line per block (standard output that is not a terminal,
// or a terminal where the watch table cannot be drawn).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/plchost/output/sink.h"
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

// The header at the start and again when a command adds a column, then a line per block.
class ConsoleLinesSink : public TraceSink {
 public:
  using LineOut = std::function<void(const std::string& line)>;
  ConsoleLinesSink(bool microseconds, LineOut out);

  bool open(SessionControl* control, std::string* error) override;
  void columns(const TraceColumns& columns) override;
  void write(const TraceRow& row) override;
  bool close(std::string* summary, std::string* error) override;

 private:
  bool microseconds_;
  LineOut out_;
  TraceColumns columns_;
  std::unique_ptr<TracePrinter> printer_;
};

}  // namespace plchost
