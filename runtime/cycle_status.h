// Cycle statistics for supervisors: whether the runtime runs, the cycle period, how many cycles
// started late or were missed since the start, and how late the latest one started. The PLC thread
// only does arithmetic and atomic stores here; any thread reads a copy through GetCycleStatus.
#pragma once

#include <cstdint>

#include "runtime/export.h"

// The record GetCycleStatus fills, CycleStatus, is part of the exported interface
// (orlinta/interface.h): GetCycleStatus fills *status and returns 1, or 0 (and writes nothing) for
// a null record.

namespace orl {
// startPLC, before it programs the timer: the statistics start afresh, the runtime runs. Only a
// start resets them.
void note_run_begins();
void note_run_failed();  // a start that did not hand the runtime to a PLC thread
// A timer programming that succeeded: a new schedule, first expiry `next_ns` from now, then every
// `period_ms`. A failed one (the timer closed by a stop) leaves the statistics as they are.
void note_cycle_schedule(int64_t next_ns, int32_t period_ms);
// PLC_timer_notify, on the PLC thread: a cycle starts now.
void note_cycle_start();
}  // namespace orl
