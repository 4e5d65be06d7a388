// Prints the messages of the runtime's four log levels as they appear, by polling GetLogCount and
// reading each new message with GetLogMessage.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "host/plchost/deliverable.h"
#include "orlinta/interface.h"

namespace plchost {

struct LogLine {
  uint8_t level;
  uint32_t index;
  uint32_t tick;
  int64_t epoch_ms;
  std::string text;   // printable; trailing NUL bytes dropped
  bool lost = false;  // the message was overwritten before it was read
};

// "log L1 WARNING #0 tick 0 12:00:01.234 RETAIN memory invalid - defaults used"
std::string format_log_line(const LogLine& line);

class LogMonitor {
 public:
  using Sink = std::function<void(const LogLine& line)>;
  LogMonitor(const LogApi& api, uint8_t levels, Sink sink);
  // Reads the messages at the chosen levels that were already counted at the previous poll (see
  // read()); called every few milliseconds while the runtime runs.
  void poll() { read(false); }
  // Reads every message counted so far; only once no writer can be copying any more (after
  // stopPLC, or after a failed start).
  void drain() { read(true); }

 private:
  void read(bool all_written);

  LogApi api_;
  uint8_t levels_;
  Sink sink_;
  uint32_t next_index_[orlinta::LOG_LEVELS] = {};
  uint32_t counted_at_last_poll_[orlinta::LOG_LEVELS] = {};
};

}  // namespace plchost
