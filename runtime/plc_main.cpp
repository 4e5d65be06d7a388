// Start and stop, the PLC thread and the scan cycle.
#include "runtime/plc_main.h"

#include <climits>
#include <cstdio>

#include "iec/configuration.h"
#include "runtime/cycle_status.h"
#include "runtime/early_wake.h"
#include "runtime/plc_debugger.h"
#include "runtime/py_ext.h"
#include "runtime/realtime_start.h"
#include "runtime/retain_store.h"

extern "C" {
ORL_EXPORT char* PLC_ID;
ORL_EXPORT os_timer_t PLC_timer;
ORL_EXPORT os_thread_t PLC_thread;
ORL_EXPORT int32_t PLC_shutdown;
ORL_EXPORT uint32_t __tick;
ORL_EXPORT TimeSpec __CURRENT_TIME;
ORL_EXPORT uint8_t __DEBUG;
// Kept for hosts that know the record; PLC_GetTime reads the clock into a record of its own per
// call, so concurrent callers never share this one.
ORL_EXPORT ClockRecord timetmp;
ORL_EXPORT os_sem_t debug_sem;
ORL_EXPORT os_sem_t debug_wait_sem;
ORL_EXPORT os_sem_t python_sem;
ORL_EXPORT os_sem_t python_wait_sem;
}

namespace {
int32_t init_level;
std::atomic<uint32_t> current_time_sequence{0};

void store_shutdown(int32_t value) {
  std::atomic_ref<int32_t>(PLC_shutdown).store(value, std::memory_order_relaxed);
}

// Creates one of the runtime's semaphores; on failure prints its message with the error code.
bool create_semaphore(os_sem_t* sem, int initial, const char* name) {
  if (os_sem_create(sem, initial, 1) == 0) return true;
  printf("startPLC CreateSemaphore %s error: %d\n", name, os_last_error());
  fflush(stdout);
  return false;
}
}  // namespace

namespace orl {
// A sequence lock without fences: the data stores are releases and the data loads acquires, so the
// odd sequence value is visible before any new field and the closing check after every field.
ORL_WAKE_PATH void publish_current_time(const TimeSpec& now) {
  uint32_t sequence = current_time_sequence.load(std::memory_order_relaxed);
  current_time_sequence.store(sequence + 1, std::memory_order_relaxed);
  std::atomic_ref<int32_t>(__CURRENT_TIME.tv_sec).store(now.tv_sec, std::memory_order_release);
  std::atomic_ref<int32_t>(__CURRENT_TIME.tv_nsec).store(now.tv_nsec, std::memory_order_release);
  current_time_sequence.store(sequence + 2, std::memory_order_release);
}

TimeSpec read_current_time() {
  for (;;) {
    uint32_t before = current_time_sequence.load(std::memory_order_acquire);
    TimeSpec copy;
    copy.tv_sec = std::atomic_ref<int32_t>(__CURRENT_TIME.tv_sec).load(std::memory_order_acquire);
    copy.tv_nsec = std::atomic_ref<int32_t>(__CURRENT_TIME.tv_nsec).load(std::memory_order_acquire);
    if ((before & 1) == 0 && current_time_sequence.load(std::memory_order_relaxed) == before) {
      return copy;
    }
    os_yield();
  }
}
}  // namespace orl

namespace {
// Where the runtime is between load, start and stop. A start is made only from kStopped and a stop
// only from kRunning, each by the one caller whose compare-exchange moved the state; so a repeated
// start never re-creates the objects of a running runtime and two stops never join one thread
// twice.
enum : int32_t { kStopped, kStarting, kRunning, kStopping };
std::atomic<int32_t> lifecycle{kStopped};
}  // namespace

bool orl::start_under_way() { return lifecycle.load(std::memory_order_acquire) == kStarting; }

namespace {

// Closes what a start created after __init ran, when it cannot hand the runtime to a PLC thread:
// the host is left with nothing open and may start again.
void undo_start() {
  orl::note_run_failed();
  orl::retain_saver_stop();  // no cycle ran: it only ends the saver thread
  __cleanup();
  os_timer_close(&PLC_timer);
  os_sem_close(&debug_wait_sem);
  os_sem_close(&debug_sem);
  os_sem_close(&python_wait_sem);
  os_sem_close(&python_sem);
  os_release_timer_resolution_1ms();
}

int start_runtime(int argc, char** argv) {
  os_set_numeric_locale_c();
  orl::forget_debug_section_hold();  // before the section exists: a host may take it from here on
  if (!create_semaphore(&debug_sem, 1, "debug_sem")) return 1;
  if (!create_semaphore(&debug_wait_sem, 0, "debug_wait_sem")) return 1;
  if (!create_semaphore(&python_sem, 1, "python_sem")) return 1;
  if (!create_semaphore(&python_wait_sem, 0, "python_wait_sem")) return 1;
  os_request_timer_resolution_1ms();
  // The timer has no name: a named one would be shared with every other runtime in the session.
  if (os_timer_create(&PLC_timer) != 0) {
    printf("CreateWaitableTimer failed (%d)\n", os_last_error());
    fflush(stdout);
    return 1;
  }
  if (__init(argc, argv) != 0) return 1;
  orl::retain_saver_start();
  orl::note_run_begins();
  // A timer that was never armed would never run a cycle: that start has failed.
  if (!orl::program_cycle_timer(static_cast<int64_t>(common_ticktime__), common_ticktime__)) {
    undo_start();
    return 1;
  }
  const orl::RealtimeRequest realtime = orl::parse_realtime_request(argc, argv);
  orl::prepare_early_wake(realtime);  // before the PLC thread's first wait
  if (os_thread_create(&PLC_thread, PlcLoop, nullptr) != 0) {
    printf("startPLC CreateThread error: %d\n", os_last_error());
    fflush(stdout);
    undo_start();
    return 1;
  }
  // The opt-in of the start arguments; the first cycle is a period away.
  orl::apply_realtime_request(realtime, &PLC_thread);
  return 0;
}

int stop_runtime() {
  os_timer_close(&PLC_timer);  // the stop request: the PLC thread's next wait fails
  os_thread_join(&PLC_thread);
  orl::retain_saver_stop();           // the last save is complete and synced from here on
  os_release_timer_resolution_1ms();  // taken by startPLC
  __cleanup();
  os_sem_close(&debug_wait_sem);
  os_sem_close(&debug_sem);
  os_sem_close(&python_wait_sem);
  os_sem_close(&python_sem);
  return os_thread_close(&PLC_thread) == 0 ? 1 : 0;  // stopPLC's result, nonzero once stopped
}
}  // namespace

// A start while the runtime runs, starts or stops is refused (1) and changes nothing.
ORL_API int startPLC(int argc, char** argv) {
  int32_t expected = kStopped;
  if (!lifecycle.compare_exchange_strong(expected, kStarting, std::memory_order_acq_rel)) return 1;
  int result = start_runtime(argc, argv);
  lifecycle.store(result == 0 ? kRunning : kStopped, std::memory_order_release);
  return result;
}

// Only the caller that moves the running runtime to kStopping stops it. Any other caller, also one
// that comes while nothing runs, returns 0 (it closed nothing), but only once the stop or start
// under way has finished, so that whichever stopPLC returns first, the runtime has stopped.
ORL_API int stopPLC(void) {
  int32_t state = lifecycle.load(std::memory_order_acquire);
  while (state == kStarting) {
    os_yield();
    state = lifecycle.load(std::memory_order_acquire);
  }
  if (state == kRunning &&
      lifecycle.compare_exchange_strong(state, kStopping, std::memory_order_acq_rel)) {
    int result = stop_runtime();
    lifecycle.store(kStopped, std::memory_order_release);
    return result;
  }
  while (lifecycle.load(std::memory_order_acquire) == kStopping) os_yield();
  return 0;
}

ORL_API int __init(int argc, char** argv) {
  init_level = 0;
  if (common_ticktime__ == 0) common_ticktime__ = 1000000;
  config_init__();
  __init_debug();
  init_level = 1;
  return __init_py_ext(argc, argv);
}

ORL_API void __cleanup(void) {
  if (init_level > 0) __cleanup_py_ext();
  __cleanup_debug();
}

ORL_API ORL_WAKE_PATH uint32_t PlcLoop(void* /*unused*/) {
  store_shutdown(0);
  for (;;) {
    if (orl::wait_for_expiry(&PLC_timer) != 0) store_shutdown(1);
    PLC_timer_notify();  // also after the failed wait: the one last cycle
    if (plc_shutdown() != 0) return static_cast<uint32_t>(plc_shutdown());
  }
}

ORL_API ORL_WAKE_PATH void PLC_timer_notify(void) {
  TimeSpec now;
  PLC_GetTime(&now);
  orl::publish_current_time(now);
  orl::note_cycle_start();
  __run();
}

ORL_API ORL_WAKE_PATH void __run(void) {
  uint32_t tick = plc_tick() + 1;
  if (greatest_tick_count__ != 0) tick %= greatest_tick_count__;
  std::atomic_ref<uint32_t>(__tick).store(tick, std::memory_order_relaxed);
  __retrieve_py_ext();
  config_run__(tick);
  __publish_debug();
  __publish_py_ext();
}

namespace orl {
bool program_cycle_timer(int64_t next, uint64_t period) {
  // The first delay in the whole 100 ns of SetWaitableTimer's due time, on every platform; zero
  // or negative expires at once.
  int64_t delay_ns = next / 100 * 100;
  // Whole milliseconds, at least 1; a period beyond what the timer's 32-bit period holds is clamped
  // instead of wrapping into a negative or zero period that would stop the cycle.
  uint64_t whole_ms = period / 1000000;
  int32_t period_ms = 1;
  if (whole_ms > static_cast<uint64_t>(INT32_MAX)) {
    period_ms = INT32_MAX;
  } else if (whole_ms >= 1) {
    period_ms = static_cast<int32_t>(whole_ms);
  }
  if (os_timer_set(&PLC_timer, delay_ns, period_ms) == 0) {
    // Noted once the timer took it (a failed programming, as after a stop, is not a schedule);
    // an expiry due within microseconds may still be measured against the previous one.
    note_cycle_schedule(next, period_ms);
    return true;
  }
  printf("SetWaitableTimer failed (%d)\n", os_last_error());
  fflush(stdout);
  return false;
}
}  // namespace orl

ORL_API void PLC_SetTimer(int64_t next, uint64_t period) { orl::program_cycle_timer(next, period); }

ORL_API ORL_WAKE_PATH void PLC_GetTime(TimeSpec* now) {
  os_wall_time clock;
  os_wall_clock(&clock);
  now->tv_sec = clock.seconds;
  now->tv_nsec = int32_t{clock.milliseconds} * 1000000;
}

ORL_API int ForceSaveRetainReq(void) { return plc_shutdown(); }
