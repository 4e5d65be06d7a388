// The toggle program driven by forced inputs and watched in trace blocks, one cycle per step
// through the real scan cycle on the manual clock: every step replaces the selection (all 28
// variables traced, the step's forces), runs one cycle and decodes its block. Over the hand-written
// application and the one translated from apps/toggle/toggle.st.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "tests/runtime/debug_session.h"

namespace {
using orl_test::DebugSession;

enum Index : uint32_t {
  MASTER_IN = 0,
  MASTER_ON = 1,
  A_IN1 = 2,
  A_IN2 = 3,
  A_OUT = 4,
  B_IN = 5,
  B_OUT = 6,
  A_EN = 7,
  A_ENO = 8,
  A_OUT_OF_BLOCK = 13,
  MASTER_RESET = 24,
};
constexpr uint32_t ROWS = 28;

// One cycle: the forces of this step (index -> value) and the values expected in its block.
struct Step {
  std::map<uint32_t, uint8_t> force;
  std::map<uint32_t, uint8_t> expect;
};

struct Scenario {
  const char* name;
  std::vector<Step> steps;
};

class ToggleThroughTheDebugger
    : public ::testing::TestWithParam<std::tuple<const char*, Scenario>> {};

TEST_P(ToggleThroughTheDebugger, BlocksShowTheToggles) {
  DebugSession s(std::get<0>(GetParam()));
  ASSERT_TRUE(s.ready());
  ASSERT_TRUE(s.start(/*manual_clock=*/true));
  int n = 0;
  for (const Step& step : std::get<1>(GetParam()).steps) {
    ++n;
    std::vector<DebugSession::Entry> selection;
    for (uint32_t idx = 0; idx < ROWS; ++idx) selection.push_back({idx});
    for (auto [idx, value] : step.force) selection.push_back({idx, {value}});
    s.select(selection);
    s.free_block();
    auto block = s.cycle_block();
    ASSERT_TRUE(block.has_value()) << "step " << n;
    ASSERT_EQ(block->bytes.size(), ROWS + step.force.size()) << "step " << n;
    for (auto [idx, value] : step.expect) {
      EXPECT_EQ(block->bytes[idx], value) << "step " << n << ", index " << idx;
    }
    // A forced value is in the block where the variable was traced a second time, too.
    size_t at = ROWS;
    for (auto [idx, value] : step.force) EXPECT_EQ(block->bytes[at++], value) << "step " << n;
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(, ToggleThroughTheDebugger, ::testing::Combine(
  ::testing::Values("toggleplc_testing", "toggleplc_st_testing"), ::testing::Values(
    Scenario{"master_flips_once_per_rising_edge", {
        {{{MASTER_IN, 1}}, {{MASTER_ON, 1}}},
        {{{MASTER_IN, 1}}, {{MASTER_ON, 1}}},
        {{{MASTER_IN, 1}}, {{MASTER_ON, 1}}},
        {{{MASTER_IN, 0}}, {{MASTER_ON, 1}}},
        {{{MASTER_IN, 1}}, {{MASTER_ON, 0}}},
    }},
    Scenario{"outputs_stay_false_while_master_is_off", {
        {{{A_IN1, 1}, {B_IN, 1}}, {{MASTER_ON, 0}, {A_OUT, 0}, {B_OUT, 0}}},
        {{{A_IN1, 0}, {A_IN2, 1}, {B_IN, 0}}, {{A_OUT, 0}, {B_OUT, 0}}},
        {{{A_IN2, 0}, {B_IN, 1}}, {{A_OUT, 0}, {B_OUT, 0}}},
    }},
    Scenario{"held_inputs_count_as_edges_when_master_turns_on", {
        {{{A_IN1, 1}, {B_IN, 1}}, {{A_OUT, 0}, {B_OUT, 0}}},
        {{{MASTER_IN, 1}, {A_IN1, 1}, {B_IN, 1}}, {{MASTER_ON, 1}, {A_OUT, 1}, {B_OUT, 1}}},
        {{{MASTER_IN, 1}, {A_IN1, 1}, {B_IN, 1}}, {{A_OUT, 1}, {B_OUT, 1}}},
    }},
    Scenario{"master_off_clears_both_in_the_same_cycle", {
        {{{MASTER_IN, 1}}, {{MASTER_ON, 1}}},
        {{{MASTER_IN, 0}, {A_IN1, 1}, {B_IN, 1}}, {{A_OUT, 1}, {B_OUT, 1}}},
        {{{MASTER_IN, 1}, {A_IN1, 1}, {B_IN, 1}}, {{MASTER_ON, 0}, {A_OUT, 0}, {B_OUT, 0}}},
    }},
    Scenario{"second_input_of_a_does_not_rise_the_or", {
        {{{MASTER_IN, 1}}, {{MASTER_ON, 1}}},
        {{{A_IN1, 1}}, {{A_OUT, 1}}},
        {{{A_IN1, 1}, {A_IN2, 1}}, {{A_OUT, 1}}},
        {{{A_IN1, 0}, {A_IN2, 0}}, {{A_OUT, 1}}},
        {{{A_IN2, 1}}, {{A_OUT, 0}}},
    }},
    Scenario{"forced_master_reset_holds_everything_off", {
        {{{MASTER_RESET, 1}, {MASTER_IN, 1}, {A_IN1, 1}, {B_IN, 1}},
         {{MASTER_ON, 0}, {A_OUT, 0}, {B_OUT, 0}}},
        {{{MASTER_RESET, 1}, {MASTER_IN, 0}}, {{MASTER_ON, 0}}},
        {{{MASTER_RESET, 1}, {MASTER_IN, 1}}, {{MASTER_ON, 0}, {A_OUT, 0}, {B_OUT, 0}}},
    }},
    Scenario{"forced_a_out_leaves_toggle_a_running", {
        {{{MASTER_IN, 1}, {A_OUT, 0}}, {{MASTER_ON, 1}}},
        {{{A_IN1, 1}, {A_OUT, 0}}, {{A_OUT_OF_BLOCK, 1}, {A_OUT, 0}}},
        {{{A_IN1, 0}, {A_OUT, 0}}, {{A_OUT_OF_BLOCK, 1}, {A_OUT, 0}}},
        {{{A_IN1, 1}, {A_OUT, 1}}, {{A_OUT_OF_BLOCK, 0}, {A_OUT, 1}}},
    }},
    Scenario{"forced_enable_false_freezes_toggle_a", {
        {{{MASTER_IN, 1}}, {{MASTER_ON, 1}}},
        {{{A_IN1, 1}}, {{A_OUT, 1}, {A_ENO, 1}}},
        {{{A_EN, 0}, {A_IN1, 0}}, {{A_ENO, 0}, {A_OUT, 1}, {A_OUT_OF_BLOCK, 1}}},
        {{{A_EN, 0}, {A_IN1, 1}}, {{A_ENO, 0}, {A_OUT, 1}, {A_OUT_OF_BLOCK, 1}}},
        {{{A_EN, 1}, {A_IN1, 0}}, {{A_ENO, 1}, {A_OUT, 1}}},
        {{{A_IN1, 1}}, {{A_OUT, 0}}},
    }})),
    [](const auto& info) {
      return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
    });
// clang-format on
}  // namespace
