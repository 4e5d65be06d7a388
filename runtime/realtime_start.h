// The real-time opt-in of a start: arguments of startPLC that put the PLC thread under a real-time
// policy, pin it to one CPU and lock the process's memory.
#pragma once

#include "platform/os.h"

namespace orl {
// What the start arguments ask for; every field off when none is given.
struct RealtimeRequest {
  bool realtime = false;
  int priority = 0;
  int cpu = -1;  // -1: any CPU
  bool lock_memory = false;
};

// The default priority of a bare --realtime.
constexpr int kDefaultRealtimePriority = 49;

// Reads "--realtime", "--realtime=PRIO" (1 to 99), "--cpu=N" and "--lock-memory" out of the
// arguments and ignores every other one. A malformed value is reported (level 1 and standard error)
// and its option left off.
RealtimeRequest parse_realtime_request(int argc, char** argv);

// Applies the request to the PLC thread (and the process, for the memory lock). A refusal (EPERM
// without the privilege, for instance) leaves that setting at its default and is reported once, at
// log level 1 and on standard error; the start goes on either way.
void apply_realtime_request(const RealtimeRequest& request, os_thread_t* thread);
}  // namespace orl
