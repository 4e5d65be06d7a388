// Windows: the scan cycle neither allocates nor waits (the checks are in cycle_no_alloc_no_wait.h).
// Heap calls are counted by pointing the library's C runtime imports (malloc, calloc, realloc,
// free) at counters and keeping those made on the watched thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "platform/os.h"
#include "tests/e2e/cycle_no_alloc_no_wait.h"
#include "tests/support/win32_probe.h"

#if defined(_WIN32)
namespace {
std::atomic<uint32_t> watched_thread{0};
std::atomic<bool> watching{false};
std::atomic<int> heap_calls_on_watched_thread{0};

void count_heap_call() {
  if (watching.load(std::memory_order_relaxed) &&
      orl_test::current_thread_id() == watched_thread.load(std::memory_order_relaxed)) {
    heap_calls_on_watched_thread.fetch_add(1, std::memory_order_relaxed);
  }
}

void* (*library_malloc)(size_t) = nullptr;
void* (*library_calloc)(size_t, size_t) = nullptr;
void* (*library_realloc)(void*, size_t) = nullptr;
void (*library_free)(void*) = nullptr;

void* counting_malloc(size_t size) {
  count_heap_call();
  return library_malloc(size);
}
void* counting_calloc(size_t count, size_t size) {
  count_heap_call();
  return library_calloc(count, size);
}
void* counting_realloc(void* block, size_t size) {
  count_heap_call();
  return library_realloc(block, size);
}
void counting_free(void* block) {
  if (block != nullptr) count_heap_call();
  library_free(block);
}

template <typename F>
bool count_import(void* module, const char* name, F** original, F* replacement) {
  *original = reinterpret_cast<F*>(
      orl_test::replace_import(module, "msvcrt.dll", name, reinterpret_cast<void*>(replacement)));
  return *original != nullptr;
}

class CycleNoAllocNoWaitTest : public orl_test::CycleNoAllocNoWaitFixture {
 protected:
  CycleNoAllocNoWaitTest() : CycleNoAllocNoWaitFixture(watching, heap_calls_on_watched_thread) {}

  void SetUp() override {
    CycleNoAllocNoWaitFixture::SetUp();
    if (HasFatalFailure()) return;
    void* module = orl_test::module_of(lib_.symbol("startPLC"));
    ASSERT_NE(module, nullptr);
    // Every heap function the library imports is counted.
    ASSERT_TRUE(count_import(module, "malloc", &library_malloc, counting_malloc));
    ASSERT_TRUE(count_import(module, "calloc", &library_calloc, counting_calloc));
    ASSERT_TRUE(count_import(module, "realloc", &library_realloc, counting_realloc));
    ASSERT_TRUE(count_import(module, "free", &library_free, counting_free));
    ASSERT_NE(lib_.api().PLC_thread, nullptr);
  }

  void watch_plc_thread(const os_thread_t& plc_thread) override {
    watched_thread.store(plc_thread.id);
  }
  void watch_this_thread() override { watched_thread.store(orl_test::current_thread_id()); }
  // A heap call of the library, here one of a host thread watched for the check.
  void make_two_heap_calls() override {
    auto create_signal = lib_.api().create_RT_to_nRT_signal;
    auto delete_signal = lib_.api().delete_RT_to_nRT_signal;
    ASSERT_TRUE(create_signal && delete_signal);
    char name[] = "counted";
    delete_signal(create_signal(name));  // one allocation, one free in the library
  }
  void hold_lock(os_lock_t& lock) override { orl_test::enter_critical_section(lock.storage); }
  void release_lock(os_lock_t& lock) override { orl_test::leave_critical_section(lock.storage); }
};

TEST_F(CycleNoAllocNoWaitTest, ThousandCyclesWithDebuggerLogAndPythonNeitherAllocateNorWait) {
  thousand_cycles_neither_allocate_nor_wait();
}

TEST_F(CycleNoAllocNoWaitTest, HeapCounterSeesHeapCallsAndLoggerNeverWaitsForAtomic64CS) {
  heap_counter_sees_heap_calls_and_logger_never_waits_for_atomic64cs();
}
}  // namespace
#endif
