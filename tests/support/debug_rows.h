// The rows of a loaded library's debug table, as __for_each_variable_do visits them.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/plc_library.h"

namespace orl_test {
using DebugRow = dbgvardsc_row;

inline std::vector<DebugRow>& visited_rows() {
  static std::vector<DebugRow> rows;
  return rows;
}

inline std::vector<DebugRow> debug_rows(const PlcLibrary& lib) {
  visited_rows().clear();
  lib.api().__for_each_variable_do([](const DebugRow* row) { visited_rows().push_back(*row); });
  return visited_rows();
}
}  // namespace orl_test
