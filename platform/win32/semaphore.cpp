// Counting semaphore with a maximum on a kernel32 semaphore. Every call on the handle is counted
// in the record (handle_use.h), so a close never frees a handle value that another thread is about
// to wait on, and a zero time-out attempt costs two interlocked operations and one system call.
#include <windows.h>

#include "platform/os.h"
#include "platform/testing/test_hooks.h"
#include "platform/win32/handle_use.h"

namespace {
// Wakes one waiter of a semaphore that is being closed; it passes the unit on as it leaves.
void release_one(void* handle) { ReleaseSemaphore(handle, 1, nullptr); }
}  // namespace

int os_sem_create(os_sem_t* sem, int initial, int maximum) {
  int error;
  if (orl_testing::creation_fails(&error)) return orl_win32::fail_injected(error);
  // Unnamed, default security. Invalid counts are refused by the system (ERROR_INVALID_PARAMETER).
  HANDLE fresh = CreateSemaphoreA(nullptr, initial, maximum, nullptr);
  if (!fresh) return static_cast<int>(GetLastError());
  orl_win32::use_open(&sem->state, &sem->handle, fresh, release_one);
  return 0;
}

int os_sem_wait(os_sem_t* sem, uint32_t timeout_ms) {
  void* handle;
  if (!orl_win32::use_enter(&sem->state, &handle, &sem->handle)) {
    orl_win32::fail_invalid_handle();
    return OS_WAIT_FAILED;
  }
  DWORD result = WaitForSingleObject(handle, timeout_ms);
  int outcome = result == WAIT_OBJECT_0  ? OS_WAIT_OK
                : result == WAIT_TIMEOUT ? OS_WAIT_TIMEOUT
                                         : OS_WAIT_FAILED;
  if (orl_win32::use_closed_during(&sem->state, handle, result == WAIT_OBJECT_0, release_one)) {
    outcome = OS_WAIT_FAILED;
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
  if (!orl_win32::use_close(&sem->state, &sem->handle, release_one)) {
    return orl_win32::fail_invalid_handle();
  }
  return 1;
}
