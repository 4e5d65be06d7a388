/*
 * Stamps each cycle with the steady clock into a fixed exported array, for a reader outside the
 * program.
 */
#include "program0.h"

#include <atomic>
#include <chrono>

extern "C" {
ORL_EXPORT int64_t probe_cycle_stamps_ns[kProbeCapacity];
ORL_EXPORT uint32_t probe_cycle_count;
ORL_EXPORT extern const uint32_t probe_capacity = kProbeCapacity;
}

ORL_API void PROGRAM0_init__(PROGRAM0* instance, BOOL retain) {
  init_cell(instance->ALIVE, FALSE_VALUE, retain);
}

ORL_API void PROGRAM0_body__(PROGRAM0* instance) {
  int64_t stamp = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  std::atomic_ref<uint32_t> count(probe_cycle_count);
  uint32_t index = count.load(std::memory_order_relaxed);
  if (index < kProbeCapacity) probe_cycle_stamps_ns[index] = stamp;
  // The count rises even when the array is full, so it can exceed 131072 and a reader must cap it
  // before indexing.
  count.store(index + 1, std::memory_order_release);
  assign(instance->ALIVE, [&] { return static_cast<BOOL>(!instance->ALIVE.value); });
}
