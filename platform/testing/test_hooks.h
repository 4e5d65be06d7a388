// Test hooks of the platform layer: fault injection for object creation and allocation, a clock
// that tests move by hand, and a record of the timer programming. Compiled only into test-only
// libraries (ORLINTA_TESTING); the deliverables carry none of this and export none of it.
#pragma once

#include <cstdint>

#include "platform/os.h"

// Race windows: points inside the platform's calls where a test may hold the calling thread, so
// that an interleaving which timing alone hits only by luck happens every time.
enum : int {
  // A blocked semaphore wait woke, before it looks at the record again.
  ORL_WINDOW_SEM_WAIT_WOKEN = 1,
  // Win32: a release handed its unit to the waiters in the count, before it posts the unit.
  ORL_WINDOW_SEM_RELEASE_HANDED = 2,
  // Win32: a waiter that gave up found a unit handed to the waiters, before it waits to pick it up.
  ORL_WINDOW_SEM_WITHDRAW_AWAITS = 3,
  // A timer wait is inside the record, before it waits.
  ORL_WINDOW_TIMER_WAIT_ENTERED = 4,
  // A timer programming is inside the record, before it arms the timer.
  ORL_WINDOW_TIMER_SET_ENTERED = 5,
};
typedef void (*orl_window_hook)(int window);

#if defined(ORLINTA_TESTING)
#include "orlinta/export.h"

// Exported from test-only libraries so that tests reach them through dlsym/GetProcAddress; their
// signatures are the list ORL_TEST_HOOKS of orlinta/interface.h, declared by orlinta/export.h.
// - orlinta_test_fail_creation: the nth object creation (semaphore, timer, thread) from now fails
//   with error_code; 0 disables.
// - orlinta_test_fail_allocation: the nth allocation from now fails; 0 disables.
// - orlinta_test_fail_timer_setting: the nth timer programming from now fails with error_code
//   (recorded all the same); 0 disables.
// - orlinta_test_manual_clock: while on, the monotonic and wall clocks stand still except when
//   moved by hand: orlinta_test_advance_clock moves both forward, orlinta_test_set_wall_clock sets
//   the wall clock only.
// - orlinta_test_timer_settings: number of timer programmings so far; the arguments of the latest
//   one through the pointers, its delay as SetWaitableTimer's due time: -(delay_ns / 100), so 0 or
//   positive means "at once".
// - orlinta_test_runtime_thread_waits: blocking waits made so far by the threads that the platform
//   started (the PLC thread): semaphore waits with a time-out other than zero, and lock entries
//   that found the lock taken. The timer wait is not counted. Either pointer may be null.
// - orlinta_test_window_hook: calls hook(window) at every window above that a thread passes, on
//   that thread; null: none.
// - orlinta_test_timer_resolution_requests: outstanding requests for the 1 ms system timer
//   resolution (Win32): requests minus give-backs.
// - orlinta_test_watch_thread: from now on only the waits of this thread (its pthread_t) are
//   counted above; 0 counts those of every thread the platform started again. For a library with
//   more than one such thread.

namespace orl_testing {
bool creation_fails(int* error_code);
bool allocation_fails();
bool timer_setting_fails(int* error_code);
bool manual_monotonic_ns(int64_t* now);
bool manual_wall_clock(os_wall_time* now);
void record_timer_setting(int64_t delay_ns, int32_t period_ms);
void enter_runtime_thread();  // called first by every thread the platform starts
void note_timed_semaphore_wait();
void note_contended_lock();
void in_window(int window);
void note_timer_resolution(int change);  // +1 request, -1 give-back
}  // namespace orl_testing
#else
namespace orl_testing {
inline bool creation_fails(int*) { return false; }
inline bool allocation_fails() { return false; }
inline bool timer_setting_fails(int*) { return false; }
inline bool manual_monotonic_ns(int64_t*) { return false; }
inline bool manual_wall_clock(os_wall_time*) { return false; }
inline void record_timer_setting(int64_t, int32_t) {}
inline void enter_runtime_thread() {}
inline void note_timed_semaphore_wait() {}
inline void note_contended_lock() {}
inline void in_window(int) {}
inline void note_timer_resolution(int) {}
}  // namespace orl_testing
#endif
