// Runs one blocking platform call on a thread of its own, so that a test reads its result through
// a bounded wait and a call that hangs fails the test instead of hanging it. The records such a
// call uses live in static storage, so a thread that never returns is left behind harmlessly.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "tests/support/plc_library.h"

namespace orl_test {

class BoundedCall {
 public:
  explicit BoundedCall(std::function<int()> call) : state_(std::make_shared<State>()) {
    std::shared_ptr<State> state = state_;
    thread_ = std::thread([state, call] {
      state->result.store(call());
      state->done.store(true);
    });
  }
  ~BoundedCall() {
    if (done()) {
      thread_.join();
    } else {
      thread_.detach();
    }
  }
  BoundedCall(const BoundedCall&) = delete;
  BoundedCall& operator=(const BoundedCall&) = delete;

  bool done() const { return state_->done.load(); }
  // True when the call returned within the limit.
  bool returns_within(std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    return wait_until([this] { return done(); }, limit);
  }
  int result() const { return state_->result.load(); }

 private:
  struct State {
    std::atomic<bool> done{false};
    std::atomic<int> result{-1};
  };
  std::shared_ptr<State> state_;
  std::thread thread_;
};

// Time given to a freshly started thread to reach its blocking call before the test acts.
inline void let_it_block() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

}  // namespace orl_test
