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
}  // namespace
