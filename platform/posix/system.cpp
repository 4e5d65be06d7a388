// Lock, compare-exchange, yield, clocks, locale, error code and heap of the POSIX platform.
#include <pthread.h>
#include <sched.h>
#include <sys/time.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <new>

#include "orlinta/export.h"
#include "platform/os.h"
#include "platform/posix/last_error.h"
#include "platform/testing/test_hooks.h"

static_assert(
    sizeof(pthread_mutex_t) <= sizeof(os_lock_t::storage),
    "os_lock_t::storage is too small for pthread_mutex_t: enlarge it in posix/os_types.h");

namespace {
// Initial-exec: no __tls_get_addr and no dynamic TLS block, whose tracking makes LeakSanitizer's
// exit scan crash once a test library has stored an error code.
__attribute__((tls_model("initial-exec"))) thread_local int last_error_code = 0;

pthread_mutex_t* mutex_of(os_lock_t* lock) {
  return reinterpret_cast<pthread_mutex_t*>(lock->storage);
}
}  // namespace

namespace orl_posix {
int fail_with(int error_code) {
  last_error_code = error_code;
  return -error_code;
}
}  // namespace orl_posix

void os_lock_init(os_lock_t* lock) {
  new (lock->storage) pthread_mutex_t(PTHREAD_MUTEX_INITIALIZER);
}
void os_lock_enter(os_lock_t* lock) {
#if defined(ORLINTA_TESTING)
  // Test builds count entries that had to wait: a failed try, then the blocking entry.
  if (pthread_mutex_trylock(mutex_of(lock)) == 0) return;
  orl_testing::note_contended_lock();
#endif
  pthread_mutex_lock(mutex_of(lock));
}
void os_lock_leave(os_lock_t* lock) { pthread_mutex_unlock(mutex_of(lock)); }
void os_lock_delete(os_lock_t* lock) { pthread_mutex_destroy(mutex_of(lock)); }

int32_t os_compare_exchange32(volatile int32_t* word, int32_t expected, int32_t desired) {
  return __sync_val_compare_and_swap(word, expected, desired);
}

void os_yield(void) { sched_yield(); }

ORL_WAKE_PATH void os_wall_clock(os_wall_time* now) {
  if (orl_testing::manual_wall_clock(now)) return;
  timeval tv;
  gettimeofday(&tv, nullptr);
  now->seconds = static_cast<int32_t>(tv.tv_sec);
  now->milliseconds = static_cast<uint16_t>(tv.tv_usec / 1000);
}

// Linux timers already have the resolution that timeBeginPeriod(1) asks for on Windows.
void os_request_timer_resolution_1ms(void) {}
void os_release_timer_resolution_1ms(void) {}

void os_set_numeric_locale_c(void) { setlocale(LC_NUMERIC, "C"); }

int os_last_error(void) { return last_error_code; }

void* os_alloc(uint32_t size) {
  if (orl_testing::allocation_fails()) return nullptr;
  return malloc(size);
}

void os_free(void* block) { free(block); }
