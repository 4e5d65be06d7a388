// Test hooks of the platform layer: fault injection for object creation and allocation, a clock
// that tests move by hand, and a record of the timer programming. Compiled only into test-only
// libraries (ORLINTA_TESTING); the deliverables carry none of this and export none of it.
#pragma once

#include <cstdint>

#include "platform/os.h"

#if defined(ORLINTA_TESTING)
#include "runtime/export.h"

// Exported from test-only libraries so that tests reach them through dlsym/GetProcAddress.
// The nth object creation (semaphore, timer, thread) from now fails with error_code; 0 disables.
ORL_API void orlinta_test_fail_creation(int nth, int error_code);
// The nth allocation from now fails; 0 disables.
ORL_API void orlinta_test_fail_allocation(int nth);
// Manual clock: while on, the monotonic and wall clocks stand still except when moved by hand.
ORL_API void orlinta_test_manual_clock(int on, int32_t wall_seconds, uint16_t wall_milliseconds);
ORL_API void orlinta_test_advance_clock(int64_t nanoseconds);  // moves both clocks forward
ORL_API void orlinta_test_set_wall_clock(int32_t seconds,
                                         uint16_t milliseconds);  // wall clock only
// Number of timer programmings so far; the arguments of the latest one through the pointers.
ORL_API int orlinta_test_timer_settings(int64_t* due_time_100ns, int32_t* period_ms);
// Blocking waits made so far by the threads that the platform started (the PLC thread): semaphore
// waits with a time-out other than zero, and lock entries that found the lock taken. The timer
// wait is not counted. Either pointer may be null.
ORL_API void orlinta_test_runtime_thread_waits(int32_t* timed_semaphore_waits,
                                               int32_t* contended_locks);
// From now on only the waits of this thread (its pthread_t) are counted above; 0 counts those of
// every thread the platform started again. For a library with more than one such thread.
ORL_API void orlinta_test_watch_thread(uint64_t thread_id);

namespace orl_testing {
bool creation_fails(int* error_code);
bool allocation_fails();
bool manual_monotonic_ns(int64_t* now);
bool manual_wall_clock(os_wall_time* now);
void record_timer_setting(int64_t due_time_100ns, int32_t period_ms);
void enter_runtime_thread();  // called first by every thread the platform starts
void note_timed_semaphore_wait();
void note_contended_lock();
}  // namespace orl_testing
#else
namespace orl_testing {
inline bool creation_fails(int*) { return false; }
inline bool allocation_fails() { return false; }
inline bool manual_monotonic_ns(int64_t*) { return false; }
inline bool manual_wall_clock(os_wall_time*) { return false; }
inline void record_timer_setting(int64_t, int32_t) {}
inline void enter_runtime_thread() {}
inline void note_timed_semaphore_wait() {}
inline void note_contended_lock() {}
}  // namespace orl_testing
#endif
