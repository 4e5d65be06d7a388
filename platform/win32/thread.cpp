// Threads on CreateThread. The contract's routine has the C calling convention; the system calls
// a WINAPI routine, so a small entry point in between calls the routine from the record.
#include <windows.h>

#include "platform/os.h"
#include "platform/testing/test_hooks.h"
#include "platform/win32/handle_use.h"

namespace {
DWORD WINAPI thread_main(LPVOID record) {
  orl_testing::enter_runtime_thread();
  os_thread_t* thread = static_cast<os_thread_t*>(record);
  return thread->routine(thread->arg);
}
}  // namespace

int os_thread_create(os_thread_t* thread, os_thread_routine routine, void* arg) {
  int error;
  if (orl_testing::creation_fails(&error)) return orl_win32::fail_injected(error);
  thread->routine = routine;
  thread->arg = arg;
  DWORD id = 0;
  HANDLE handle = CreateThread(nullptr, 0, thread_main, thread, 0, &id);
  if (!handle) return orl_win32::fail_with_last_error();
  thread->id = id;
  thread->handle = handle;
  return 0;
}

// Only the thread that created the record joins and closes it, so the handle needs no use count;
// a closed record holds null and its join fails at once.
int os_thread_join(os_thread_t* thread) {
  if (!thread->handle) return orl_win32::fail_invalid_handle(), OS_CLOSED;
  return WaitForSingleObject(thread->handle, INFINITE) == WAIT_OBJECT_0 ? 0 : OS_CLOSED;
}

int os_thread_close(os_thread_t* thread) {
  HANDLE handle = thread->handle;
  if (!handle) return orl_win32::fail_invalid_handle();
  thread->handle = nullptr;
  thread->id = 0;
  return CloseHandle(handle) ? 0 : orl_win32::fail_with_last_error();
}
