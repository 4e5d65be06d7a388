// Debug variable table of the pass-through application: six BOOL value cells.
#pragma once

#include "iec/configuration.h"
#include "program0.h"

// The table below needs only the address of this object, whose definition is elsewhere.
extern "C" ORL_EXPORT PROGRAM0 RES0__INSTANCE0;

// A row's number is its position: 0 and 1 are the program's own cells, 2 to 5 those of FB0.
static const dbgvardsc_row dbgvardsc[] = {
    {&RES0__INSTANCE0.PASS_IN, orlinta::BASE_BOOL}, {&RES0__INSTANCE0.PASS_OUT, orlinta::BASE_BOOL},
    {&RES0__INSTANCE0.FB0.EN, orlinta::BASE_BOOL},  {&RES0__INSTANCE0.FB0.ENO, orlinta::BASE_BOOL},
    {&RES0__INSTANCE0.FB0.IN, orlinta::BASE_BOOL},  {&RES0__INSTANCE0.FB0.OUT, orlinta::BASE_BOOL},
};
static constexpr uint32_t dbgvardsc_count = 6;
static_assert(sizeof dbgvardsc / sizeof dbgvardsc[0] == dbgvardsc_count, "row count out of step");
