/*
 * Exposes the program's single cell; dbgvardsc_count must equal the table's rows.
 */
#pragma once

#include "iec/configuration.h"
#include "program0.h"

extern "C" ORL_EXPORT PROGRAM0 RES0__INSTANCE0;

static const dbgvardsc_row dbgvardsc[] = {{&RES0__INSTANCE0.UNUSED, 15}};
static constexpr uint32_t dbgvardsc_count = 1;
