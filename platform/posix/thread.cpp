// Threads on pthreads. A new thread sets its timer slack to the minimum, so that its timed waits
// (the cycle timer) wake on time rather than up to 50 us late.
#include <pthread.h>
#include <sys/prctl.h>

#include <cerrno>
#include <cstdint>

#include "platform/os.h"
#include "platform/posix/last_error.h"
#include "platform/testing/test_hooks.h"

namespace {
void* thread_main(void* record) {
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  orl_testing::enter_runtime_thread();
  os_thread_t* thread = static_cast<os_thread_t*>(record);
  uint32_t code = thread->routine(thread->arg);
  return reinterpret_cast<void*>(static_cast<uintptr_t>(code));
}
}  // namespace

int os_thread_create(os_thread_t* thread, os_thread_routine routine, void* arg) {
  int error;
  if (orl_testing::creation_fails(&error)) return orl_posix::fail_with(error);
  thread->routine = routine;
  thread->arg = arg;
  pthread_t id;
  int result = pthread_create(&id, nullptr, thread_main, thread);
  if (result != 0) return orl_posix::fail_with(result);
  thread->id = static_cast<uint64_t>(id);
  thread->running = 1;
  return 0;
}

int os_thread_join(os_thread_t* thread) {
  if (!thread->running) return orl_posix::fail_with(ESRCH), OS_CLOSED;
  pthread_join(static_cast<pthread_t>(thread->id), nullptr);
  thread->running = 0;
  return 0;
}

int os_thread_close(os_thread_t* thread) {
  if (thread->id == 0) return orl_posix::fail_with(EBADF);
  if (thread->running) pthread_detach(static_cast<pthread_t>(thread->id));
  thread->id = 0;
  thread->running = 0;
  return 0;
}
