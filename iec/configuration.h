// The configuration and resource frame through which the runtime initialises and runs the
// application: one configuration, one resource RES0, one task, one program instance.
#pragma once

#include <cstdint>

#include "iec/iec_types.h"
#include "orlinta/export.h"

extern "C" {
ORL_EXPORT extern uint64_t common_ticktime__;      // base tick in ns
ORL_EXPORT extern uint32_t greatest_tick_count__;  // modulus of __tick, 0 for none
ORL_EXPORT extern BOOL TASK0;                      // the task of RES0 ran in the current cycle
}

ORL_API void config_init__(void);
ORL_API void config_run__(uint32_t tick);
ORL_API void RES0_init__(void);
ORL_API void RES0_run__(uint32_t tick);
