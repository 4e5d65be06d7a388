// One translation: Structured Text sources in, the application's C++ sources, debug table rows
// and variable list out, or every error found.
#pragma once

#include <string>
#include <vector>

#include "translator/diagnostics.h"

namespace stc {

struct OutputFile {
  // program0.h, program0.cpp (and program1.cpp ... with several units), resource0.cpp,
  // debug_table_rows.h, NAME.vars.csv
  std::string name;
  std::string text;
};

struct Translation {
  bool ok = false;
  int errors = 0;
  std::string diagnostics;  // every error and warning, in the compiler format
  std::vector<OutputFile> files;
};

struct TranslateOptions {
  bool coverage = false;  // count every statement, branch and block call (translator/coverage.h)
  int units = 1;          // program units program0.cpp ... (translator/emit_units.h), at least 1
};

// `name` names the application: its variable list is NAME.vars.csv. The sources are taken by
// value: a caller that needs them no more moves them in, so that a large program's text is held
// once.
Translation translate(std::vector<SourceFile> sources, const std::string& name = "program",
                      const TranslateOptions& options = {});

}  // namespace stc
