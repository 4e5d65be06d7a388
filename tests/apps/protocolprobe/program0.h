// Test-only application for the protocol stress: a few plain cells for the debugger to trace and
// force, and three Python blocks that keep requests in flight (two PYTHON_EVAL that re-trigger as
// soon as their reply is collected, one PYTHON_POLL held on). Every cycle it counts itself, counts
// the cycles that run with the stop flag set, and checks that each collected reply is the one the
// host makes for that block's command ("r:" and the command).
#pragma once

#include "iec/iec_types.h"
#include "iec/standard_blocks.h"
#include "runtime/export.h"

struct PROGRAM0 {
  Cell<UDINT> CYCLES;
  Cell<BOOL> FLAG_IN;
  Cell<BOOL> FLAG_OUT;
  Cell<UINT> WORD;
  Cell<UDINT> DWORD_IN;
  Cell<UDINT> DWORD_OUT;
  PYTHON_EVAL EVAL0;
  PYTHON_EVAL EVAL1;
  PYTHON_POLL POLL0;
};

extern "C" {
// Cycles that ran with PLC_shutdown set, and replies collected that were not their block's own.
// Stored by the PLC thread with release ordering.
ORL_EXPORT extern uint32_t probe_shutdown_cycles;
ORL_EXPORT extern uint32_t probe_wrong_replies;
// Called at the end of the program's initialisation when set: inside startPLC, after the
// semaphores exist and before the debugger's initialisation, for host calls that overlap a start.
ORL_EXPORT extern void (*probe_init_hook)(void);
}

ORL_API void PROGRAM0_init__(PROGRAM0* instance, BOOL retain);
ORL_API void PROGRAM0_body__(PROGRAM0* instance);
