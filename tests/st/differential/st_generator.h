// A seeded generator of random programs over the elementary types: expressions of every type
// (wrap-around arithmetic, DIV and MOD, shifts and rotations, conversions, comparisons,
// SEL/MUX/MAX/MIN/LIMIT, string functions) in assignments, IF, CASE and FOR with EXIT.
//
// Productions are rows of tables per kind of result type (st_generator.cpp); new types (arrays,
// structures, enumerations) add their kind, their leaves and their productions there, and their
// places (elements, fields) where variables are read and assigned.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "tests/st/differential/st_program.h"

namespace st_diff {

// Constructs that a known open finding breaks today (the translator fault and its finding in
// /work/i24diff-findings.md). They are generated only when asked for (ORLINTA_ST_DIFF_OPEN=1);
// this list is emptied as the faults are mended.
struct OpenFinding {
  const char* construct;
  const char* finding;
};
const std::vector<OpenFinding>& known_open_findings();

struct Options {
  // Generate the constructs of these known open findings too ("all": every one).
  std::set<std::string> open;
};

Program generate(uint64_t seed, const Options& options);

}  // namespace st_diff
