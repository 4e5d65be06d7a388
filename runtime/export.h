// The marks of the names that a library exports, ORL_EXPORT and ORL_API (orlinta/export.h), as the
// runtime and the applications include them.
#pragma once

#include "orlinta/export.h"
