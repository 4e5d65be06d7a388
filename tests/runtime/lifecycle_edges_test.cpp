// Start and stop at the edges of the calling order: a start that cannot hand the runtime to a PLC
// thread, a start repeated while the runtime runs, and stops from two threads at once. The probe
// application records what every cycle saw.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "tests/apps/lifecycleprobe/program0.h"
#include "tests/support/bounded_call.h"
#include "tests/support/plc_library.h"

namespace {
using namespace std::chrono_literals;
using orl_test::BoundedCall;
using orl_test::PlcLibrary;
using orl_test::wait_until;

struct ProbeRuntime {
  ProbeRuntime() : lib("lifecycleprobe"), api(lib.api()) {
    count = lib.var<uint32_t>("probe_count");
    cycles = lib.var<ProbeCycle>("probe_cycles");
  }
  bool ready() const {
    return lib.loaded() && orl_test::missing_exports(api, true).empty() && count && cycles;
  }
  uint32_t recorded() { return std::atomic_ref<uint32_t>(*count).load(std::memory_order_acquire); }
  bool wait_for_cycles(uint32_t n) {
    return wait_until([&] { return recorded() >= n; });
  }
  int shutdown_cycles() {
    int n = 0;
    for (uint32_t i = 0; i < recorded(); ++i) n += cycles[i].shutdown;
    return n;
  }

  PlcLibrary lib;
  const orl_test::PlcExports& api;
  uint32_t* count = nullptr;
  ProbeCycle* cycles = nullptr;
};

// A start that fails after __init (no PLC thread, or a timer that was never armed) prints its
// failure, returns 1 and leaves nothing open; the next start runs cycles as usual.
struct LateFailure {
  const char* name;
  int nth_creation;       // 6: the PLC thread (after four semaphores and the timer)
  int nth_timer_setting;  // 1: the first arming
  const char* message;
};

void PrintTo(const LateFailure& c, std::ostream* out) { *out << c.name; }

class LateStartFailure : public ::testing::TestWithParam<LateFailure> {};

TEST_P(LateStartFailure, FailsClosesEverythingAndTheNextStartWorks) {
  const LateFailure& c = GetParam();
  ProbeRuntime plc;
  ASSERT_TRUE(plc.ready());
  *plc.api.common_ticktime__ = 2000000;
  plc.api.orlinta_test_fail_creation(c.nth_creation, 1455);
  plc.api.orlinta_test_fail_timer_setting(c.nth_timer_setting, 1455);
  ::testing::internal::CaptureStdout();
  int result = plc.api.startPLC(0, nullptr);
  std::string out = ::testing::internal::GetCapturedStdout();
  plc.api.orlinta_test_fail_creation(0, 0);
  plc.api.orlinta_test_fail_timer_setting(0, 0);
  EXPECT_EQ(result, 1);
  EXPECT_NE(out.find(c.message), std::string::npos) << out;
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(plc.recorded(), 0u) << "no cycle runs after a failed start";

  // Nothing is left open: the Python lock and the debug section cannot be taken, the timer cannot
  // be programmed.
  EXPECT_EQ(plc.api.LockPython(), 2) << "python_sem is still open";
  plc.api.resumeDebug();
  EXPECT_EQ(plc.api.TryEnterDebugSection(), 0) << "debug_sem is still open";
  ::testing::internal::CaptureStdout();
  plc.api.PLC_SetTimer(1000000, 1000000);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("SetWaitableTimer failed"),
            std::string::npos)
      << "the timer is still open";
  EXPECT_EQ(plc.api.stopPLC(), 0) << "nothing runs, so a stop has nothing to close";

  ASSERT_EQ(plc.api.startPLC(0, nullptr), 0);
  EXPECT_TRUE(plc.wait_for_cycles(3));
  EXPECT_NE(plc.api.stopPLC(), 0);
  EXPECT_EQ(plc.shutdown_cycles(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LateStartFailure,
    ::testing::Values(LateFailure{"ThreadCreation", 6, 0, "startPLC CreateThread error: 1455\n"},
                      LateFailure{"FirstArming", 0, 1, "SetWaitableTimer failed (1455)\n"}));

// A start while the runtime runs is refused and changes nothing: the PLC thread goes on without a
// re-initialisation, and one stop ends it with exactly one last cycle.
TEST(LifecycleEdges, StartWhileRunningIsRefusedAndOneStopEndsTheRun) {
  ProbeRuntime plc;
  ASSERT_TRUE(plc.ready());
  *plc.api.common_ticktime__ = 2000000;
  ASSERT_EQ(plc.api.startPLC(0, nullptr), 0);
  ASSERT_TRUE(plc.wait_for_cycles(3));
  for (int repeat = 0; repeat < 3; ++repeat) {
    EXPECT_EQ(plc.api.startPLC(0, nullptr), 1) << "repeat " << repeat;
    uint32_t seen = plc.recorded();
    EXPECT_TRUE(plc.wait_for_cycles(seen + 3)) << "the running runtime goes on";
  }
  EXPECT_EQ(plc.shutdown_cycles(), 0) << "no PLC thread was ended by the repeated starts";
  EXPECT_NE(plc.api.stopPLC(), 0);
  uint32_t after_stop = plc.recorded();
  ASSERT_GT(after_stop, 0u);
  EXPECT_EQ(plc.shutdown_cycles(), 1);
  EXPECT_EQ(plc.cycles[after_stop - 1].shutdown, 1) << "the shutdown cycle is the last one";
  for (uint32_t i = 1; i < after_stop; ++i) {
    ASSERT_EQ(plc.cycles[i].tick, plc.cycles[i - 1].tick + 1) << "one PLC thread, cycle " << i;
  }
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(plc.recorded(), after_stop) << "no PLC thread is left running";
}

// Two threads stop at once, round after round: both calls return, exactly one of them stops (its
// result is the thread close's, nonzero; the other returns 0), the run ends with exactly one last
// cycle, and whichever call returns first, the runtime has stopped by then.
TEST(LifecycleEdges, ConcurrentStopsBothReturnAfterOneLastCycle) {
  ProbeRuntime plc;
  ASSERT_TRUE(plc.ready());
  *plc.api.common_ticktime__ = 1000000;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(plc.api.startPLC(0, nullptr), 0);
    ASSERT_TRUE(plc.wait_for_cycles(plc.recorded() + 2));
    int shutdown_before = plc.shutdown_cycles();
    std::atomic<bool> go{false};
    std::atomic<uint32_t> recorded_at_first_return{0};
    std::atomic<bool> first_returned{false};
    auto stopper = [&] {
      while (!go.load()) std::this_thread::yield();
      int result = plc.api.stopPLC();
      if (!first_returned.exchange(true)) recorded_at_first_return.store(plc.recorded());
      return result;
    };
    BoundedCall a(stopper);
    BoundedCall b(stopper);
    go.store(true);
    ASSERT_TRUE(a.returns_within(10s));
    ASSERT_TRUE(b.returns_within(10s));
    EXPECT_TRUE((a.result() != 0) != (b.result() != 0))
        << "results " << a.result() << " and " << b.result();
    EXPECT_EQ(plc.shutdown_cycles(), shutdown_before + 1);
    EXPECT_EQ(plc.cycles[plc.recorded() - 1].shutdown, 1);
    EXPECT_EQ(recorded_at_first_return.load(), plc.recorded())
        << "a cycle ran after the first stop call returned";
  }
}
}  // namespace
