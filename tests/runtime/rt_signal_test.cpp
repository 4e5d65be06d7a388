// Real-time to non-real-time signals: a count capped at 1, releases that never block, and the two
// creation failures with their messages at log level 0. Every wait that may block runs on a thread
// of its own under a bounded wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/testing/test_hooks.h"
#include "tests/support/bounded_call.h"
#include "tests/support/plc_library.h"

namespace {
using namespace std::chrono_literals;

class RtSignalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(lib.loaded());
    ASSERT_EQ(orl_test::missing_exports(api, true), "");
  }

  void* make(const std::string& name) {
    std::string copy = name;
    return api.create_RT_to_nRT_signal(copy.data());
  }

  std::string log_message(uint32_t index) {
    char buffer[1024];
    uint32_t tick;
    int32_t seconds, nanoseconds;
    uint32_t size =
        api.GetLogMessage(0, index, buffer, sizeof(buffer), &tick, &seconds, &nanoseconds);
    return std::string(buffer, size < sizeof(buffer) ? size : sizeof(buffer));
  }

  orl_test::PlcLibrary lib{"toggleplc_testing"};
  const orl_test::PlcExports& api = lib.api();
};

// Checks that a wait blocks; then releases it and expects it to return 0. A wait that blocks for
// 100 ms is taken as blocked: a correct one never returns by itself.
void expect_blocks_until_released(const orl_test::PlcExports& api, void* signal) {
  orl_test::BoundedCall waiter([w = api.wait_RT_to_nRT_signal, signal] { return w(signal); });
  EXPECT_FALSE(waiter.returns_within(100ms)) << "the wait did not block";
  if (!waiter.returns_within(0ms)) {
    EXPECT_EQ(api.unblock_RT_to_nRT_signal(signal), 1);
    ASSERT_TRUE(waiter.returns_within(10s)) << "the release did not wake the waiter";
  }
  EXPECT_EQ(waiter.result(), 0);
}

TEST_F(RtSignalTest, AFreshSignalIsTakenOnceThenBlocksUntilReleased) {
  void* signal = make("fresh");
  ASSERT_NE(signal, nullptr);
  EXPECT_EQ(api.unblock_RT_to_nRT_signal(signal), 0)
      << "a fresh signal already holds its one count";
  {
    orl_test::BoundedCall first([w = api.wait_RT_to_nRT_signal, signal] { return w(signal); });
    ASSERT_TRUE(first.returns_within(10s));
    EXPECT_EQ(first.result(), 0);
  }
  expect_blocks_until_released(api, signal);
  api.delete_RT_to_nRT_signal(signal);
}

TEST_F(RtSignalTest, ReleasesBeyondOneAreLost) {
  void* signal = make("capped");
  ASSERT_NE(signal, nullptr);
  {
    orl_test::BoundedCall take([w = api.wait_RT_to_nRT_signal, signal] { return w(signal); });
    ASSERT_TRUE(take.returns_within(10s));
  }
  EXPECT_EQ(api.unblock_RT_to_nRT_signal(signal), 1);
  EXPECT_EQ(api.unblock_RT_to_nRT_signal(signal), 0);
  {
    orl_test::BoundedCall first([w = api.wait_RT_to_nRT_signal, signal] { return w(signal); });
    ASSERT_TRUE(first.returns_within(10s));
    EXPECT_EQ(first.result(), 0);
  }
  expect_blocks_until_released(api, signal);
  api.delete_RT_to_nRT_signal(signal);
}

// Holds the first wait that wakes after it is armed (the delete's close wakes the blocked waiter)
// in the platform's window before the wait looks at its record again, until the delete has
// returned or 300 ms have passed. A delete that returns meanwhile has freed the record under it.
std::atomic<bool> hold_next_wake{false};
std::atomic<bool> delete_returned{false};
std::atomic<bool> delete_returned_under_woken_waiter{false};

void hold_woken_waiter(int window) {
  if (window != ORL_WINDOW_SEM_WAIT_WOKEN || !hold_next_wake.exchange(false)) return;
  if (orl_test::wait_until([] { return delete_returned.load(); }, 300ms)) {
    delete_returned_under_woken_waiter.store(true);
  }
}

TEST_F(RtSignalTest, DeleteUnderABlockedWaiterReturnsOnceTheWaitHasFailed) {
  auto window_hook = lib.api().orlinta_test_window_hook;
  ASSERT_NE(window_hook, nullptr);
  void* signal = make("deleted");
  ASSERT_NE(signal, nullptr);
  {
    orl_test::BoundedCall take([w = api.wait_RT_to_nRT_signal, signal] { return w(signal); });
    ASSERT_TRUE(take.returns_within(10s));
  }
  orl_test::BoundedCall waiter([w = api.wait_RT_to_nRT_signal, signal] { return w(signal); });
  ASSERT_FALSE(waiter.returns_within(100ms)) << "the wait did not block";
  window_hook(hold_woken_waiter);
  delete_returned.store(false);
  delete_returned_under_woken_waiter.store(false);
  hold_next_wake.store(true);
  api.delete_RT_to_nRT_signal(signal);
  delete_returned.store(true);
  ASSERT_TRUE(waiter.returns_within(10s)) << "the wait on a deleted signal still blocks";
  window_hook(nullptr);
  EXPECT_EQ(waiter.result(), 2) << "the wait ended by the delete fails";
  EXPECT_FALSE(hold_next_wake.load()) << "the delete woke no waiter";
  EXPECT_FALSE(delete_returned_under_woken_waiter.load())
      << "the delete freed the record while the woken waiter was still to look at it";
}

TEST_F(RtSignalTest, DeletingOneSignalLeavesOthersWorking) {
  void* kept = make("kept");
  void* dropped = make("dropped");
  ASSERT_NE(kept, nullptr);
  ASSERT_NE(dropped, nullptr);
  api.delete_RT_to_nRT_signal(dropped);
  {
    orl_test::BoundedCall take([w = api.wait_RT_to_nRT_signal, kept] { return w(kept); });
    ASSERT_TRUE(take.returns_within(10s));
    EXPECT_EQ(take.result(), 0);
  }
  EXPECT_NE(api.unblock_RT_to_nRT_signal(kept), 0);
  api.nRT_reschedule();  // the yield returns to the caller
  api.delete_RT_to_nRT_signal(kept);
  EXPECT_EQ(api.GetLogCount(0), 0u) << "nothing logged on success";
}

struct FailureCase {
  const char* name;
  bool allocation;  // else the semaphore creation fails
  size_t name_length;
  size_t logged_length;  // the cut
};

class RtSignalFailureTest : public RtSignalTest,
                            public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RtSignalFailureTest, AFailedCreationLogsAtLevelZeroAndReturnsNull) {
  const FailureCase& c = GetParam();
  std::string name(c.name_length, 'n');
  for (size_t i = 0; i < name.size(); ++i) name[i] = static_cast<char>('a' + i % 26);
  std::string full = c.allocation ? "Failed allocating memory for RT_to_nRT signal for " + name
                                  : "startPLC CreateSemaphore " + name + " error: 1455\n";
  if (c.allocation) {
    api.orlinta_test_fail_allocation(1);
  } else {
    api.orlinta_test_fail_creation(1, 1455);
  }
  EXPECT_EQ(make(name), nullptr);
  ASSERT_EQ(api.GetLogCount(0), 1u);
  std::string expected = full.substr(0, c.logged_length);
  EXPECT_EQ(log_message(0), expected);

  // The fault was used up: the next creation succeeds and logs nothing.
  void* signal = make(name);
  EXPECT_NE(signal, nullptr);
  api.delete_RT_to_nRT_signal(signal);
  EXPECT_EQ(api.GetLogCount(0), 1u);
}

INSTANTIATE_TEST_SUITE_P(Failures, RtSignalFailureTest,
                         ::testing::Values(FailureCase{"AllocationShortName", true, 5, 55},
                                           FailureCase{"AllocationLongName", true, 300, 255},
                                           FailureCase{"SemaphoreShortName", false, 5, 43},
                                           FailureCase{"SemaphoreLongName", false, 300, 254}),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                           return info.param.name;
                         });

}  // namespace
