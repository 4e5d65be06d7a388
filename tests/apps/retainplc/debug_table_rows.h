// Debug variable table of the retaining test application: the unretained SCRATCH lies between
// retained rows, so the walk has to skip it.
#pragma once

#include "iec/configuration.h"
#include "program0.h"

extern "C" ORL_EXPORT PROGRAM0 RES0__INSTANCE0;

static const dbgvardsc_row dbgvardsc[] = {
    {&RES0__INSTANCE0.ODD, 15},  {&RES0__INSTANCE0.SCRATCH, 8}, {&RES0__INSTANCE0.COUNTER, 8},
    {&RES0__INSTANCE0.TWICE, 9}, {&RES0__INSTANCE0.LABEL, 16},
};
static constexpr uint32_t dbgvardsc_count = 5;
static_assert(sizeof dbgvardsc / sizeof dbgvardsc[0] == dbgvardsc_count, "row count out of step");
