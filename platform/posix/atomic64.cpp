// The 64-bit compare-exchange of the POSIX platform: one locked instruction (lock cmpxchg on
// x86-64, lock cmpxchg8b on i686), never a lock.
#include "platform/os.h"

static_assert(__atomic_always_lock_free(sizeof(int64_t), nullptr),
              "a 64-bit compare-exchange must be one instruction on this target");

int64_t os_compare_exchange64(volatile int64_t* word, int64_t expected, int64_t desired) {
  __atomic_compare_exchange_n(word, &expected, desired, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return expected;  // on a mismatch the builtin stored the value it found there
}
