// Cycle statistics: the schedule the cycle timer was given, and per cycle how far its start lay
// behind the expiry that released it.
//
// The schedule is written by whoever programs the timer (startPLC, or align_tick on the host's
// sync thread) and read by the PLC thread, both without a lock: the writer fills the slot the
// readers do not use and then publishes it by bumping the generation. A reader can only see a
// mixed slot when the timer is programmed twice within one read, and the next cycle corrects it.
#include "runtime/cycle_status.h"

#include <atomic>
#include <cstdint>

#include "platform/os.h"
#include "runtime/plc_main.h"

namespace {
// A start more than this after its expiry counts as late: the timer's resolution.
constexpr int64_t kLateNs = 1000000;

struct Schedule {
  std::atomic<int64_t> origin_ns{0};  // first expiry on the monotonic clock
  std::atomic<int64_t> period_ns{0};
};
Schedule schedules[2];
std::atomic<uint32_t> schedule_generation{0};
std::atomic<int64_t> start_ns{0};

// Written by the PLC thread only (and by note_cycle_schedule at a start, before the PLC thread
// exists); read by any thread.
std::atomic<uint32_t> running{0};
std::atomic<uint32_t> cycles{0};
std::atomic<uint32_t> cycles_late{0};
std::atomic<uint32_t> cycles_missed{0};
std::atomic<uint32_t> latest_lateness_us{0};
std::atomic<uint32_t> max_lateness_us{0};

// The PLC thread's own position in the schedule.
uint32_t seen_generation;
int64_t next_expiry;         // index of the next expiry of the current schedule
int64_t next_expiry_offset;  // next_expiry * period: its distance from the origin (saturated)

// index * period, saturated: an expiry beyond the clock's range is never due.
int64_t saturated_offset(int64_t index, int64_t period) {
  int64_t offset = 0;
  return __builtin_mul_overflow(index, period, &offset) ? INT64_MAX : offset;
}

uint32_t clamp_us(int64_t ns) {
  int64_t us = ns / 1000;
  return us > int64_t{UINT32_MAX} ? UINT32_MAX : static_cast<uint32_t>(us);
}
}  // namespace

namespace orl {
void note_run_begins() {
  // A start: the PLC thread does not run yet, and its creation orders these stores before it.
  start_ns.store(os_monotonic_ns(), std::memory_order_relaxed);
  cycles.store(0, std::memory_order_relaxed);
  cycles_late.store(0, std::memory_order_relaxed);
  cycles_missed.store(0, std::memory_order_relaxed);
  latest_lateness_us.store(0, std::memory_order_relaxed);
  max_lateness_us.store(0, std::memory_order_relaxed);
  running.store(1, std::memory_order_relaxed);
}

void note_run_failed() { running.store(0, std::memory_order_relaxed); }

void note_cycle_schedule(int64_t next_ns, int32_t period_ms) {
  int64_t now = os_monotonic_ns();
  uint32_t generation = schedule_generation.load(std::memory_order_relaxed) + 1;
  Schedule& slot = schedules[generation & 1];
  // A first expiry beyond the clock's range never comes: the origin saturates.
  int64_t delay = next_ns > 0 ? next_ns : 0;
  int64_t origin = delay > INT64_MAX - now ? INT64_MAX : now + delay;
  slot.origin_ns.store(origin, std::memory_order_relaxed);
  slot.period_ns.store(int64_t{period_ms} * 1000000, std::memory_order_relaxed);
  schedule_generation.store(generation, std::memory_order_release);
}

ORL_WAKE_PATH void note_cycle_start() {
  if (plc_shutdown() != 0) {
    // The last cycle of a stop is not released by the timer.
    running.store(0, std::memory_order_relaxed);
    return;
  }
  uint32_t generation = schedule_generation.load(std::memory_order_acquire);
  const Schedule& slot = schedules[generation & 1];
  int64_t origin = slot.origin_ns.load(std::memory_order_relaxed);
  int64_t period = slot.period_ns.load(std::memory_order_relaxed);
  if (period <= 0) return;  // no schedule: a cycle run by hand
  if (generation != seen_generation) {
    seen_generation = generation;
    next_expiry = 0;
    next_expiry_offset = 0;
  }
  int64_t elapsed = os_monotonic_ns() - origin;
  int64_t lateness = 0;
  if (elapsed >= next_expiry_offset) {
    lateness = elapsed - next_expiry_offset;
    if (lateness < period) {
      // On time: the expiry awaited is the latest one due; no division is needed to find it.
      ++next_expiry;
    } else {
      // Later than the following expiry: those passed over count as missed.
      int64_t due = elapsed / period;
      cycles_missed.fetch_add(static_cast<uint32_t>(due - next_expiry), std::memory_order_relaxed);
      next_expiry = due + 1;
    }
  } else {
    // Before the awaited expiry: the timer fired a hair early by this clock, or a cycle run by
    // hand came first.
    ++next_expiry;
  }
  next_expiry_offset = saturated_offset(next_expiry, period);
  uint32_t lateness_us = clamp_us(lateness);
  cycles.fetch_add(1, std::memory_order_relaxed);
  if (lateness > kLateNs) cycles_late.fetch_add(1, std::memory_order_relaxed);
  latest_lateness_us.store(lateness_us, std::memory_order_relaxed);
  if (lateness_us > max_lateness_us.load(std::memory_order_relaxed)) {
    max_lateness_us.store(lateness_us, std::memory_order_relaxed);
  }
}
}  // namespace orl

ORL_API int GetCycleStatus(CycleStatus* status) {
  if (status == nullptr) return 0;
  uint32_t generation = schedule_generation.load(std::memory_order_acquire);
  int64_t period = schedules[generation & 1].period_ns.load(std::memory_order_relaxed);
  status->running = running.load(std::memory_order_relaxed);
  status->tick = plc_tick();
  status->period_us = clamp_us(period);
  status->cycles = cycles.load(std::memory_order_relaxed);
  status->cycles_late = cycles_late.load(std::memory_order_relaxed);
  status->cycles_missed = cycles_missed.load(std::memory_order_relaxed);
  status->latest_lateness_us = latest_lateness_us.load(std::memory_order_relaxed);
  status->max_lateness_us = max_lateness_us.load(std::memory_order_relaxed);
  int64_t start = start_ns.load(std::memory_order_relaxed);
  status->since_start_ms =
      start == 0 ? 0 : static_cast<uint64_t>((os_monotonic_ns() - start) / 1000000);
  status->reserved = 0;
  return 1;
}
