// The 64-bit compare-exchange of the Win32 platform: the interlocked 64-bit exchange, which the
// compiler emits inline as lock cmpxchg8b on i686 (no import, no lock).
#include <windows.h>

#include "platform/os.h"

int64_t os_compare_exchange64(volatile int64_t* word, int64_t expected, int64_t desired) {
  static_assert(sizeof(LONGLONG) == sizeof(int64_t));
  return InterlockedCompareExchange64(reinterpret_cast<volatile LONGLONG*>(word), desired,
                                      expected);
}
