// Fixture over the Python test application (libpythonplc): the library runs under the manual
// clock, and each step moves the clock by one period, waits until that cycle's program body has
// finished and, while a host thread serves, until the request it queued has been answered. The
// test writes block inputs between steps, when the PLC thread is parked.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "tests/apps/pythonplc/program0.h"
#include "tests/runtime/python_host_support.h"

namespace orl_test {

class PythonPlcTest : public ::testing::Test {
 protected:
  static constexpr int64_t kPeriodNs = 20000000;

  PythonPlcTest() : lib_("pythonplc"), py_(lib_.api()) {}

  void SetUp() override {
    ASSERT_TRUE(lib_.loaded());
    ASSERT_TRUE(orl_test::missing_exports(py_, true).empty());
    plc_ = lib_.var<PROGRAM0>("RES0__INSTANCE0");
    ASSERT_NE(plc_, nullptr);
    py_.orlinta_test_manual_clock(1, 1700000000, 0);
    ASSERT_EQ(py_.startPLC(0, nullptr), 0);
    started_ = true;
  }

  void TearDown() override { stop(); }

  void stop() {
    if (started_) py_.stopPLC();
    started_ = false;
    if (host_) {
      EXPECT_TRUE(host_->ended_within(std::chrono::seconds(5)));
    }
    host_.reset();
  }

  // Starts the host thread and returns once it is parked in PythonIterator's wait, so that the
  // next cycle finds the Python lock free.
  void serve(HostThread::Evaluator evaluate) {
    host_ = std::make_unique<HostThread>(py_.PythonIterator, std::move(evaluate));
    ASSERT_TRUE(wait_until_parked(
        py_, [&] { return host_->started(); }, [&] { return host_->ended(); }))
        << "the host thread neither parked nor ended";
  }

  uint32_t cycles_run() const {
    return std::atomic_ref<UDINT>(plc_->CYCLES_RUN.value).load(std::memory_order_acquire);
  }

  // Runs exactly one scan cycle.
  void step() {
    uint32_t target = cycles_run() + 1;
    py_.orlinta_test_advance_clock(kPeriodNs);
    ASSERT_TRUE(wait_until([&] { return cycles_run() == target; })) << "cycle " << target;
    if (host_) {
      ASSERT_TRUE(wait_until([&] { return !request_in_flight(); })) << "host stalled";
    }
  }
  void steps(int count) {
    for (int i = 0; i < count; ++i) step();
  }

  bool request_in_flight() const {
    for (const PYTHON_EVAL* record :
         {&plc_->EVAL0, &plc_->EVAL1, &plc_->POLL0, &plc_->GEAR0.EVALUATOR, &plc_->RT_EVAL}) {
      UDINT state = request_state(py_, *record);
      if (state == REQ_QUEUED || state == REQ_TAKEN) return true;
    }
    return false;
  }

  PlcLibrary lib_;
  const PlcExports& py_;
  PROGRAM0* plc_ = nullptr;
  bool started_ = false;
  std::unique_ptr<HostThread> host_;
};

// The evaluator most tests use: "=" followed by the command.
inline std::optional<std::string> echo(const std::string& command) { return "=" + command; }

}  // namespace orl_test
