/*
 * Derives a set of cells from one counter in each cycle, so that they agree with each other
 * whenever a cycle has completed.
 */
#include "program0.h"

#include <cstdio>

namespace {
STRING text(const char* chars) {
  STRING value = empty_string();
  size_t length = strlen(chars);
  // Longer text is cut to the capacity, so the copy stays within the body.
  if (length > STRING_CAPACITY) length = STRING_CAPACITY;
  value.len = static_cast<uint8_t>(length);
  memcpy(value.body, chars, length);
  return value;
}
}  // namespace

// The frame initialises the program without retain; the variables this program retains ask for it
// themselves.
ORL_API void PROGRAM0_init__(PROGRAM0* instance, BOOL retain) {
  init_cell(instance->ODD, FALSE_VALUE, TRUE_VALUE);
  init_cell(instance->SCRATCH, UDINT{0}, retain);
  init_cell(instance->COUNTER, UDINT{0}, TRUE_VALUE);
  init_cell(instance->TWICE, ULINT{0}, TRUE_VALUE);
  init_cell(instance->LABEL, text("none"), TRUE_VALUE);
}

ORL_API void PROGRAM0_body__(PROGRAM0* instance) {
  assign(instance->COUNTER, [&] { return instance->COUNTER.value + 1; });
  // Read back after the assignment, so the cells below follow what COUNTER really holds.
  UDINT count = instance->COUNTER.value;
  assign(instance->SCRATCH, [&] { return count; });
  assign(instance->ODD, [&] { return static_cast<BOOL>(count & 1); });
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined; a count of 3 gives
  // 0x0000000300000003.
  assign(instance->TWICE, [&] { return ULINT{count} << 32 | count; });
  assign(instance->LABEL, [&] {
    char chars[32];
    snprintf(chars, sizeof chars, "count %u", static_cast<unsigned>(count));
    return text(chars);
  });
}
