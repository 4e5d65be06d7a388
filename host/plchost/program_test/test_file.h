// A test file: the scenario language (trace, force, cycles, seconds, period) plus expectations,
// grouped into named cases. Read and resolved against the variable list before anything runs, so
// that every fault is reported as FILE:LINE:COL.
//
//   period 20                               # before the first case: the cycle period in ms
//   case master switches on
//     force MASTER_IN=TRUE@4
//     force MASTER_IN=FALSE@6
//     expect MASTER_ON = FALSE @3
//     expect MASTER_ON @4                   # a BOOL alone is a condition
//     expect A_OUT = TRUE within 200ms from @8
//     always NOT (A_OUT AND NOT MASTER_ON)
//     retain COUNT=5                        # the retained state the case starts from
//     cycles 40
//   end
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/plchost/program_test/expectation.h"
#include "host/plchost/trace_plan.h"
#include "host/plchost/variable_list.h"

namespace plchost {

struct Expectation {
  enum Timing { kAt, kWithin, kAlways };
  Timing timing = kAt;
  Condition condition;
  uint32_t first_cycle = 1;  // kAt: the cycle; kWithin, kAlways: the first cycle of the span
  uint32_t last_cycle = 0;   // kWithin: the last cycle of the span; kAlways: 0 (to the end)
  std::string where;         // "FILE:LINE:COL: "
  std::string text;          // as written, from its keyword
};

// A value written into the variable after the initialisation, as the retain store restores one.
struct RetainedValue {
  Variable variable;
  std::vector<uint8_t> value;
};

struct TestCase {
  std::string name;
  std::string where;  // "FILE:LINE:COL: " of its `case` line
  // Columns: the traced variables, then the forced ones, then the ones the expectations read.
  TracePlan plan;
  std::vector<Expectation> expectations;
  std::vector<RetainedValue> retained;
  uint32_t cycles = 0;
};

struct TestFile {
  std::string path;
  uint64_t period_ns = 0;
  std::vector<TestCase> cases;
};

// Reads one test file; library_period_ns is the period the library brings (common_ticktime__).
// False with "FILE:LINE:COL: reason" in *error.
bool parse_test_file(const std::string& path, const std::string& text, const VariableList& list,
                     uint64_t library_period_ns, TestFile* file, std::string* error);
bool load_test_file(const std::string& path, const VariableList& list, uint64_t library_period_ns,
                    TestFile* file, std::string* error);

}  // namespace plchost
