// Locks the cycle to an outside periodic event: calibration of its period, then re-programming of
// the cycle timer so that cycles start a given share of a period before each event.
#pragma once

#include <cstdint>

#include "runtime/export.h"

// The exported functions and variables of this unit are those of its group in the lists of
// orlinta/interface.h, declared by runtime/export.h.
