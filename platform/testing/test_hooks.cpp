// Test hooks: counters for fault injection and a manual clock, kept in atomics so that tests may
// move them from any thread while the PLC thread runs.
#include "platform/testing/test_hooks.h"

#include <atomic>

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace {
std::atomic<int> creations_until_failure{0};
std::atomic<int> creation_error{0};
std::atomic<int> allocations_until_failure{0};
std::atomic<int> timer_settings_until_failure{0};
std::atomic<int> timer_setting_error{0};
std::atomic<bool> manual{false};
std::atomic<int64_t> manual_monotonic{0};
std::atomic<int64_t> manual_wall_ms{0};  // milliseconds since the epoch
std::atomic<int64_t> wall_carry_ns{0};   // what the wall clock has not yet shown of the advances
std::atomic<int> timer_settings{0};
std::atomic<int64_t> last_delay_ns{0};
std::atomic<int32_t> last_period{0};
std::atomic<int32_t> runtime_timed_semaphore_waits{0};
std::atomic<int32_t> runtime_contended_locks{0};
std::atomic<orl_window_hook> window_hook{nullptr};
std::atomic<int> timer_resolution_requests{0};
std::atomic<uint64_t> watched_thread{0};
// Initial-exec like the platform's error code: no dynamic TLS block in a loaded library.
__attribute__((tls_model("initial-exec"))) thread_local bool on_runtime_thread = false;

// Counts one event down; true when it is the one chosen to fail.
// A wait of the calling thread counts: it is a thread the platform started, and the watched one
// when a thread is watched.
bool counts_waits() {
  if (!on_runtime_thread) return false;
  uint64_t watched = watched_thread.load();
#if defined(_WIN32)
  return watched == 0;  // only the POSIX platform counts waits
#else
  return watched == 0 || watched == static_cast<uint64_t>(pthread_self());
#endif
}

bool count_down(std::atomic<int>& counter) {
  int left = counter.load();
  while (left > 0) {
    if (counter.compare_exchange_weak(left, left - 1)) return left == 1;
  }
  return false;
}
}  // namespace

ORL_API void orlinta_test_fail_creation(int nth, int error_code) {
  creation_error.store(error_code);
  creations_until_failure.store(nth);
}

ORL_API void orlinta_test_fail_allocation(int nth) { allocations_until_failure.store(nth); }

ORL_API void orlinta_test_fail_timer_setting(int nth, int error_code) {
  timer_setting_error.store(error_code);
  timer_settings_until_failure.store(nth);
}

ORL_API void orlinta_test_manual_clock(int on, int32_t wall_seconds, uint16_t wall_milliseconds) {
  manual_wall_ms.store(int64_t{wall_seconds} * 1000 + wall_milliseconds);
  wall_carry_ns.store(0);
  manual_monotonic.store(int64_t{1}
                         << 40);  // far from zero, so relative arithmetic never underflows
  manual.store(on != 0);
}

ORL_API void orlinta_test_advance_clock(int64_t nanoseconds) {
  // The wall clock follows in whole milliseconds of the monotonic clock's total. It moves first:
  // a timer that expires on the new monotonic time must stamp its cycle with the new wall time.
  int64_t total = wall_carry_ns.fetch_add(nanoseconds) + nanoseconds;
  int64_t whole_ms = total / 1000000;
  if (whole_ms != 0) {
    wall_carry_ns.fetch_sub(whole_ms * 1000000);
    manual_wall_ms.fetch_add(whole_ms);
  }
  manual_monotonic.fetch_add(nanoseconds);
}

ORL_API void orlinta_test_set_wall_clock(int32_t seconds, uint16_t milliseconds) {
  manual_wall_ms.store(int64_t{seconds} * 1000 + milliseconds);
}

// The delay is reported as the due time SetWaitableTimer gets for it: whole 100 ns, negated, so
// that a test reads what the runtime's PLC_SetTimer programs on Windows from its arguments.
ORL_API int orlinta_test_timer_settings(int64_t* due_time_100ns, int32_t* period_ms) {
  if (due_time_100ns) *due_time_100ns = -(last_delay_ns.load() / 100);
  if (period_ms) *period_ms = last_period.load();
  return timer_settings.load();
}

ORL_API void orlinta_test_runtime_thread_waits(int32_t* timed_semaphore_waits,
                                               int32_t* contended_locks) {
  if (timed_semaphore_waits) *timed_semaphore_waits = runtime_timed_semaphore_waits.load();
  if (contended_locks) *contended_locks = runtime_contended_locks.load();
}

ORL_API void orlinta_test_window_hook(orl_window_hook hook) { window_hook.store(hook); }

ORL_API int orlinta_test_timer_resolution_requests(void) {
  return timer_resolution_requests.load();
}

ORL_API void orlinta_test_watch_thread(uint64_t thread_id) { watched_thread.store(thread_id); }

namespace orl_testing {
bool creation_fails(int* error_code) {
  if (!count_down(creations_until_failure)) return false;
  *error_code = creation_error.load();
  return true;
}

bool allocation_fails() { return count_down(allocations_until_failure); }

bool timer_setting_fails(int* error_code) {
  if (!count_down(timer_settings_until_failure)) return false;
  *error_code = timer_setting_error.load();
  return true;
}

bool manual_monotonic_ns(int64_t* now) {
  if (!manual.load()) return false;
  *now = manual_monotonic.load();
  return true;
}

bool manual_wall_clock(os_wall_time* now) {
  if (!manual.load()) return false;
  int64_t ms = manual_wall_ms.load();
  // Floor division: a time before the epoch still has its milliseconds in 0 to 999.
  int64_t seconds = ms / 1000;
  int64_t rest = ms % 1000;
  if (rest < 0) {
    rest += 1000;
    seconds -= 1;
  }
  now->seconds = static_cast<int32_t>(seconds);
  now->milliseconds = static_cast<uint16_t>(rest);
  return true;
}

void record_timer_setting(int64_t delay_ns, int32_t period_ms) {
  last_delay_ns.store(delay_ns);
  last_period.store(period_ms);
  timer_settings.fetch_add(1);
}

void enter_runtime_thread() { on_runtime_thread = true; }

void note_timed_semaphore_wait() {
  if (counts_waits()) runtime_timed_semaphore_waits.fetch_add(1);
}

void note_contended_lock() {
  if (counts_waits()) runtime_contended_locks.fetch_add(1);
}

void in_window(int window) {
  orl_window_hook hook = window_hook.load();
  if (hook) hook(window);
}

void note_timer_resolution(int change) { timer_resolution_requests.fetch_add(change); }
}  // namespace orl_testing
