// Benchmark application that does nothing: the runtime alone, as the reference for memory figures.
#pragma once

#include "iec/iec_types.h"
#include "runtime/export.h"

struct PROGRAM0 {
  Cell<BOOL> UNUSED;
};

ORL_API void PROGRAM0_init__(PROGRAM0* instance, BOOL retain);
ORL_API void PROGRAM0_body__(PROGRAM0* instance);
