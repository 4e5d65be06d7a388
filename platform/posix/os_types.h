// Caller-owned handle records of the POSIX platform. All are valid when zero-initialised (static
// storage), so no record needs a constructor before its create call.
#pragma once

#include <cstdint>

// A semaphore is one futex word: count in bits 0-14, waiters flag in bit 15, open flag in bit 16,
// generation in bits 17-31.
// The generation changes on every create and close, so a waiter blocked on a closed semaphore fails
// instead of landing on the next object created in the same record.
struct os_sem_t {
  uint32_t word;
  int32_t maximum;
};

// The timer keeps its absolute schedule on the monotonic clock under a small spin lock; waiters
// sleep on the futex word `sequence`, which every re-programming and the close change. The
// generation changes on every create and close, so a waiter blocked on a closed timer fails instead
// of carrying on with the next timer created in the same record.
struct os_timer_t {
  uint32_t sequence;
  int32_t lock;
  int32_t open;
  uint32_t generation;
  int64_t next_due_ns;  // monotonic time of the next expiry; INT64_MAX while not armed
  int64_t period_ns;
};

// The routine and its argument live in the record, which outlives the thread it describes.
struct os_thread_t {
  uint64_t id;  // pthread_t of the thread, 0 when none
  int32_t running;
  uint32_t (*routine)(void*);
  void* arg;
};

struct os_lock_t {
  alignas(8) unsigned char storage[64];  // a pthread_mutex_t
};
