// Marks the names that a library exports: every non-file-local function and variable of the system,
// under its own undecorated name with C linkage. Everything else is hidden (-fvisibility=hidden on
// Linux; on Windows only dllexport names are exported). Here, below every layer of a library, so
// that the platform's test hooks and the standard library mark their exports as the runtime does.
#pragma once

#if defined(_WIN32)
#define ORL_EXPORT __declspec(dllexport)
#else
#define ORL_EXPORT __attribute__((visibility("default")))
#endif

#define ORL_API extern "C" ORL_EXPORT
