// Marks the names that a library exports: every non-file-local function and variable of the system,
// under its own undecorated name with C linkage. Everything else is hidden (-fvisibility=hidden on
// Linux; on Windows only dllexport names are exported).
//
// The exported names and their signatures are the lists of orlinta/interface.h; they are declared
// here from those lists, so that a definition whose signature or type differs from its entry fails
// to compile (a second C-linkage declaration of the same name with another type). Here, below
// every layer of a library, so that the platform's test hooks and the standard library declare and
// call their exports without including the runtime.
#pragma once

#include <type_traits>

#include "orlinta/interface.h"

#if defined(_WIN32)
#define ORL_EXPORT __declspec(dllexport)
#else
#define ORL_EXPORT __attribute__((visibility("default")))
#endif

#define ORL_API extern "C" ORL_EXPORT

// Marks the functions that run from the cycle timer's wake-up to the program body. The compiler
// puts hot functions side by side (.text.hot), so that a wake-up after a long sleep touches one
// or two pages of text instead of one per unit.
#define ORL_WAKE_PATH __attribute__((hot))

#define ORL_DECLARE_EXPORTED_FUNCTION(name, result, params) ORL_API result name params;
#define ORL_DECLARE_EXPORTED_DATA(name, type)        \
  extern "C" {                                       \
  ORL_EXPORT extern std::type_identity_t<type> name; \
  }
ORL_EXPORTED_FUNCTIONS(ORL_DECLARE_EXPORTED_FUNCTION)
ORL_TEST_HOOKS(ORL_DECLARE_EXPORTED_FUNCTION)
ORL_EXPORTED_DATA(ORL_DECLARE_EXPORTED_DATA)
#undef ORL_DECLARE_EXPORTED_FUNCTION
#undef ORL_DECLARE_EXPORTED_DATA
