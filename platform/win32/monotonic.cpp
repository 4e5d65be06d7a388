// The monotonic clock of the Win32 platform: the performance counter, whose frequency is fixed at
// boot (the manual clock in test builds).
#include <windows.h>

#include "platform/os.h"
#include "platform/testing/test_hooks.h"

int64_t os_monotonic_ns(void) {
  int64_t manual;
  if (orl_testing::manual_monotonic_ns(&manual)) return manual;
  LARGE_INTEGER frequency;
  LARGE_INTEGER count;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&count);
  // Whole seconds and the remainder apart, so that the product does not overflow 64 bits.
  int64_t seconds = count.QuadPart / frequency.QuadPart;
  int64_t rest = count.QuadPart % frequency.QuadPart;
  return seconds * 1000000000 + rest * 1000000000 / frequency.QuadPart;
}
