// Heap calls of one watched thread, counted by the C allocator that the e2e test program interposes
// (in cycle_no_alloc_no_wait_native_test.cpp). Not under the sanitizers, which own the allocator.
#pragma once

#include <pthread.h>

#include <atomic>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORL_COUNTS_HEAP_CALLS 0
#else
#define ORL_COUNTS_HEAP_CALLS 1
#endif

namespace heap_count {
extern std::atomic<pthread_t> watched_thread;
extern std::atomic<bool> watching;  // while set, calls on watched_thread are counted
extern std::atomic<int> heap_calls_on_watched_thread;
}  // namespace heap_count
