/*
 * Zeroes the program record first, then points every reference and write-through cell at its own
 * location; the cyclic body changes nothing.
 */
#include "program0.h"

#include <cstring>

ORL_API void PROGRAM0_init__(PROGRAM0* p, BOOL retain) {
  (void)retain;  // nothing of this application is retained
  memset(p, 0, sizeof *p);
  for (uint32_t base = 0; base < orlinta::kBaseTypeCount; ++base) {
    p->reference[base].value = p->reference_at[base].bytes;
    p->write_through[base].value = p->write_through_at[base].bytes;
  }
}

ORL_API void PROGRAM0_body__(PROGRAM0* p) { (void)p; }
