// Lifecycle and scan cycle: start and stop, the PLC thread, the cycle timer, the cycle counter and
// the wall-clock time of the current cycle.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/os.h"
#include "runtime/export.h"

// TimeSpec is part of the exported interface: orlinta/interface.h. So are the exported functions
// and variables of this unit (ORL_EXPORTED_FUNCTIONS, ORL_EXPORTED_DATA), declared by
// runtime/export.h.
// __tick is read by host threads at any time: accessed only through plc_tick()/the PLC thread's
// atomic store.

// The C runtime's _ftime record with a 32-bit time.
struct ClockRecord {
  int32_t time;
  uint16_t millitm;
  int16_t timezone;
  int16_t dstflag;
};

// The cycle counter as one indivisible 32-bit read, for any thread.
inline uint32_t plc_tick() {
  return std::atomic_ref<uint32_t>(__tick).load(std::memory_order_relaxed);
}

// PLC_shutdown as the PLC thread last stored it.
inline int32_t plc_shutdown() {
  return std::atomic_ref<int32_t>(PLC_shutdown).load(std::memory_order_relaxed);
}

namespace orl {
// __CURRENT_TIME is rewritten by the PLC thread at the start of every cycle without a lock; readers
// on other threads take a consistent copy through this sequence counter (odd while a write is under
// way).
void publish_current_time(const TimeSpec& now);  // PLC thread only
TimeSpec read_current_time();  // any thread; never torn, never makes the writer wait
// A startPLC has begun and not yet returned.
bool start_under_way();
// PLC_SetTimer with its outcome: false (after printing the failure) when the timer refused it.
bool program_cycle_timer(int64_t next, uint64_t period);
}  // namespace orl
