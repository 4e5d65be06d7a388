// The marks of the exported names and their declarations from the lists of orlinta/interface.h
// (orlinta/export.h), as the runtime and the applications include them.
#pragma once

#include "orlinta/export.h"
