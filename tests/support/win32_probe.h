// Win32 helpers for tests, usable from translation units that cannot include <windows.h> (the
// program model's type names clash with it). Built into the test support library on Windows only.
#pragma once

#if defined(_WIN32)
#include <cstdint>

namespace orl_test {

// Points one import of a loaded module (this program or a loaded DLL) at a replacement, as handle
// and heap verification tools do, so that a test sees every call the module makes to that
// function: mingw code calls imported functions through the import table. Returns what the import
// pointed at before, or null when the module does not import the function from that DLL by name.
void* replace_import(void* module, const char* dll, const char* function, void* replacement);

void* this_program();                     // the module of the running program
void* module_of(const void* address);     // the module that holds a function or variable
uint32_t current_thread_id();             // GetCurrentThreadId
void enter_critical_section(void* lock);  // a CRITICAL_SECTION (such as Atomic64CS)
void leave_critical_section(void* lock);

}  // namespace orl_test
#endif
