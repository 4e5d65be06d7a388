// Compare-exchange on 32- and 64-bit words for the runtime and the host. The 64-bit one is
// serialised by the process-wide lock Atomic64CS, created at library load.
#pragma once

#include <cstdint>

#include "platform/os.h"
#include "runtime/export.h"

// The exported functions and variables of this unit are those of its group in the lists of
// orlinta/interface.h, declared by runtime/export.h.
