// Win32: every call on a closed or never-created record fails with ERROR_INVALID_HANDLE and passes
// no handle to the system at all, not even the null handle, on which handle verification tools
// stop. The platform layer is linked into this program, so its kernel32 calls go through this
// program's import table; the test counts the waits on the null handle there.
#if defined(_WIN32)
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "platform/os.h"
#include "tests/support/win32_probe.h"

#if defined(_WIN32)
namespace {
typedef DWORD(WINAPI* WaitRoutine)(HANDLE, DWORD);
WaitRoutine system_wait = nullptr;
std::atomic<int> null_handle_waits{0};

DWORD WINAPI counting_wait(HANDLE handle, DWORD milliseconds) {
  if (handle == nullptr) null_handle_waits.fetch_add(1);
  return system_wait(handle, milliseconds);
}

bool watch_waits() {
  if (system_wait) return true;
  system_wait = reinterpret_cast<WaitRoutine>(
      orl_test::replace_import(orl_test::this_program(), "kernel32.dll", "WaitForSingleObject",
                               reinterpret_cast<void*>(&counting_wait)));
  return system_wait != nullptr;
}

os_sem_t closed_sem;
os_timer_t closed_timer;
os_thread_t never_started;

struct FailingCall {
  const char* name;
  std::function<bool()> fails;  // true when the call reported failure
};

TEST(InvalidHandle, CallsOnClosedRecordsSetTheErrorCodeWithoutWaitingOnTheNullHandle) {
  ASSERT_TRUE(watch_waits());
  ASSERT_EQ(os_sem_create(&closed_sem, 1, 1), 0);
  ASSERT_EQ(os_sem_close(&closed_sem), 0);
  ASSERT_EQ(os_timer_create(&closed_timer), 0);
  ASSERT_EQ(os_timer_close(&closed_timer), 0);
  const FailingCall calls[] = {
      {"semaphore attempt", [] { return os_sem_wait(&closed_sem, 0) == OS_CLOSED; }},
      {"semaphore wait", [] { return os_sem_wait(&closed_sem, OS_INFINITE) == OS_CLOSED; }},
      {"semaphore release", [] { return os_sem_release(&closed_sem) < 0; }},
      {"semaphore close", [] { return os_sem_close(&closed_sem) < 0; }},
      {"timer programming", [] { return os_timer_set(&closed_timer, 1000000, 1) < 0; }},
      {"timer wait", [] { return os_timer_wait(&closed_timer) == OS_CLOSED; }},
      {"timer close", [] { return os_timer_close(&closed_timer) < 0; }},
      {"thread join", [] { return os_thread_join(&never_started) == OS_CLOSED; }},
      {"thread close", [] { return os_thread_close(&never_started) < 0; }},
  };
  for (const FailingCall& call : calls) {
    SCOPED_TRACE(call.name);
    SetLastError(0);
    null_handle_waits.store(0);
    EXPECT_TRUE(call.fails());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(os_last_error(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(null_handle_waits.load(), 0) << "a wait on the null handle";
  }
}
}  // namespace
#endif
