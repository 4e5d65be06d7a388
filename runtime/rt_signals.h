// Real-time to non-real-time signals: a capped semaphore through which a real-time thread wakes a
// non-real-time one without ever blocking itself, and a yield for the non-real-time side.
#pragma once

#include "runtime/export.h"

ORL_API void* create_RT_to_nRT_signal(char* name);
ORL_API void delete_RT_to_nRT_signal(void* signal);
ORL_API int wait_RT_to_nRT_signal(void* signal);
ORL_API int unblock_RT_to_nRT_signal(void* signal);
ORL_API void nRT_reschedule(void);
