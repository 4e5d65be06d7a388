// Test-only application over the standard blocks: a LOGGER, two PYTHON_EVAL blocks sharing the one
// request slot, a PYTHON_POLL, a PYTHON_GEAR, and a self-triggering PYTHON_EVAL that measures the
// round trip of a request in cycles. Tests drive the blocks' inputs by writing their cells in
// RES0__INSTANCE0 between cycles.
#pragma once

#include "iec/iec_types.h"
#include "iec/standard_blocks.h"
#include "runtime/export.h"

struct PROGRAM0 {
  Cell<UDINT> CYCLES_RUN;  // program bodies completed; stored last, with release ordering
  LOGGER LOG0;
  PYTHON_EVAL EVAL0;
  PYTHON_EVAL EVAL1;
  PYTHON_POLL POLL0;
  PYTHON_GEAR GEAR0;
  // Round-trip probe: while RT_ENABLE is TRUE, RT_EVAL is triggered again as soon as its previous
  // reply was collected; each completion adds its cycles from rising edge to DONE.
  Cell<BOOL> RT_ENABLE;
  Cell<UDINT> RT_EDGE_AT;
  Cell<UDINT> RT_COUNT;
  Cell<UDINT> RT_SUM;
  Cell<UDINT> RT_MIN;
  Cell<UDINT> RT_MAX;
  PYTHON_EVAL RT_EVAL;
};

ORL_API void PROGRAM0_init__(PROGRAM0* instance, BOOL retain);
ORL_API void PROGRAM0_body__(PROGRAM0* instance);
