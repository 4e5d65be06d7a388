// The results the runtime's exports give for the platform's semaphore calls, as they always have:
// a wait 0 (taken), 1 (timed out) or 2 (failed: closed or never created), a release 1 (done) or 0
// (refused). The platform's own results (0 or a negative code) stay inside the runtime.
#pragma once

#include "platform/os.h"

namespace orl {
enum : int { kWaitTaken = 0, kWaitTimedOut = 1, kWaitFailed = 2 };

constexpr int exported_wait_result(int result) {
  if (result == 0) return kWaitTaken;
  return result == OS_TIMEOUT ? kWaitTimedOut : kWaitFailed;
}

constexpr int exported_release_result(int result) { return result == 0 ? 1 : 0; }
}  // namespace orl
