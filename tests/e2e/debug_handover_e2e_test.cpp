// The hand-over through the real cycle on both deliverables: no block without the host, no new
// block while the host holds one, the tick of the block after the release, and the debug thread
// at and after stop.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/runtime/debug_session.h"

namespace {
using namespace std::chrono_literals;
using orl_test::DebugSession;

class DebugHandOverEndToEnd : public ::testing::TestWithParam<std::string> {};

// The deliverable itself, on its own timer: cycles run, yet without a host call no block comes;
// stopPLC wakes the waiting debug thread with an empty block, and a call after stop fails at once.
TEST_P(DebugHandOverEndToEnd, NoBlockWithoutTheHostAndEmptyBlockAtStop) {
  DebugSession s(GetParam());
  ASSERT_TRUE(s.ready());
  ASSERT_TRUE(s.start(/*manual_clock=*/false));
  ASSERT_TRUE(orl_test::wait_until([&] { return s.tick() >= 5; }));
  EXPECT_FALSE(s.block_pending(200ms));
  ASSERT_NE(s.stop(), 0);
  auto woken = s.next_block();
  ASSERT_TRUE(woken.has_value());
  EXPECT_EQ(woken->result, 0);
  EXPECT_TRUE(woken->bytes.empty());

  auto after_stop = s.next_block(5s);  // bounded: it must come back at once
  ASSERT_TRUE(after_stop.has_value());
  EXPECT_EQ(after_stop->result, 1);
}

// A debug thread that waits for the next block while the host still holds the last one (so none
// can be made) is released by the stop with size 0.
TEST_P(DebugHandOverEndToEnd, StopReleasesAReaderWaitingBehindAHeldBlock) {
  DebugSession s(GetParam());
  ASSERT_TRUE(s.start(/*manual_clock=*/false));
  s.select({{0}, {1}});
  auto held = s.next_block();
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->bytes.size(), 2u);
  EXPECT_FALSE(s.block_pending(100ms));
  ASSERT_NE(s.stop(), 0);
  auto woken = s.next_block();
  ASSERT_TRUE(woken.has_value());
  EXPECT_EQ(woken->result, 0);
  EXPECT_TRUE(woken->bytes.empty());
}

// Ten cycles pass while the host holds a block: none of them is reported, and the next block
// comes from the first cycle that enters after FreeDebugData.
TEST_P(DebugHandOverEndToEnd, NextBlockOnlyAfterFreeDebugData) {
  DebugSession s(GetParam() + "_testing");
  ASSERT_TRUE(s.ready());
  ASSERT_TRUE(s.start(/*manual_clock=*/true));
  s.select({{0}, {1}, {2}});
  auto first = s.cycle_block();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->tick, 1u);
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(s.advance_cycles(1));
    EXPECT_FALSE(s.block_pending(5ms)) << "cycle " << s.tick();
  }
  const uint32_t tick_at_free = s.tick();
  EXPECT_EQ(tick_at_free, 11u);
  s.free_block();
  // Cycle 11 may still be on its way to the debug section; if it is past it, cycle 12 publishes.
  if (!s.block_pending(200ms)) {
    ASSERT_TRUE(s.advance_cycles(1));
  }
  auto next = s.next_block();
  ASSERT_TRUE(next.has_value());
  EXPECT_GE(next->tick, tick_at_free);
  EXPECT_LE(next->tick, tick_at_free + 1);
  EXPECT_EQ(next->bytes.size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(, DebugHandOverEndToEnd,
                         ::testing::Values("passplc", "toggleplc", "passplc_st", "toggleplc_st"),
                         [](const auto& info) { return info.param; });
}  // namespace
