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

// Also keeps the early wait's copy of the schedule (on the test clock while it is on).
void set_manual_schedule(os_timer_t* timer, int64_t delay_100ns, int32_t period_ms) {
  int64_t now;
  bool manual = orl_testing::manual_monotonic_ns(&now);
  const int64_t monotonic_now = os_monotonic_ns();
  const int64_t delay_ns = delay_100ns * 100;
  const int64_t period_ns = int64_t{period_ms > 0 ? period_ms : 0} * 1000000;
  lock_manual(timer);
  if (manual) {
    timer->manual_next_due_ns = now + delay_ns;
    timer->manual_period_ns = period_ns;
  } else {
    timer->manual_next_due_ns = kNotArmed;
  }
  // A due time beyond the clock's range is held just short of "not armed".
  timer->next_due_ns =
      delay_ns < kNotArmed - 1 - monotonic_now ? monotonic_now + delay_ns : kNotArmed - 1;
  timer->period_ns = period_ns;
  ++timer->sequence;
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
  timer->next_due_ns = kNotArmed;
  ++timer->sequence;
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

namespace {
struct EarlySchedule {
  int64_t due;
  uint32_t sequence;
};

EarlySchedule early_schedule(os_timer_t* timer) {
  lock_manual(timer);
  EarlySchedule schedule{timer->next_due_ns, timer->sequence};
  unlock_manual(timer);
  return schedule;
}

uint32_t early_sequence(os_timer_t* timer) { return early_schedule(timer).sequence; }

// Takes the expiry of the schedule seen (skipping missed periods); false when the timer was
// programmed again meanwhile.
bool take_early_expiry(os_timer_t* timer, const EarlySchedule& seen, int64_t now) {
  lock_manual(timer);
  bool same = timer->sequence == seen.sequence;
  if (same) {
    int64_t period = timer->period_ns;
    timer->next_due_ns =
        period > 0 ? seen.due + ((now - seen.due) / period + 1) * period : kNotArmed;
  }
  unlock_manual(timer);
  return same;
}

// Spins until the due time, a re-programming or the close, whichever comes first.
void spin_until(os_timer_t* timer, const EarlySchedule& seen) {
  while (!orl_win32::use_closed_during(&timer->state) && early_sequence(timer) == seen.sequence &&
         os_monotonic_ns() < seen.due) {
    YieldProcessor();
  }
}

// Sleeps toward `early` (the due time less the margin) on the system timer, whose own expiries,
// and the close's, end the sleep sooner; the schedule copy decides what an end means. Returns the
// wait's result.
DWORD sleep_toward(void* handle, int64_t early, int64_t now) {
  int64_t manual;
  bool on_test_clock = orl_testing::manual_monotonic_ns(&manual);
  DWORD ms = INFINITE;
  if (early != kNotArmed) {
    int64_t whole_ms = (early - now) / 1000000;  // short: the spin covers the rest
    ms = whole_ms < 0x7FFFFFFF ? static_cast<DWORD>(whole_ms) : 0x7FFFFFFF;
  }
  if (on_test_clock && ms > 1) ms = 1;  // the test clock moves without waking anybody
  return WaitForSingleObject(handle, ms);
}
}  // namespace

// The early wait follows the copy of the schedule on the monotonic clock: it sleeps on the system
// timer with a time-out toward the due time less the margin (whole milliseconds, so up to a
// millisecond more is spun) and spins from there. The system timer's own expiries only end a sleep
// early; they are not the cycle's expiries here.
int os_timer_wait_early(os_timer_t* timer, int64_t margin_ns, int64_t* sleep_overrun_ns) {
  if (sleep_overrun_ns) *sleep_overrun_ns = -1;
  if (margin_ns <= 0) return os_timer_wait(timer);
  void* handle;
  if (!orl_win32::use_enter(&timer->state, &handle, &timer->handle)) {
    orl_win32::fail_invalid_handle();
    return OS_CLOSED;
  }
  orl_testing::in_window(ORL_WINDOW_TIMER_WAIT_ENTERED);
  int outcome = OS_CLOSED;
  for (;;) {
    if (orl_win32::use_closed_during(&timer->state)) break;
    const EarlySchedule seen = early_schedule(timer);
    const int64_t now = os_monotonic_ns();
    if (seen.due != kNotArmed && now >= seen.due) {
      if (!take_early_expiry(timer, seen, now)) continue;
      outcome = 0;
      break;
    }
    if (seen.due != kNotArmed && seen.due - now <= margin_ns) {
      spin_until(timer, seen);
      continue;
    }
    const int64_t early = seen.due == kNotArmed ? kNotArmed : seen.due - margin_ns;
    DWORD result = sleep_toward(handle, early, now);
    if (orl_win32::use_closed_during(&timer->state)) {
      if (result == WAIT_OBJECT_0) expire_now(handle);  // pass the close's wake-up on
      break;
    }
    if (result == WAIT_FAILED) break;
    if (result == WAIT_TIMEOUT && sleep_overrun_ns && early_sequence(timer) == seen.sequence) {
      int64_t overrun = os_monotonic_ns() - early;
      *sleep_overrun_ns = overrun > 0 ? overrun : 0;
    }
  }
  orl_win32::use_leave(&timer->state, &timer->handle);
  return outcome;
}
