// Debug variable table of the protocol stress application: its plain cells (the Python blocks are
// left out, so that no force reaches the bridge). Type codes: 8 UDINT (4 bytes), 15 BOOL, 7 UINT
// (2 bytes); all value class.
#pragma once

#include "iec/configuration.h"
#include "program0.h"

extern "C" ORL_EXPORT PROGRAM0 RES0__INSTANCE0;

// clang-format off
static const dbgvardsc_row dbgvardsc[] = {
    {&RES0__INSTANCE0.CYCLES, 8},
    {&RES0__INSTANCE0.FLAG_IN, 15},
    {&RES0__INSTANCE0.FLAG_OUT, 15},
    {&RES0__INSTANCE0.WORD, 7},
    {&RES0__INSTANCE0.DWORD_IN, 8},
    {&RES0__INSTANCE0.DWORD_OUT, 8},
};
// clang-format on
static constexpr uint32_t dbgvardsc_count = 6;
static_assert(sizeof dbgvardsc / sizeof dbgvardsc[0] == dbgvardsc_count, "row count out of step");
