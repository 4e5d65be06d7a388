// Placeholder cycle hooks of the debugger until registration, publication and hand-over land.
#include "runtime/plc_debugger.h"

#include "runtime/plc_main.h"

ORL_API void __init_debug(void) {}
ORL_API void __publish_debug(void) {}
ORL_API void __retrieve_debug(void) {}
ORL_API void __cleanup_debug(void) { os_sem_release(&debug_wait_sem); }
