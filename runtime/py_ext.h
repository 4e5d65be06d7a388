// Python bridge: evaluation requests latched, queued and collected in the scan cycle, and the
// iterator through which the host's Python thread serves them.
#pragma once

#include <cstdint>

#include "runtime/export.h"



