// The checked model of a translation: every POU with its resolved variables, and the values that
// expressions lower to.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "translator/ast.h"
#include "translator/derived_types.h"
#include "translator/types.h"

namespace stc {

class CoverageCounters;

// A lowered expression: its type and its C++ code; literals and constants keep their value.
struct Value {
  Type type;
  std::string code;
  bool is_const = false;
  __int128 int_value = 0;  // integer, BOOL and temporal constants (nanoseconds)
  double real_value = 0;
};

// Names in the generated C++ carry a prefix of their own ("v_" for variables, "p_" for the
// records and functions of POUs), so that no name of the source meets a macro or a name of the
// C and C++ headers; the blocks of the runtime's own library keep the names of their records.
struct VarInfo {
  std::string name;
  std::string cpp;  // its name in the generated C++
  Loc loc;
  Type type;
  Section section = Section::kVar;
  bool retain = false;
  bool constant = false;
  bool implicit = false;   // EN and ENO of a function block
  bool read_only = false;  // a VAR_EXTERNAL CONSTANT of a global that is not CONSTANT
  std::string init_code;   // the initial value in storage form
  Init init;               // of an array or structure: the elements and fields it gives
  Value constant_value;    // of a CONSTANT
  std::string location;    // AT %IX0.0; empty when none (translator/locations.h)
  Loc location_loc;
  // Of a block instance declared with (NAME := value, ...): each variable's C++ name and initial
  // value in storage form, set after the block's own init.
  std::vector<std::pair<std::string, std::string>> member_inits;
};

struct PouInfo {
  Pou* ast = nullptr;  // its statements are there only while it is lowered (translator/ast.h)
  std::string name;
  std::string cpp;  // the name of its record or function in the generated C++
  PouKind kind = PouKind::kProgram;
  Type result;
  std::vector<VarInfo> vars;
  bool external = false;  // a block of the runtime's own library (LOGGER, PYTHON_*)
  bool used = false;      // a library POU the application needs
  bool declared = false;
  bool declaring = false;
  std::string code;  // init and body functions (or the function), once lowered
  std::vector<std::pair<const PouInfo*, Loc>> calls;  // the functions it calls, where
  std::map<std::string, Loc> writes;  // its own variables that its code writes, at the first write

  // Variables are added through add_var, which keeps the index of their names.
  const VarInfo* find(const std::string& n) const {
    auto it = index.find(n);
    return it == index.end() ? nullptr : &vars[it->second];
  }
  void add_var(const VarInfo& v) {
    index.emplace(v.name, vars.size());
    vars.push_back(v);
  }
  std::unordered_map<std::string, size_t> index;
};

// A VAR_GLOBAL of the configuration or its resource, as VAR_EXTERNAL declarations find it.
struct GlobalVar {
  const VarInfo* var = nullptr;  // its cell in the globals' record
  const TypeRef* declared = nullptr;
  std::string code;  // the cell in the generated C++
};

struct Model {
  std::vector<std::unique_ptr<PouInfo>> pous;
  std::map<std::string, GlobalVar> globals;
  CoverageCounters* coverage = nullptr;  // the counters to emit (--coverage); null: none
  std::map<std::string, PouInfo*> by_name;
  DerivedTypes types;

  PouInfo* find(const std::string& n) const {
    auto it = by_name.find(n);
    return it == by_name.end() ? nullptr : it->second;
  }
};

}  // namespace stc
