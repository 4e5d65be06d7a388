// Tick alignment: a run of negative calls measures the period of an outside sync event; a later
// call with a lead in percent re-programs the cycle timer so that, one sync period later, a cycle
// starts that lead before the sync event, and keeps doing so.
//
// The arithmetic mixes signed and unsigned widths on purpose (it is what hosts tuned against);
// every such step is written with unsigned operations and explicit casts so that wrap-around is
// defined behaviour, never signed overflow.
#include "runtime/tick_align.h"

#include "iec/configuration.h"
#include "runtime/plc_main.h"

namespace {
constexpr int32_t kNotCalibrated = -1;
constexpr int32_t kCalibrated = -2;

// Only the host's sync thread touches this state (one caller at a time), so it needs no lock.
int32_t calibration_count = kNotCalibrated;
TimeSpec cal_begin;
int64_t Tsync;      // measured sync period, ns
int32_t Nticks;     // whole tick periods in a sync period; 0 when the sync period is shorter
uint64_t FreqCorr;  // what is left over (Nticks > 0) or missing to a whole multiple (Nticks == 0)
uint32_t last_tick;

TimeSpec now() {
  TimeSpec reading;
  PLC_GetTime(&reading);
  return reading;
}

// Ends the calibration with this call as its last counted event. False when the measured period is
// not positive and the calibration was discarded.
bool finish_calibration(uint64_t tick_period) {
  TimeSpec end = now();
  int32_t seconds = static_cast<int32_t>(static_cast<uint32_t>(end.tv_sec) -
                                         static_cast<uint32_t>(cal_begin.tv_sec));
  int32_t nanoseconds = static_cast<int32_t>(static_cast<uint32_t>(end.tv_nsec) -
                                             static_cast<uint32_t>(cal_begin.tv_nsec));
  int64_t elapsed = int64_t{seconds} * 1000000000 + nanoseconds;
  int64_t period = elapsed / (int64_t{calibration_count} + 1);
  // A period of 0 (every event within one millisecond step of PLC_GetTime) would divide by zero
  // below; a negative one (the wall clock was set back meanwhile) would program a nonsensical
  // schedule. Either way the measurement is worthless: discard it and start over.
  if (period <= 0) {
    calibration_count = kNotCalibrated;
    return false;
  }
  Tsync = period;
  uint64_t unsigned_period = static_cast<uint64_t>(period);
  Nticks = static_cast<int32_t>(static_cast<uint32_t>(unsigned_period / tick_period));
  if (Nticks > 0) {
    FreqCorr = unsigned_period % tick_period;
  } else {
    FreqCorr = unsigned_period - tick_period % unsigned_period;
  }
  calibration_count = kCalibrated;
  return true;
}

// Time elapsed since the current cycle began, in 32-bit two's-complement arithmetic widened to 64.
int64_t phase_in_cycle() {
  TimeSpec cycle_start = orl::read_current_time();  // never torn, never makes the PLC thread wait
  TimeSpec reading = now();
  uint32_t phase =
      (static_cast<uint32_t>(reading.tv_sec) - static_cast<uint32_t>(cycle_start.tv_sec)) *
          1000000000u +
      static_cast<uint32_t>(reading.tv_nsec) - static_cast<uint32_t>(cycle_start.tv_nsec);
  return static_cast<int32_t>(phase);
}

// Whether an alignment may program this due time and period. A cycle start after now (the wall
// clock was set back), a lead of more than the sync period allows, or a cycle that began so long
// ago that the 32-bit phase wrapped, give a due time or period that is not positive or longer
// than any alignment makes (at most a sync period and a tick period, plus a phase within one such
// cycle): programmed, they would stall the cycle (a negative period is clamped to the longest the
// timer holds, about 24.8 days). Such an alignment is skipped and the cycle keeps its schedule.
bool plausible(int64_t phase, int64_t due, int64_t period, uint64_t tick_period) {
  const int64_t longest = 2 * (static_cast<int64_t>(tick_period) + Tsync);
  return phase >= 0 && due > 0 && period > 0 && due <= longest && period <= longest;
}

// The sync period holds Nticks >= 1 tick periods: spread the remainder over them. False (nothing
// done) when the alignment is skipped or the timer refused it (a stopped runtime).
bool align_with_whole_ticks(int32_t phase_percent, uint64_t tick_period, int64_t phase) {
  int64_t t = static_cast<int64_t>(tick_period);
  int64_t corrected = t + static_cast<int64_t>(FreqCorr) / Nticks;
  uint64_t offset = static_cast<uint64_t>(phase_percent) * static_cast<uint64_t>(corrected) / 100;
  int64_t numerator = static_cast<int64_t>(static_cast<uint64_t>(phase) - offset + FreqCorr);
  int64_t x = t + numerator / Nticks;
  int64_t timer_period = Nticks > 1 ? x : corrected;
  if (!plausible(phase, x - phase, timer_period, tick_period)) return false;
  return orl::program_cycle_timer(x - phase, static_cast<uint64_t>(timer_period));
}

// The sync period is shorter than a tick period: stretch the next period to a whole multiple of
// the sync period. Returns false (with nothing done) when no cycle started since the last time,
// or when the alignment is skipped (once per cycle, like a made one) or refused by the timer. A
// change of __tick is a new cycle, also across its wrap-around.
bool align_within_tick(int32_t phase_percent, uint64_t tick_period, int64_t phase, uint32_t tick) {
  if (tick == last_tick) return false;
  last_tick = tick;
  int64_t offset =
      static_cast<int64_t>(static_cast<uint64_t>(phase_percent) * static_cast<uint64_t>(Tsync)) /
      100;
  int64_t x = static_cast<int64_t>(static_cast<uint64_t>(phase) + FreqCorr + tick_period -
                                   static_cast<uint64_t>(offset));
  if (!plausible(phase, x - phase, x, tick_period)) return false;
  return orl::program_cycle_timer(x - phase, static_cast<uint64_t>(x));
}
}  // namespace

// Results: a calibration step gives the new count (0, 1, 2, ...); an alignment before any
// calibration, or one whose calibration measured no usable period, gives -1; with a sync period
// shorter than the tick period and no cycle since the last alignment, or an alignment skipped as
// implausible (see plausible) or refused by the timer (after a stop), the current __tick: the timer
// was left alone. A call that re-programmed the timer returns -2, the calibrated state (no caller
// relies on that value).
ORL_API int align_tick(int phase_percent) {
  if (phase_percent < 0) {
    if (calibration_count == kCalibrated) calibration_count = kNotCalibrated;
    if (calibration_count == kNotCalibrated) {
      cal_begin = now();
      calibration_count = 0;
    } else {
      ++calibration_count;
    }
    return calibration_count;
  }
  if (calibration_count == kNotCalibrated) return kNotCalibrated;
  // A host may have stored 0 before startPLC; the start replaces it by 1 ms, and so does this
  // (a tick period of 0 would divide by zero).
  uint64_t tick_period = common_ticktime__ != 0 ? common_ticktime__ : 1000000;
  if (calibration_count >= 0 && !finish_calibration(tick_period)) return kNotCalibrated;

  int64_t phase = phase_in_cycle();
  uint32_t tick = plc_tick();
  bool aligned = Nticks > 0 ? align_with_whole_ticks(phase_percent, tick_period, phase)
                            : align_within_tick(phase_percent, tick_period, phase, tick);
  return aligned ? kCalibrated : static_cast<int>(tick);
}
