/*
 * Sleeps and wakes threads on a 32-bit word through the raw futex system call, and supplies the
 * clock for their deadlines.
 */
#include "platform/posix/futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

#include "orlinta/export.h"
#include "platform/testing/test_hooks.h"

namespace orl_posix {
namespace {
int64_t real_monotonic_ns() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}
}  // namespace

ORL_WAKE_PATH int64_t monotonic_ns() {
  int64_t manual;
  if (orl_testing::manual_monotonic_ns(&manual)) return manual;
  return real_monotonic_ns();
}

bool manual_clock_active() {
  int64_t ignored;
  return orl_testing::manual_monotonic_ns(&ignored);
}

// The system call's result is dropped: a wake, a timeout and a word that no longer equals expected
// look alike, so callers must reread the word.
ORL_WAKE_PATH void futex_wait(uint32_t* word, uint32_t expected, int64_t deadline_ns) {
  if (deadline_ns >= 0 && manual_clock_active()) {
    // The manual clock moves without waking anybody: look again every real millisecond.
    deadline_ns = real_monotonic_ns() + 1000000;
  }
  if (deadline_ns < 0) {
    syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
    return;
  }
  timespec deadline;
  // The split keeps tv_nsec below one second, as the kernel requires: 2500000000 ns becomes 2 s
  // and 500000000 ns.
  deadline.tv_sec = static_cast<time_t>(deadline_ns / 1000000000);
  deadline.tv_nsec = static_cast<long>(deadline_ns % 1000000000);
  // FUTEX_WAIT_BITSET takes an absolute deadline on CLOCK_MONOTONIC.
  syscall(SYS_futex, word, FUTEX_WAIT_BITSET_PRIVATE, expected, &deadline, nullptr,
          FUTEX_BITSET_MATCH_ANY);
}

// Callers change the word first; otherwise a thread about to sleep would still find the expected
// value and miss this wake.
void futex_wake(uint32_t* word, int count) {
  syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}
}  // namespace orl_posix
