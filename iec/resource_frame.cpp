// Configuration Config0 and resource RES0 of an application: one task at every base tick running
// the one program instance. Compiled once per application, with the application's folder on the
// include path ("program0.h"). The resource unit also carries the standard library blocks, whose
// typed standard functions are file-local to it.
#include <atomic>

#include "iec/configuration.h"
#include "program0.h"

extern "C" {
ORL_EXPORT uint64_t common_ticktime__ = 20000000;  // 20 ms
ORL_EXPORT uint32_t greatest_tick_count__;         // 0: __tick wraps only at 2^32
ORL_EXPORT BOOL TASK0;
ORL_EXPORT PROGRAM0 RES0__INSTANCE0;
}

ORL_API void RES0_init__(void) {
  TASK0 = FALSE_VALUE;
  PROGRAM0_init__(&RES0__INSTANCE0, FALSE_VALUE);
}

ORL_API ORL_WAKE_PATH void RES0_run__(uint32_t /*tick*/) {
  // Hosts may look at TASK0 while the cycle runs: one indivisible byte store.
  std::atomic_ref<BOOL>(TASK0).store(TRUE_VALUE, std::memory_order_relaxed);
  PROGRAM0_body__(&RES0__INSTANCE0);
}

ORL_API void config_init__(void) { RES0_init__(); }

ORL_API ORL_WAKE_PATH void config_run__(uint32_t tick) { RES0_run__(tick); }

#include "iec/standard_blocks.inc"
