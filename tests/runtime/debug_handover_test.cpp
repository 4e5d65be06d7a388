// The hand-over protocol: the debug section and the debugging switch, the capped block signal,
// the release of the buffer, and GetDebugData around stop. Manual clock: no cycle runs unless the
// test says so.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "tests/runtime/debug_session.h"
#include "tests/support/bounded_call.h"

namespace {
using namespace std::chrono_literals;
using orl_test::DebugSession;

class HandOver : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(s.ready());
    ASSERT_TRUE(api.TryEnterDebugSection && api.LeaveDebugSection && api.InitiateDebugTransfer);
    ASSERT_TRUE(s.start(/*manual_clock=*/true));
  }

  uint8_t debug_switch() { return std::atomic_ref<uint8_t>(*s.lib().api().__DEBUG).load(); }

  // How often the section can be entered in a row: 1 when debug_sem holds exactly one count.
  int entries_in_a_row() {
    int entered = 0;
    while (entered < 3 && api.TryEnterDebugSection() == 1) ++entered;
    for (int i = 0; i < entered; ++i) api.LeaveDebugSection();
    return entered;
  }

  DebugSession s{"passplc_testing"};
  const orl_test::PlcExports& api = s.lib().api();
};

TEST_F(HandOver, SwitchAndSectionFollowSuspendAndResume) {
  EXPECT_EQ(debug_switch(), 0);
  EXPECT_EQ(entries_in_a_row(), 0) << "debugging is off at load";

  s.resume();  // alone: switches debugging on, the section stays at one count
  EXPECT_EQ(debug_switch(), 1);
  EXPECT_EQ(entries_in_a_row(), 1);

  EXPECT_EQ(s.suspend(0), 0);  // held by the host, debugging on
  EXPECT_EQ(debug_switch(), 1);
  EXPECT_EQ(api.TryEnterDebugSection(), 0);
  s.resume();
  EXPECT_EQ(entries_in_a_row(), 1);

  EXPECT_EQ(s.suspend(1), 0);  // off, section free
  EXPECT_EQ(debug_switch(), 0);
  EXPECT_EQ(entries_in_a_row(), 0);
  s.resume();
  EXPECT_EQ(debug_switch(), 1);
  EXPECT_EQ(entries_in_a_row(), 1) << "suspendDebug(1) then resumeDebug leaves one count, not two";
}

// A resumeDebug that comes while the host does not hold the section (alone, a second time, or after
// suspendDebug(1)) only switches debugging on: when the PLC thread holds the section at that moment
// (inside a publication), the host's next suspendDebug(0) still waits for the PLC thread to leave.
TEST_F(HandOver, ResumeWithoutTheHostsHoldNeverReleasesThePlcThreadsHold) {
  struct Case {
    const char* name;
    std::function<void()> before;  // leaves the section free, with debugging on
  };
  const Case cases[] = {
      {"ResumeAlone", [&] { s.resume(); }},
      {"AfterAHandBack", [&] { s.suspend(0), s.resume(); }},
      {"AfterSuspendOne", [&] { s.suspend(1), s.resume(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    ASSERT_EQ(api.TryEnterDebugSection(), 1) << "the PLC side enters, as a publication does";
    s.resume();  // the stray call
    EXPECT_EQ(debug_switch(), 1);
    orl_test::BoundedCall suspend([&] { return s.suspend(0); });
    EXPECT_FALSE(suspend.returns_within(100ms)) << "the host entered beside the PLC thread";
    api.LeaveDebugSection();
    ASSERT_TRUE(suspend.returns_within(10s));
    EXPECT_EQ(api.TryEnterDebugSection(), 0) << "the host holds the section now";
    s.resume();
    EXPECT_EQ(entries_in_a_row(), 1);
  }
}

TEST_F(HandOver, SignalsDoNotAccumulate) {
  api.InitiateDebugTransfer();
  api.InitiateDebugTransfer();
  auto block = s.next_block();
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(block->result, 0);
  EXPECT_TRUE(block->bytes.empty());
  EXPECT_FALSE(s.block_pending(100ms));
}

TEST_F(HandOver, BlockCarriesTheTickOfItsCycle) {
  s.select({{0}, {1}});
  ASSERT_TRUE(s.advance_cycles(3));
  auto block = s.next_block();
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(block->tick, 1u) << "the first cycle claimed the buffer; the others found it taken";
  EXPECT_EQ(block->bytes.size(), 2u);
}

TEST_F(HandOver, ExtraFreeDoesNotReleaseALaterBlock) {
  s.resume();
  s.free_block();  // state already free: nothing changes
  s.free_block();
  s.publish();
  ASSERT_TRUE(s.next_block().has_value());
  s.publish();  // the buffer is taken by the block just received
  EXPECT_FALSE(s.block_pending(100ms));
  s.free_block();
  s.publish();
  EXPECT_TRUE(s.next_block().has_value());
}

TEST_F(HandOver, WaitingReaderWakesWithAnEmptyBlockAtStopAndLaterCallsFail) {
  EXPECT_FALSE(s.block_pending(50ms));  // debugging off: the reader waits
  ASSERT_NE(s.stop(), 0);
  auto woken = s.next_block();
  ASSERT_TRUE(woken.has_value());
  EXPECT_EQ(woken->result, 0);
  EXPECT_TRUE(woken->bytes.empty());

  uint32_t tick = 77, size = 12345;
  void* buffer = &size;
  auto get = s.lib().api().GetDebugData;
  EXPECT_EQ(get(&tick, &size, &buffer), 1);
  EXPECT_NE(tick, 77u) << "the tick is written whatever the outcome";
  EXPECT_EQ(size, 12345u);
  EXPECT_EQ(buffer, &size);
}
}  // namespace
