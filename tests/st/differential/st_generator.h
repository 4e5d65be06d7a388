// A seeded generator of random programs over the elementary types: expressions of every type
// (wrap-around arithmetic, DIV and MOD, shifts and rotations, conversions, comparisons,
// SEL/MUX/MAX/MIN/LIMIT, string functions) in assignments, IF, CASE and FOR with EXIT.
//
// Productions are chosen per kind of result type (Generator::expr in st_generator.cpp). Arrays,
// structures and enumerations extend each part at one place: Type (st_value.h) gains the kind
// with its element, field or value list and Value the elements; Expr an index and a field
// operation and Stmt::target a place (a variable with its path); the generator declares such
// variables (and their TYPE blocks) and reads elements and fields in leaf(); the printer writes
// the declarations and `A[i]`, `S.X`, `MODE#RUN`; the evaluator reads and writes places (an index
// out of bounds as the docs say); the comparison walks every element and field by its name in
// the variable list (`C3.A[2]`, `C3.S.X`).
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
