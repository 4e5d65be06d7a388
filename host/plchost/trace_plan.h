// The scenario resolved against the variable list: the columns of the trace (the registered
// variables, in registration order) and the force changes sorted by cycle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/plchost/options.h"
#include "host/plchost/variable_list.h"

namespace plchost {

struct ForceChange {
  uint32_t cycle;  // registered while the block of cycle - 1 is held (1: before cycle 1)
  size_t column;   // into TracePlan::columns
  bool release;
  std::vector<uint8_t> value;  // the forced value as the runtime reads it
  std::string text;            // the directive as written
};

struct TracePlan {
  // Traced variables in --trace order, then forced variables that are not traced, in the order of
  // their first --force. Every registration registers all of them, so every block has this layout.
  std::vector<Variable> columns;
  std::vector<ForceChange> changes;  // by cycle, then in the order given
  bool uses_debugger() const { return !columns.empty(); }
};

// False with a one-line reason: unknown names (with suggestions), values that do not parse, a
// variable traced twice, changes of one variable out of order or at one cycle, a release of a
// variable that is not forced then, a change after the last cycle of the run (last_cycle 0: the
// run length is not counted in cycles).
bool build_trace_plan(const Options& options, const VariableList& list, uint32_t last_cycle,
                      TracePlan* plan, std::string* error);

}  // namespace plchost
