// Cost of the semaphore calls the scan cycle makes several times per cycle (TryEnterDebugSection,
// TryLockPython and their releases): a zero time-out attempt that finds no unit, and a take with a
// zero time-out followed by its release, each N times in a loop on one thread over the platform
// layer itself. Built for Windows in the win32-tests preset and run under Wine (scripts/wine-env).
// Usage: semaphore_attempt [N]; prints one line of JSON.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/os.h"

namespace {
os_sem_t sem;

template <typename F>
double ns_per_call(long calls, F&& call) {
  auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < calls; ++i) call();
  std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
  return took.count() / static_cast<double>(calls);
}
}  // namespace

int main(int argc, char** argv) {
  const long calls = argc > 1 ? atol(argv[1]) : 1000000;
  if (os_sem_create(&sem, 0, 1) != 0) return 1;
  int failures = 0;
  double empty = ns_per_call(calls, [&] { failures += os_sem_wait(&sem, 0) != OS_TIMEOUT; });
  if (os_sem_release(&sem) != 0) return 1;
  double pair = ns_per_call(calls, [&] {
    failures += os_sem_wait(&sem, 0) != 0;
    failures += os_sem_release(&sem) != 0;
  });
  os_sem_close(&sem);
  if (failures) return 1;
  printf("{\"calls\": %ld, \"failed_attempt_ns\": %.1f, \"take_release_ns\": %.1f}\n", calls, empty,
         pair);
  return 0;
}
