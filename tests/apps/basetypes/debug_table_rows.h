// Debug variable table of the base-type test application: five rows per base type of the
// interface's list (value, reference, write-through, and the two designated locations).
#pragma once

#include "iec/configuration.h"
#include "program0.h"

extern "C" ORL_EXPORT PROGRAM0 RES0__INSTANCE0;

#define ORL_BASE_TYPE_ROWS(code, name, size)                                                  \
  {&RES0__INSTANCE0.value[code], code},                                                       \
      {&RES0__INSTANCE0.reference[code], orlinta::CLASS_REFERENCE_FIRST_CODE + code},         \
      {&RES0__INSTANCE0.write_through[code], orlinta::CLASS_WRITE_THROUGH_FIRST_CODE + code}, \
      {&RES0__INSTANCE0.reference_at[code], code},                                            \
      {&RES0__INSTANCE0.write_through_at[code], code},
static const dbgvardsc_row dbgvardsc[] = {ORL_BASE_TYPES(ORL_BASE_TYPE_ROWS)};
#undef ORL_BASE_TYPE_ROWS
static constexpr uint32_t dbgvardsc_count = orlinta::kBaseTypeCount * ROWS_PER_BASE_TYPE;
static_assert(sizeof dbgvardsc / sizeof dbgvardsc[0] == dbgvardsc_count, "row count out of step");
