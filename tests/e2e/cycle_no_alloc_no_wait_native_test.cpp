// The scan cycle neither allocates nor waits: a thousand cycles of the Python test application with
// the debugger tracing every row and forcing two, LOGGER logging every other cycle while two host
// threads log at the same level without pause, and a poll request answered by a host thread in
// every cycle. Heap calls are counted by interposing the C
// allocator in this program and keeping those made on the PLC thread; blocking waits by the
// platform's test hooks (timed semaphore waits and contended lock entries of the PLC thread). The
// timer wait is the one wait a cycle makes and is not counted.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/os.h"
#include "tests/e2e/heap_call_count.h"
#include "tests/e2e/python_plc_fixture.h"

namespace heap_count {
std::atomic<pthread_t> watched_thread{};
std::atomic<bool> watching{false};
std::atomic<int> heap_calls_on_watched_thread{0};
}  // namespace heap_count

namespace {
using heap_count::heap_calls_on_watched_thread;
using heap_count::watched_thread;
using heap_count::watching;

[[maybe_unused]] void count_heap_call() {
  if (watching.load(std::memory_order_relaxed) &&
      pthread_equal(pthread_self(), watched_thread.load(std::memory_order_relaxed))) {
    heap_calls_on_watched_thread.fetch_add(1, std::memory_order_relaxed);
  }
}
}  // namespace

#if ORL_COUNTS_HEAP_CALLS
// glibc's own entry points, which the interposed functions forward to.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);

void* malloc(size_t size) {
  count_heap_call();
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  count_heap_call();
  return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) {
  count_heap_call();
  return __libc_realloc(block, size);
}
void free(void* block) {
  if (block != nullptr) count_heap_call();
  __libc_free(block);
}
void* aligned_alloc(size_t alignment, size_t size) {
  count_heap_call();
  return __libc_memalign(alignment, size);
}
void* memalign(size_t alignment, size_t size) {
  count_heap_call();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** block, size_t alignment, size_t size) {
  count_heap_call();
  *block = __libc_memalign(alignment, size);
  return *block != nullptr ? 0 : ENOMEM;
}
}
#endif

namespace {
using orl_test::set_string;
using orl_test::wait_until;

class CycleNoAllocNoWaitTest : public orl_test::PythonPlcTest {
 protected:
  struct Waits {
    int32_t timed_semaphore_waits = -1;
    int32_t contended_locks = -1;
  };

  Waits waits() const {
    Waits w;
    lib_.fn<void(int32_t*, int32_t*)>("orlinta_test_runtime_thread_waits")(&w.timed_semaphore_waits,
                                                                           &w.contended_locks);
    return w;
  }

  // A host debug thread that takes every block and releases it at once.
  void start_debug_host() {
    auto get = lib_.fn<int(uint32_t*, uint32_t*, void**)>("GetDebugData");
    auto release = lib_.fn<void()>("FreeDebugData");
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

  std::thread debug_host_;
  std::atomic<bool> debug_host_done_{false};
  std::atomic<int> blocks_{0};
  std::atomic<uint32_t> last_block_size_{0};
};

TEST_F(CycleNoAllocNoWaitTest, ThousandCyclesWithDebuggerLogAndPythonNeitherAllocateNorWait) {
  if (!ORL_COUNTS_HEAP_CALLS) GTEST_SKIP() << "the sanitizers' allocator is not interposed";
  auto reg = lib_.fn<int(uint32_t, void*)>("RegisterDebugVariable");
  auto suspend = lib_.fn<int(int)>("suspendDebug");
  auto resume = lib_.fn<void()>("resumeDebug");
  auto log_count = lib_.fn<uint32_t(uint8_t)>("GetLogCount");
  ASSERT_NE(reg, nullptr);
  ASSERT_NE(lib_.fn<void(int32_t*, int32_t*)>("orlinta_test_runtime_thread_waits"), nullptr);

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

  serve(orl_test::echo);
  plc_->LOG0.EN.value = TRUE_VALUE;
  plc_->LOG0.LOG_LEVEL.value = 2;
  set_string(plc_->POLL0.COMMAND, "poll");
  plc_->POLL0.TRIGGER.value = TRUE_VALUE;

  // One published block, one answered request per cycle; LOGGER logs on every rising edge.
  int cycles = 0;
  auto run_cycles = [&](int count) {
    for (int i = 0; i < count; ++i) {
      plc_->LOG0.TRIGGER.value = (cycles % 2 == 0) ? TRUE_VALUE : FALSE_VALUE;
      int blocks_before = blocks_.load();
      step();
      ++cycles;
      ASSERT_TRUE(wait_until([&] { return blocks_.load() > blocks_before; }))
          << "no block in cycle " << cycles;
    }
  };
  run_cycles(10);  // warm-up: first request, first log record, lazy symbol binding
  ASSERT_FALSE(HasFatalFailure());

  const os_thread_t* plc_thread = lib_.var<os_thread_t>("PLC_thread");
  ASSERT_NE(plc_thread, nullptr);
  watched_thread.store(static_cast<pthread_t>(plc_thread->id));
  const Waits waits_before = waits();
  const uint32_t logged_before = log_count(2);
  const size_t served_before = host_->served_count();
  heap_calls_on_watched_thread.store(0);
  watching.store(true);

  // Two host threads log at LOGGER's level all through the window: the PLC thread's reservation
  // meets theirs at the same cursor.
  auto log = lib_.fn<int(uint8_t, char*, uint32_t)>("LogMessage");
  ASSERT_NE(log, nullptr);
  std::atomic<bool> stop_host_writers{false};
  std::atomic<uint32_t> host_messages{0};
  std::vector<std::thread> host_writers;
  for (int w = 0; w < 2; ++w) {
    host_writers.emplace_back([&] {
      char text[] = "host writer";
      while (!stop_host_writers.load(std::memory_order_relaxed)) {
        if (log(2, text, sizeof text - 1) == 1) host_messages.fetch_add(1);
      }
    });
  }
  ASSERT_TRUE(wait_until([&] { return host_messages.load() > 0; }));
  const uint32_t host_before_cycles = host_messages.load();

  run_cycles(1000);
  const uint32_t host_during_cycles = host_messages.load() - host_before_cycles;
  stop_host_writers.store(true);
  for (auto& writer : host_writers) writer.join();
  ASSERT_FALSE(HasFatalFailure());

  watching.store(false);
  const Waits waits_after = waits();
  EXPECT_EQ(heap_calls_on_watched_thread.load(), 0);
  EXPECT_EQ(waits_after.timed_semaphore_waits - waits_before.timed_semaphore_waits, 0);
  EXPECT_EQ(waits_after.contended_locks - waits_before.contended_locks, 0);

  // Everything was in use in the window.
  // LOGGER's 500 records and every host record, none lost in the shared reservation.
  EXPECT_EQ(log_count(2) - logged_before, 500u + host_messages.load());
  EXPECT_GT(host_during_cycles, 1000u) << "the host writers did not contend";
  EXPECT_GE(host_->served_count() - served_before, 999u);
  EXPECT_GT(last_block_size_.load(), kRows);
  EXPECT_EQ(plc_->RT_MIN.value, forced_min);
}

// The heap counter sees what it must, so that the zero above means something: the interposed
// allocator is the one in use. (That a blocked lock entry of a runtime thread is counted is shown
// by the platform tests, over the same test hooks.) And a LOGGER block logs while a host thread
// holds Atomic64CS, the lock behind the exported AtomicCompareExchange64: the log's reservation
// does not go through it, so the cycle finishes and its PLC thread never waited.
TEST_F(CycleNoAllocNoWaitTest, HeapCounterSeesHeapCallsAndLoggerNeverWaitsForAtomic64CS) {
  if (!ORL_COUNTS_HEAP_CALLS) GTEST_SKIP() << "the sanitizers' allocator is not interposed";
  watched_thread.store(pthread_self());
  heap_calls_on_watched_thread.store(0);
  watching.store(true);
  void* volatile block = malloc(32);
  free(block);
  watching.store(false);
  EXPECT_EQ(heap_calls_on_watched_thread.load(), 2);

  auto log_count = lib_.fn<uint32_t(uint8_t)>("GetLogCount");
  plc_->LOG0.EN.value = TRUE_VALUE;
  plc_->LOG0.LOG_LEVEL.value = 2;
  step();  // LOGGER's trigger still FALSE: nothing logged
  const uint32_t logged_before = log_count(2);
  os_lock_t* cs = lib_.var<os_lock_t>("Atomic64CS");
  ASSERT_NE(cs, nullptr);
  pthread_mutex_t* mutex = reinterpret_cast<pthread_mutex_t*>(cs->storage);
  const Waits before = waits();
  pthread_mutex_lock(mutex);
  plc_->LOG0.TRIGGER.value = TRUE_VALUE;
  py_.advance_clock(kPeriodNs);
  const uint32_t target = 2;
  bool finished_while_held = wait_until([&] { return cycles_run() == target; });
  const uint32_t logged_while_held = log_count(2) - logged_before;
  pthread_mutex_unlock(mutex);
  EXPECT_TRUE(finished_while_held);
  EXPECT_EQ(logged_while_held, 1u);
  EXPECT_TRUE(wait_until([&] { return cycles_run() == target; }));
  EXPECT_EQ(waits().contended_locks, before.contended_locks);
  EXPECT_EQ(waits().timed_semaphore_waits, before.timed_semaphore_waits);
}
}  // namespace
