// The configuration and resource frame through which the runtime initialises and runs the
// application: one configuration, one resource RES0, one task, one program instance.
#pragma once

#include <cstdint>

#include "iec/iec_types.h"
#include "orlinta/export.h"

// The frame's exported functions (config_init__, config_run__, RES0_init__, RES0_run__) and
// variables (common_ticktime__: base tick in ns; greatest_tick_count__: modulus of __tick, 0 for
// none; TASK0: the task of RES0 ran in the current cycle) are declared by orlinta/export.h from
// the lists of orlinta/interface.h.
