// Test-only application for the debugger: one variable of every class (value, reference,
// write-through) in each value size (1, 2, 4, 8 and 127 bytes), the locations the reference cells
// designate (value cells of their own, so that their rows trace what lies there), a cycle counter,
// what the program read through two reference cells, and rows of unhandled codes.
#pragma once

#include <cstdint>

#include "iec/iec_types.h"
#include "runtime/export.h"

typedef uint64_t ULINT;

struct DebugClassesProgram {
  Cell<BOOL> V_BOOL;
  Cell<UINT> V_U16;
  Cell<UDINT> V_U32;
  Cell<ULINT> V_U64;
  Cell<STRING> V_STR;

  Cell<BOOL> R_BOOL_AT;
  Cell<UINT> R_U16_AT;
  Cell<UDINT> R_U32_AT;
  Cell<ULINT> R_U64_AT;
  Cell<STRING> R_STR_AT;
  Cell<BOOL> W_BOOL_AT;
  Cell<UINT> W_U16_AT;
  Cell<UDINT> W_U32_AT;
  Cell<ULINT> W_U64_AT;
  Cell<STRING> W_STR_AT;

  RefCell<BOOL> R_BOOL;
  RefCell<UINT> R_U16;
  RefCell<UDINT> R_U32;
  RefCell<ULINT> R_U64;
  RefCell<STRING> R_STR;
  RefCell<BOOL> W_BOOL;
  RefCell<UINT> W_U16;
  RefCell<UDINT> W_U32;
  RefCell<ULINT> W_U64;
  RefCell<STRING> W_STR;

  Cell<UDINT> CYCLES;
  Cell<ULINT> SEEN_R_U64;
  Cell<ULINT> SEEN_W_U64;
  Cell<BOOL> UNHANDLED_60;
  Cell<BOOL> UNHANDLED_61;
};
// The resource frame names the program record PROGRAM0; the struct keeps a name of its own so that
// tests may include this header beside another application's.
typedef DebugClassesProgram PROGRAM0;

ORL_API void PROGRAM0_init__(PROGRAM0* instance, BOOL retain);
ORL_API void PROGRAM0_body__(PROGRAM0* instance);
