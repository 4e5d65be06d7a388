// Four in-memory rings of timestamped messages, written without a lock and read back by number.
#pragma once

#include <cstdint>

#include "iec/runtime_calls.h"  // LogMessage
#include "runtime/export.h"

ORL_API uint32_t GetLogCount(uint8_t level);
ORL_API uint32_t GetLogMessage(uint8_t level, uint32_t message_index, char* buffer,
                               uint32_t max_size, uint32_t* tick, int32_t* tv_sec,
                               int32_t* tv_nsec);
ORL_API void ResetLogCount(void);
