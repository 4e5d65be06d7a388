// The pass-through program through the debugger: the road of one forced input on the deliverable
// itself, with its own timer and a host debug thread, and the block's edge cases one cycle at a
// time on the manual clock. Over the hand-written application and the one translated from
// apps/passthrough/passthrough.st.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "tests/runtime/debug_session.h"

namespace {
using orl_test::DebugSession;

enum Index : uint32_t { PASS_IN = 0, PASS_OUT = 1, FB_EN = 2, FB_ENO = 3, FB_IN = 4, FB_OUT = 5 };
constexpr uint32_t ROWS = 6;

class PassplcRoad : public ::testing::TestWithParam<const char*> {};

TEST_P(PassplcRoad, ForcedInputTravelsToTheTracedOutput) {
  DebugSession s(GetParam());
  ASSERT_TRUE(s.ready());
  ASSERT_TRUE(s.start(/*manual_clock=*/false));
  uint8_t value_true = 1;
  s.suspend(0);
  s.reset();
  ASSERT_EQ(s.register_variable(PASS_IN, &value_true), 0);
  ASSERT_EQ(s.register_variable(PASS_OUT), 0);
  s.resume();

  // The first block shows the forced input; the cycle that ran while it was registered may not
  // have copied it yet, every later one has.
  auto first = s.next_block();
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->result, 0);
  ASSERT_EQ(first->bytes.size(), 2u);
  EXPECT_EQ(first->bytes[0], 1);
  uint32_t last_tick = first->tick;
  for (int i = 0; i < 3; ++i) {
    s.free_block();
    auto block = s.next_block();
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(block->bytes, (std::vector<uint8_t>{1, 1}));
    EXPECT_GT(block->tick, last_tick);
    last_tick = block->tick;
  }

  // Unforced, PASS_IN keeps TRUE: nothing in the program writes it.
  s.suspend(0);
  s.reset();
  ASSERT_EQ(s.register_variable(PASS_IN), 0);
  ASSERT_EQ(s.register_variable(FB_OUT), 0);
  s.resume();
  s.free_block();
  auto after_reset = s.next_block();
  ASSERT_TRUE(after_reset.has_value());
  EXPECT_EQ(after_reset->bytes, (std::vector<uint8_t>{1, 1}));
}

INSTANTIATE_TEST_SUITE_P(, PassplcRoad, ::testing::Values("passplc", "passplc_st"),
                         [](const auto& info) { return std::string(info.param); });

struct Step {
  std::map<uint32_t, uint8_t> force;
  std::vector<uint8_t> expect;  // PASS_IN, PASS_OUT, FB0.EN, FB0.ENO, FB0.IN, FB0.OUT
};
struct Scenario {
  const char* name;
  std::vector<Step> steps;
};
class PassThroughTheDebugger : public ::testing::TestWithParam<std::tuple<const char*, Scenario>> {
};

TEST_P(PassThroughTheDebugger, BlocksShowThePassThrough) {
  DebugSession s(std::get<0>(GetParam()));
  ASSERT_TRUE(s.ready());
  ASSERT_TRUE(s.start(/*manual_clock=*/true));
  int n = 0;
  for (const Step& step : std::get<1>(GetParam()).steps) {
    ++n;
    s.suspend(0);
    s.reset();
    for (uint32_t idx = 0; idx < ROWS; ++idx) ASSERT_EQ(s.register_variable(idx), 0);
    ASSERT_EQ(s.register_variable(ROWS), 0) << "an index beyond the table registers nothing";
    for (auto [idx, value] : step.force) {
      uint8_t forced = value;
      ASSERT_EQ(s.register_variable(idx, &forced), 0);
    }
    s.resume();
    s.free_block();
    auto block = s.cycle_block();
    ASSERT_TRUE(block.has_value()) << "step " << n;
    ASSERT_EQ(block->bytes.size(), ROWS + step.force.size()) << "step " << n;
    EXPECT_EQ(std::vector<uint8_t>(block->bytes.begin(), block->bytes.begin() + ROWS), step.expect)
        << "step " << n;
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(, PassThroughTheDebugger, ::testing::Combine(
  ::testing::Values("passplc_testing", "passplc_st_testing"), ::testing::Values(
    Scenario{"forced_input_passes_and_stays_after_reset", {
        {{}, {0, 0, 1, 1, 0, 0}},
        {{{PASS_IN, 1}}, {1, 1, 1, 1, 1, 1}},
        {{}, {1, 1, 1, 1, 1, 1}},
    }},
    Scenario{"forced_block_input_overrides_the_program", {
        {{{FB_IN, 1}}, {0, 1, 1, 1, 1, 1}},
        {{{FB_IN, 1}}, {0, 1, 1, 1, 1, 1}},
        {{}, {0, 0, 1, 1, 0, 0}},
    }},
    Scenario{"disabled_block_keeps_its_output", {
        {{{PASS_IN, 1}}, {1, 1, 1, 1, 1, 1}},
        {{{FB_EN, 0}, {PASS_IN, 0}}, {0, 1, 0, 0, 0, 1}},
        {{{FB_EN, 0}, {PASS_IN, 1}}, {1, 1, 0, 0, 1, 1}},
        {{{FB_EN, 0}, {PASS_IN, 0}}, {0, 1, 0, 0, 0, 1}},
    }},
    Scenario{"forced_output_holds_while_the_block_follows", {
        {{{PASS_OUT, 1}}, {0, 1, 1, 1, 0, 0}},
        {{{PASS_OUT, 0}, {PASS_IN, 1}}, {1, 0, 1, 1, 1, 1}},
    }})),
    [](const auto& info) {
      return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
    });
// clang-format on
}  // namespace
