// Real-time scheduling on Linux: SCHED_FIFO and CPU affinity for one thread, memory locking for
// the process.
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>

#include <cerrno>

#include "platform/os.h"
#include "platform/posix/last_error.h"

int os_thread_set_realtime(os_thread_t* thread, int priority) {
  if (!thread->running) return orl_posix::fail_with(ESRCH);
  sched_param param{};
  param.sched_priority = priority;
  // The pthread calls return their error code directly and do not set errno, so the result itself
  // is recorded.
  int result = pthread_setschedparam(static_cast<pthread_t>(thread->id), SCHED_FIFO, &param);
  return result == 0 ? 0 : orl_posix::fail_with(result);
}

int os_thread_set_cpu(os_thread_t* thread, int cpu) {
  if (!thread->running) return orl_posix::fail_with(ESRCH);
  // Checked before CPU_SET, because the set only has bits for CPUs 0 to CPU_SETSIZE - 1.
  if (cpu < 0 || cpu >= CPU_SETSIZE) return orl_posix::fail_with(EINVAL);
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  int result = pthread_setaffinity_np(static_cast<pthread_t>(thread->id), sizeof set, &set);
  return result == 0 ? 0 : orl_posix::fail_with(result);
}

int os_lock_process_memory(void) {
  // MCL_FUTURE also covers memory mapped after this call. Unlike the pthread functions, mlockall
  // reports its error through errno.
  return mlockall(MCL_CURRENT | MCL_FUTURE) == 0 ? 0 : orl_posix::fail_with(errno);
}
