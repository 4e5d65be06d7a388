// Compare-exchange on 32- and 64-bit words for the runtime and the host. The 64-bit one is
// serialised by the process-wide lock Atomic64CS, created at library load.
#pragma once

#include <cstdint>

#include "platform/os.h"
#include "runtime/export.h"

extern "C" {
ORL_EXPORT extern os_lock_t Atomic64CS;
}

ORL_API int32_t AtomicCompareExchange(volatile int32_t* atomic, int32_t compared, int32_t exchange);
ORL_API int64_t AtomicCompareExchange64(volatile int64_t* atomic, int64_t compared,
                                        int64_t exchange);
