// Counting semaphore with a maximum on a kernel32 semaphore. Every call on the handle is counted
// in the record (handle_use.h), so a close never frees a handle value that another thread is about
// to wait on, and a zero time-out attempt costs two interlocked operations and one system call.
#include <windows.h>

#include "platform/os.h"
#include "platform/testing/test_hooks.h"
#include "platform/win32/handle_use.h"

namespace {
// A thread blocked on a semaphore is not woken when its handle is closed, and a unit released by
// the close itself could not be told from one released just before it, which must still satisfy
// the waiters under way. So nothing is released on close; a long wait is cut into slices instead,
// and between slices the waiter looks at the record. Every unit a wait takes is a real one.
constexpr DWORD kCloseCheckMs = 10;

void nothing_to_wake(void*) {}
}  // namespace

int os_sem_create(os_sem_t* sem, int initial, int maximum) {
  int error;
  if (orl_testing::creation_fails(&error)) return orl_win32::fail_injected(error);
  // Unnamed, default security. Invalid counts are refused by the system (ERROR_INVALID_PARAMETER).
  HANDLE fresh = CreateSemaphoreA(nullptr, initial, maximum, nullptr);
  if (!fresh) return static_cast<int>(GetLastError());
  orl_win32::use_open(&sem->state, &sem->handle, fresh, nothing_to_wake);
  return 0;
}

int os_sem_wait(os_sem_t* sem, uint32_t timeout_ms) {
  void* handle;
  if (!orl_win32::use_enter(&sem->state, &handle, &sem->handle)) {
    orl_win32::fail_invalid_handle();
    return OS_WAIT_FAILED;
  }
  int outcome;
  uint32_t left = timeout_ms;  // unused for OS_INFINITE
  for (;;) {
    DWORD slice = timeout_ms != OS_INFINITE && left < kCloseCheckMs ? left : kCloseCheckMs;
    DWORD result = WaitForSingleObject(handle, slice);
    if (result == WAIT_OBJECT_0) {
      outcome = OS_WAIT_OK;
      break;
    }
    if (result != WAIT_TIMEOUT) {
      outcome = OS_WAIT_FAILED;
      break;
    }
    if (orl_win32::use_closed_during(&sem->state)) {
      // A unit released before the close is still meant for the waiters under way.
      outcome = WaitForSingleObject(handle, 0) == WAIT_OBJECT_0 ? OS_WAIT_OK : OS_WAIT_FAILED;
      break;
    }
    if (timeout_ms != OS_INFINITE) {
      left -= slice;  // each slice lasted at least its length, so the whole wait is long enough
      if (left == 0) {
        outcome = OS_WAIT_TIMEOUT;
        break;
      }
    }
  }
  orl_win32::use_leave(&sem->state, &sem->handle);
  return outcome;
}

int os_sem_release(os_sem_t* sem) {
  void* handle;
  if (!orl_win32::use_enter(&sem->state, &handle, &sem->handle)) {
    return orl_win32::fail_invalid_handle();
  }
  // Past the maximum the system refuses (ERROR_TOO_MANY_POSTS) and the count stays as it was.
  BOOL released = ReleaseSemaphore(handle, 1, nullptr);
  orl_win32::use_leave(&sem->state, &sem->handle);
  return released ? 1 : 0;
}

int os_sem_close(os_sem_t* sem) {
  if (!orl_win32::use_close(&sem->state, &sem->handle, nothing_to_wake)) {
    return orl_win32::fail_invalid_handle();
  }
  return 1;
}
