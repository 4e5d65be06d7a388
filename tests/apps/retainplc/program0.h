// Test application with retained variables of several sizes. A cycle counter and values derived
// from it change every cycle, so a restored set shows whether all of it came from one save.
#pragma once

#include "iec/iec_types.h"
#include "runtime/export.h"

typedef uint64_t ULINT;

struct PROGRAM0 {
  Cell<BOOL> ODD;       // retained, 1 byte: the counter is odd
  Cell<UDINT> SCRATCH;  // not retained: the counter again
  Cell<UDINT> COUNTER;  // retained, 4 bytes: cycles run since the first start
  Cell<ULINT> TWICE;    // retained, 8 bytes: the counter in both 32-bit halves
  Cell<STRING> LABEL;   // retained, 127 bytes: "count <counter>"
};

ORL_API void PROGRAM0_init__(PROGRAM0* instance, BOOL retain);
ORL_API void PROGRAM0_body__(PROGRAM0* instance);
