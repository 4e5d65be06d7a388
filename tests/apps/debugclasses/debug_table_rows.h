// Debug variable table of the debugger test application: every class in every value size, the
// designated locations, the program's observations and two unhandled codes.
#pragma once

#include "iec/configuration.h"
#include "program0.h"

// The rows below take member addresses of this one instance, so a declaration is enough here. In
// their codes, a reference adds 20 and a write-through 40 to the code of the plain value: U16 is
// 3, 23 and 43. Each _AT row carries the plain code and sits ten rows after its cell, as R_BOOL in
// row 5 and R_BOOL_AT in row 15.
extern "C" ORL_EXPORT PROGRAM0 RES0__INSTANCE0;

// clang-format off
static const dbgvardsc_row dbgvardsc[] = {
    {&RES0__INSTANCE0.V_BOOL, 15},      //  0
    {&RES0__INSTANCE0.V_U16, 3},        //  1
    {&RES0__INSTANCE0.V_U32, 0},        //  2
    {&RES0__INSTANCE0.V_U64, 1},        //  3
    {&RES0__INSTANCE0.V_STR, 16},       //  4
    {&RES0__INSTANCE0.R_BOOL, 35},      //  5
    {&RES0__INSTANCE0.R_U16, 23},       //  6
    {&RES0__INSTANCE0.R_U32, 20},       //  7
    {&RES0__INSTANCE0.R_U64, 21},       //  8
    {&RES0__INSTANCE0.R_STR, 36},       //  9
    {&RES0__INSTANCE0.W_BOOL, 55},      // 10
    {&RES0__INSTANCE0.W_U16, 43},       // 11
    {&RES0__INSTANCE0.W_U32, 40},       // 12
    {&RES0__INSTANCE0.W_U64, 41},       // 13
    {&RES0__INSTANCE0.W_STR, 56},       // 14
    {&RES0__INSTANCE0.R_BOOL_AT, 15},   // 15
    {&RES0__INSTANCE0.R_U16_AT, 3},     // 16
    {&RES0__INSTANCE0.R_U32_AT, 0},     // 17
    {&RES0__INSTANCE0.R_U64_AT, 1},     // 18
    {&RES0__INSTANCE0.R_STR_AT, 16},    // 19
    {&RES0__INSTANCE0.W_BOOL_AT, 15},   // 20
    {&RES0__INSTANCE0.W_U16_AT, 3},     // 21
    {&RES0__INSTANCE0.W_U32_AT, 0},     // 22
    {&RES0__INSTANCE0.W_U64_AT, 1},     // 23
    {&RES0__INSTANCE0.W_STR_AT, 16},    // 24
    {&RES0__INSTANCE0.CYCLES, 0},       // 25
    {&RES0__INSTANCE0.SEEN_R_U64, 1},   // 26
    {&RES0__INSTANCE0.SEEN_W_U64, 1},   // 27
    {&RES0__INSTANCE0.UNHANDLED_60, 60},// 28
    {&RES0__INSTANCE0.UNHANDLED_61, 61},// 29
};
// clang-format on
static constexpr uint32_t dbgvardsc_count = 30;
// Adding a 31st row without raising the count stops the build here. Two swapped rows still pass,
// so the numbers beside the rows must be kept right by hand.
static_assert(sizeof dbgvardsc / sizeof dbgvardsc[0] == dbgvardsc_count, "row count out of step");
