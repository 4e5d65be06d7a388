// Coverage counters of a translation (orlinta-stc --coverage): one counter per statement, per
// branch of every IF, CASE and loop, and per block call of the application's own POUs, and the
// table through which a host reads them (orlinta/interface.h, CoverageTable).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "translator/diagnostics.h"

namespace stc {

class CoverageCounters {
 public:
  // The C++ statement that counts one pass of the point: kind is one of orlinta's CoverageKind
  // values; loc is the statement's place, branch its number among the statement's branches.
  std::string count(const Loc& loc, uint32_t kind, uint32_t branch = 0);
  // The counters, the table and its export orlinta_coverage, for program0.cpp before the code
  // that counts.
  std::string table_code(const std::vector<SourceFile>& files) const;
  // The counters' declaration, for every program unit before the code that counts (the counters
  // are shared by the units and hidden in the library).
  static std::string declaration_code();

 private:
  struct Point {
    Loc loc;
    uint32_t kind;
    uint32_t branch;
  };
  std::vector<Point> points_;
};

}  // namespace stc
