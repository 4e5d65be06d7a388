// The standard blocks as a deliverable exports them, run on records the test owns. The Python
// bridge is not started here, so the Python blocks only latch; the round trip through the real
// cycle is in the e2e tests.
#include "iec/standard_blocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/plc_library.h"

namespace {

class StandardBlocksTest : public ::testing::Test {
 protected:
  StandardBlocksTest() : lib_("passplc") {}
  void SetUp() override { ASSERT_TRUE(lib_.loaded()); }

  void gear_init(PYTHON_GEAR& gear, BOOL retain = FALSE_VALUE) {
    lib_.api().PYTHON_GEAR_init__(&gear, retain);
  }
  void gear_body(PYTHON_GEAR& gear) { lib_.api().PYTHON_GEAR_body__(&gear); }
  void logger_init(LOGGER& logger) { lib_.api().LOGGER_init__(&logger, FALSE_VALUE); }
  void logger_body(LOGGER& logger) { lib_.api().LOGGER_body__(&logger); }

  // Runs the gear `calls` times; the calls (1-based) in which FIRE was TRUE.
  std::vector<int> firing_calls(PYTHON_GEAR& gear, int calls) {
    std::vector<int> fired;
    for (int call = 1; call <= calls; ++call) {
      gear_body(gear);
      if (gear.FIRE.value) fired.push_back(call);
    }
    return fired;
  }

  orl_test::PlcLibrary lib_;
};

TEST_F(StandardBlocksTest, GearFiresEveryCyclesCallsWhileTriggered) {
  PYTHON_GEAR gear{};
  gear_init(gear);
  gear.CYCLES.value = 3;
  gear.TRIGGER.value = TRUE_VALUE;
  std::vector<int> counts;
  std::vector<int> fired;
  for (int call = 1; call <= 9; ++call) {
    gear_body(gear);
    counts.push_back(gear.CYCLE_COUNT.value);
    if (gear.FIRE.value) fired.push_back(call);
    EXPECT_EQ(gear.EVALUATOR.TRIGGER.value, gear.FIRE.value);
  }
  EXPECT_EQ(counts, (std::vector<int>{1, 2, 0, 1, 2, 0, 1, 2, 0}));
  EXPECT_EQ(fired, (std::vector<int>{3, 6, 9}));
  // The first pulse latched the command in the evaluator.
  EXPECT_TRUE(gear.EVALUATOR.PENDING.value);

  // Without TRIGGER the count runs on but nothing fires.
  gear.TRIGGER.value = FALSE_VALUE;
  EXPECT_TRUE(firing_calls(gear, 6).empty());
  EXPECT_EQ(gear.CYCLE_COUNT.value, 0);
}

TEST_F(StandardBlocksTest, GearWithOneCycleFollowsTriggerAndWithZeroWaitsForTheWrap) {
  PYTHON_GEAR gear{};
  gear_init(gear);
  gear.CYCLES.value = 1;
  gear.TRIGGER.value = TRUE_VALUE;
  EXPECT_EQ(firing_calls(gear, 4), (std::vector<int>{1, 2, 3, 4}));

  gear_init(gear);
  gear.CYCLES.value = 0;
  gear.TRIGGER.value = TRUE_VALUE;
  EXPECT_EQ(firing_calls(gear, 70000), (std::vector<int>{65536}));
}

TEST_F(StandardBlocksTest, GearLoweredBelowTheCountWaitsForTheWrap) {
  PYTHON_GEAR gear{};
  gear_init(gear);
  gear.CYCLES.value = 10;
  gear.TRIGGER.value = TRUE_VALUE;
  EXPECT_TRUE(firing_calls(gear, 5).empty());  // count is 5
  gear.CYCLES.value = 2;
  // Climbs 6 ... 65535, wraps to 0 and reaches 2 after (65536 - 5) + 2 calls.
  EXPECT_EQ(firing_calls(gear, 65534), (std::vector<int>{65533}));
}

TEST_F(StandardBlocksTest, GearForcedCellsKeepTheirValues) {
  PYTHON_GEAR gear{};
  gear_init(gear);
  gear.CYCLES.value = 5;
  gear.TRIGGER.value = TRUE_VALUE;
  gear.COUNT_REACHED.value = TRUE_VALUE;
  gear.COUNT_REACHED.flags |= FLAG_FORCED;
  for (int call = 0; call < 3; ++call) {
    gear_body(gear);
    EXPECT_EQ(gear.CYCLE_COUNT.value, 0);
    EXPECT_TRUE(gear.FIRE.value);
  }
  gear.TRIGGER.value = FALSE_VALUE;
  gear_body(gear);
  EXPECT_FALSE(gear.FIRE.value);

  gear_init(gear);  // init keeps the forced bit: unforce by hand
  gear.COUNT_REACHED.flags = 0;
  gear.CYCLES.value = 3;
  gear.TRIGGER.value = TRUE_VALUE;
  gear.NEXT_COUNT.value = 3;
  gear.NEXT_COUNT.flags |= FLAG_FORCED;
  gear_body(gear);
  EXPECT_EQ(gear.NEXT_COUNT.value, 3);
  EXPECT_TRUE(gear.COUNT_REACHED.value);
  EXPECT_TRUE(gear.FIRE.value);
}

// A disabled block sets ENO FALSE and changes nothing else; enabled, ENO goes TRUE.
TEST_F(StandardBlocksTest, DisabledBlocksOnlyClearEno) {
  PYTHON_GEAR gear{};
  gear_init(gear);
  gear.CYCLES.value = 2;
  gear.TRIGGER.value = TRUE_VALUE;
  gear_body(gear);
  gear.EN.value = FALSE_VALUE;
  PYTHON_GEAR before = gear;
  gear_body(gear);
  before.ENO.value = FALSE_VALUE;
  EXPECT_EQ(memcmp(&before, &gear, sizeof gear), 0);
  gear.EN.value = TRUE_VALUE;
  gear_body(gear);
  EXPECT_TRUE(gear.ENO.value);
  EXPECT_TRUE(gear.FIRE.value);  // the count stood still while disabled: this is call 2

  PYTHON_EVAL eval{};
  lib_.api().PYTHON_EVAL_init__(&eval, FALSE_VALUE);
  eval.EN.value = FALSE_VALUE;
  eval.TRIGGER.value = TRUE_VALUE;
  lib_.api().PYTHON_POLL_body__(&eval);
  EXPECT_FALSE(eval.ENO.value);
  EXPECT_FALSE(eval.PENDING.value);
  EXPECT_FALSE(eval.TRIGGER_PREV.value);
}

TEST_F(StandardBlocksTest, InitSetsInitialValuesAndRetainFlagsEverywhere) {
  PYTHON_GEAR gear;
  memset(&gear, 0xAA, sizeof gear);  // 0xAA carries FLAG_FORCED (0x02) in every flags byte
  gear_init(gear, TRUE_VALUE);
  std::vector<uint8_t> flags = {gear.EN.flags,
                                gear.CYCLES.flags,
                                gear.COMMAND.flags,
                                gear.FIRE.flags,
                                gear.EVALUATOR.EN.flags,
                                gear.EVALUATOR.REQUEST_STATE.flags,
                                gear.EVALUATOR.EXCHANGE.flags,
                                gear.EVALUATOR.PENDING.flags};
  for (uint8_t f : flags) EXPECT_EQ(f, 0xAA | FLAG_RETAIN);
  EXPECT_TRUE(gear.EN.value);
  EXPECT_TRUE(gear.EVALUATOR.EN.value);
  EXPECT_TRUE(gear.EVALUATOR.ENO.value);
  EXPECT_EQ(gear.CYCLES.value, 0);
  EXPECT_EQ(gear.COMMAND.value.len, 0);
  EXPECT_EQ(gear.COMMAND.value.body[125], 0);
  EXPECT_EQ(gear.EVALUATOR.REQUEST_STATE.value, REQ_IDLE);

  LOGGER logger;
  memset(&logger, 0, sizeof logger);
  logger_init(logger);
  EXPECT_EQ(logger.LOG_LEVEL.value, 2);
  EXPECT_EQ(logger.LOG_LEVEL.flags, 0);
}

class LoggerTest : public StandardBlocksTest {
 protected:
  void SetUp() override {
    StandardBlocksTest::SetUp();
    if (!lib_.api().GetLogCount || !lib_.api().GetLogMessage)
      GTEST_SKIP() << "the log rings are not in this build yet";
  }
  std::string message(uint8_t level, uint32_t index) {
    char buffer[200];
    uint32_t tick;
    int32_t sec, nsec;
    uint32_t size =
        lib_.api().GetLogMessage(level, index, buffer, sizeof buffer, &tick, &sec, &nsec);
    return std::string(buffer, size < sizeof buffer ? size : sizeof buffer);
  }
};

TEST_F(LoggerTest, LogsOncePerRisingEdgeAtItsLevel) {
  LOGGER logger{};
  logger_init(logger);
  logger.MESSAGE.value.len = 5;
  memcpy(logger.MESSAGE.value.body, "hello", 5);
  uint32_t before = lib_.api().GetLogCount(2);
  logger.TRIGGER.value = TRUE_VALUE;
  for (int i = 0; i < 3; ++i) logger_body(logger);  // held TRUE: once
  EXPECT_EQ(lib_.api().GetLogCount(2), before + 1);
  EXPECT_EQ(message(2, before), "hello");

  logger.LOG_LEVEL.value = 3;
  uint32_t level3 = lib_.api().GetLogCount(3);
  for (int i = 0; i < 3; ++i) {
    logger.TRIGGER.value = FALSE_VALUE;
    logger_body(logger);
    logger.TRIGGER.value = TRUE_VALUE;
    logger_body(logger);
  }
  EXPECT_EQ(lib_.api().GetLogCount(3), level3 + 3);
  EXPECT_EQ(lib_.api().GetLogCount(2), before + 1);

  // An edge while disabled is logged at the first enabled call; an empty message has size 0.
  logger.TRIGGER.value = FALSE_VALUE;
  logger_body(logger);
  logger.EN.value = FALSE_VALUE;
  logger.TRIGGER.value = TRUE_VALUE;
  logger.MESSAGE.value.len = 0;
  logger_body(logger);
  EXPECT_EQ(lib_.api().GetLogCount(3), level3 + 3);
  logger.EN.value = TRUE_VALUE;
  logger_body(logger);
  EXPECT_EQ(lib_.api().GetLogCount(3), level3 + 4);
  EXPECT_EQ(message(3, level3 + 3), "");
}
}  // namespace
