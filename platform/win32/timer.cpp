// Periodic auto-reset timer on an unnamed kernel32 waitable timer (a synchronisation timer: one
// expiry releases one waiter, at most one expiry is pending, the period keeps its schedule). A
// thread blocked on a waitable timer does not return when the handle is closed, so the close
// re-arms the timer to expire at once; the woken waiter finds the record closed and fails, and the
// last user closes the handle. A programming that was inside the record when the close came may
// replace that expiry with its own schedule, so it re-arms the expiry itself once it sees the
// close: the close's wake-up is never lost.
#include <windows.h>

#include <atomic>
#include <climits>

#include "platform/os.h"
#include "platform/testing/test_hooks.h"
#include "platform/win32/handle_use.h"

namespace {
void expire_now(void* handle) {
  LARGE_INTEGER due;
  due.QuadPart = -1;  // 100 ns from now
  SetWaitableTimer(handle, &due, 0, nullptr, nullptr, FALSE);
}

// The schedule on the test clock (test-only builds with the clock on): the system timer keeps
// running on real time, and the waiter looks at the test clock every millisecond instead.
constexpr int64_t kNotArmed = INT64_MAX;

void lock_manual(os_timer_t* timer) {
  std::atomic_ref<int32_t> word(timer->manual_lock);
  for (;;) {
    int32_t expected = 0;
    if (word.compare_exchange_weak(expected, 1, std::memory_order_acquire)) return;
    while (word.load(std::memory_order_relaxed) != 0) os_yield();
  }
}

void unlock_manual(os_timer_t* timer) {
  std::atomic_ref<int32_t>(timer->manual_lock).store(0, std::memory_order_release);
}

void set_manual_schedule(os_timer_t* timer, int64_t delay_100ns, int32_t period_ms) {
  int64_t now;
  bool manual = orl_testing::manual_monotonic_ns(&now);
  lock_manual(timer);
  if (manual) {
    timer->manual_next_due_ns = now + delay_100ns * 100;
    timer->manual_period_ns = int64_t{period_ms > 0 ? period_ms : 0} * 1000000;
  } else {
    timer->manual_next_due_ns = kNotArmed;
  }
  unlock_manual(timer);
}

// True when an expiry on the test clock is due; takes it (at most one, missed ones are skipped).
bool take_manual_expiry(os_timer_t* timer, int64_t now) {
  lock_manual(timer);
  int64_t due = timer->manual_next_due_ns;
  bool expired = due != kNotArmed && now >= due;
  if (expired) {
    int64_t period = timer->manual_period_ns;
    timer->manual_next_due_ns = period > 0 ? due + ((now - due) / period + 1) * period : kNotArmed;
  }
  unlock_manual(timer);
  return expired;
}
}  // namespace

int os_timer_create(os_timer_t* timer) {
  int error;
  if (orl_testing::creation_fails(&error)) return orl_win32::fail_injected(error);
  // Unnamed: a named timer would be shared by every runtime in the session that opens the name.
  HANDLE fresh = CreateWaitableTimerA(nullptr, FALSE, nullptr);
  if (!fresh) return orl_win32::fail_with_last_error();
  lock_manual(timer);
  timer->manual_next_due_ns = kNotArmed;
  unlock_manual(timer);
  orl_win32::use_open(&timer->state, &timer->handle, fresh, expire_now);
  return 0;
}

int os_timer_set(os_timer_t* timer, int64_t delay_ns, int32_t period_ms) {
  orl_testing::record_timer_setting(delay_ns, period_ms);
  int error;
  if (orl_testing::timer_setting_fails(&error)) return orl_win32::fail_injected(error);
  void* handle;
  if (!orl_win32::use_enter(&timer->state, &handle, &timer->handle)) {
    return orl_win32::fail_invalid_handle();
  }
  orl_testing::in_window(ORL_WINDOW_TIMER_SET_ENTERED);
  // SetWaitableTimer counts a relative due time in 100 ns units, negative. Zero is an absolute
  // time long past, so a delay under 100 ns (or none) expires at once, as the contract asks.
  const int64_t delay_100ns = delay_ns > 0 ? delay_ns / 100 : 0;
  set_manual_schedule(timer, delay_100ns, period_ms);
  LARGE_INTEGER due;
  due.QuadPart = -delay_100ns;
  BOOL armed = SetWaitableTimer(handle, &due, period_ms, nullptr, nullptr, FALSE);
  int result = armed ? 0 : orl_win32::fail_with_last_error();
  // A close from here on wakes the waiters after this programming; one before it is renewed.
  if (orl_win32::use_closed_during(&timer->state)) expire_now(handle);
  orl_win32::use_leave(&timer->state, &timer->handle);
  return result;
}

int os_timer_wait(os_timer_t* timer) {
  void* handle;
  if (!orl_win32::use_enter(&timer->state, &handle, &timer->handle)) {
    orl_win32::fail_invalid_handle();
    return OS_CLOSED;
  }
  orl_testing::in_window(ORL_WINDOW_TIMER_WAIT_ENTERED);
  int outcome;
  for (;;) {
    int64_t manual_now;
    bool manual = orl_testing::manual_monotonic_ns(&manual_now);
    DWORD result = WaitForSingleObject(handle, manual ? 1 : INFINITE);
    if (orl_win32::use_closed_during(&timer->state)) {
      // Whatever ended the wait, pass an expiry on: another waiter may still be blocked.
      if (result == WAIT_OBJECT_0) expire_now(handle);
      outcome = OS_CLOSED;
      break;
    }
    if (!manual) {
      outcome = result == WAIT_OBJECT_0 ? 0 : OS_CLOSED;
      break;
    }
    if (orl_testing::manual_monotonic_ns(&manual_now) && take_manual_expiry(timer, manual_now)) {
      outcome = 0;
      break;
    }
  }
  orl_win32::use_leave(&timer->state, &timer->handle);
  return outcome;
}

int os_timer_close(os_timer_t* timer) {
  if (!orl_win32::use_close(&timer->state, &timer->handle, expire_now)) {
    return orl_win32::fail_invalid_handle();
  }
  return 0;
}

// The kernel timer keeps the schedule, so the waiter does not know the due time to wake before it:
// the early wait is the plain one here.
int os_timer_wait_early(os_timer_t* timer, int64_t /*margin_ns*/, int64_t* sleep_overrun_ns) {
  if (sleep_overrun_ns) *sleep_overrun_ns = -1;
  return os_timer_wait(timer);
}

bool os_timer_wait_early_supported(void) { return false; }
