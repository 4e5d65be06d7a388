// Cycle statistics for supervisors: whether the runtime runs, the cycle period, how many cycles
// started late or were missed since the start, and how late the latest one started. The PLC thread
// only does arithmetic and atomic stores here; any thread reads a copy through GetCycleStatus.
#pragma once

#include <cstdint>

#include "runtime/export.h"

// The caller-owned record GetCycleStatus fills; fixed layout, 48 bytes.
struct CycleStatus {
  uint32_t running;             // 1 from startPLC until the last cycle of stopPLC, else 0
  uint32_t tick;                // __tick
  uint32_t period_us;           // the cycle timer's period
  uint32_t cycles;              // cycles run since the start
  uint32_t cycles_late;         // cycles that started more than 1 ms after their timer expiry
  uint32_t cycles_missed;       // expiries that passed while a cycle ran on (they are not queued)
  uint32_t latest_lateness_us;  // start of the latest cycle after its timer expiry
  uint32_t max_lateness_us;     // the largest such lateness since the start
  uint64_t since_start_ms;      // time since startPLC (0 before the first start)
  uint64_t reserved;            // 0
};

// Fills *status; returns 1, or 0 (and writes nothing) for a null record.
ORL_API int GetCycleStatus(CycleStatus* status);

namespace orl {
// PLC_SetTimer: a new schedule, first expiry `next_ns` from now, then every `period_ms`.
void note_cycle_schedule(int64_t next_ns, int32_t period_ms);
// PLC_timer_notify, on the PLC thread: a cycle starts now.
void note_cycle_start();
}  // namespace orl
