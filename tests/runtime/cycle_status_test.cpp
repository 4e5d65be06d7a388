// Cycle statistics. Against a hand-moved clock, with cycles started by hand (the PLC thread held):
// the lateness of each start behind its expiry, late and missed counts. Then a real start and stop:
// running, period, cycle count and the time since the start.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "tests/support/held_plc_thread.h"
#include "tests/support/plc_library.h"

namespace {

constexpr int64_t kUs = 1000;
constexpr int64_t kMs = 1000000;

// A started runtime whose PLC thread is held at its first timer wait: the timer is open and takes
// each programming, and the test runs the cycles by hand against the hand-moved clock.
class CycleStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lib_ = std::make_unique<orl_test::PlcLibrary>("passplc_testing");
    ASSERT_TRUE(lib_->loaded());
    ASSERT_TRUE(lib_->api().GetCycleStatus && lib_->api().PLC_SetTimer &&
                lib_->api().PLC_timer_notify && lib_->api().orlinta_test_manual_clock &&
                lib_->api().orlinta_test_advance_clock);
    lib_->api().orlinta_test_manual_clock(1, 1700000000, 0);
    held_ = std::make_unique<orl_test::HeldPlcThread>(lib_->api());
    ASSERT_TRUE(held_->start());
  }
  void TearDown() override {
    held_.reset();
    if (lib_->api().orlinta_test_manual_clock) lib_->api().orlinta_test_manual_clock(0, 0, 0);
  }
  CycleStatus read() {
    CycleStatus status{};
    EXPECT_EQ(lib_->api().GetCycleStatus(&status), 1);
    return status;
  }
  // Moves the clock on by `ns` and starts a cycle by hand.
  void cycle_after(int64_t ns) {
    lib_->api().orlinta_test_advance_clock(ns);
    lib_->api().PLC_timer_notify();
  }

  std::unique_ptr<orl_test::PlcLibrary> lib_;
  std::unique_ptr<orl_test::HeldPlcThread> held_;
};

TEST_F(CycleStatusTest, NullRecordIsRefused) { EXPECT_EQ(lib_->api().GetCycleStatus(nullptr), 0); }

TEST_F(CycleStatusTest, EachStartIsMeasuredAgainstTheExpiryThatReleasedIt) {
  lib_->api().PLC_SetTimer(20 * kMs, 20 * kMs);  // expiries at 20, 40, 60, ... ms from now
  struct Step {
    int64_t at_ns;  // clock position of the cycle start, from the programming
    uint32_t lateness_us;
    uint32_t late;
    uint32_t missed;
  };
  const Step steps[] = {
      {20 * kMs + 100 * kUs, 100, 0, 0},    // on time
      {40 * kMs + 1500 * kUs, 1500, 1, 0},  // late, more than 1 ms
      {60 * kMs + 1 * kMs, 1000, 1, 0},     // exactly 1 ms: not late
      {125 * kMs, 45000, 2, 2},             // released by 80 ms; 100 and 120 ms passed unserved
      {140 * kMs, 0, 2, 2},                 // back on the schedule
      {159 * kMs, 0, 2, 2},                 // a hair before 160 ms by this clock: takes that expiry
      {180 * kMs + 10 * kUs, 10, 2, 2},
  };
  int64_t position = 0;
  uint32_t count = 0;
  for (const Step& step : steps) {
    cycle_after(step.at_ns - position);
    ++count;
    position = step.at_ns;
    CycleStatus status = read();
    SCOPED_TRACE(testing::Message() << "cycle start at " << step.at_ns / kUs << " us");
    EXPECT_EQ(status.latest_lateness_us, step.lateness_us);
    EXPECT_EQ(status.cycles_late, step.late);
    EXPECT_EQ(status.cycles_missed, step.missed);
    EXPECT_EQ(status.cycles, count);
    EXPECT_EQ(status.period_us, 20000u);
  }
  EXPECT_EQ(read().max_lateness_us, 45000u);
}

TEST_F(CycleStatusTest, ReprogrammingStartsANewScheduleWithoutResettingTheCounts) {
  lib_->api().PLC_SetTimer(20 * kMs, 20 * kMs);
  cycle_after(23 * kMs);  // 3 ms late
  // As align_tick does while running: expiries 5, 15, ... ms on.
  lib_->api().PLC_SetTimer(5 * kMs, 10 * kMs);
  cycle_after(5 * kMs + 200 * kUs);
  CycleStatus status = read();
  EXPECT_EQ(status.latest_lateness_us, 200u);
  EXPECT_EQ(status.period_us, 10000u);
  EXPECT_EQ(status.cycles, 2u);
  EXPECT_EQ(status.cycles_late, 1u);
}

// After a stop the timer is closed: a stray programming (PLC_SetTimer, align_tick from a sync
// thread that missed the stop) fails, is printed, and changes nothing: the runtime still reads as
// stopped with the counts of its run, align_tick does not claim a re-programming, and the next
// start counts its time from itself.
TEST_F(CycleStatusTest, AProgrammingAfterTheStopIsNotRecorded) {
  lib_->api().PLC_SetTimer(20 * kMs, 20 * kMs);
  cycle_after(21 * kMs);
  cycle_after(20 * kMs);
  // Calibrated on two sync events 30 ms apart while running.
  auto align = lib_->api().align_tick;
  ASSERT_NE(align, nullptr);
  EXPECT_EQ(align(-1), 0);
  lib_->api().orlinta_test_advance_clock(30 * kMs);
  EXPECT_EQ(align(-1), 1);
  held_->stop();
  CycleStatus stopped = read();
  EXPECT_EQ(stopped.running, 0u);
  lib_->api().orlinta_test_advance_clock(30 * kMs);
  ::testing::internal::CaptureStdout();
  lib_->api().PLC_SetTimer(20 * kMs, 20 * kMs);
  int aligned = align(50);
  std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(aligned, -2) << "align_tick reported a re-programming that failed";
  EXPECT_NE(printed.find("SetWaitableTimer failed ("), std::string::npos) << printed;
  CycleStatus after = read();
  EXPECT_EQ(after.running, 0u);
  EXPECT_EQ(after.cycles, stopped.cycles) << "the statistics were reset by a failed programming";
  EXPECT_EQ(after.since_start_ms, stopped.since_start_ms + 30);
  // The next start measures from itself.
  lib_->api().orlinta_test_advance_clock(1000 * kMs);
  ASSERT_EQ(lib_->api().startPLC(0, nullptr), 0);  // its PLC thread waits for the standing clock
  CycleStatus fresh = read();
  lib_->api().stopPLC();
  EXPECT_EQ(fresh.running, 1u);
  EXPECT_EQ(fresh.cycles, 0u);
  EXPECT_EQ(fresh.since_start_ms, 0u);
}

TEST(CycleStatusRun, RunningPeriodCyclesAndTimeSinceStartFollowTheLifecycle) {
  orl_test::PlcLibrary lib("passplc");
  ASSERT_TRUE(lib.loaded());
  auto status_of = lib.api().GetCycleStatus;
  auto start = lib.api().startPLC;
  auto stop = lib.api().stopPLC;
  ASSERT_TRUE(status_of && start && stop);
  CycleStatus status{};
  ASSERT_EQ(status_of(&status), 1);
  EXPECT_EQ(status.running, 0u);
  EXPECT_EQ(status.since_start_ms, 0u);

  char name[] = "cycle_status_test";
  char* argv[] = {name, nullptr};
  ASSERT_EQ(start(1, argv), 0);
  EXPECT_TRUE(orl_test::wait_until([&] {
    status_of(&status);
    return status.cycles >= 5;
  }));
  EXPECT_EQ(status.running, 1u);
  EXPECT_EQ(status.period_us, 20000u);
  EXPECT_GE(status.tick, status.cycles);
  // Five cycles of 20 ms, the first one period after the start.
  EXPECT_GE(status.since_start_ms, 95u);
  stop();
  status_of(&status);
  EXPECT_EQ(status.running, 0u);
  uint32_t cycles = status.cycles;
  status_of(&status);
  EXPECT_EQ(status.cycles, cycles);
}

}  // namespace
