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
// PLC_SetTimer: a new schedule, first expiry `next_ns` from now, then every `period_ms`.
void note_cycle_schedule(int64_t next_ns, int32_t period_ms);
// PLC_timer_notify, on the PLC thread: a cycle starts now.
void note_cycle_start();
}  // namespace orl
