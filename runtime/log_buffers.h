// Four in-memory rings of timestamped messages, written without a lock and read back by number.
#pragma once

#include <cstdint>

#include "runtime/export.h"

// The exported functions and variables of this unit are those of its group in the lists of
// orlinta/interface.h, declared by runtime/export.h.
