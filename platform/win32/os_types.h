// Caller-owned handle records of the Win32 platform. All are valid when zero-initialised (static
// storage), so no record needs a constructor before its create call. No Windows header here: the
// runtime's own type names (BOOL, WORD, ...) must not meet <windows.h>.
#pragma once

#include <cstdint>

// A semaphore or timer handle together with the count of threads that are using it. `state` holds
// the open flag (bit 31) and the number of threads inside a call on the handle (bits 0-30). Closing
// clears the open flag and wakes whoever is inside; the last thread out calls CloseHandle, so no
// thread ever passes a closed (and possibly recycled) handle value to the system. A call that finds
// the flag clear fails at once.
//
// A semaphore keeps its count in user space, in front of the kernel semaphore (see semaphore.cpp):
// `count` is the number of units available when zero or more, and minus the number of waiters that
// have not been handed a unit yet when negative. The kernel semaphore holds only the units handed
// to blocked waiters, so taking and giving back a free unit never enter the kernel.
struct os_sem_t {
  void* handle;  // HANDLE of the kernel semaphore; null when closed or never created
  uint32_t state;
  int32_t count;
  int32_t maximum;
};

struct os_timer_t {
  void* handle;  // HANDLE of the waitable timer; null when closed or never created
  uint32_t state;
  // Used only while the test clock of test-only builds is on: the schedule on that clock, which the
  // system timer cannot follow. Guarded by the spin lock `manual_lock`.
  int32_t manual_lock;
  int64_t manual_next_due_ns;  // INT64_MAX while not armed
  int64_t manual_period_ns;
  // The schedule once more on the monotonic clock (the test clock while it is on), for the early
  // wait, which must know the due time that the system timer keeps to itself; `sequence` changes
  // with every programming and creation. Guarded by `manual_lock` too.
  int64_t next_due_ns;  // INT64_MAX while not armed
  int64_t period_ns;
  uint32_t sequence;
};

// The routine and its argument live in the record, which outlives the thread it describes.
struct os_thread_t {
  void* handle;  // HANDLE of the thread; null when closed or never created
  uint32_t id;
  uint32_t (*routine)(void*);
  void* arg;
};

// Byte-for-byte a CRITICAL_SECTION (checked in lock.cpp), so that a host sees Atomic64CS as one.
struct os_lock_t {
  alignas(void*) unsigned char storage[4 * sizeof(void*) + 8];
};
