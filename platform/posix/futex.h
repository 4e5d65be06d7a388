// Futex waits and wakes on a 32-bit word, the building block of the POSIX semaphore and timer.
#pragma once

#include <cstdint>

namespace orl_posix {
// Sleeps while *word == expected, until woken or, with a deadline, until the monotonic clock
// reaches deadline_ns (absolute). A negative deadline waits without limit. Spurious returns are
// allowed.
void futex_wait(uint32_t* word, uint32_t expected, int64_t deadline_ns);
void futex_wake(uint32_t* word, int count);
int64_t monotonic_ns();  // the real monotonic clock, or the manual clock of test builds
bool manual_clock_active();
}  // namespace orl_posix
