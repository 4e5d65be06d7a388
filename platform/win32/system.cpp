// Lock, compare-exchange, yield, clocks, locale, error code and heap of the Win32 platform.
// <windows.h> brings timeBeginPeriod (mmsystem.h) with it.
#include <sys/timeb.h>
#include <windows.h>

#include <atomic>
#include <clocale>
#include <cstdlib>

#include "orlinta/export.h"
#include "platform/os.h"
#include "platform/testing/test_hooks.h"

static_assert(sizeof(os_lock_t) == sizeof(CRITICAL_SECTION) &&
                  alignof(os_lock_t) >= alignof(CRITICAL_SECTION),
              "os_lock_t must have the layout of CRITICAL_SECTION: adjust win32/os_types.h");

namespace {
CRITICAL_SECTION* section_of(os_lock_t* lock) {
  return reinterpret_cast<CRITICAL_SECTION*>(lock->storage);
}
}  // namespace

void os_lock_init(os_lock_t* lock) { InitializeCriticalSection(section_of(lock)); }
void os_lock_enter(os_lock_t* lock) {
#if defined(ORLINTA_TESTING)
  // Test builds count entries that had to wait: a failed try, then the blocking entry.
  if (TryEnterCriticalSection(section_of(lock))) return;
  orl_testing::note_contended_lock();
#endif
  EnterCriticalSection(section_of(lock));
}
void os_lock_leave(os_lock_t* lock) { LeaveCriticalSection(section_of(lock)); }
void os_lock_delete(os_lock_t* lock) { DeleteCriticalSection(section_of(lock)); }

int32_t os_compare_exchange32(volatile int32_t* word, int32_t expected, int32_t desired) {
  static_assert(sizeof(LONG) == sizeof(int32_t));
  return InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(word), desired, expected);
}

void os_yield(void) { SwitchToThread(); }

ORL_WAKE_PATH void os_wall_clock(os_wall_time* now) {
  if (orl_testing::manual_wall_clock(now)) return;
  struct _timeb reading;
  _ftime(&reading);
  now->seconds = static_cast<int32_t>(reading.time);
  now->milliseconds = reading.millitm;
}

// Each timeBeginPeriod must be paired with a timeEndPeriod, or the requests stack up and the 1 ms
// resolution (and the power it costs) outlives the runtime. The library holds one request while
// its runtime runs: taken by the start, given back by the stop. The results are of no use.
namespace {
std::atomic<bool> resolution_held{false};
}

void os_request_timer_resolution_1ms(void) {
  if (resolution_held.exchange(true)) return;
  timeBeginPeriod(1);
  orl_testing::note_timer_resolution(1);
}

void os_release_timer_resolution_1ms(void) {
  if (!resolution_held.exchange(false)) return;
  timeEndPeriod(1);
  orl_testing::note_timer_resolution(-1);
}

void os_set_numeric_locale_c(void) { setlocale(LC_NUMERIC, "C"); }

int os_last_error(void) { return static_cast<int>(GetLastError()); }

void* os_alloc(uint32_t size) {
  if (orl_testing::allocation_fails()) return nullptr;
  return malloc(size);
}

void os_free(void* block) { free(block); }
