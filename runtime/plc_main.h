// Lifecycle and scan cycle: start and stop, the PLC thread, the cycle timer, the cycle counter and
// the wall-clock time of the current cycle.
#pragma once

#include <atomic>
#include <cstdint>

#include "iec/runtime_calls.h"  // TimeSpec, __CURRENT_TIME
#include "platform/os.h"
#include "runtime/export.h"

// The C runtime's _ftime record with a 32-bit time.
struct ClockRecord {
  int32_t time;
  uint16_t millitm;
  int16_t timezone;
  int16_t dstflag;
};

extern "C" {
ORL_EXPORT extern char* PLC_ID;
ORL_EXPORT extern os_timer_t PLC_timer;
ORL_EXPORT extern os_thread_t PLC_thread;
ORL_EXPORT extern int32_t PLC_shutdown;
// Read by host threads at any time: accessed only through plc_tick()/the PLC thread's atomic store.
ORL_EXPORT extern uint32_t __tick;
ORL_EXPORT extern uint8_t __DEBUG;
ORL_EXPORT extern ClockRecord timetmp;
ORL_EXPORT extern os_sem_t debug_sem;
ORL_EXPORT extern os_sem_t debug_wait_sem;
ORL_EXPORT extern os_sem_t python_sem;
ORL_EXPORT extern os_sem_t python_wait_sem;
}

ORL_API int startPLC(int argc, char** argv);
ORL_API int stopPLC(void);
ORL_API int __init(int argc, char** argv);
ORL_API void __cleanup(void);
ORL_API uint32_t PlcLoop(void* unused);
ORL_API void PLC_timer_notify(void);
ORL_API void __run(void);
ORL_API void PLC_SetTimer(int64_t next, uint64_t period);
ORL_API void PLC_GetTime(TimeSpec* now);
ORL_API int ForceSaveRetainReq(void);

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
}  // namespace orl
