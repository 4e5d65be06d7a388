// The variable list shipped beside every deliverable (<stem>.vars.csv: index,name,type), which
// gives the debug index and type of every variable the host may trace or force.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/plchost/value_types.h"

namespace plchost {

struct Variable {
  uint32_t index;
  std::string name;
  const ValueType* type;
};

class VariableList {
 public:
  // Reads the list; false with a one-line reason (naming the file and line) on any fault.
  bool load(const std::string& path, std::string* error);
  bool parse(const std::string& text, const std::string& origin, std::string* error);

  const std::vector<Variable>& variables() const { return variables_; }
  // Exact name first, then a case-insensitive match (IEC names ignore case); null when unknown.
  const Variable* find(const std::string& name) const;
  // Up to three names closest to an unknown one, best first.
  std::vector<std::string> closest(const std::string& name) const;

 private:
  std::vector<Variable> variables_;
};

// build/native/libtoggleplc.so -> build/native/toggleplc.vars.csv; toggleplc.dll the same.
std::string variable_list_path(const std::string& library_path);

// "unknown variable 'X' (did you mean A, B?)"
std::string unknown_variable_message(const VariableList& list, const std::string& name);

}  // namespace plchost
