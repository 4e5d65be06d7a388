// Holds the PLC thread of a started runtime at the entry of its timer wait (the platform's race
// window, platform/testing/test_hooks.h), so that the cycle timer is open and takes every
// programming while no cycle runs on that thread: the test runs the cycles itself, by hand, on its
// own thread. One runtime per test program at a time.
#pragma once

#include <atomic>
#include <chrono>

#include "platform/testing/test_hooks.h"
#include "tests/support/plc_library.h"

namespace orl_test {

class HeldPlcThread {
 public:
  explicit HeldPlcThread(const PlcExports& api) : api_(api) {
    held().store(true);
    waiting().store(false);
    api_.orlinta_test_window_hook(hold);
  }
  ~HeldPlcThread() {
    held().store(false);
    if (started_) api_.stopPLC();
    api_.orlinta_test_window_hook(nullptr);
  }
  HeldPlcThread(const HeldPlcThread&) = delete;
  HeldPlcThread& operator=(const HeldPlcThread&) = delete;

  // startPLC's result; on success the PLC thread is held once this returns true.
  bool start() {
    started_ = api_.startPLC(0, nullptr) == 0;
    return started_ && wait_until([] { return waiting().load(); });
  }
  // The stop lets the thread go: it finds the timer closed and runs its last cycle.
  void stop() {
    held().store(false);
    if (started_) api_.stopPLC();
    started_ = false;
  }

 private:
  static std::atomic<bool>& held() {
    static std::atomic<bool> flag{false};
    return flag;
  }
  static std::atomic<bool>& waiting() {
    static std::atomic<bool> flag{false};
    return flag;
  }
  static void hold(int window) {
    if (window != ORL_WINDOW_TIMER_WAIT_ENTERED) return;
    waiting().store(true);
    wait_until([] { return !held().load(); }, std::chrono::seconds(120));
  }

  const PlcExports& api_;
  bool started_ = false;
};

}  // namespace orl_test
