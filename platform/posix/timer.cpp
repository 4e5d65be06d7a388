// Periodic auto-reset timer on an absolute schedule of the monotonic clock. The waiter computes
// whether an expiry is due; a late waiter gets one expiry at once and the schedule skips the missed
// ones, so at most one expiry is ever pending and the period never drifts. The early wait sleeps to
// a point shortly before the due time and spins on the clock from there.
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>

#include "orlinta/export.h"
#include "platform/os.h"
#include "platform/posix/futex.h"
#include "platform/posix/last_error.h"
#include "platform/testing/test_hooks.h"

namespace {
constexpr int64_t kNotArmed = INT64_MAX;

// The schedule fields are only touched under this spin lock; holders never block inside it.
void lock(os_timer_t* timer) {
  std::atomic_ref<int32_t> word(timer->lock);
  for (;;) {
    int32_t expected = 0;
    if (word.compare_exchange_weak(expected, 1, std::memory_order_acquire)) return;
    while (word.load(std::memory_order_relaxed) != 0) os_yield();
  }
}

void unlock(os_timer_t* timer) {
  std::atomic_ref<int32_t>(timer->lock).store(0, std::memory_order_release);
}

void bump_and_wake(os_timer_t* timer) {
  std::atomic_ref<uint32_t>(timer->sequence).fetch_add(1, std::memory_order_release);
  orl_posix::futex_wake(&timer->sequence, INT_MAX);
}
}  // namespace

int os_timer_create(os_timer_t* timer) {
  int error;
  if (orl_testing::creation_fails(&error)) return orl_posix::fail_with(error);
  lock(timer);
  timer->open = 1;
  ++timer->generation;
  timer->next_due_ns = kNotArmed;
  timer->period_ns = 0;
  unlock(timer);
  bump_and_wake(timer);
  return 0;
}

int os_timer_set(os_timer_t* timer, int64_t delay_ns, int32_t period_ms) {
  orl_testing::record_timer_setting(delay_ns, period_ms);
  orl_testing::in_window(ORL_WINDOW_TIMER_SET_ENTERED);
  int error;
  if (orl_testing::timer_setting_fails(&error)) return orl_posix::fail_with(error);
  lock(timer);
  if (!timer->open) {
    unlock(timer);
    return orl_posix::fail_with(EBADF);
  }
  const int64_t first_delay_ns = delay_ns > 0 ? delay_ns : 0;  // none or negative: at once
  // A due time centuries away is held just short of "not armed" instead of overflowing.
  int64_t now = orl_posix::monotonic_ns();
  timer->next_due_ns = first_delay_ns < kNotArmed - 1 - now ? now + first_delay_ns : kNotArmed - 1;
  timer->period_ns = int64_t{period_ms > 0 ? period_ms : 0} * 1000000;
  unlock(timer);
  bump_and_wake(timer);
  return 0;
}

namespace {
// Spins until the due time or until the schedule changes (a re-programming or a close bumps the
// sequence); the caller then looks at the schedule again.
void spin_until(const std::atomic_ref<uint32_t>& sequence, uint32_t seen, int64_t due) {
  while (sequence.load(std::memory_order_acquire) == seen && orl_posix::monotonic_ns() < due) {
    __builtin_ia32_pause();
  }
}
}  // namespace

ORL_WAKE_PATH int os_timer_wait_early(os_timer_t* timer, int64_t margin_ns,
                                      int64_t* sleep_overrun_ns) {
  std::atomic_ref<uint32_t> sequence(timer->sequence);
  if (sleep_overrun_ns) *sleep_overrun_ns = -1;
  lock(timer);
  const uint32_t generation = timer->generation;
  unlock(timer);
  orl_testing::in_window(ORL_WINDOW_TIMER_WAIT_ENTERED);
  for (;;) {
    uint32_t seen = sequence.load(std::memory_order_acquire);
    lock(timer);
    if (!timer->open || timer->generation != generation) {
      unlock(timer);
      orl_posix::fail_with(EBADF);
      return OS_CLOSED;
    }
    int64_t due = timer->next_due_ns;
    int64_t now = orl_posix::monotonic_ns();
    if (due != kNotArmed && now >= due) {
      if (timer->period_ns > 0) {
        int64_t missed = (now - due) / timer->period_ns;
        timer->next_due_ns = due + (missed + 1) * timer->period_ns;
      } else {
        timer->next_due_ns = kNotArmed;
      }
      unlock(timer);
      return 0;
    }
    unlock(timer);
    if (due == kNotArmed) {
      orl_posix::futex_wait(&timer->sequence, seen, -1);
    } else if (margin_ns > 0 && due - now <= margin_ns) {
      spin_until(sequence, seen, due);
    } else if (margin_ns > 0) {
      const int64_t early = due - margin_ns;
      orl_posix::futex_wait(&timer->sequence, seen, early);
      if (sleep_overrun_ns && sequence.load(std::memory_order_relaxed) == seen) {
        int64_t overrun = orl_posix::monotonic_ns() - early;
        *sleep_overrun_ns = overrun > 0 ? overrun : 0;
      }
    } else {
      orl_posix::futex_wait(&timer->sequence, seen, due);
    }
  }
}

int os_timer_wait(os_timer_t* timer) { return os_timer_wait_early(timer, 0, nullptr); }

int os_timer_close(os_timer_t* timer) {
  lock(timer);
  int was_open = timer->open;
  timer->open = 0;
  ++timer->generation;
  timer->next_due_ns = kNotArmed;
  unlock(timer);
  bump_and_wake(timer);
  if (!was_open) return orl_posix::fail_with(EBADF);
  return 0;
}
