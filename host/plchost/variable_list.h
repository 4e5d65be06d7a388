// The variable list shipped beside every deliverable (<stem>.vars.csv: index,name,type and, in a
// list that needs them, the columns length (of a STRING[n]), retain (1: kept across restarts),
// location (the IEC location, %IX0.3) and written (1: the program writes it)), which gives the
// debug index and type of every variable the host may trace or force.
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
  uint32_t declared_length = 0;  // STRING[n]: n; 0 when not declared (the runtime's 126)
  bool retained = false;         // kept in the retain file across restarts
  std::string location;          // IEC location, upper case; empty when none
  bool written = false;          // the program writes it
};

struct ListColumns;

// The characters a STRING variable holds (its declared length, else 126); 0 for other types.
uint32_t string_capacity(const Variable& variable);
// The type as declared: STRING[10], else the type's name.
std::string declared_type(const Variable& variable);
// parse_value, and a STRING held to its declared length. False with the reason.
bool parse_variable_value(const Variable& variable, const std::string& text,
                          std::vector<uint8_t>* bytes, std::string* error);

class VariableList {
 public:
  // Reads the list; false with a one-line reason (naming the file and line) on any fault.
  bool load(const std::string& path, std::string* error);
  bool parse(const std::string& text, const std::string& origin, std::string* error);

  const std::vector<Variable>& variables() const { return variables_; }
  // Whether the list says which variables are retained (its retain column).
  bool tells_retain() const { return tells_retain_; }
  // Exact name first, then a case-insensitive match (IEC names ignore case); null when unknown.
  const Variable* find(const std::string& name) const;
  // Up to three names closest to an unknown one, best first.
  std::vector<std::string> closest(const std::string& name) const;

 private:
  bool read_row(const std::string& line, const ListColumns& columns, Variable* variable,
                std::string* error) const;
  std::vector<Variable> variables_;
  bool tells_retain_ = false;
};

// 16 hex digits standing for the retained variables' names and declared types, in list order: the
// same for a rebuild of one program, another one when a retained variable is added, removed,
// renamed or retyped.
std::string retained_layout_fingerprint(const VariableList& list);

// Whether the list fits the library's debug table (type codes in index order, as
// __for_each_variable_do visits them): one row per table row, each type of the value size of its
// code, and BOOL and STRING exactly at the codes of those bases. False with a one-line reason.
bool list_matches_table(const VariableList& list, const std::vector<uint32_t>& codes,
                        const std::string& origin, std::string* error);

// build/native/libtoggleplc.so -> build/native/toggleplc.vars.csv; toggleplc.dll the same.
std::string variable_list_path(const std::string& library_path);

// "unknown variable 'X' (did you mean A, B?)"
std::string unknown_variable_message(const VariableList& list, const std::string& name);

}  // namespace plchost
