// Round trip of PYTHON_EVAL requests through the real cycle at the 20 ms period: the application's
// probe block re-triggers itself after every reply and counts the cycles from each rising edge to
// DONE. The figure is printed, not asserted; the test checks only that round trips complete.
#include <gtest/gtest.h>

#include <iostream>

#include "tests/e2e/python_plc_fixture.h"

namespace {
using namespace std::chrono_literals;

class PythonRoundTripTest : public orl_test::PythonPlcTest {};

TEST_F(PythonRoundTripTest, RisingEdgeToDoneAtTheRealPeriod) {
  serve(orl_test::echo);
  plc_->RT_ENABLE.value = TRUE_VALUE;
  // From here on the cycles run on the real clock; the cells are read again only after the stop.
  py_.orlinta_test_manual_clock(0, 0, 0);
  auto set_timer = lib_.api().PLC_SetTimer;
  ASSERT_NE(set_timer, nullptr);
  set_timer(kPeriodNs, kPeriodNs);
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(orl_test::wait_until([&] { return host_->served_count() >= 25; }, 30s));
  auto elapsed = std::chrono::steady_clock::now() - start;
  stop();
  UDINT count = plc_->RT_COUNT.value;
  ASSERT_GE(count, 1u);
  EXPECT_GE(plc_->RT_MIN.value, 1u);  // a reply is never collected in the cycle that queued it
  double mean = static_cast<double>(plc_->RT_SUM.value) / count;
  std::cout << "PYTHON_EVAL round trip at 20 ms: " << count << " requests, cycles from rising edge"
            << " to DONE min " << plc_->RT_MIN.value << " mean " << mean << " max "
            << plc_->RT_MAX.value << " (" << mean * 20 << " ms mean); wall "
            << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()
            << " ms for 25 requests\n";
  RecordProperty("round_trip_cycles_mean", std::to_string(mean));
}
}  // namespace
