// The standard Python blocks and LOGGER through the real scan cycle of the test application, with a
// host thread serving the requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "tests/e2e/python_plc_fixture.h"

namespace {
using namespace std::chrono_literals;
using orl_test::echo;
using orl_test::set_string;
using orl_test::text_of;

class PythonCycleTest : public orl_test::PythonPlcTest {};

TEST_F(PythonCycleTest, EvalRunsOncePerRisingEdgeAndDoneFollowsTheNextCycle) {
  serve(echo);
  PYTHON_EVAL& eval = plc_->EVAL0;
  set_string(eval.COMMAND, "6 * 7");
  eval.TRIGGER.value = TRUE_VALUE;
  step();  // latched, queued and (before the next cycle) answered
  EXPECT_FALSE(eval.DONE.value);
  ASSERT_EQ(host_->served_count(), 1u);
  EXPECT_EQ(host_->served()[0].command, "6 * 7");
  EXPECT_EQ(host_->served()[0].id, &eval);
  step();
  EXPECT_TRUE(eval.DONE.value);
  EXPECT_EQ(text_of(eval.REPLY), "=6 * 7");
  steps(5);  // held TRUE: no further request
  EXPECT_EQ(host_->served_count(), 1u);
  EXPECT_TRUE(eval.DONE.value);

  eval.TRIGGER.value = FALSE_VALUE;
  step();
  EXPECT_FALSE(eval.DONE.value);
  set_string(eval.COMMAND, "again");
  eval.TRIGGER.value = TRUE_VALUE;
  steps(2);
  ASSERT_EQ(host_->served_count(), 2u);
  EXPECT_EQ(text_of(eval.REPLY), "=again");
}

TEST_F(PythonCycleTest, PollKeepsOneRequestInFlightWhileTriggered) {
  serve(echo);
  PYTHON_POLL& poll = plc_->POLL0;
  set_string(poll.COMMAND, "p");
  poll.TRIGGER.value = TRUE_VALUE;
  std::vector<bool> done;
  for (int cycle = 1; cycle <= 10; ++cycle) {
    step();
    done.push_back(poll.DONE.value);
  }
  // One evaluation per cycle: each collecting call queues the next request at once.
  EXPECT_EQ(host_->served_count(), 10u);
  EXPECT_EQ(done, (std::vector<bool>{false, true, true, true, true, true, true, true, true, true}));
  poll.TRIGGER.value = FALSE_VALUE;
  step();  // the last reply is still collected
  EXPECT_TRUE(poll.DONE.value);
  step();
  EXPECT_FALSE(poll.DONE.value);
  EXPECT_EQ(host_->served_count(), 10u);
}

TEST_F(PythonCycleTest, GearFiresEveryCyclesCalls) {
  serve(echo);
  PYTHON_GEAR& gear = plc_->GEAR0;
  gear.CYCLES.value = 3;
  set_string(gear.COMMAND, "g");
  gear.TRIGGER.value = TRUE_VALUE;
  std::vector<int> done_cycles;
  for (int cycle = 1; cycle <= 12; ++cycle) {
    step();
    if (gear.DONE.value) done_cycles.push_back(cycle);
  }
  EXPECT_EQ(host_->served_count(), 4u);  // fired in cycles 3, 6, 9 and 12
  for (const auto& served : host_->served()) EXPECT_EQ(served.id, &gear.EVALUATOR);
  EXPECT_EQ(done_cycles, (std::vector<int>{4, 7, 10}));
  EXPECT_EQ(text_of(gear.REPLY), "=g");
}

// Two PYTHON_EVAL blocks raising a request in the same cycle share the one slot in turn and each
// gets the reply to its own command.
TEST_F(PythonCycleTest, TwoBlocksGetTheirOwnReplies) {
  serve(echo);
  set_string(plc_->EVAL0.COMMAND, "a");
  set_string(plc_->EVAL1.COMMAND, "b");
  plc_->EVAL0.TRIGGER.value = TRUE_VALUE;
  plc_->EVAL1.TRIGGER.value = TRUE_VALUE;
  steps(3);
  ASSERT_EQ(host_->served_count(), 2u);
  EXPECT_EQ(host_->served()[0].id, &plc_->EVAL0);
  EXPECT_EQ(host_->served()[1].id, &plc_->EVAL1);
  EXPECT_EQ(text_of(plc_->EVAL0.REPLY), "=a");
  EXPECT_EQ(text_of(plc_->EVAL1.REPLY), "=b");
  EXPECT_TRUE(plc_->EVAL0.DONE.value);
  EXPECT_TRUE(plc_->EVAL1.DONE.value);
}

TEST_F(PythonCycleTest, LongRepliesAreCutAt126) {
  // The command is the length of the reply the host sends.
  serve([](const std::string& command) {
    return std::optional<std::string>(std::string(std::stoul(command), 'r'));
  });
  PYTHON_EVAL& eval = plc_->EVAL0;
  for (size_t length : {size_t{0}, size_t{125}, size_t{126}, size_t{127}, size_t{300}}) {
    SCOPED_TRACE(length);
    set_string(eval.COMMAND, std::to_string(length));
    eval.TRIGGER.value = TRUE_VALUE;
    steps(2);
    EXPECT_TRUE(eval.DONE.value);
    EXPECT_EQ(text_of(eval.REPLY), std::string(std::min<size_t>(length, 126), 'r'));
    eval.TRIGGER.value = FALSE_VALUE;
    step();
  }
}

TEST_F(PythonCycleTest, NullReplyCompletesWithAnEmptyReply) {
  serve([](const std::string&) { return std::optional<std::string>(); });
  PYTHON_EVAL& eval = plc_->EVAL0;
  set_string(eval.REPLY, "old");
  eval.TRIGGER.value = TRUE_VALUE;
  steps(2);
  EXPECT_TRUE(eval.DONE.value);
  EXPECT_EQ(text_of(eval.REPLY), "");
}

TEST_F(PythonCycleTest, StopEndsAHostThatWaitsForACommand) {
  serve(echo);
  steps(3);
  stop();  // TearDown's checks: the host thread ended within the bound
  EXPECT_EQ(host_, nullptr);
}

// The host is still evaluating when the library stops: its reply finds the bridge shut down and the
// loop ends.
TEST_F(PythonCycleTest, StopWhileTheHostEvaluates) {
  std::mutex mutex;
  std::condition_variable cv;
  bool evaluating = false, release = false;
  serve([&](const std::string& command) {
    std::unique_lock<std::mutex> lock(mutex);
    evaluating = true;
    cv.notify_all();
    cv.wait_for(lock, 10s, [&] { return release; });
    return std::optional<std::string>(command);
  });
  plc_->EVAL0.TRIGGER.value = TRUE_VALUE;
  py_.orlinta_test_advance_clock(kPeriodNs);
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return evaluating; }));
  }
  // The host holds no lock while it evaluates, so the stop does not wait for it.
  py_.stopPLC();
  started_ = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  cv.notify_all();
  EXPECT_TRUE(host_->ended_within(5s));
  EXPECT_EQ(host_->served_count(), 1u);
}

class PythonLoggerTest : public orl_test::PythonPlcTest {
 protected:
  void SetUp() override {
    PythonPlcTest::SetUp();
    // Until the log rings land the library has no reader: nothing to check against.
    if (!lib_.api().GetLogCount || !lib_.api().GetLogMessage)
      GTEST_SKIP() << "the log rings are not in this build yet";
  }
};

TEST_F(PythonLoggerTest, MessagesReachTheLogWithTheirCycle) {
  LOGGER& logger = plc_->LOG0;
  set_string(logger.MESSAGE, "valve open");
  logger.LOG_LEVEL.value = 3;
  uint32_t before = lib_.api().GetLogCount(3);
  logger.TRIGGER.value = TRUE_VALUE;
  steps(3);
  logger.TRIGGER.value = FALSE_VALUE;
  step();
  logger.TRIGGER.value = TRUE_VALUE;
  step();
  ASSERT_EQ(lib_.api().GetLogCount(3), before + 2);
  char buffer[64];
  uint32_t tick = 0;
  int32_t sec = 0, nsec = 0;
  uint32_t size =
      lib_.api().GetLogMessage(3, before + 1, buffer, sizeof buffer, &tick, &sec, &nsec);
  EXPECT_EQ(std::string(buffer, size), "valve open");
  EXPECT_EQ(tick, 5u);
}
}  // namespace
