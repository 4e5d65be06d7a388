// align_tick against a hand-moved clock: the calibration's measured period and the timer
// programming each alignment computes, read back from the platform's record of timer settings.
// The runtime is started, so that the cycle timer is open and takes each programming, but its PLC
// thread is held at the entry of its first timer wait (the platform's race window) for the whole
// test: no cycle runs, and the test writes __CURRENT_TIME, __tick and common_ticktime__ itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "tests/support/held_plc_thread.h"
#include "tests/support/plc_library.h"

namespace {
constexpr int32_t kEpochSeconds = 1700000000;
constexpr int64_t kMs = 1000000;
constexpr int kReprogrammed = -2;

class TickAlignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lib_ = std::make_unique<orl_test::PlcLibrary>("passplc_testing");
    ASSERT_TRUE(lib_->loaded());
    ASSERT_EQ(orl_test::missing_exports(api(), true), "");
    start_clock(950);  // calibrations cross a second boundary: negative nanosecond differences
    held_ = std::make_unique<orl_test::HeldPlcThread>(api());
    ::testing::internal::CaptureStdout();
    bool held = held_->start();
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(held);
  }

  void TearDown() override {
    held_.reset();
    if (api().orlinta_test_manual_clock) api().orlinta_test_manual_clock(0, 0, 0);
  }

  void start_clock(uint16_t milliseconds) {
    api().orlinta_test_manual_clock(1, kEpochSeconds, milliseconds);
  }

  // Sync events every elapsed/intervals (the last interval takes the remainder), all counted by
  // calibration calls except the final one, which the next alignment counts.
  void calibrate(int64_t elapsed_ns, int intervals) {
    int64_t step = elapsed_ns / intervals;
    for (int i = 0; i < intervals; ++i) {
      EXPECT_EQ(api().align_tick(-1), i);
      api().orlinta_test_advance_clock(i + 1 < intervals ? step
                                                         : elapsed_ns - step * (intervals - 1));
    }
  }

  // The current cycle began phase_ns before now.
  void set_cycle_start(int64_t phase_ns) {
    TimeSpec now;
    api().PLC_GetTime(&now);
    int64_t start = int64_t{now.tv_sec} * 1000000000 + now.tv_nsec - phase_ns;
    api().__CURRENT_TIME->tv_sec = static_cast<int32_t>(start / 1000000000);
    api().__CURRENT_TIME->tv_nsec = static_cast<int32_t>(start % 1000000000);
  }

  int timer_settings(int64_t* due_100ns = nullptr, int32_t* period_ms = nullptr) {
    return api().orlinta_test_timer_settings(due_100ns, period_ms);
  }

  const orl_test::PlcExports& api() const { return lib_->api(); }

  std::unique_ptr<orl_test::PlcLibrary> lib_;
  std::unique_ptr<orl_test::HeldPlcThread> held_;
};

struct AlignCase {
  const char* name;
  uint64_t tick_period_ns;
  int64_t calibration_ns;  // time from the first sync event to the aligning call
  int intervals;           // sync periods in it
  int64_t phase_ns;        // time since the current cycle began
  int phase_percent;
  int64_t due_100ns;  // expected first delay (negative: relative), in 100 ns
  int32_t period_ms;  // expected period
  uint16_t clock_start_ms = 950;
};

void PrintTo(const AlignCase& c, std::ostream* out) { *out << c.name; }

class TickAlignCaseTest : public TickAlignTest, public ::testing::WithParamInterface<AlignCase> {};

// Expected programming worked out by hand from T, the measured Tsync, the phase and the lead.
const AlignCase kAlignCases[] = {
    // Tsync 100: Nticks 5, FreqCorr 0, corrected 20; X = 20 + 4/5 = 20.8, delay 16.8, period 20.
    {"Sync100Phase4", 20 * kMs, 300 * kMs, 3, 4 * kMs, 0, -168000, 20},
    // The same, with the cycle start and the call on either side of a second boundary.
    {"Sync100PhaseAcrossSecond", 20 * kMs, 300 * kMs, 3, 4 * kMs, 0, -168000, 20, 702},
    // Lead 10 %: offset 2; X = 20 + (4 - 2)/5 = 20.4, delay 16.4.
    {"Sync100Lead10", 20 * kMs, 300 * kMs, 3, 4 * kMs, 10, -164000, 20},
    // Tsync 30: Nticks 1, FreqCorr 10, corrected 30; X = 20 + 5 + 10 = 35, delay 30; period is
    // the corrected one.
    {"Sync30Phase5", 20 * kMs, 90 * kMs, 3, 5 * kMs, 0, -300000, 30},
    // Lead 50 %: offset 15; X = 20 + 5 - 15 + 10 = 20, delay 15; period still corrected (30), not
    // X.
    {"Sync30Lead50", 20 * kMs, 90 * kMs, 3, 5 * kMs, 50, -150000, 30},
    // Tsync 100/3 = 33,333,333 (truncated): FreqCorr 13,333,333; X = 33,333,333 = delay.
    {"Sync33Truncated", 20 * kMs, 100 * kMs, 3, 0, 0, -333333, 33},
    // Tsync 50: Nticks 2, FreqCorr 10, corrected 25; lead 20 %: offset 5; X = 20 + (1 - 5 + 10)/2
    // = 23, delay 22; with Nticks > 1 the period is X (23), not corrected (25).
    {"Sync50TwoTicks", 20 * kMs, 150 * kMs, 3, 1 * kMs, 20, -220000, 23},
    // Tsync 8: Nticks 0, FreqCorr 8 - 20 mod 8 = 4; X = 0 + 4 + 20 = 24 (three sync periods).
    {"Sync8Phase0", 20 * kMs, 24 * kMs, 3, 0, 0, -240000, 24},
    // Lead 25 %: offset 2; X = 3 + 4 + 20 - 2 = 25, delay 22.
    {"Sync8Lead25", 20 * kMs, 24 * kMs, 3, 3 * kMs, 25, -220000, 25},
    // Tsync 10 divides T: FreqCorr = Tsync = 10; X = 2 + 10 + 20 = 32, delay 30.
    {"Sync10DividesTick", 20 * kMs, 30 * kMs, 3, 2 * kMs, 0, -300000, 32},
    // T 10: Nticks 10; X = 10 + 5/10 = 10.5, delay 5.5.
    {"Tick10Sync100", 10 * kMs, 300 * kMs, 3, 5 * kMs, 0, -55000, 10},
    // A tick period of 0 is taken as 1 ms, as the start does: Nticks 100, X = 1, delay 1.
    {"TickPeriodZeroIsOneMs", 0, 300 * kMs, 3, 0, 0, -10000, 1},
    // One calibration interval: Tsync is the whole time since the first event.
    {"OneInterval", 20 * kMs, 100 * kMs, 1, 4 * kMs, 0, -168000, 20},
};

TEST_P(TickAlignCaseTest, ProgramsTheTimerForTheMeasuredSyncPeriod) {
  const AlignCase& c = GetParam();
  start_clock(c.clock_start_ms);
  *api().common_ticktime__ = c.tick_period_ns;
  *api().__tick = 1;
  int before = timer_settings();
  calibrate(c.calibration_ns, c.intervals);
  EXPECT_EQ(timer_settings(), before) << "calibration leaves the timer alone";
  set_cycle_start(c.phase_ns);

  EXPECT_EQ(api().align_tick(c.phase_percent), kReprogrammed);
  int64_t due = 0;
  int32_t period = 0;
  EXPECT_EQ(timer_settings(&due, &period), before + 1);
  EXPECT_EQ(due, c.due_100ns);
  EXPECT_EQ(period, c.period_ms);
}

INSTANTIATE_TEST_SUITE_P(WorkedExamples, TickAlignCaseTest, ::testing::ValuesIn(kAlignCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TickAlignTest, AlignmentBeforeAnyCalibrationReturnsMinusOneAndDoesNothing) {
  int before = timer_settings();
  EXPECT_EQ(api().align_tick(50), -1);
  EXPECT_EQ(api().align_tick(0), -1);
  EXPECT_EQ(timer_settings(), before);
  EXPECT_EQ(api().align_tick(-1), 0)
      << "still uncalibrated: a negative call starts the first calibration";
}

TEST_F(TickAlignTest, AlignedStateKeepsTheMeasuredPeriodForLaterAlignments) {
  calibrate(300 * kMs, 3);
  set_cycle_start(4 * kMs);
  ASSERT_EQ(api().align_tick(0), kReprogrammed);
  // One sync period later, no new calibration: the same Tsync of 100 ms with a new phase.
  api().orlinta_test_advance_clock(100 * kMs);
  set_cycle_start(9 * kMs);
  int before = timer_settings();
  EXPECT_EQ(api().align_tick(0), kReprogrammed);
  int64_t due = 0;
  int32_t period = 0;
  EXPECT_EQ(timer_settings(&due, &period), before + 1);
  EXPECT_EQ(due, -128000);  // X = 20 + 9/5 = 21.8, delay 12.8
  EXPECT_EQ(period, 21);
}

TEST_F(TickAlignTest, NegativeCallAfterAFinishedCalibrationStartsANewOne) {
  calibrate(300 * kMs, 3);
  set_cycle_start(0);
  ASSERT_EQ(api().align_tick(0), kReprogrammed);
  calibrate(90 * kMs, 3);  // returns 0, 1, 2 again; now Tsync 30
  set_cycle_start(5 * kMs);
  EXPECT_EQ(api().align_tick(0), kReprogrammed);
  int64_t due = 0;
  int32_t period = 0;
  timer_settings(&due, &period);
  EXPECT_EQ(due, -300000);
  EXPECT_EQ(period, 30);
}

// A measured period that is not positive would divide by zero or program nonsense: the calibration
// is discarded and the state is back to uncalibrated.
TEST_F(TickAlignTest, CalibrationWithoutAPositivePeriodIsDiscarded) {
  struct Case {
    const char* name;
    bool set_clock_back;
  };
  for (const Case& c : {Case{"all events within one clock step", false},
                        Case{"wall clock set back during calibration", true}}) {
    SCOPED_TRACE(c.name);
    start_clock(950);
    EXPECT_EQ(api().align_tick(-1), 0);
    EXPECT_EQ(api().align_tick(-1), 1);
    if (c.set_clock_back) api().orlinta_test_set_wall_clock(kEpochSeconds - 5, 0);
    int before = timer_settings();
    EXPECT_EQ(api().align_tick(0), -1);
    EXPECT_EQ(api().align_tick(0), -1) << "not calibrated any more";
    EXPECT_EQ(timer_settings(), before);
    EXPECT_EQ(api().align_tick(-1), 0) << "a new calibration starts from scratch";
    api().orlinta_test_advance_clock(100 * kMs);
    set_cycle_start(0);
    ASSERT_EQ(api().align_tick(0), kReprogrammed);  // leaves the calibrated state for the next case
  }
}

// With a sync period shorter than the tick period only one alignment per cycle is made.
TEST_F(TickAlignTest, ShortSyncPeriodAlignsOnlyAfterANewCycleStarted) {
  calibrate(24 * kMs, 3);  // Tsync 8
  set_cycle_start(0);
  *api().__tick = 0;
  int before = timer_settings();
  EXPECT_EQ(api().align_tick(0), 0) << "no cycle ran yet: __tick is returned";
  EXPECT_EQ(timer_settings(), before);

  *api().__tick = 7;
  EXPECT_EQ(api().align_tick(0), kReprogrammed);
  EXPECT_EQ(timer_settings(), before + 1);
  api().orlinta_test_advance_clock(8 * kMs);
  EXPECT_EQ(api().align_tick(0), 7) << "still cycle 7";
  EXPECT_EQ(timer_settings(), before + 1);

  *api().__tick = 8;
  set_cycle_start(1 * kMs);
  EXPECT_EQ(api().align_tick(0), kReprogrammed);
  int64_t due = 0;
  int32_t period = 0;
  EXPECT_EQ(timer_settings(&due, &period), before + 2);
  EXPECT_EQ(due, -240000);  // X = 1 + 4 + 20 = 25, delay 24
  EXPECT_EQ(period, 25);
}
}  // namespace

namespace {
// An alignment that would program a due time or period that is not positive, or longer than any
// alignment makes, is skipped: the timer keeps its schedule, the call returns __tick (the timer was
// left alone), and the next alignment with a sound phase re-programs the timer as usual.
struct SkipCase {
  const char* name;
  int64_t calibration_ns;  // three sync periods with T = 20 ms
  int64_t phase_ns;        // time since the current cycle began, as the wall clock shows it
  int phase_percent;
};

void PrintTo(const SkipCase& c, std::ostream* out) { *out << c.name; }

class TickAlignSkipTest : public TickAlignTest, public ::testing::WithParamInterface<SkipCase> {};

const SkipCase kSkipCases[] = {
    // Tsync 100, Nticks 5: a lead of 1000 % gives X = 20 + (4 - 200)/5 < 0.
    {"LeadBeyondTheSyncPeriod", 300 * kMs, 4 * kMs, 1000},
    // The cycle start lies a second after now: X = 20 - 1000/5 < 0.
    {"WallClockSetBack", 300 * kMs, -1000 * kMs, 0},
    // More than 2.147 s since the cycle began: the 32-bit phase wraps negative.
    {"CycleBeganLongAgo", 300 * kMs, 3000 * kMs, 0},
    // A step forward by a second: X = 220 ms, a first delay of 220 - 1000 ms.
    {"WallClockSteppedForward", 300 * kMs, 1000 * kMs, 0},
    // Tsync 8, Nticks 0: a lead of 400 % gives a delay of 24 - 32 ms.
    {"ShortSyncLeadBeyondTheTick", 24 * kMs, 3 * kMs, 400},
    // Tsync 8: a phase of 2 s would make the period 2 s.
    {"ShortSyncCycleBeganLongAgo", 24 * kMs, 2000 * kMs, 0},
};

TEST_P(TickAlignSkipTest, ImplausibleAlignmentIsSkippedAndTheNextOneWorks) {
  const SkipCase& c = GetParam();
  *api().common_ticktime__ = 20 * kMs;
  *api().__tick = 5;
  calibrate(c.calibration_ns, 3);
  set_cycle_start(c.phase_ns);
  int before = timer_settings();
  EXPECT_EQ(api().align_tick(c.phase_percent), 5) << "the timer was left alone";
  EXPECT_EQ(timer_settings(), before) << "the alignment programmed the timer";

  *api().__tick = 6;  // the next cycle
  set_cycle_start(1 * kMs);
  EXPECT_EQ(api().align_tick(0), kReprogrammed);
  int32_t period = 0;
  EXPECT_EQ(timer_settings(nullptr, &period), before + 1);
  EXPECT_GE(period, 20);
  EXPECT_LE(period, 25);
}

INSTANTIATE_TEST_SUITE_P(Cases, TickAlignSkipTest, ::testing::ValuesIn(kSkipCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The short-sync branch aligns once per new cycle, also after __tick wrapped around.
TEST_F(TickAlignTest, ShortSyncPeriodAlignsAgainAfterTheTickWraps) {
  calibrate(24 * kMs, 3);  // Tsync 8
  set_cycle_start(0);
  *api().__tick = 0xFFFFFFFFu;
  EXPECT_EQ(api().align_tick(0), kReprogrammed);
  int before = timer_settings();
  for (uint32_t wrapped : {0u, 1u}) {
    SCOPED_TRACE(wrapped);
    *api().__tick = wrapped;
    EXPECT_EQ(api().align_tick(0), kReprogrammed);
    EXPECT_EQ(api().align_tick(0), static_cast<int>(wrapped)) << "once per cycle";
  }
  EXPECT_EQ(timer_settings(), before + 2);
}
}  // namespace
