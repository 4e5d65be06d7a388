/*
 * Drives one test case through a VirtualPlc: run_case starts it, writes the retained values, then
 * steps it cycle by cycle. The changes due in a cycle are registered before run_cycle, and the
 * observer and the expectations read the values after it. CaseRun holds what must last between
 * cycles: the position in the change list, the value forced on each column, and which `within`
 * expectations are already met.
 */
#include "host/plchost/program_test/case_runner.h"

#include <chrono>
#include <optional>

namespace plchost {
namespace {

// Keeps a reference to the test and pointers to values inside its plan, so the TestCase must
// outlive the run and its changes must not move meanwhile.
class CaseRun {
 public:
  CaseRun(VirtualPlc* plc, const TestCase& test) : plc_(plc), test_(test) {
    forced_.resize(test.plan.columns.size());
    satisfied_.assign(test.expectations.size(), false);
  }

  // Registers the changes due before this cycle; false when the debugger refused one.
  bool apply_changes(uint32_t cycle) {
    bool changed = false;
    // The changes must be sorted by cycle, since the scan stops at the first one not yet due. With
    // changes at cycles 1, 1 and 5, cycle 1 takes two and cycles 2 to 4 take none. Of two changes
    // to one column in the same cycle, the later wins.
    while (next_change_ < test_.plan.changes.size() &&
           test_.plan.changes[next_change_].cycle <= cycle) {
      const ForceChange& change = test_.plan.changes[next_change_++];
      forced_[change.column] = change.release ? nullptr : &change.value;
      changed = true;
    }
    if (!changed) return true;
    // The whole set in force is passed, not only what changed; a released column is simply missing
    // from it.
    std::vector<std::pair<uint32_t, const std::vector<uint8_t>*>> forces;
    for (size_t column = 0; column < forced_.size(); ++column) {
      if (forced_[column]) forces.emplace_back(test_.plan.columns[column].index, forced_[column]);
    }
    return plc_->set_forces(forces);
  }

  // Checks every expectation due at the end of this cycle; the first that fails, with its reason.
  std::optional<std::pair<size_t, std::string>> check(uint32_t cycle) {
    ValueSource values = [this](uint32_t index) { return plc_->value(index); };
    for (size_t i = 0; i < test_.expectations.size(); ++i) {
      const Expectation& e = test_.expectations[i];
      switch (e.timing) {
        case Expectation::kAt:
          if (cycle == e.first_cycle && !evaluate(e.condition, values)) {
            return std::make_pair(i, "false at cycle " + std::to_string(cycle));
          }
          break;
        case Expectation::kWithin:
          if (satisfied_[i] || cycle < e.first_cycle || cycle > e.last_cycle) break;
          satisfied_[i] = evaluate(e.condition, values);
          // Only the last cycle of the window can fail it: for cycles 1 to 100, a condition first
          // true at 100 still passes.
          if (!satisfied_[i] && cycle == e.last_cycle) {
            return std::make_pair(i, "never true in cycles " + std::to_string(e.first_cycle) +
                                         " to " + std::to_string(e.last_cycle));
          }
          break;
        case Expectation::kAlways:
          if (cycle >= e.first_cycle && !evaluate(e.condition, values)) {
            return std::make_pair(i, "false at cycle " + std::to_string(cycle));
          }
          break;
      }
    }
    return std::nullopt;
  }

  // The traced values at the end of the cycle, decoded as a trace block would show them.
  TraceRow row() const {
    TraceRow row;
    row.tick = plc_->cycle();
    row.time_ns = plc_->time_ns();
    for (size_t column = 0; column < test_.plan.columns.size(); ++column) {
      const Variable& variable = test_.plan.columns[column];
      std::string text;
      decode_value(*variable.type, plc_->value(variable.index), variable.type->size, &text);
      row.values.push_back(text);
      row.forced.push_back(forced_[column] != nullptr);
    }
    return row;
  }

 private:
  VirtualPlc* plc_;
  const TestCase& test_;
  std::vector<const std::vector<uint8_t>*> forced_;  // per column: the value forced now
  std::vector<bool> satisfied_;                      // per expectation: a `within` already met
  size_t next_change_ = 0;
};

}  // namespace

CaseResult run_case(VirtualPlc* plc, const TestCase& test, uint64_t period_ns,
                    const std::string& plc_id, const RowObserver& observer) {
  auto started = std::chrono::steady_clock::now();
  CaseResult result;
  plc->start(period_ns, plc_id);
  for (const RetainedValue& retained : test.retained) {
    plc->write_value(retained.variable.index, retained.value);
  }
  CaseRun run(plc, test);
  for (uint32_t cycle = 1; cycle <= test.cycles; ++cycle) {
    // A refusal ends the case even with an observer, and before the cycle runs, so cycles_run
    // keeps the number of the cycle before.
    if (!run.apply_changes(cycle)) {
      result.passed = false;
      result.expectation = test.where + "case " + test.name;
      result.reason = "the debugger refused the forces of cycle " + std::to_string(cycle);
      break;
    }
    plc->run_cycle();
    result.cycles_run = cycle;
    if (observer) observer(run.row());
    // After a failure the loop goes on only to feed the observer; skipping the check keeps a later
    // failed expectation from replacing the first.
    if (!result.passed) continue;
    if (auto failure = run.check(cycle)) {
      const Expectation& e = test.expectations[failure->first];
      result.passed = false;
      result.expectation = e.where + e.text;
      result.reason = failure->second;
      result.row = run.row();
      if (!observer) break;
    }
  }
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return result;
}

}  // namespace plchost
