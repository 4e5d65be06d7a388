// Test-only application that records, in every cycle, what the cycle saw: the tick, the stop flag,
// ForceSaveRetainReq and TASK0.
#pragma once

#include "iec/iec_types.h"
#include "runtime/export.h"

struct PROGRAM0 {
  Cell<BOOL> RAN;
};

struct ProbeCycle {
  uint32_t tick;
  int32_t shutdown;
  int32_t force_save;
  uint8_t task0;
};

constexpr uint32_t PROBE_CAPACITY = 1 << 14;

extern "C" {
ORL_EXPORT extern uint32_t probe_count;  // cycles recorded; stored with release after the record
ORL_EXPORT extern ProbeCycle probe_cycles[PROBE_CAPACITY];
}

ORL_API void PROGRAM0_init__(PROGRAM0* instance, BOOL retain);
ORL_API void PROGRAM0_body__(PROGRAM0* instance);
