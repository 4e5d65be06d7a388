// Prints the messages of the runtime's four log levels as they appear, by polling GetLogCount and
// reading each new message with GetLogMessage.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "host/plchost/deliverable.h"

namespace plchost {

struct LogLine {
  uint8_t level;
  uint32_t index;
  uint32_t tick;
  int64_t epoch_ms;
  std::string text;   // printable; trailing NUL bytes dropped
  bool lost = false;  // the message was overwritten before it was read
};

// "log L1 #0 tick 0 12:00:01.234 RETAIN memory invalid - defaults used"
std::string format_log_line(const LogLine& line);

class LogMonitor {
 public:
  using Sink = std::function<void(const LogLine& line)>;
  LogMonitor(const LogApi& api, uint8_t levels, Sink sink);
  // Reads every message logged since the last poll at the chosen levels.
  void poll();

 private:
  LogApi api_;
  uint8_t levels_;
  Sink sink_;
  uint32_t next_index_[4] = {0, 0, 0, 0};
};

}  // namespace plchost
