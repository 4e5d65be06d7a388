// Counting semaphore with a maximum: a count in user space in front of a kernel32 semaphore. The
// record's `count` is the number of free units when zero or more, and minus the number of waiters
// that have not been handed a unit when negative. Taking a free unit, finding none with a zero
// time-out, and giving one back while nobody waits are compare-exchanges in user space; the kernel
// semaphore only blocks waiters and carries the units that releases hand to them (its count is the
// number of units handed over and not picked up yet). Every call on the record is also counted
// (handle_use.h), so a close never frees a handle value that another thread is about to use, and a
// create waits for the old object's last user before it resets the count.
#include <windows.h>

#include <atomic>

#include "platform/os.h"
#include "platform/testing/test_hooks.h"
#include "platform/win32/handle_use.h"

namespace {
// Units handed over never outnumber the waiting threads, so the kernel semaphore never reaches its
// maximum; a release of more than that maximum is always refused, which is how a release past the
// semaphore's own maximum gets ERROR_TOO_MANY_POSTS from the system while nothing changes.
constexpr LONG kKernelMaximum = 0x7FFFFFFE;
constexpr LONG kAlwaysRefused = 0x7FFFFFFF;

// A thread blocked on a semaphore is not woken when its handle is closed, and a unit released by
// the close itself could not be told from one released just before it, which must still satisfy
// the waiters under way. So nothing is released on close; a long wait is cut into slices instead,
// and between slices the waiter looks at the record. Every unit a wait takes is a real one.
constexpr DWORD kCloseCheckMs = 10;

void nothing_to_wake(void*) {}

std::atomic_ref<int32_t> count_of(os_sem_t* sem) { return std::atomic_ref<int32_t>(sem->count); }

// Takes a free unit if there is one, without registering as a waiter.
bool try_take(os_sem_t* sem) {
  auto count = count_of(sem);
  int32_t current = count.load(std::memory_order_relaxed);
  while (current > 0) {
    if (count.compare_exchange_weak(current, current - 1, std::memory_order_acquire)) return true;
  }
  return false;
}

// A registered waiter that stops waiting (time-out, close) unregisters while the count still
// shows a waiter without a unit. Otherwise every waiter under way has been handed a unit by a
// release that posts it right after its compare-exchange, and this one picks a unit up: the wait
// succeeds after all. Waiters are not told apart, so a waiter that registered meanwhile may take
// the posted unit instead (Windows does not wake in order); the count then shows a waiter without
// a unit again, and that place is this waiter's. So the withdrawal waits in slices and looks at
// the count between them: it never waits without bound and always ends with a definite outcome.
bool withdraw(os_sem_t* sem, HANDLE kernel) {
  auto count = count_of(sem);
  for (;;) {
    int32_t current = count.load(std::memory_order_relaxed);
    while (current < 0) {
      if (count.compare_exchange_weak(current, current + 1, std::memory_order_relaxed)) {
        return false;
      }
    }
    orl_testing::in_window(ORL_WINDOW_SEM_WITHDRAW_AWAITS);
    if (WaitForSingleObject(kernel, kCloseCheckMs) == WAIT_OBJECT_0) return true;
  }
}

int wait_blocking(os_sem_t* sem, const uint32_t* state, HANDLE kernel, uint32_t timeout_ms) {
  // Register: one unit less. A count that was above zero had a free unit, which is now ours.
  if (count_of(sem).fetch_sub(1, std::memory_order_acquire) > 0) return 0;
  uint32_t left = timeout_ms;  // unused for OS_INFINITE
  for (;;) {
    DWORD slice = timeout_ms != OS_INFINITE && left < kCloseCheckMs ? left : kCloseCheckMs;
    DWORD result = WaitForSingleObject(kernel, slice);
    orl_testing::in_window(ORL_WINDOW_SEM_WAIT_WOKEN);
    if (result == WAIT_OBJECT_0) return 0;  // a release handed its unit over
    if (result != WAIT_TIMEOUT || orl_win32::use_closed_during(state)) {
      // A unit released before the close is still meant for the waiters under way.
      return withdraw(sem, kernel) ? 0 : OS_CLOSED;
    }
    if (timeout_ms != OS_INFINITE) {
      left -= slice;  // each slice lasted at least its length, so the whole wait is long enough
      if (left == 0) return withdraw(sem, kernel) ? 0 : OS_TIMEOUT;
    }
  }
}
}  // namespace

int os_sem_create(os_sem_t* sem, int initial, int maximum) {
  int error;
  if (orl_testing::creation_fails(&error)) return orl_win32::fail_injected(error);
  if (maximum < 1 || initial < 0 || initial > maximum) {
    // Invalid counts are refused by the system itself, so the caller gets its error code
    // (ERROR_INVALID_PARAMETER) as the thread's last error too.
    HANDLE refused = CreateSemaphoreA(nullptr, initial, maximum, nullptr);
    if (!refused) return orl_win32::fail_with_last_error();
    CloseHandle(refused);
    SetLastError(ERROR_INVALID_PARAMETER);
    return -ERROR_INVALID_PARAMETER;
  }
  // Unnamed, default security; starts empty, since it only carries units handed to waiters.
  HANDLE fresh = CreateSemaphoreA(nullptr, 0, kKernelMaximum, nullptr);
  if (!fresh) return orl_win32::fail_with_last_error();
  orl_win32::use_retire(&sem->state, &sem->handle, nothing_to_wake);
  // Nobody is inside the record now, and nobody enters before use_open marks it open.
  count_of(sem).store(initial, std::memory_order_relaxed);
  std::atomic_ref<int32_t>(sem->maximum).store(maximum, std::memory_order_relaxed);
  orl_win32::use_open(&sem->state, &sem->handle, fresh, nothing_to_wake);
  return 0;
}

int os_sem_wait(os_sem_t* sem, uint32_t timeout_ms) {
  if (timeout_ms != 0) orl_testing::note_timed_semaphore_wait();
  void* handle;
  if (!orl_win32::use_enter(&sem->state, &handle, &sem->handle)) {
    orl_win32::fail_invalid_handle();
    return OS_CLOSED;
  }
  int outcome;
  if (try_take(sem)) {
    outcome = 0;
  } else if (timeout_ms == 0) {
    outcome = OS_TIMEOUT;
  } else {
    outcome = wait_blocking(sem, &sem->state, handle, timeout_ms);
  }
  orl_win32::use_leave(&sem->state, &sem->handle);
  return outcome;
}

int os_sem_release(os_sem_t* sem) {
  void* handle;
  if (!orl_win32::use_enter(&sem->state, &handle, &sem->handle)) {
    return orl_win32::fail_invalid_handle();
  }
  auto count = count_of(sem);
  const int32_t maximum = std::atomic_ref<int32_t>(sem->maximum).load(std::memory_order_relaxed);
  int32_t before = count.load(std::memory_order_relaxed);
  int result = 0;
  for (;;) {
    if (before >= maximum) {
      // Past the maximum: refused by the system too (ERROR_TOO_MANY_POSTS), the count unchanged.
      ReleaseSemaphore(handle, kAlwaysRefused, nullptr);
      result = orl_win32::fail_with_last_error();
      break;
    }
    if (count.compare_exchange_weak(before, before + 1, std::memory_order_release)) break;
  }
  // Below zero a waiter was registered: hand the unit over through the kernel semaphore.
  if (result == 0 && before < 0) {
    orl_testing::in_window(ORL_WINDOW_SEM_RELEASE_HANDED);
    ReleaseSemaphore(handle, 1, nullptr);
  }
  orl_win32::use_leave(&sem->state, &sem->handle);
  return result;
}

int os_sem_close(os_sem_t* sem) {
  if (!orl_win32::use_close(&sem->state, &sem->handle, nothing_to_wake)) {
    return orl_win32::fail_invalid_handle();
  }
  return 0;
}
