/*
 * Flips an output on each rising input edge and lets one such toggle gate two others. The program
 * body runs the master first, so both dependants see its new state in the same cycle. Edge history
 * lives in each instance between calls.
 */
#include "program0.h"

ORL_API void FBTOGGLE_init__(FBTOGGLE* instance, BOOL retain) {
  init_cell(instance->EN, TRUE_VALUE, retain);
  init_cell(instance->ENO, TRUE_VALUE, retain);
  init_cell(instance->IN, FALSE_VALUE, retain);
  init_cell(instance->RESET, FALSE_VALUE, retain);
  init_cell(instance->OUT, FALSE_VALUE, retain);
  init_cell(instance->EDGE, FALSE_VALUE, retain);
  init_cell(instance->IN_PREV, FALSE_VALUE, retain);
}

ORL_API void FBTOGGLE_body__(FBTOGGLE* t) {
  if (!t->EN.value) {
    assign(t->ENO, [] { return FALSE_VALUE; });
    return;
  }
  assign(t->ENO, [] { return TRUE_VALUE; });
  // Must precede the IN_PREV update, which would otherwise already equal IN and hide every edge.
  // Inputs 0, 1, 1, 0, 1 give edges 0, 1, 0, 0, 1.
  assign(t->EDGE, [&] { return BOOL(!t->RESET.value && !t->IN_PREV.value && t->IN.value); });
  // Reset clears the history too, so an input still held when reset ends counts as a new edge.
  assign(t->IN_PREV, [&] { return BOOL(!t->RESET.value && t->IN.value); });
  assign(t->OUT, [&] {
    if (t->RESET.value) return FALSE_VALUE;
    return t->EDGE.value ? BOOL(!t->OUT.value) : BOOL(t->OUT.value != 0);
  });
}

ORL_API void PROGRAM0_init__(PROGRAM0* p, BOOL retain) {
  init_cell(p->MASTER_IN, FALSE_VALUE, retain);
  init_cell(p->MASTER_ON, FALSE_VALUE, retain);
  init_cell(p->A_IN1, FALSE_VALUE, retain);
  init_cell(p->A_IN2, FALSE_VALUE, retain);
  init_cell(p->A_OUT, FALSE_VALUE, retain);
  init_cell(p->B_IN, FALSE_VALUE, retain);
  init_cell(p->B_OUT, FALSE_VALUE, retain);
  FBTOGGLE_init__(&p->TOGGLE_A, retain);
  FBTOGGLE_init__(&p->TOGGLE_B, retain);
  FBTOGGLE_init__(&p->TOGGLE_MASTER, retain);
}

ORL_API void PROGRAM0_body__(PROGRAM0* p) {
  assign(p->TOGGLE_MASTER.IN, [&] { return p->MASTER_IN.value; });
  FBTOGGLE_body__(&p->TOGGLE_MASTER);
  assign(p->MASTER_ON, [&] { return p->TOGGLE_MASTER.OUT.value; });

  assign(p->TOGGLE_A.IN, [&] { return BOOL(p->A_IN1.value || p->A_IN2.value); });
  // Master off holds A in reset, forcing A_OUT false; its earlier state is not restored when the
  // master returns.
  assign(p->TOGGLE_A.RESET, [&] { return BOOL(!p->MASTER_ON.value); });
  FBTOGGLE_body__(&p->TOGGLE_A);
  assign(p->A_OUT, [&] { return p->TOGGLE_A.OUT.value; });

  assign(p->TOGGLE_B.IN, [&] { return BOOL(p->MASTER_ON.value && p->B_IN.value); });
  assign(p->TOGGLE_B.RESET, [&] { return BOOL(!p->MASTER_ON.value); });
  FBTOGGLE_body__(&p->TOGGLE_B);
  assign(p->B_OUT, [&] { return p->TOGGLE_B.OUT.value; });
}
