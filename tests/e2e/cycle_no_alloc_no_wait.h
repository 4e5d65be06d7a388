// The scan cycle neither allocates nor waits: a thousand cycles of the Python test application with
// the debugger tracing every row and forcing two, LOGGER logging every other cycle while two host
// threads log at the same level without pause, and a poll request answered by a host thread in
// every cycle. Blocking waits are counted by the platform's test hooks (timed semaphore waits and
// contended lock entries of the PLC thread); the timer wait is the one wait a cycle makes and is
// not counted. How heap calls are counted, and how a thread and a lock are named, is the
// platform's: each platform's test program derives its fixture from this one.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/os.h"
#include "tests/e2e/python_plc_fixture.h"

namespace orl_test {

class CycleNoAllocNoWaitFixture : public PythonPlcTest {
 protected:
  struct Waits {
    int32_t timed_semaphore_waits = -1;
    int32_t contended_locks = -1;
  };

  // The switch and the count of the platform's heap-call counter, which counts the heap calls of
  // one watched thread while the switch is on.
  CycleNoAllocNoWaitFixture(std::atomic<bool>& counting, std::atomic<int>& heap_calls)
      : counting_(counting), heap_calls_(heap_calls) {}

  virtual void watch_plc_thread(const os_thread_t& plc_thread) = 0;
  virtual void watch_this_thread() = 0;
  // One allocation and one free on this thread, made where the counter must see them.
  virtual void make_two_heap_calls() = 0;
  // Holds and releases a lock the platform's way (here Atomic64CS).
  virtual void hold_lock(os_lock_t& lock) = 0;
  virtual void release_lock(os_lock_t& lock) = 0;

  void start_counting_heap_calls() {
    heap_calls_.store(0);
    counting_.store(true);
  }
  int stop_counting_heap_calls() {  // the calls counted since the start
    counting_.store(false);
    return heap_calls_.load();
  }

  Waits waits() const {
    Waits w;
    lib_.api().orlinta_test_runtime_thread_waits(&w.timed_semaphore_waits, &w.contended_locks);
    return w;
  }

  // A host debug thread that takes every block and releases it at once.
  void start_debug_host() {
    auto get = lib_.api().GetDebugData;
    auto release = lib_.api().FreeDebugData;
    debug_host_ = std::thread([this, get, release] {
      for (;;) {
        uint32_t tick = 0, size = 0;
        void* buffer = nullptr;
        if (get(&tick, &size, &buffer) != 0 || size == 0) break;  // stopped
        last_block_size_.store(size);
        release();
        blocks_.fetch_add(1);
      }
      debug_host_done_.store(true);
    });
  }

  void TearDown() override {
    stop_counting_heap_calls();
    stop();
    if (debug_host_.joinable()) {
      EXPECT_TRUE(wait_until([&] { return debug_host_done_.load(); }));
      if (debug_host_done_.load()) {
        debug_host_.join();
      } else {
        debug_host_.detach();
      }
    }
  }

  void thousand_cycles_neither_allocate_nor_wait() {
    auto reg = lib_.api().RegisterDebugVariable;
    auto suspend = lib_.api().suspendDebug;
    auto resume = lib_.api().resumeDebug;
    auto log_count = lib_.api().GetLogCount;
    ASSERT_NE(reg, nullptr);
    ASSERT_NE(lib_.api().orlinta_test_runtime_thread_waits, nullptr);

    // Every row traced, two forced (a value and a string cell no block reads back).
    constexpr uint32_t kRows = 69;
    constexpr uint32_t kRtMin = 67, kLoggerMessage = 4;
    uint32_t forced_min = 12345;
    STRING forced_message{};
    forced_message.len = 6;
    memcpy(forced_message.body, "forced", 6);
    suspend(0);
    for (uint32_t row = 0; row < kRows; ++row) ASSERT_EQ(reg(row, nullptr), 0) << row;
    ASSERT_EQ(reg(kRtMin, &forced_min), 0);
    ASSERT_EQ(reg(kLoggerMessage, &forced_message), 0);
    resume();
    start_debug_host();

    serve(echo);
    plc_->LOG0.EN.value = TRUE_VALUE;
    plc_->LOG0.LOG_LEVEL.value = 2;
    set_string(plc_->POLL0.COMMAND, "poll");
    plc_->POLL0.TRIGGER.value = TRUE_VALUE;

    // One published block, one answered request per cycle; LOGGER logs on every rising edge.
    // While the host writers run, each cycle also waits until they have logged since the cycle
    // before, so that they log all through the window however the threads are scheduled.
    int cycles = 0;
    std::atomic<uint32_t> host_messages{0};
    bool host_writers_running = false;
    auto run_cycles = [&](int count) {
      for (int i = 0; i < count; ++i) {
        plc_->LOG0.TRIGGER.value = (cycles % 2 == 0) ? TRUE_VALUE : FALSE_VALUE;
        int blocks_before = blocks_.load();
        uint32_t host_before = host_messages.load();
        step();
        ++cycles;
        ASSERT_TRUE(wait_until([&] { return blocks_.load() > blocks_before; }))
            << "no block in cycle " << cycles;
        if (host_writers_running) {
          ASSERT_TRUE(wait_until([&] { return host_messages.load() > host_before; }))
              << "the host writers logged nothing in cycle " << cycles;
        }
      }
    };
    run_cycles(10);  // warm-up: first request, first log record, lazy symbol binding
    ASSERT_FALSE(HasFatalFailure());

    const os_thread_t* plc_thread = lib_.api().PLC_thread;
    ASSERT_NE(plc_thread, nullptr);
    watch_plc_thread(*plc_thread);
    const Waits waits_before = waits();
    const uint32_t logged_before = log_count(2);
    const size_t served_before = host_->served_count();
    start_counting_heap_calls();

    // Two host threads log at LOGGER's level all through the window: the PLC thread's reservation
    // meets theirs at the same cursor.
    auto log = lib_.api().LogMessage;
    ASSERT_NE(log, nullptr);
    std::atomic<bool> stop_host_writers{false};
    std::vector<std::thread> host_writers;
    for (int w = 0; w < 2; ++w) {
      host_writers.emplace_back([&] {
        char text[] = "host writer";
        while (!stop_host_writers.load(std::memory_order_relaxed)) {
          if (log(2, text, sizeof text - 1) == 1) host_messages.fetch_add(1);
        }
      });
    }
    // A failed wait still joins the writers, which refer to this frame.
    const bool host_writers_logged = wait_until([&] { return host_messages.load() > 0; });

    host_writers_running = host_writers_logged;
    if (host_writers_logged) run_cycles(1000);
    stop_host_writers.store(true);
    for (auto& writer : host_writers) writer.join();
    ASSERT_TRUE(host_writers_logged) << "the host writers logged nothing";
    ASSERT_FALSE(HasFatalFailure());

    const int heap_calls = stop_counting_heap_calls();
    const Waits waits_after = waits();
    EXPECT_EQ(heap_calls, 0);
    EXPECT_EQ(waits_after.timed_semaphore_waits - waits_before.timed_semaphore_waits, 0);
    EXPECT_EQ(waits_after.contended_locks - waits_before.contended_locks, 0);

    // Everything was in use in the window.
    // LOGGER's 500 records and every host record, none lost in the shared reservation.
    EXPECT_EQ(log_count(2) - logged_before, 500u + host_messages.load());
    EXPECT_GE(host_->served_count() - served_before, 999u);
    EXPECT_GT(last_block_size_.load(), kRows);
    EXPECT_EQ(plc_->RT_MIN.value, forced_min);
  }

  // The heap counter sees what it must, so that the zero above means something. (That a blocked
  // lock entry of a runtime thread is counted is shown by the platform tests, over the same test
  // hooks.) And a LOGGER block logs while a host thread holds Atomic64CS, the lock behind the
  // exported AtomicCompareExchange64: the log's reservation does not go through it, so the cycle
  // finishes and its PLC thread never waited.
  void heap_counter_sees_heap_calls_and_logger_never_waits_for_atomic64cs() {
    auto log_count = lib_.api().GetLogCount;
    ASSERT_NE(log_count, nullptr);
    watch_this_thread();
    start_counting_heap_calls();
    make_two_heap_calls();
    EXPECT_EQ(stop_counting_heap_calls(), 2);
    ASSERT_FALSE(HasFatalFailure());

    plc_->LOG0.EN.value = TRUE_VALUE;
    plc_->LOG0.LOG_LEVEL.value = 2;
    step();  // LOGGER's trigger still FALSE: nothing logged
    const uint32_t logged_before = log_count(2);
    os_lock_t* cs = lib_.api().Atomic64CS;
    ASSERT_NE(cs, nullptr);
    const Waits before = waits();
    hold_lock(*cs);
    plc_->LOG0.TRIGGER.value = TRUE_VALUE;
    py_.orlinta_test_advance_clock(kPeriodNs);
    const uint32_t target = 2;
    bool finished_while_held = wait_until([&] { return cycles_run() == target; });
    const uint32_t logged_while_held = log_count(2) - logged_before;
    release_lock(*cs);
    EXPECT_TRUE(finished_while_held);
    EXPECT_EQ(logged_while_held, 1u);
    EXPECT_TRUE(wait_until([&] { return cycles_run() == target; }));
    EXPECT_EQ(waits().contended_locks, before.contended_locks);
    EXPECT_EQ(waits().timed_semaphore_waits, before.timed_semaphore_waits);
  }

  std::atomic<bool>& counting_;
  std::atomic<int>& heap_calls_;
  std::thread debug_host_;
  std::atomic<bool> debug_host_done_{false};
  std::atomic<int> blocks_{0};
  std::atomic<uint32_t> last_block_size_{0};
};

}  // namespace orl_test
