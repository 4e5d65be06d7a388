// Four in-memory rings of timestamped messages, written without a lock and read back by number.
#pragma once

#include <cstdint>

#include "runtime/export.h"

