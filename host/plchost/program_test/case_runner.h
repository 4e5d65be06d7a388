// One test case on virtual time: the forces of its plan registered at their cycles, its
// expectations checked at the end of every cycle, the first failure kept with the traced values of
// its cycle.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "host/plchost/program_test/test_file.h"
#include "host/plchost/program_test/virtual_plc.h"
#include "host/plchost/trace_rows.h"

namespace plchost {

struct CaseResult {
  bool passed = true;
  uint32_t cycles_run = 0;
  double seconds = 0;       // wall-clock time the case took
  std::string expectation;  // the first failed one: "FILE:LINE:COL: expect ..."
  std::string reason;       // "false at cycle 9" or "never true in cycles 1 to 100"
  TraceRow row;             // the traced values at the failing cycle
};

// Called with the state at the end of every cycle, for a recording of the case.
using RowObserver = std::function<void(const TraceRow&)>;

// Runs the case from its initial values. Without an observer it stops at the first failure; with
// one it runs every cycle of the case, so that the recording shows what followed.
CaseResult run_case(VirtualPlc* plc, const TestCase& test, uint64_t period_ns,
                    const std::string& plc_id, const RowObserver& observer = nullptr);

}  // namespace plchost
