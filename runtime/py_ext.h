// Python bridge: evaluation requests latched, queued and collected in the scan cycle, and the
// iterator through which the host's Python thread serves them.
#pragma once

#include <cstdint>

#include "runtime/export.h"

// The exported functions and variables of this unit are those of its group in the lists of
// orlinta/interface.h, declared by runtime/export.h.
