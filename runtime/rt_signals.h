// Real-time to non-real-time signals: a capped semaphore through which a real-time thread wakes a
// non-real-time one without ever blocking itself, and a yield for the non-real-time side.
#pragma once

#include "runtime/export.h"

// The exported functions and variables of this unit are those of its group in the lists of
// orlinta/interface.h, declared by runtime/export.h.
