// A seeded generator of random programs over the elementary types: expressions of every type
// (wrap-around arithmetic, DIV and MOD, shifts and rotations, conversions, comparisons,
// SEL/MUX/MAX/MIN/LIMIT, string functions) in assignments, IF, CASE and FOR with EXIT; arrays of
// any elementary type (bounds around 0, elements by constant and by computed index, often out of
// bounds, whole copies) and structures of elementary fields (with initial values in their TYPE,
// fields, whole copies), and enumerations (explicit values; variables assigned and compared with
// values of their type, always qualified as E#A).
//
// Productions are chosen per kind of result type (Generator::expr in st_generator.cpp). An array
// or a structure is an Aggregate of the Program whose elements or fields are variables of their
// own, named as the variable list names them (VA3[2], VS4.F0), so that reads and writes by name
// and the comparison need nothing else; an element by a computed index is Op::kElement, a write
// to one a Stmt with its index, a whole copy StmtKind::kCopy. A variable of an enumeration is
// held as the DINT the variable list gives it, marked with its Enumeration; its values are
// Op::kEnumValue.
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
