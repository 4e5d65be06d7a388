// Pass-through application: PROGRAM0 copies PASS_IN through one FB into PASS_OUT each cycle.
#pragma once

#include "iec/iec_types.h"
#include "runtime/export.h"

struct FB {
  Cell<BOOL> EN;
  Cell<BOOL> ENO;
  Cell<BOOL> IN;
  Cell<BOOL> OUT;
};

struct PROGRAM0 {
  Cell<BOOL> PASS_IN;
  Cell<BOOL> PASS_OUT;
  FB FB0;
};

ORL_API void FB_init__(FB* instance, BOOL retain);
ORL_API void FB_body__(FB* instance);
ORL_API void PROGRAM0_init__(PROGRAM0* instance, BOOL retain);
ORL_API void PROGRAM0_body__(PROGRAM0* instance);
