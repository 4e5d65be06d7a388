// Placeholder until the log rings land: every message is refused.
#include "runtime/log_buffers.h"

ORL_API int LogMessage(uint8_t, char*, uint32_t) { return 0; }
