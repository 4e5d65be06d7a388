// Probe application for timing tools: every cycle of PROGRAM0 records the monotonic time at which
// its body ran, so a host sees when each cycle started. Test-only; never a deliverable.
#pragma once

#include <cstdint>

#include "iec/iec_types.h"
#include "runtime/export.h"

struct PROGRAM0 {
  Cell<BOOL> ALIVE;  // flips every cycle
};

// Monotonic time (steady clock, ns) of cycle i in probe_cycle_stamps_ns[i] for the first
// probe_capacity cycles; probe_cycle_count counts every cycle and is published (release) after its
// stamp, so a host that loads it with acquire may read that many stamps.
constexpr uint32_t kProbeCapacity = 1u << 17;
extern "C" {
ORL_EXPORT extern int64_t probe_cycle_stamps_ns[kProbeCapacity];
ORL_EXPORT extern uint32_t probe_cycle_count;
ORL_EXPORT extern const uint32_t probe_capacity;
}

ORL_API void PROGRAM0_init__(PROGRAM0* instance, BOOL retain);
ORL_API void PROGRAM0_body__(PROGRAM0* instance);
