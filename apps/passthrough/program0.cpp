/*
 * Carries PASS_IN through the nested block to PASS_OUT within one call, because the program body
 * sets the block's input, runs it and only then reads its output.
 */
#include "program0.h"

ORL_API void FB_init__(FB* instance, BOOL retain) {
  init_cell(instance->EN, TRUE_VALUE, retain);
  init_cell(instance->ENO, TRUE_VALUE, retain);
  init_cell(instance->IN, FALSE_VALUE, retain);
  init_cell(instance->OUT, FALSE_VALUE, retain);
}

ORL_API void FB_body__(FB* instance) {
  // A disabled block returns before touching OUT, so PASS_OUT keeps repeating the last value
  // copied while EN was true.
  if (!instance->EN.value) {
    assign(instance->ENO, [] { return FALSE_VALUE; });
    return;
  }
  assign(instance->ENO, [] { return TRUE_VALUE; });
  assign(instance->OUT, [&] { return instance->IN.value; });
}

ORL_API void PROGRAM0_init__(PROGRAM0* instance, BOOL retain) {
  init_cell(instance->PASS_IN, FALSE_VALUE, retain);
  init_cell(instance->PASS_OUT, FALSE_VALUE, retain);
  FB_init__(&instance->FB0, retain);
}

ORL_API void PROGRAM0_body__(PROGRAM0* instance) {
  assign(instance->FB0.IN, [&] { return instance->PASS_IN.value; });
  FB_body__(&instance->FB0);
  assign(instance->PASS_OUT, [&] { return instance->FB0.OUT.value; });
}
