// Debug variable table of the toggle application: 28 BOOL value cells, the program's variables
// first, then the three instances in record order, each EN, ENO, IN, RESET, EDGE, IN_PREV, OUT.
#pragma once

#include "iec/configuration.h"
#include "program0.h"

extern "C" ORL_EXPORT PROGRAM0 RES0__INSTANCE0;

// clang-format off
static const dbgvardsc_row dbgvardsc[] = {
    {&RES0__INSTANCE0.MASTER_IN, 15},
    {&RES0__INSTANCE0.MASTER_ON, 15},
    {&RES0__INSTANCE0.A_IN1, 15},
    {&RES0__INSTANCE0.A_IN2, 15},
    {&RES0__INSTANCE0.A_OUT, 15},
    {&RES0__INSTANCE0.B_IN, 15},
    {&RES0__INSTANCE0.B_OUT, 15},
    {&RES0__INSTANCE0.TOGGLE_A.EN, 15},
    {&RES0__INSTANCE0.TOGGLE_A.ENO, 15},
    {&RES0__INSTANCE0.TOGGLE_A.IN, 15},
    {&RES0__INSTANCE0.TOGGLE_A.RESET, 15},
    {&RES0__INSTANCE0.TOGGLE_A.EDGE, 15},
    {&RES0__INSTANCE0.TOGGLE_A.IN_PREV, 15},
    {&RES0__INSTANCE0.TOGGLE_A.OUT, 15},
    {&RES0__INSTANCE0.TOGGLE_B.EN, 15},
    {&RES0__INSTANCE0.TOGGLE_B.ENO, 15},
    {&RES0__INSTANCE0.TOGGLE_B.IN, 15},
    {&RES0__INSTANCE0.TOGGLE_B.RESET, 15},
    {&RES0__INSTANCE0.TOGGLE_B.EDGE, 15},
    {&RES0__INSTANCE0.TOGGLE_B.IN_PREV, 15},
    {&RES0__INSTANCE0.TOGGLE_B.OUT, 15},
    {&RES0__INSTANCE0.TOGGLE_MASTER.EN, 15},
    {&RES0__INSTANCE0.TOGGLE_MASTER.ENO, 15},
    {&RES0__INSTANCE0.TOGGLE_MASTER.IN, 15},
    {&RES0__INSTANCE0.TOGGLE_MASTER.RESET, 15},
    {&RES0__INSTANCE0.TOGGLE_MASTER.EDGE, 15},
    {&RES0__INSTANCE0.TOGGLE_MASTER.IN_PREV, 15},
    {&RES0__INSTANCE0.TOGGLE_MASTER.OUT, 15},
};
// clang-format on
static constexpr uint32_t dbgvardsc_count = 28;
static_assert(sizeof dbgvardsc / sizeof dbgvardsc[0] == dbgvardsc_count, "row count out of step");
