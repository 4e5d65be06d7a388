// The POUs' code spread over several program units (program0.cpp, program1.cpp, ...), so that the
// C++ compiler builds a large application in parallel. The number of units is fixed before the
// translation (the build lists the files before it runs); units left without code are written too.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "translator/model.h"
#include "translator/translate.h"

namespace stc {

// What every unit is made of beside its POUs' code.
struct UnitText {
  std::string prologue;      // the start of every unit that holds code: includes and pragmas
  std::string declarations;  // after the prologue of every unit with code (extern declarations)
  std::string definitions;   // once, in program0.cpp, before its code (the coverage table)
};

// The code of the records (their init and body functions), taken out of the model, so that a
// large program's code is held once: in the model until its unit is made, then in the unit.
using RecordCode = std::map<const PouInfo*, std::string>;

// The units program0.cpp ... program{units-1}.cpp. Each record's init and body functions lie in
// one unit; the records are split in their order into runs of about equal size. A FUNCTION is
// file-local and lies in every unit whose code calls it, directly or through other functions, so
// that the compiler may inline it there as in a single unit. `code` holds every record's code
// and is emptied.
std::vector<OutputFile> program_units(const Model& model,
                                      const std::vector<const PouInfo*>& records, RecordCode& code,
                                      const UnitText& text, int units, const std::string& banner);

// The unit each record goes to: records[i] into result[i], from 0 to units - 1, in order.
// weights[i] is the size of its code.
std::vector<int> assign_units(const std::vector<size_t>& weights, int units);

}  // namespace stc
