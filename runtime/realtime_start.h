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
  // The early wake (with --realtime only): a fixed margin before each due time, or an adaptive one.
  int spin_margin_us = 0;  // 0: none
  bool spin_adaptive = false;
};

// The default priority of a bare --realtime.
constexpr int kDefaultRealtimePriority = 49;

// The largest fixed margin of the early wake, in microseconds.
constexpr int kMaxSpinMarginUs = 10000;

// Reads "--realtime", "--realtime=PRIO" (1 to 99), "--cpu=N", "--lock-memory" and
// "--spin-margin=US" (1 to kMaxSpinMarginUs) or "--spin-margin=auto" out of the arguments and
// ignores every other one. A malformed value, or a spin margin without --realtime, is reported
// (level 1 and standard error) and its option left off.
RealtimeRequest parse_realtime_request(int argc, char** argv);

// Sets the early wake of the PLC thread's timer wait from the request (off without one); called
// before the PLC thread starts.
void prepare_early_wake(const RealtimeRequest& request);

// Applies the request to the PLC thread (and the process, for the memory lock). A refusal (EPERM
// without the privilege, for instance) leaves that setting at its default and is reported once, at
// log level 1 and on standard error; the start goes on either way.
void apply_realtime_request(const RealtimeRequest& request, os_thread_t* thread);
}  // namespace orl
