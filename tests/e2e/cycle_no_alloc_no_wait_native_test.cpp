// POSIX: the scan cycle neither allocates nor waits (the checks are in cycle_no_alloc_no_wait.h).
// Heap calls are counted by interposing the C allocator in this program and keeping those made on
// the watched thread; not under the sanitizers, which own the allocator.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>

#include "platform/os.h"
#include "tests/e2e/cycle_no_alloc_no_wait.h"
#include "tests/e2e/heap_call_count.h"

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

class CycleNoAllocNoWaitTest : public orl_test::CycleNoAllocNoWaitFixture {
 protected:
  CycleNoAllocNoWaitTest() : CycleNoAllocNoWaitFixture(watching, heap_calls_on_watched_thread) {}

  void watch_plc_thread(const os_thread_t& plc_thread) override {
    watched_thread.store(static_cast<pthread_t>(plc_thread.id));
  }
  void watch_this_thread() override { watched_thread.store(pthread_self()); }
  void make_two_heap_calls() override {
    void* volatile block = malloc(32);
    free(block);
  }
  void hold_lock(os_lock_t& lock) override {
    pthread_mutex_lock(reinterpret_cast<pthread_mutex_t*>(lock.storage));
  }
  void release_lock(os_lock_t& lock) override {
    pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t*>(lock.storage));
  }
};

TEST_F(CycleNoAllocNoWaitTest, ThousandCyclesWithDebuggerLogAndPythonNeitherAllocateNorWait) {
  if (!ORL_COUNTS_HEAP_CALLS) GTEST_SKIP() << "the sanitizers' allocator is not interposed";
  thousand_cycles_neither_allocate_nor_wait();
}

// The interposed allocator is the one in use: the counter sees this program's malloc and free.
TEST_F(CycleNoAllocNoWaitTest, HeapCounterSeesHeapCallsAndLoggerNeverWaitsForAtomic64CS) {
  if (!ORL_COUNTS_HEAP_CALLS) GTEST_SKIP() << "the sanitizers' allocator is not interposed";
  heap_counter_sees_heap_calls_and_logger_never_waits_for_atomic64cs();
}
}  // namespace
