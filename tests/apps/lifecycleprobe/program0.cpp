/*
 * Appends one record per scan cycle to an exported array and, once it is full, records nothing
 * more.
 */
#include "program0.h"

#include <atomic>

#include "iec/configuration.h"
#include "runtime/plc_main.h"

extern "C" {
ORL_EXPORT uint32_t probe_count;
ORL_EXPORT ProbeCycle probe_cycles[PROBE_CAPACITY];
}

ORL_API void PROGRAM0_init__(PROGRAM0* instance, BOOL retain) {
  init_cell(instance->RAN, FALSE_VALUE, retain);
}

ORL_API void PROGRAM0_body__(PROGRAM0* instance) {
  assign(instance->RAN, [] { return TRUE_VALUE; });
  std::atomic_ref<uint32_t> count(probe_count);
  uint32_t n = count.load(std::memory_order_relaxed);
  if (n >= PROBE_CAPACITY) return;
  // n is also the next free index: with n = 3, slot 3 is filled before the count becomes 4.
  probe_cycles[n] = ProbeCycle{plc_tick(), plc_shutdown(), ForceSaveRetainReq(), TASK0};
  count.store(n + 1, std::memory_order_release);
}
