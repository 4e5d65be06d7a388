// Start, the scan cycle and stop, observed through the exports of loaded libraries: the probe
// application records what every cycle saw.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/apps/lifecycleprobe/program0.h"
#include "tests/support/plc_library.h"

namespace {
using orl_test::PlcLibrary;
using orl_test::wait_until;

// The core exports of one loaded library.
struct Runtime {
  explicit Runtime(const char* name) : lib(name), api(lib.api()) {}
  bool start_plc() { return api.startPLC(0, nullptr) == 0; }
  // The PLC thread writes these exports while the test polls them, so the reads go through
  // atomic_ref instead of plain loads.
  uint32_t current_tick() { return std::atomic_ref<uint32_t>(*api.__tick).load(); }
  uint8_t task0_now() { return std::atomic_ref<uint8_t>(*api.TASK0).load(); }
  // Seconds and nanoseconds are two separate loads, so they belong together only if no cycle
  // stamps a new time in between; call this while the manual clock stands still or the PLC is
  // stopped.
  TimeSpec cycle_time() {
    return {std::atomic_ref<int32_t>(api.__CURRENT_TIME->tv_sec).load(),
            std::atomic_ref<int32_t>(api.__CURRENT_TIME->tv_nsec).load()};
  }

  // Must stay declared before api: members initialise in declaration order, and api binds to a
  // reference obtained from lib.
  PlcLibrary lib;
  const orl_test::PlcExports& api;
};

struct Probe : Runtime {
  Probe() : Runtime("lifecycleprobe") {
    count = lib.var<uint32_t>("probe_count");
    cycles = lib.var<ProbeCycle>("probe_cycles");
  }
  // The acquire load keeps later reads of the records from moving ahead of the read of the count.
  uint32_t recorded() { return std::atomic_ref<uint32_t>(*count).load(std::memory_order_acquire); }
  // Copies the first recorded() entries, so the result is a snapshot that later cycles do not
  // change.
  std::vector<ProbeCycle> records() { return {cycles, cycles + recorded()}; }
  // n counts records since the library was loaded, not since the latest start, so a second run has
  // to add the records of the first.
  bool wait_for_cycles(uint32_t n) {
    return wait_until([&] { return recorded() >= n; });
  }

  uint32_t* count = nullptr;
  ProbeCycle* cycles = nullptr;
};

TEST(Lifecycle, RunsCyclesAndEndsWithExactlyOneShutdownCycle) {
  Probe plc;
  ASSERT_TRUE(plc.lib.loaded());
  *plc.api.common_ticktime__ = 2000000;  // 2 ms keeps the test short
  ASSERT_TRUE(plc.start_plc());
  ASSERT_TRUE(plc.wait_for_cycles(5));
  EXPECT_NE(plc.api.stopPLC(), 0);

  auto cycles = plc.records();
  // Five cycles were waited for and stopping adds the shutdown cycle, hence at least six.
  ASSERT_GE(cycles.size(), 6u);
  for (size_t i = 0; i < cycles.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cycles[i].tick, i + 1) << "the first cycle after load sees 1, then one per cycle";
    EXPECT_EQ(cycles[i].task0, 1);
    bool last = i + 1 == cycles.size();
    EXPECT_EQ(cycles[i].shutdown, last ? 1 : 0);
    EXPECT_EQ(cycles[i].force_save, last ? 1 : 0) << "ForceSaveRetainReq reports the final save";
  }
  // Stopped: no cycle runs any more.
  uint32_t after_stop = plc.recorded();
  // Ten periods of 2 ms, long enough for a cycle thread that was still running to add records.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(plc.recorded(), after_stop);
}

TEST(Lifecycle, SecondStartContinuesTheTickAndStartsANewThread) {
  Probe plc;
  *plc.api.common_ticktime__ = 2000000;
  ASSERT_TRUE(plc.start_plc());
  ASSERT_TRUE(plc.wait_for_cycles(3));
  plc.api.stopPLC();
  uint32_t first_run = plc.recorded();
  uint32_t last_tick = plc.current_tick();
  // The tick starts at 0 and rises by one per cycle, so after the first run it equals the number
  // of records.
  ASSERT_EQ(last_tick, first_run);

  ASSERT_TRUE(plc.start_plc());
  // The record count carries on across the restart, so this waits for three cycles of the second
  // run.
  ASSERT_TRUE(plc.wait_for_cycles(first_run + 3));
  plc.api.stopPLC();
  auto cycles = plc.records();
  // first_run is also the index of the second run's first record: after 4 records with ticks 1 to
  // 4, cycles[4] must have tick 5.
  EXPECT_EQ(cycles[first_run].tick, last_tick + 1);
  EXPECT_EQ(cycles[first_run].shutdown, 0) << "a new PLC thread clears the stop flag";
  EXPECT_EQ(cycles.back().shutdown, 1);
}

TEST(Lifecycle, TickModulusWrapsTheCounter) {
  Probe plc;
  *plc.api.common_ticktime__ = 1000000;
  *plc.api.greatest_tick_count__ = 3;
  ASSERT_TRUE(plc.start_plc());
  ASSERT_TRUE(plc.wait_for_cycles(7));
  plc.api.stopPLC();
  auto cycles = plc.records();
  const uint32_t expected[] = {1, 2, 0, 1, 2, 0, 1};
  // Waiting for seven cycles before the stop guarantees that indexes 0 to 6 exist.
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(cycles[i].tick, expected[i]) << i;
}

TEST(Lifecycle, StartAndStopNeverHang) {
  Probe plc;
  *plc.api.common_ticktime__ = 1000000;
  std::atomic<int> rounds{0};
  // The rounds run on a thread of their own so that a hanging start or stop shows up as a timeout
  // here instead of blocking the test program.
  std::thread driver([&] {
    for (int i = 0; i < 50; ++i) {
      if (!plc.start_plc()) return;
      // Odd rounds leave time for cycles of 1 ms to run; even rounds stop straight after the
      // start.
      if (i % 2) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      plc.api.stopPLC();
      rounds.fetch_add(1);
    }
  });
  bool finished = wait_until([&] { return rounds.load() == 50; }, std::chrono::seconds(60));
  // The assertion below returns from the test on failure, and destroying a thread that is still
  // joinable would terminate the program.
  if (!finished) driver.detach();
  ASSERT_TRUE(finished) << "start/stop round " << rounds.load() << " hung";
  driver.join();
  // Every run ended with exactly one shutdown cycle.
  int shutdown_cycles = 0;
  // The flag is 0 or 1, so the sum counts the shutdown cycles of all rounds.
  for (const ProbeCycle& c : plc.records()) shutdown_cycles += c.shutdown;
  EXPECT_EQ(shutdown_cycles, 50);
}

// Timer programming at start, seen through the platform's record of timer settings; the manual
// clock keeps every cycle from running.
struct TimerCase {
  uint64_t ticktime_ns;
  // What common_ticktime__ holds after the start: a tick time of 0 is replaced by 1000000, others
  // stay as set.
  uint64_t effective_ticktime_ns;
  int64_t due_100ns;
  int32_t period_ms;
};

void PrintTo(const TimerCase& c, std::ostream* out) { *out << "ticktime " << c.ticktime_ns; }

class TimerProgramming : public ::testing::TestWithParam<TimerCase> {};

TEST_P(TimerProgramming, FirstDueTimeAndPeriodFollowTheTickTime) {
  const TimerCase& c = GetParam();
  Runtime plc("toggleplc_testing");
  const orl_test::PlcExports& hooks = plc.api;
  // Set before the start, so that no real time can elapse towards the first due time.
  hooks.orlinta_test_manual_clock(1, 1700000000, 0);
  *plc.api.common_ticktime__ = c.ticktime_ns;
  ASSERT_TRUE(plc.start_plc());
  int64_t due = 0;
  int32_t period = 0;
  EXPECT_EQ(hooks.orlinta_test_timer_settings(&due, &period), 1);
  EXPECT_EQ(due, c.due_100ns);
  EXPECT_EQ(period, c.period_ms);
  EXPECT_EQ(*plc.api.common_ticktime__, c.effective_ticktime_ns);
  EXPECT_EQ(plc.current_tick(), 0u) << "no cycle while the clock stands still";
  plc.api.stopPLC();
}

// 2500000 ns gives a due time of -2500000 / 100 = -25000, but a period cut to 2 whole
// milliseconds; 500000 ns would be cut to 0 and is raised to 1.
INSTANTIATE_TEST_SUITE_P(Cases, TimerProgramming,
                         ::testing::Values(TimerCase{20000000, 20000000, -200000, 20},
                                           TimerCase{0, 1000000, -10000, 1},
                                           TimerCase{500000, 500000, -5000, 1},
                                           TimerCase{2500000, 2500000, -25000, 2}));

TEST(Lifecycle, CyclesFollowTheClockAndStampTheirTime) {
  Runtime plc("toggleplc_testing");
  const orl_test::PlcExports& hooks = plc.api;
  hooks.orlinta_test_manual_clock(1, 1700000000, 250);
  ASSERT_TRUE(plc.start_plc());
  EXPECT_EQ(plc.task0_now(), 0) << "TASK0 is FALSE between initialisation and the first cycle";
  // One nanosecond short of the 20 ms tick time; the single nanosecond added further down makes
  // the first cycle due.
  hooks.orlinta_test_advance_clock(19999999);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(plc.current_tick(), 0u) << "the first cycle runs one tick period after start";
  hooks.orlinta_test_advance_clock(1);
  ASSERT_TRUE(wait_until([&] { return plc.current_tick() == 1; }));
  // The cycle advances __tick before it runs the task: TASK0 follows a moment later.
  EXPECT_TRUE(wait_until([&] { return plc.task0_now() == 1; }));
  EXPECT_EQ(plc.cycle_time().tv_sec, 1700000000);
  // The start at 250 ms plus one period of 20 ms.
  EXPECT_EQ(plc.cycle_time().tv_nsec, 270000000);
  // A cycle that overran three periods is followed by one cycle at once, not by catch-up cycles.
  hooks.orlinta_test_advance_clock(60000000);
  ASSERT_TRUE(wait_until([&] { return plc.current_tick() == 2; }));
  // Real time, not manual clock time: it gives unwanted catch-up cycles a chance to appear before
  // the tick is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(plc.current_tick(), 2u);
  hooks.orlinta_test_advance_clock(20000000);
  ASSERT_TRUE(wait_until([&] { return plc.current_tick() == 3; }));
  plc.api.stopPLC();
}

TEST(Lifecycle, GetTimeReadsTheWallClockInWholeMilliseconds) {
  Runtime plc("toggleplc_testing");
  const orl_test::PlcExports& hooks = plc.api;
  hooks.orlinta_test_manual_clock(1, 1700000123, 999);
  TimeSpec now{};
  plc.api.PLC_GetTime(&now);
  EXPECT_EQ(now.tv_sec, 1700000123);
  EXPECT_EQ(now.tv_nsec, 999000000);

  // Concurrent callers each get a consistent reading of their own.
  std::atomic<bool> bad{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        TimeSpec ts;
        plc.api.PLC_GetTime(&ts);
        if (ts.tv_nsec % 1000000 != 0 || ts.tv_nsec < 0 || ts.tv_nsec > 999000000) bad = true;
      }
    });
  }
  // Steps of 0.7 ms take the clock between whole milliseconds and, over 14 s in all, across second
  // boundaries while the readers run.
  for (int i = 0; i < 20000; ++i) hooks.orlinta_test_advance_clock(700000);
  for (auto& r : readers) r.join();
  EXPECT_FALSE(bad.load());
}

struct FailureCase {
  // Counts the objects startPLC creates, from 1; passing 0 to the hook lets every creation succeed
  // again.
  int nth_creation;
  const char* message;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << "creation " << c.nth_creation; }

class StartFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(StartFailure, PrintsTheFailedObjectWithItsErrorCodeAndFails) {
  Runtime plc("toggleplc_testing");
  const orl_test::PlcExports& hooks = plc.api;
  hooks.orlinta_test_fail_creation(GetParam().nth_creation, 1455);
  ::testing::internal::CaptureStdout();
  // Called directly because start_plc() only tells zero from non-zero, while the exact result
  // matters here.
  int result = plc.api.startPLC(0, nullptr);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(out, GetParam().message);
  EXPECT_EQ(plc.current_tick(), 0u);
  // The host may try again: a clean start and stop still work.
  hooks.orlinta_test_fail_creation(0, 0);
  ASSERT_TRUE(plc.start_plc());
  plc.api.stopPLC();
}

// The numbers follow the order of creation in startPLC, four semaphores and then the timer, so
// reordering them there changes which message belongs to which case.
INSTANTIATE_TEST_SUITE_P(
    Objects, StartFailure,
    ::testing::Values(FailureCase{1, "startPLC CreateSemaphore debug_sem error: 1455\n"},
                      FailureCase{2, "startPLC CreateSemaphore debug_wait_sem error: 1455\n"},
                      FailureCase{3, "startPLC CreateSemaphore python_sem error: 1455\n"},
                      FailureCase{4, "startPLC CreateSemaphore python_wait_sem error: 1455\n"},
                      FailureCase{5, "CreateWaitableTimer failed (1455)\n"}));
}  // namespace

namespace {
// PLC_SetTimer's conversions: due time in 100 ns units (negative: relative), period in whole
// milliseconds, at least 1, and clamped to what the timer's 32-bit period holds.
struct SetTimerCase {
  int64_t next_ns;
  uint64_t period_ns;
  int64_t due_100ns;
  int32_t period_ms;
};

class SetTimerConversion : public ::testing::TestWithParam<SetTimerCase> {};

TEST_P(SetTimerConversion, GivesThePlatformItsUnits) {
  const SetTimerCase& c = GetParam();
  Runtime plc("toggleplc_testing");
  const orl_test::PlcExports& hooks = plc.api;
  ::testing::internal::CaptureStdout();  // the timer is not open: the failure is printed
  // No start comes first; the requested settings are recorded even though setting the timer fails.
  plc.lib.api().PLC_SetTimer(c.next_ns, c.period_ns);
  ::testing::internal::GetCapturedStdout();
  int64_t due = 0;
  int32_t period = 0;
  ASSERT_EQ(hooks.orlinta_test_timer_settings(&due, &period), 1);
  EXPECT_EQ(due, c.due_100ns);
  EXPECT_EQ(period, c.period_ms);
}

// 99 ns is less than one 100 ns unit and gives 0, and -500 turns into +5 because the sign is
// flipped. A period of INT32_MAX ms plus 999999 ns is the longest that fits without clamping,
// while twice INT32_MAX ms and UINT64_MAX ns are both clamped.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetTimerConversion,
    ::testing::Values(SetTimerCase{16800000, 20800000, -168000, 20}, SetTimerCase{99, 999999, 0, 1},
                      SetTimerCase{-500, 0, 5, 1}, SetTimerCase{1000, UINT64_MAX, -10, INT32_MAX},
                      SetTimerCase{1000, uint64_t{INT32_MAX} * 1000000 + 999999, -10, INT32_MAX},
                      SetTimerCase{1000, uint64_t{INT32_MAX} * 2000000, -10, INT32_MAX}));
}  // namespace
