/*
 * Initialises the only cell with FALSE_VALUE; the body does nothing.
 */
#include "program0.h"

ORL_API void PROGRAM0_init__(PROGRAM0* instance, BOOL retain) {
  init_cell(instance->UNUSED, FALSE_VALUE, retain);
}

ORL_API void PROGRAM0_body__(PROGRAM0* /*instance*/) {}
