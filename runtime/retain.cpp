// Placeholder until the retain store lands: nothing is retained.
#include "runtime/retain.h"

extern "C" {
ORL_EXPORT RetainInfo retain_info;
ORL_EXPORT FILE* retain_buffer;
}

ORL_API void InitRetain(void) {}
ORL_API int CheckRetainBuffer(void) { return 1; }
ORL_API void CleanupRetain(void) {}
ORL_API void InValidateRetainBuffer(void) {}
ORL_API void ValidateRetainBuffer(void) {}
ORL_API int Remind(uint32_t, uint32_t, void*) { return 0; }
ORL_API void Retain(uint32_t, uint32_t, void*) {}
