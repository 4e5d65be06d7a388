// Debug variable table of the toggle application: 28 BOOL value cells, the program's variables
// first, then the three instances in record order, each EN, ENO, IN, RESET, EDGE, IN_PREV, OUT.
#pragma once

#include "iec/configuration.h"
#include "program0.h"

// C linkage keeps the symbol unmangled, so bench/cycle_cost.cpp can find the object by this name.
// That tool also writes MASTER_IN, A_IN1 and B_IN at byte offsets 0, 4 and 10, so reordering the
// members of PROGRAM0 would make it drive the wrong cells.
extern "C" ORL_EXPORT PROGRAM0 RES0__INSTANCE0;

// clang-format off
static const dbgvardsc_row dbgvardsc[] = {
    {&RES0__INSTANCE0.MASTER_IN, orlinta::BASE_BOOL},
    {&RES0__INSTANCE0.MASTER_ON, orlinta::BASE_BOOL},
    {&RES0__INSTANCE0.A_IN1, orlinta::BASE_BOOL},
    {&RES0__INSTANCE0.A_IN2, orlinta::BASE_BOOL},
    {&RES0__INSTANCE0.A_OUT, orlinta::BASE_BOOL},
    {&RES0__INSTANCE0.B_IN, orlinta::BASE_BOOL},
    {&RES0__INSTANCE0.B_OUT, orlinta::BASE_BOOL},
    {&RES0__INSTANCE0.TOGGLE_A.EN, orlinta::BASE_BOOL},
    {&RES0__INSTANCE0.TOGGLE_A.ENO, orlinta::BASE_BOOL},
    {&RES0__INSTANCE0.TOGGLE_A.IN, orlinta::BASE_BOOL},
    {&RES0__INSTANCE0.TOGGLE_A.RESET, orlinta::BASE_BOOL},
    {&RES0__INSTANCE0.TOGGLE_A.EDGE, orlinta::BASE_BOOL},
    {&RES0__INSTANCE0.TOGGLE_A.IN_PREV, orlinta::BASE_BOOL},
    {&RES0__INSTANCE0.TOGGLE_A.OUT, orlinta::BASE_BOOL},
    {&RES0__INSTANCE0.TOGGLE_B.EN, orlinta::BASE_BOOL},
    {&RES0__INSTANCE0.TOGGLE_B.ENO, orlinta::BASE_BOOL},
    {&RES0__INSTANCE0.TOGGLE_B.IN, orlinta::BASE_BOOL},
    {&RES0__INSTANCE0.TOGGLE_B.RESET, orlinta::BASE_BOOL},
    {&RES0__INSTANCE0.TOGGLE_B.EDGE, orlinta::BASE_BOOL},
    {&RES0__INSTANCE0.TOGGLE_B.IN_PREV, orlinta::BASE_BOOL},
    {&RES0__INSTANCE0.TOGGLE_B.OUT, orlinta::BASE_BOOL},
    {&RES0__INSTANCE0.TOGGLE_MASTER.EN, orlinta::BASE_BOOL},
    {&RES0__INSTANCE0.TOGGLE_MASTER.ENO, orlinta::BASE_BOOL},
    {&RES0__INSTANCE0.TOGGLE_MASTER.IN, orlinta::BASE_BOOL},
    {&RES0__INSTANCE0.TOGGLE_MASTER.RESET, orlinta::BASE_BOOL},
    {&RES0__INSTANCE0.TOGGLE_MASTER.EDGE, orlinta::BASE_BOOL},
    {&RES0__INSTANCE0.TOGGLE_MASTER.IN_PREV, orlinta::BASE_BOOL},
    {&RES0__INSTANCE0.TOGGLE_MASTER.OUT, orlinta::BASE_BOOL},
};
// clang-format on
static constexpr uint32_t dbgvardsc_count = 28;
// The count is 7 program cells plus 3 instances of 7 cells each, so TOGGLE_A starts at row 7,
// TOGGLE_B at 14 and TOGGLE_MASTER at 21. The check catches an added or dropped row but not two
// swapped ones. Rows list OUT last, while FBTOGGLE declares it before EDGE, so a row number does
// not follow from a member's offset.
static_assert(sizeof dbgvardsc / sizeof dbgvardsc[0] == dbgvardsc_count, "row count out of step");
