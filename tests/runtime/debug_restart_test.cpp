// The debugger across a stop and the next start, and the release of trace blocks: forces left from
// before a stop, and FreeDebugData calls that do not match a received block. Pass-through
// application under the manual clock: no cycle runs unless the test says so.
#include <gtest/gtest.h>

#include "tests/runtime/debug_session.h"
#include "tests/support/debug_rows.h"

namespace {
using namespace std::chrono_literals;
using orl_test::DebugSession;

constexpr uint32_t PASS_IN = 0, PASS_OUT = 1, FB0_IN = 4, FB0_OUT = 5;
constexpr uint8_t FLAG_FORCED_BIT = 0x02;

uint8_t flags_of(const orl_test::DebugRow& row) {
  return std::atomic_ref<uint8_t>(static_cast<uint8_t*>(row.cell_ptr)[1]).load();
}

// A force made before a stop (stop does not unforce) is removed by the next start, so that a new
// selection without it reaches the variable again: PASS_OUT follows PASS_IN through the block.
class LeftoverForce : public ::testing::TestWithParam<uint32_t> {};

TEST_P(LeftoverForce, IsRemovedByTheNextStart) {
  const uint32_t forced = GetParam();
  DebugSession s("passplc_testing");
  ASSERT_TRUE(s.ready());
  auto rows = orl_test::debug_rows(s.lib());
  ASSERT_EQ(rows.size(), 6u);
  ASSERT_TRUE(s.start(/*manual_clock=*/true));
  s.select({{forced, {0}}, {PASS_OUT}});
  auto first = s.cycle_block();
  ASSERT_TRUE(first.has_value());
  s.free_block();
  ASSERT_NE(s.stop(), 0);
  EXPECT_NE(flags_of(rows[forced]) & FLAG_FORCED_BIT, 0) << "a stopped runtime does not unforce";

  ASSERT_TRUE(s.start(/*manual_clock=*/true));
  EXPECT_EQ(flags_of(rows[forced]) & FLAG_FORCED_BIT, 0);
  s.select({{PASS_IN, {1}}, {PASS_OUT}});
  auto block = s.cycle_block();
  ASSERT_TRUE(block.has_value());
  ASSERT_EQ(block->bytes.size(), 2u);
  EXPECT_EQ(block->bytes[1], 1) << "PASS_OUT still frozen by the force from before the stop";
  s.free_block();
}

INSTANTIATE_TEST_SUITE_P(Cells, LeftoverForce, ::testing::Values(PASS_OUT, FB0_IN, FB0_OUT));

// FreeDebugData releases only a block that GetDebugData handed out: a release of a block that was
// signalled but not yet received leaves it whole, and the next cycles make no new block, so the
// host later receives the block (and tick) of the cycle that made it.
struct StrayRelease {
  const char* name;
  int received_before;  // blocks received and released before the one that is released too early
  int stray_frees;
};

void PrintTo(const StrayRelease& c, std::ostream* out) { *out << c.name; }

class EarlyRelease : public ::testing::TestWithParam<StrayRelease> {};

TEST_P(EarlyRelease, LeavesTheSignalledBlockForTheHost) {
  const StrayRelease& c = GetParam();
  DebugSession s("passplc_testing");
  ASSERT_TRUE(s.ready());
  ASSERT_TRUE(s.start(/*manual_clock=*/true));
  s.select({{PASS_IN}});
  for (int i = 0; i < c.received_before; ++i) {
    ASSERT_TRUE(s.cycle_block().has_value());
    s.free_block();
  }
  ASSERT_TRUE(s.advance_cycles(1));  // signals the block
  uint32_t signalled_tick = s.tick();
  for (int i = 0; i < c.stray_frees; ++i) s.free_block();
  ASSERT_TRUE(s.advance_cycles(2));
  auto block = s.next_block();
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(block->tick, signalled_tick) << "a later cycle rewrote the block the host had not got";
  s.free_block();
  auto next = s.cycle_block();
  ASSERT_TRUE(next.has_value()) << "the release of the received block frees the buffer";
  EXPECT_EQ(next->tick, s.tick());
  s.free_block();
}

INSTANTIATE_TEST_SUITE_P(Cases, EarlyRelease,
                         ::testing::Values(StrayRelease{"FirstBlock", 0, 1},
                                           StrayRelease{"SecondReleaseOfAReceivedBlock", 1, 1},
                                           StrayRelease{"SeveralReleases", 2, 3}));
}  // namespace
