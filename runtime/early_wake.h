// The PLC thread's wait for the cycle timer, with the opt-in early wake of a real-time start: the
// thread sleeps to a margin before the due time and spins on the clock for the rest, so that the
// kernel's wake-up lateness no longer reaches the cycle start.
#pragma once

#include <cstdint>

#include "platform/os.h"
#include "runtime/export.h"

namespace orl {
// The margin before each due time: a fixed one, or (adaptive) one that follows the recent lateness
// of the sleep's wake-ups. Set by startPLC before the PLC thread starts; both off, the wait is the
// timer's plain wait.
void set_early_wake(int64_t fixed_margin_ns, bool adaptive, uint64_t period_ns);

// The margin the next wait will use (0: none).
int64_t early_wake_margin_ns();

// Waits for the next expiry: 0, or OS_CLOSED once the timer is closed.
int wait_for_expiry(os_timer_t* timer);
}  // namespace orl
