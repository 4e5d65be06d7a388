// The early wake of the PLC thread. The adaptive margin is the decaying peak of how late recent
// sleeps ended after their early target, plus a headroom: a late wake-up raises it at once, and it
// falls back by a thirty-second per cycle, so that a single stall costs spinning for a few dozen
// cycles, not for ever. It stays between a floor and the smaller of a ceiling and a quarter of the
// period, which bounds the spinning to a quarter of the CPU.
#include "runtime/early_wake.h"

#include <algorithm>

namespace orl {
namespace {
constexpr int64_t kAdaptiveStartNs = 50000;
constexpr int64_t kAdaptiveFloorNs = 10000;
constexpr int64_t kAdaptiveCeilingNs = 500000;
constexpr int64_t kAdaptiveHeadroomNs = 10000;

// Written before the PLC thread starts (its creation orders them), then read and updated by the
// PLC thread alone.
int64_t fixed_margin;
bool adaptive_margin;
int64_t adaptive_ceiling;
int64_t overrun_peak;
}  // namespace

void set_early_wake(int64_t fixed_margin_ns, bool adaptive, uint64_t period_ns) {
  fixed_margin = adaptive ? 0 : std::max<int64_t>(fixed_margin_ns, 0);
  adaptive_margin = adaptive;
  int64_t quarter = static_cast<int64_t>(std::min<uint64_t>(period_ns / 4, kAdaptiveCeilingNs));
  adaptive_ceiling = std::max(quarter, kAdaptiveFloorNs);
  overrun_peak = kAdaptiveStartNs - kAdaptiveHeadroomNs;
}

int64_t early_wake_margin_ns() {
  if (!adaptive_margin) return fixed_margin;
  return std::clamp(overrun_peak + kAdaptiveHeadroomNs, kAdaptiveFloorNs, adaptive_ceiling);
}

ORL_WAKE_PATH int wait_for_expiry(os_timer_t* timer) {
  int64_t margin = early_wake_margin_ns();
  if (margin <= 0) return os_timer_wait(timer);
  int64_t overrun = -1;
  int result = os_timer_wait_early(timer, margin, &overrun);
  if (adaptive_margin && overrun >= 0) {
    overrun_peak = std::max(overrun, overrun_peak - overrun_peak / 32);
  }
  return result;
}
}  // namespace orl
