// Builds generated programs into one PLC library, as an application is built: the sources
// translated by orlinta-stc and assembled with the runtime by a small CMake project of its own
// (configured once in the build folder, so the runtime is compiled once), then loaded as a host
// loads a library.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/st/differential/st_program.h"
#include "tests/support/plc_library.h"
#include "tests/support/plc_variables.h"

namespace st_diff {

struct BuildResult {
  bool ok = false;
  std::string log;  // the failing step's output
};

class BatchBuilder {
 public:
  BatchBuilder();
  // Whether the translator accepts the sources (orlinta-stc into a scratch folder).
  BuildResult translate(const std::string& source);
  // Translates and builds the library; `source` replaces the previous batch.
  BuildResult build(const std::string& source);
  static const char* library_name() { return "st_diff_batch"; }

 private:
  bool configure(std::string* log);
  std::string work_;
  bool configured_ = false;
};

// A built batch, loaded: its variables by name, run cycle by cycle.
class LoadedBatch {
 public:
  LoadedBatch();
  bool ready() const { return lib_.loaded() && !vars_.empty(); }
  void cycle(uint32_t n) { lib_.api().config_run__(n); }
  // The value of INSTANCE.NAME read from its cell as the variable's type; false if missing.
  bool read(const std::string& name, const Type& type, Value* out) const;

 private:
  orl_test::PlcLibrary lib_;
  std::map<std::string, orl_test::PlcVariable> vars_;
};

}  // namespace st_diff
