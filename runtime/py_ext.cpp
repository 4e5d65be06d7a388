// Placeholder cycle hooks of the Python bridge until the bridge lands.
#include "runtime/py_ext.h"

#include "runtime/plc_main.h"

ORL_API int __init_py_ext(int, char**) { return 0; }
ORL_API int __retrieve_py_ext(void) { return 0; }
ORL_API void __publish_py_ext(void) {}
ORL_API int __cleanup_py_ext(void) { return os_sem_release(&python_wait_sem); }
