// Toggle application: a master toggle switches a master state at each rising edge of MASTER_IN; two
// further toggles follow their inputs only while the master state is on.
#pragma once

#include "iec/iec_types.h"
#include "runtime/export.h"

struct FBTOGGLE {
  Cell<BOOL> EN;
  Cell<BOOL> ENO;
  Cell<BOOL> IN;
  Cell<BOOL> RESET;
  Cell<BOOL> OUT;
  Cell<BOOL> EDGE;
  Cell<BOOL> IN_PREV;
};

struct PROGRAM0 {
  Cell<BOOL> MASTER_IN;
  Cell<BOOL> MASTER_ON;
  Cell<BOOL> A_IN1;
  Cell<BOOL> A_IN2;
  Cell<BOOL> A_OUT;
  Cell<BOOL> B_IN;
  Cell<BOOL> B_OUT;
  FBTOGGLE TOGGLE_A;
  FBTOGGLE TOGGLE_B;
  FBTOGGLE TOGGLE_MASTER;
};

ORL_API void FBTOGGLE_init__(FBTOGGLE* instance, BOOL retain);
ORL_API void FBTOGGLE_body__(FBTOGGLE* instance);
ORL_API void PROGRAM0_init__(PROGRAM0* instance, BOOL retain);
ORL_API void PROGRAM0_body__(PROGRAM0* instance);
