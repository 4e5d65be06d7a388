// Test helpers for the Python bridge: the bridge's exports of a loaded library, one PythonIterator
// call on a thread of its own, and a host Python thread that serves commands with a C++ evaluator.
// Every blocking call runs on its own thread and is waited for with a bounded wait.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "iec/standard_blocks.h"
#include "orlinta/interface.h"
#include "tests/support/plc_library.h"

namespace orl_test {

using IteratorFn = orlinta::function_type::PythonIterator;

// REQUEST_STATE is shared with the host thread: read it under the Python lock.
inline UDINT request_state(const PlcExports& py, const PYTHON_EVAL& record) {
  py.LockPython();
  UDINT state = record.REQUEST_STATE.value;
  py.UnLockPython();
  return state;
}

// Waits until a PythonIterator call that has started (started() is set just before the call) is
// parked in its wait for a wake-up, or has returned. A first call takes the Python lock once, finds
// no request, releases it and waits for a wake-up, after which it takes the lock again only when
// woken. A cycle run while the call is still in that locked section misses the lock and skips the
// Python work, as designed; under Wine, where every semaphore call is a round trip to wineserver,
// that section is long enough for a cycle right after the start to meet it. So: the call has been
// seen started for a while (covering the few instructions between the flag and its first lock
// attempt) and the lock is then free, which it is not while the call holds it or is blocked on it.
// The caller must not hold the lock itself.
inline bool wait_until_parked(const PlcExports& py, const std::function<bool()>& started,
                              const std::function<bool()>& returned) {
  constexpr auto kSettle = std::chrono::milliseconds(20);
  if (!wait_until(started)) return false;
  auto seen = std::chrono::steady_clock::now();
  return wait_until([&] {
    if (returned()) return true;
    if (std::chrono::steady_clock::now() - seen < kSettle) return false;
    if (!py.TryLockPython()) return false;
    py.UnLockPython();
    return true;
  });
}

inline void set_string(Cell<STRING>& cell, const std::string& text) {
  cell.value = empty_string();
  cell.value.len = static_cast<uint8_t>(text.size());
  text.copy(cell.value.body, text.size());
}

inline std::string text_of(const Cell<STRING>& cell) {
  return std::string(cell.value.body, cell.value.len);
}

// One PythonIterator call on its own thread.
class IteratorCall {
 public:
  IteratorCall(IteratorFn* iterator, const char* reply, void* id_preset = nullptr)
      : id_(id_preset) {
    thread_ = std::thread([this, iterator, reply] {
      started_.store(true, std::memory_order_release);
      char* result = iterator(const_cast<char*>(reply), &id_);
      if (result != nullptr) text_ = result;
      result_ = result;
      done_.store(true, std::memory_order_release);
    });
  }
  ~IteratorCall() {
    if (thread_.joinable()) thread_.join();
  }
  IteratorCall(const IteratorCall&) = delete;
  IteratorCall& operator=(const IteratorCall&) = delete;

  bool returned_within(std::chrono::milliseconds limit) {
    return wait_until([this] { return done_.load(std::memory_order_acquire); }, limit);
  }
  bool returned() const { return done_.load(std::memory_order_acquire); }
  bool started() const { return started_.load(std::memory_order_acquire); }
  char* result() const { return result_; }
  const std::string& text() const { return text_; }  // the command as the call returned it
  void* id() const { return id_; }

 private:
  std::thread thread_;
  std::atomic<bool> started_{false};
  std::atomic<bool> done_{false};
  char* result_ = nullptr;
  std::string text_;
  void* id_;
};

// A host Python thread: loops on PythonIterator, passing each command to the evaluator and its
// result back with the next call (std::nullopt passes a null reply), until a call returns null.
class HostThread {
 public:
  using Evaluator = std::function<std::optional<std::string>(const std::string&)>;
  struct Served {
    std::string command;
    void* id;
  };

  HostThread(IteratorFn* iterator, Evaluator evaluate) {
    thread_ = std::thread([this, iterator, evaluate] {
      std::optional<std::string> reply;
      started_.store(true, std::memory_order_release);
      for (;;) {
        void* id = nullptr;
        char* command = iterator(reply ? const_cast<char*>(reply->c_str()) : nullptr, &id);
        if (command == nullptr) break;
        std::string text(command);
        {
          std::lock_guard<std::mutex> guard(mutex_);
          served_.push_back({text, id});
        }
        reply = evaluate(text);
      }
      ended_.store(true, std::memory_order_release);
    });
  }
  ~HostThread() {
    if (thread_.joinable()) thread_.join();
  }
  HostThread(const HostThread&) = delete;
  HostThread& operator=(const HostThread&) = delete;

  bool started() const { return started_.load(std::memory_order_acquire); }
  bool ended() const { return ended_.load(std::memory_order_acquire); }
  bool ended_within(std::chrono::milliseconds limit) {
    return wait_until([this] { return ended_.load(std::memory_order_acquire); }, limit);
  }
  std::vector<Served> served() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return served_;
  }
  size_t served_count() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return served_.size();
  }

 private:
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<Served> served_;
  std::atomic<bool> started_{false};  // set just before the first PythonIterator call
  std::atomic<bool> ended_{false};
};

}  // namespace orl_test
