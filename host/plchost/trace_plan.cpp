/*
 * Resolves the --trace and --force options against the variable list into one TracePlan. The
 * traced names become columns first; each force directive then finds its variable's column, or
 * adds one after them, and is checked against the changes accepted so far. The first fault ends
 * the work with false and a reason, and the plan then holds just what was resolved up to that
 * point.
 */
#include "host/plchost/trace_plan.h"

#include <algorithm>

#include "host/plchost/text_util.h"

namespace plchost {
namespace {

// Gives the variable's position among the columns, appending it on first sight. Matching is by
// list index, not by spelling, so the order of first calls fixes the layout of the trace block.
size_t column_of(TracePlan* plan, const Variable& variable) {
  for (size_t i = 0; i < plan->columns.size(); ++i) {
    if (plan->columns[i].index == variable.index) return i;
  }
  plan->columns.push_back(variable);
  return plan->columns.size() - 1;
}

}  // namespace

bool build_trace_plan(const Options& options, const VariableList& list, uint32_t last_cycle,
                      TracePlan* plan, std::string* error) {
  plan->columns.clear();
  plan->changes.clear();
  bool trace_all = std::any_of(options.trace.begin(), options.trace.end(),
                               [](const std::string& name) { return to_upper(name) == "ALL"; });
  if (trace_all) {
    for (const Variable& variable : list.variables()) column_of(plan, variable);
  }
  for (size_t i = 0; i < options.trace.size(); ++i) {
    const std::string& name = options.trace[i];
    // Where the name was given: "FILE:LINE: " for a scenario line, empty on the command line.
    std::string where = i < options.trace_where.size() ? options.trace_where[i] : "";
    if (to_upper(name) == "ALL") continue;
    const Variable* variable = list.find(name);
    if (!variable) {
      *error = where + "--trace: " + unknown_variable_message(list, name);
      return false;
    }
    // A result equal to the old size means the column was just added; a smaller one means it was
    // there already. Under ALL each variable has its column by now, so a name beside ALL is no
    // duplicate.
    size_t before = plan->columns.size();
    if (column_of(plan, *variable) != before && !trace_all) {
      *error = where + "--trace: " + variable->name + " is named twice";
      return false;
    }
  }
  for (const ForceDirective& directive : options.forces) {
    const Variable* variable = list.find(directive.name);
    const std::string& where = directive.where;
    if (!variable) {
      *error = where + "--force " + directive.text + ": " +
               unknown_variable_message(list, directive.name);
      return false;
    }
    ForceChange change{
        directive.cycle, column_of(plan, *variable), directive.release, {}, directive.text};
    if (!directive.release) {
      std::string reason;
      if (!parse_variable_value(*variable, directive.value, &change.value, &reason)) {
        *error = where + "--force " + directive.text + ": '" + directive.value +
                 "' is not a value of type " + declared_type(*variable) + " for " + variable->name +
                 " (" + reason + ")";
        return false;
      }
    }
    if (last_cycle != 0 && change.cycle > last_cycle) {
      *error = where + "--force " + directive.text + ": cycle " + std::to_string(change.cycle) +
               " comes after the last cycle of the run (" + std::to_string(last_cycle) + ")";
      return false;
    }
    // Changes of one variable must come in the order of their cycles: a change at or before an
    // earlier one of the same variable would lie in that one's past.
    for (const ForceChange& earlier : plan->changes) {
      if (earlier.column == change.column && change.cycle <= earlier.cycle) {
        *error = where + "--force " + directive.text + ": cycle " + std::to_string(change.cycle) +
                 " is not after '" + earlier.text + "' (changes of " + variable->name +
                 " go in cycle order, one per cycle)";
        return false;
      }
    }
    if (change.release) {
      // Earlier changes of one column are in rising cycle order, so the last match tells the state
      // at this cycle. Forced at 5 and released at 9 passes; another release at 12 finds the
      // variable released and fails.
      bool forced = false;
      for (const ForceChange& earlier : plan->changes) {
        if (earlier.column == change.column) forced = !earlier.release;
      }
      if (!forced) {
        *error =
            where + "--force " + directive.text + ": " + variable->name + " is not forced then";
        return false;
      }
    }
    plan->changes.push_back(change);
  }
  // The sort must be stable: changes of different variables at one cycle keep the order they were
  // given in.
  std::stable_sort(plan->changes.begin(), plan->changes.end(),
                   [](const ForceChange& a, const ForceChange& b) { return a.cycle < b.cycle; });
  return true;
}

}  // namespace plchost
