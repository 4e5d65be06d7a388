// The real-time opt-in of startPLC's arguments: the PLC thread alone gets the real-time policy and
// the CPU asked for, malformed values are reported and left off, and without the arguments nothing
// changes. The early wake (--spin-margin) runs cycles and never holds up a stop or a re-programmed
// timer.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#endif

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "platform/os.h"
#include "tests/support/bounded_call.h"
#include "tests/support/plc_library.h"

namespace {
using orl_test::PlcLibrary;

struct Scheduling {
  bool realtime = false;  // SCHED_FIFO / THREAD_PRIORITY_TIME_CRITICAL
  int priority = 0;       // the SCHED_FIFO priority (POSIX)
  int single_cpu = -1;    // the one CPU the thread may run on; -1 when it may run on several
};

#if defined(_WIN32)
DWORD_PTR process_cpus() {
  DWORD_PTR process = 0, system = 0;
  GetProcessAffinityMask(GetCurrentProcess(), &process, &system);
  return process;
}

Scheduling scheduling_of(HANDLE thread) {
  Scheduling s;
  s.realtime = GetThreadPriority(thread) == THREAD_PRIORITY_TIME_CRITICAL;
  // Windows reads a thread's mask only by setting one, which returns the previous mask: set the
  // process's own mask (always allowed), then put the previous mask back.
  DWORD_PTR previous = SetThreadAffinityMask(thread, process_cpus());
  if (previous != 0) SetThreadAffinityMask(thread, previous);
  if (previous != 0 && (previous & (previous - 1)) == 0) {
    s.single_cpu = 0;
    while ((previous >> s.single_cpu) != 1) ++s.single_cpu;
  }
  return s;
}
Scheduling scheduling_of_plc(const os_thread_t& t) { return scheduling_of(t.handle); }
Scheduling scheduling_of_caller() { return scheduling_of(GetCurrentThread()); }

// The highest CPU of the process's mask: a CPU this process may use, wherever it is confined.
int usable_cpu() {
  DWORD_PTR mask = process_cpus();
  int cpu = -1;
  for (int i = 0; i < static_cast<int>(8 * sizeof mask); ++i) {
    if (mask & (static_cast<DWORD_PTR>(1) << i)) cpu = i;
  }
  return cpu;
}

// A CPU that Windows refuses for a thread of this process: the highest one outside its mask (or,
// for a process with every CPU of the mask, one past the mask's width).
int refused_cpu() {
  DWORD_PTR mask = process_cpus();
  for (int i = static_cast<int>(8 * sizeof mask) - 1; i >= 0; --i) {
    if (!(mask & (static_cast<DWORD_PTR>(1) << i))) return i;
  }
  return static_cast<int>(8 * sizeof mask);
}
#else
Scheduling scheduling_of(pthread_t thread) {
  Scheduling s;
  int policy = 0;
  sched_param param{};
  pthread_getschedparam(thread, &policy, &param);
  s.realtime = policy == SCHED_FIFO;
  s.priority = param.sched_priority;
  cpu_set_t set;
  pthread_getaffinity_np(thread, sizeof set, &set);
  if (CPU_COUNT(&set) == 1) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &set)) s.single_cpu = cpu;
    }
  }
  return s;
}
Scheduling scheduling_of_plc(const os_thread_t& t) {
  return scheduling_of(static_cast<pthread_t>(t.id));
}
Scheduling scheduling_of_caller() { return scheduling_of(pthread_self()); }

// The highest CPU the calling thread may run on: one this process may use, wherever it is confined
// (taskset, a container's CPU set).
int usable_cpu() {
  cpu_set_t set;
  pthread_getaffinity_np(pthread_self(), sizeof set, &set);
  int found = -1;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) found = cpu;
  }
  return found;
}

// A CPU that no machine this runs on has: the system refuses a mask of it alone.
int refused_cpu() { return CPU_SETSIZE - 1; }
#endif

class RealtimeStartTest : public ::testing::Test {
 protected:
  RealtimeStartTest() : lib_("passplc_testing") {}

  void SetUp() override {
    ASSERT_TRUE(lib_.loaded());
    thread_ = lib_.api().PLC_thread;
    ASSERT_TRUE(lib_.api().startPLC && lib_.api().stopPLC && lib_.api().GetLogCount &&
                lib_.api().GetLogMessage && thread_);
    *lib_.api().common_ticktime__ = 3600ull * 1000000000ull;  // no cycle needed
  }

  // Runs even when an assertion ended the test early; started_ keeps stopPLC from being called
  // without a successful start.
  void TearDown() override {
    if (started_) lib_.api().stopPLC();
  }

  // Keeps the strings in args_ before taking pointers to them, so argv_ stays valid until the next
  // call or the fixture's end. For {"host", "--realtime=10"} argc is 2 and argv_ has three
  // entries, the last one null.
  int start(std::vector<std::string> args) {
    args_ = std::move(args);
    argv_.clear();
    for (auto& a : args_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    int result = lib_.api().startPLC(static_cast<int>(args_.size()), argv_.data());
    started_ = result == 0;
    return result;
  }

  // The level-1 messages that contain `part`.
  int level1_messages_with(const std::string& part) {
    int found = 0;
    for (uint32_t i = 0; i < lib_.api().GetLogCount(1); ++i) {
      // Zeroed, and the call is offered only 255 of the 256 bytes, so the text is always
      // terminated for the search below.
      char text[256] = {};
      uint32_t size =
          lib_.api().GetLogMessage(1, i, text, sizeof text - 1, nullptr, nullptr, nullptr);
      if (size != 0 && std::string(text).find(part) != std::string::npos) ++found;
    }
    return found;
  }

  PlcLibrary lib_;
  os_thread_t* thread_ = nullptr;
  bool started_ = false;
  std::vector<std::string> args_;
  std::vector<char*> argv_;
};

TEST_F(RealtimeStartTest, WithoutTheArgumentsThePlcThreadKeepsTheDefaultScheduling) {
  const Scheduling caller_before = scheduling_of_caller();
  ASSERT_EQ(start({"host", "--unrelated"}), 0);
  const Scheduling plc = scheduling_of_plc(*thread_);
  EXPECT_FALSE(plc.realtime);
  EXPECT_EQ(plc.single_cpu, caller_before.single_cpu) << "the PLC thread inherits the host's CPUs";
  EXPECT_EQ(level1_messages_with("refused"), 0);
  EXPECT_EQ(level1_messages_with("ignored"), 0);
}

// The PLC thread gets the policy and the CPU; the thread that called startPLC keeps its own. Where
// the system refuses the policy (no privilege), the start goes on and says so once. The CPU is one
// this process may use, so that the test holds under a restricted affinity too.
TEST_F(RealtimeStartTest, RealtimeAndCpuApplyToThePlcThreadOnlyOrAreReportedAsRefused) {
  const Scheduling caller_before = scheduling_of_caller();
  const int cpu = usable_cpu();
  ASSERT_GE(cpu, 0);
  ASSERT_EQ(start({"host", "--realtime=10", "--cpu=" + std::to_string(cpu)}), 0);
  const Scheduling plc = scheduling_of_plc(*thread_);
  const Scheduling caller_after = scheduling_of_caller();
  EXPECT_EQ(caller_after.realtime, caller_before.realtime);
  EXPECT_EQ(caller_after.single_cpu, caller_before.single_cpu);
  if (plc.realtime) {
#if !defined(_WIN32)
    EXPECT_EQ(plc.priority, 10);
#endif
    EXPECT_EQ(level1_messages_with("Real-time priority refused"), 0);
  } else {
    EXPECT_EQ(level1_messages_with("Real-time priority refused"), 1);
  }
  EXPECT_EQ(plc.single_cpu, cpu);
  EXPECT_EQ(level1_messages_with("CPU affinity refused"), 0);
}

// A CPU the system refuses: the start goes on, the PLC thread keeps the host's CPUs, and the
// refusal is said once.
TEST_F(RealtimeStartTest, ARefusedCpuIsReportedAndThePlcThreadKeepsTheHostsCpus) {
  const Scheduling caller = scheduling_of_caller();
  ASSERT_EQ(start({"host", "--cpu=" + std::to_string(refused_cpu())}), 0);
  const Scheduling plc = scheduling_of_plc(*thread_);
  EXPECT_EQ(plc.single_cpu, caller.single_cpu);
  EXPECT_EQ(level1_messages_with("CPU affinity refused"), 1);
  EXPECT_EQ(level1_messages_with("ignored"), 0);
}

TEST_F(RealtimeStartTest, BareRealtimeUsesTheDefaultPriority) {
  ASSERT_EQ(start({"--realtime"}), 0);
  const Scheduling plc = scheduling_of_plc(*thread_);
  // Without the privilege the thread has no real-time priority to compare, so the test is skipped
  // rather than failed.
  if (!plc.realtime) GTEST_SKIP() << "no privilege for a real-time policy here";
#if !defined(_WIN32)
  EXPECT_EQ(plc.priority, 49);
#endif
}

class MalformedRealtimeArgument : public RealtimeStartTest,
                                  public ::testing::WithParamInterface<const char*> {};

TEST_P(MalformedRealtimeArgument, IsReportedOnceAndLeftOff) {
  const Scheduling caller = scheduling_of_caller();
  ASSERT_EQ(start({"host", GetParam()}), 0);
  const Scheduling plc = scheduling_of_plc(*thread_);
  EXPECT_FALSE(plc.realtime);
  EXPECT_EQ(plc.single_cpu, caller.single_cpu);
  EXPECT_EQ(level1_messages_with(std::string("Start argument ") + GetParam() + " ignored"), 1);
}

INSTANTIATE_TEST_SUITE_P(Values, MalformedRealtimeArgument,
                         ::testing::Values("--realtime=0", "--realtime=100", "--realtime=high",
                                           "--realtime=", "--realtime=5x", "--cpu=-1",
                                           "--cpu=", "--cpu=one"));

// With a margin of 10 ms and a period of 5 ms the PLC thread is always spinning toward its next due
// time: cycles still run, a re-programmed timer and the stop each end the spin.
class EarlyWake : public RealtimeStartTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(EarlyWake, RunsCyclesAndEndsForAReprogrammingAndTheStop) {
  *lib_.api().common_ticktime__ = 5000000;
  ASSERT_EQ(start({"host", "--realtime", GetParam()}), 0);
  EXPECT_EQ(level1_messages_with("ignored"), 0);
  uint32_t* tick = lib_.api().__tick;
  const uint32_t first = std::atomic_ref<uint32_t>(*tick).load();
  ASSERT_TRUE(
      orl_test::wait_until([&] { return std::atomic_ref<uint32_t>(*tick).load() >= first + 5; },
                           std::chrono::seconds(10)))
      << "no cycles with the early wake";
  // An hour away: the thread leaves its spin and sleeps; a further cycle could only come late.
  lib_.api().PLC_SetTimer(3600ll * 1000000000ll, 3600ull * 1000000000ull);
  auto stop = lib_.api().stopPLC;
  started_ = false;
  orl_test::BoundedCall stopping([stop] { return stop(); });
  ASSERT_TRUE(stopping.returns_within()) << "stopPLC waits for a spinning PLC thread";
  EXPECT_NE(stopping.result(), 0);
}

INSTANTIATE_TEST_SUITE_P(Margins, EarlyWake,
                         ::testing::Values("--spin-margin=10000", "--spin-margin=auto"));

TEST_F(RealtimeStartTest, SpinMarginWithoutRealtimeIsReportedAndLeftOff) {
  ASSERT_EQ(start({"host", "--spin-margin=30"}), 0);
  EXPECT_EQ(level1_messages_with("Start argument --spin-margin ignored: it needs --realtime"), 1);
}

class MalformedSpinMargin : public RealtimeStartTest,
                            public ::testing::WithParamInterface<const char*> {};

TEST_P(MalformedSpinMargin, IsReportedOnceAndLeftOff) {
  ASSERT_EQ(start({"host", "--realtime", GetParam()}), 0);
  EXPECT_EQ(level1_messages_with(std::string("Start argument ") + GetParam() + " ignored"), 1);
}

INSTANTIATE_TEST_SUITE_P(Values, MalformedSpinMargin,
                         ::testing::Values("--spin-margin=0", "--spin-margin=10001",
                                           "--spin-margin=", "--spin-margin=-5",
                                           "--spin-margin=30us", "--spin-margin=Auto"));
}  // namespace
