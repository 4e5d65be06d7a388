#include "host/plchost/log_monitor.h"

#include <vector>

#include "host/plchost/host_os.h"
#include "host/plchost/options.h"
#include "host/plchost/text_util.h"
#include "orlinta/interface.h"

namespace plchost {

std::string format_log_line(const LogLine& line) {
  std::string text = "log L" + std::to_string(line.level) + " " + log_level_name(line.level) +
                     " #" + std::to_string(line.index);
  if (line.lost) return text + " (overwritten before it was read)";
  return text + " tick " + std::to_string(line.tick) + " " + format_local_time(line.epoch_ms) +
         " " + line.text;
}

LogMonitor::LogMonitor(const LogApi& api, uint8_t levels, Sink sink)
    : api_(api), levels_(levels), sink_(std::move(sink)) {}

// A message is counted when its writer reserves its space, before its bytes are copied. Until its
// trailer is written, the bytes where that trailer belongs still hold older contents, and those may
// carry the very index asked for (in a ring that is still zero they carry index 0), so a lookup
// of a message whose copy is under way can return bytes that are not that message. A copy is
// short and never waits, so the monitor reads a message only once it was counted at the previous
// poll, a poll period earlier; drain() reads the rest when no writer is left.
void LogMonitor::read(bool all_written) {
  if (!api_.GetLogCount || !api_.GetLogMessage) return;
  std::vector<char> buffer(orlinta::LOG_MAX_MESSAGE_SIZE);
  for (uint8_t level = 0; level < orlinta::LOG_LEVELS; ++level) {
    if (!(levels_ & (1u << level))) continue;
    uint32_t count = api_.GetLogCount(level);
    // The count only grows (wrapping modulo 2^32); a count below the last one means a reset.
    if (count - next_index_[level] > 0x80000000u) {
      next_index_[level] = 0;
      counted_at_last_poll_[level] = 0;
    }
    uint32_t settled = counted_at_last_poll_[level];
    if (settled - next_index_[level] > count - next_index_[level]) settled = next_index_[level];
    counted_at_last_poll_[level] = count;
    uint32_t readable = all_written ? count : settled;
    while (next_index_[level] != readable) {
      LogLine line{level, next_index_[level], 0, 0, "", false};
      // Preset out-arguments tell a found empty message from one that is gone.
      uint32_t tick = 0xffffffffu;
      int32_t seconds = -1;
      int32_t nanoseconds = -1;
      uint32_t size =
          api_.GetLogMessage(level, line.index, buffer.data(), static_cast<uint32_t>(buffer.size()),
                             &tick, &seconds, &nanoseconds);
      if (size == 0 && seconds == -1 && nanoseconds == -1) {
        // Counted but not found: overwritten, or still being copied by its writer. A message that
        // is still being written turns up at a later poll; wait for it when it is the newest.
        if (line.index + 1 == count) break;
        line.lost = true;
      } else if (!all_written && seconds == 0 && nanoseconds == 0) {
        // A stamp of exactly 1970-01-01 00:00:00.000 is no message of a running runtime (its clock
        // is the wall clock): it is a ring still holding zeros where the trailer of a message
        // belongs whose writer was held up between counting it and copying it for longer than a
        // poll period (a loaded machine, a sanitizer). It is read again at the next poll.
        break;
      } else {
        uint32_t kept = size < buffer.size() ? size : static_cast<uint32_t>(buffer.size());
        while (kept > 0 && buffer[kept - 1] == '\0') --kept;
        line.text = escape_text(buffer.data(), kept);
        line.tick = tick;
        line.epoch_ms = static_cast<int64_t>(seconds) * 1000 + nanoseconds / 1000000;
      }
      sink_(line);
      ++next_index_[level];
    }
  }
}

}  // namespace plchost
