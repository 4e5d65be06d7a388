// The 1 ms system timer resolution that startPLC requests on Windows is held once while the runtime
// runs and given back by stopPLC, so that restarts never stack requests and nothing stays in force
// after the last stop. Counted by the test hooks at the timeBeginPeriod and timeEndPeriod calls.
#include <gtest/gtest.h>

#include "tests/support/plc_library.h"

namespace {

TEST(TimerResolution, HeldOnceWhileRunningAndGivenBackByEveryStop) {
#if !defined(_WIN32)
  GTEST_SKIP() << "Linux timers have that resolution without a request";
#endif
  orl_test::PlcLibrary lib("toggleplc_testing");
  ASSERT_TRUE(lib.loaded());
  auto start = lib.api().startPLC;
  auto stop = lib.api().stopPLC;
  auto requests = lib.api().orlinta_test_timer_resolution_requests;
  auto fail_creation = lib.api().orlinta_test_fail_creation;
  ASSERT_TRUE(start && stop && requests && fail_creation);
  EXPECT_EQ(requests(), 0) << "nothing is requested at load";
  for (int round = 0; round < 5; ++round) {
    ASSERT_EQ(start(0, nullptr), 0);
    EXPECT_EQ(requests(), 1) << "round " << round;
    stop();
    EXPECT_EQ(requests(), 0) << "round " << round;
  }
  // A start that fails after the request (the timer is the fifth object created), then one that
  // succeeds: still one request, and the stop gives it back.
  fail_creation(5, 1455);
  EXPECT_EQ(start(0, nullptr), 1);
  fail_creation(0, 0);
  EXPECT_EQ(requests(), 1);
  ASSERT_EQ(start(0, nullptr), 0);
  EXPECT_EQ(requests(), 1);
  stop();
  EXPECT_EQ(requests(), 0);
}

}  // namespace
