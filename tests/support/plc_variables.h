// The variables of a loaded library by name, as a host finds them: the variable list beside the
// library (NAME.vars.csv: index, name, type) joined with the debug table's rows.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/support/plc_library.h"

namespace orl_test {

struct PlcVariable {
  void* cell = nullptr;  // the value, followed by its flags byte
  std::string type;      // the list's type name: INT, STRING, ...
};

// The fields of one CSV row; a field in double quotes (the name "M[1,2]") may hold commas, and
// "" in it is one quote.
std::vector<std::string> csv_fields(const std::string& line);

// Empty when the list is missing; rows the debug table lacks are left out.
std::map<std::string, PlcVariable> plc_variables(const PlcLibrary& lib, const std::string& name);

}  // namespace orl_test
