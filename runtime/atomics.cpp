// Compare-exchange services and the library's load and unload hooks.
#include "runtime/atomics.h"

#include <atomic>

extern "C" {
ORL_EXPORT os_lock_t Atomic64CS;
}

namespace {
// Run by the C runtime's constructor and destructor lists while the library is attached to and
// detached from the process, so Atomic64CS is usable before any export is called.
__attribute__((constructor)) void orlinta_dll_init() { os_lock_init(&Atomic64CS); }
__attribute__((destructor)) void orlinta_dll_destroy() { os_lock_delete(&Atomic64CS); }
}  // namespace

ORL_API int32_t AtomicCompareExchange(volatile int32_t* atomic, int32_t compared,
                                      int32_t exchange) {
  return os_compare_exchange32(atomic, compared, exchange);
}

ORL_API int64_t AtomicCompareExchange64(volatile int64_t* atomic, int64_t compared,
                                        int64_t exchange) {
  // The word is guarded only by Atomic64CS: atomic against other calls of this function, not
  // against plain accesses elsewhere. It is read and written as two 32-bit halves, low half first.
  // Each half is one relaxed atomic access, so readers that load the halves without the lock see
  // either the old or the new half, never a torn 32-bit value.
  uint32_t* halves = reinterpret_cast<uint32_t*>(const_cast<int64_t*>(atomic));
  std::atomic_ref<uint32_t> low_half(halves[0]);
  std::atomic_ref<uint32_t> high_half(halves[1]);
  os_lock_enter(&Atomic64CS);
  uint32_t low = low_half.load(std::memory_order_relaxed);
  uint32_t high = high_half.load(std::memory_order_relaxed);
  uint64_t wanted = static_cast<uint64_t>(compared);
  if (low == static_cast<uint32_t>(wanted) && high == static_cast<uint32_t>(wanted >> 32)) {
    uint64_t value = static_cast<uint64_t>(exchange);
    low_half.store(static_cast<uint32_t>(value), std::memory_order_relaxed);
    high_half.store(static_cast<uint32_t>(value >> 32), std::memory_order_relaxed);
  }
  os_lock_leave(&Atomic64CS);
  return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
}
