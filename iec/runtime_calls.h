// What the applications' code calls in the runtime: a message into the log, the wall-clock time of
// the current cycle, and the Python bridge's step of an evaluation block. Declared in this layer,
// which the runtime builds on; the runtime defines them (log_buffers.cpp, plc_main.cpp, py_ext.cpp)
// and its own headers declare them by including this one.
#pragma once

#include <cstdint>

#include "orlinta/export.h"

struct TimeSpec {
  int32_t tv_sec;   // seconds since the Unix epoch (UTC)
  int32_t tv_nsec;  // nanoseconds within the second; a multiple of 1,000,000
};

extern "C" {
ORL_EXPORT extern TimeSpec __CURRENT_TIME;
}

ORL_API int LogMessage(uint8_t level, char* buffer, uint32_t size);
ORL_API void __PythonEvalFB(int poll, void* record);
