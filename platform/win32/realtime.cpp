// Real-time scheduling on Win32: the thread at THREAD_PRIORITY_TIME_CRITICAL within the process's
// priority class (which the host chooses) and its affinity. Windows has no lock of the whole
// process in memory.
#include <windows.h>

#include "platform/os.h"
#include "platform/win32/handle_use.h"

using orl_win32::fail_with_last_error;

int os_thread_set_realtime(os_thread_t* thread, int /*priority*/) {
  if (thread->handle == nullptr) {
    return orl_win32::fail_invalid_handle();
  }
  return SetThreadPriority(thread->handle, THREAD_PRIORITY_TIME_CRITICAL) ? 0
                                                                          : fail_with_last_error();
}

int os_thread_set_cpu(os_thread_t* thread, int cpu) {
  if (thread->handle == nullptr || cpu < 0 || cpu >= static_cast<int>(8 * sizeof(DWORD_PTR))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -ERROR_INVALID_PARAMETER;
  }
  DWORD_PTR mask = static_cast<DWORD_PTR>(1) << cpu;
  return SetThreadAffinityMask(thread->handle, mask) != 0 ? 0 : fail_with_last_error();
}

int os_lock_process_memory(void) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return -ERROR_NOT_SUPPORTED;
}
