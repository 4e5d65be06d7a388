// Marks the names that a library exports: every non-file-local function and variable of the system,
// under its own undecorated name with C linkage. Everything else is hidden (-fvisibility=hidden on
// Linux; on Windows only dllexport names are exported).
#pragma once

#if defined(_WIN32)
#define ORL_EXPORT __declspec(dllexport)
#else
#define ORL_EXPORT __attribute__((visibility("default")))
#endif

#define ORL_API extern "C" ORL_EXPORT
