// Python bridge: evaluation requests latched, queued and collected in the scan cycle, and the
// iterator through which the host's Python thread serves them.
#pragma once

#include <cstdint>

#include "iec/runtime_calls.h"  // __PythonEvalFB
#include "runtime/export.h"

ORL_API int __init_py_ext(int argc, char** argv);
ORL_API int __cleanup_py_ext(void);
ORL_API int __retrieve_py_ext(void);
ORL_API void __publish_py_ext(void);

ORL_API int TryLockPython(void);
ORL_API int LockPython(void);
ORL_API int UnLockPython(void);
ORL_API int WaitPythonCommands(void);
ORL_API int UnBlockPythonCommands(void);

ORL_API char* PythonIterator(char* reply, void** id);
