// The derived types: arrays, structures, enumerations and subranges, declared in TYPE ... END_TYPE
// or written out in a declaration (ARRAY[1..8] OF INT, INT (0..100)), and type aliases. The
// registry holds each once; the lowering reads their layout, names and initial values from it.
//
// An array of N elements is held as st::Array<cell, N>: its N cells in order (the last index
// runs fastest), then a spare element that a read with an index out of bounds gives (it keeps the
// element type's initial value) and a scratch element that such a write goes to.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "translator/ast.h"
#include "translator/types.h"

namespace stc {

// An initial value as a declaration gives it; where it is silent, the type's own applies.
struct Init {
  std::string code;         // of an elementary value, in storage form; empty: the type's own
  int64_t first = 0;        // as an array's part: the first element it sets,
  int64_t count = 1;        // and how many in a row (3(0) sets three)
  std::string field;        // as a structure's part: the field's C++ name
  std::vector<Init> parts;  // of an array or structure
  bool empty() const { return code.empty() && parts.empty(); }
};

struct Field {
  std::string name;
  std::string cpp;
  Loc loc;
  Type type;
  Init init;
};

struct Derived {
  enum Kind { kArray, kStruct, kEnum, kSubrange } kind = kArray;
  std::string name;  // as declared; an array written out is named by its spelling
  std::string cpp;   // the C++ type of its value (arrays and structures)
  Loc loc;
  std::vector<std::pair<int64_t, int64_t>> dims;  // an array's bounds
  int64_t count = 0;                              // an array's elements
  Type element;                                   // an array's element type
  std::vector<Field> fields;
  std::vector<std::pair<std::string, int64_t>> values;  // an enumeration's names and values
  __int128 low = 0, high = 0;                           // a subrange's bounds
  Init init;                                            // the initial value the type declares
};

// Every derived type of a translation.
struct DerivedTypes {
  std::map<std::string, const TypeDecl*> declared;          // TYPE declarations by name
  std::map<std::string, std::unique_ptr<Derived>> named;    // resolved named types
  std::map<std::string, Type> resolved;                     // every named type (aliases too)
  std::map<std::string, bool> resolving;                    // names being resolved (cycles)
  std::map<std::string, std::unique_ptr<Derived>> written;  // arrays and subranges written out
  std::vector<const Derived*> structures;  // each after the structures its fields hold
};

std::string derived_name(const Derived& d);
bool is_aggregate(const Type& t);  // an array or a structure
bool is_enum(const Type& t);
const Derived* subrange_of(const Type& t);  // null when the type is no subrange
// Whether two types are the same (derived types by identity, STRINGs by length as well).
bool same_type(const Type& a, const Type& b);
// C++ type of a value: int16_t, an array's st::Array<...>, a structure's record.
std::string value_cpp(const Type& t);
// C++ type of the variable's storage in a record: Cell<int16_t>, an aggregate, an instance.
std::string cell_cpp(const Type& t);
// The block type an instance or an array of instances holds; null for others.
const PouInfo* embedded_pou(const Type& t);
// The statements that initialise the storage `lvalue` of the type with the declared value
// (null: the type's own), each line indented by `indent`.
std::string init_statements(const std::string& lvalue, const Type& t, const Init* init,
                            const std::string& retain, const std::string& indent);
// The initial value of an enumeration, subrange or alias with a value of its own, in storage form.
std::string derived_default(const Type& t);
// An expression of the type's initial value (with the declared one), for a by-value argument.
std::string initial_value_expression(const Type& t, const Init* init);
// The records of the structures and their copy and init functions, for the program header.
std::string structure_definitions(const DerivedTypes& types);
// Visits every cell of a value in the order of the debug table, with its C++ path and its name
// in IEC notation (S.X, A[1], M[1,2], V[3].Q): `cell` for each elementary cell, `block` for each
// block instance (whose own cells the caller expands).
using CellVisitor =
    std::function<void(const std::string& path, const std::string& name, const Type& type)>;
using BlockVisitor =
    std::function<void(const PouInfo& pou, const std::string& path, const std::string& name)>;
void for_each_cell(const Type& t, const std::string& path, const std::string& name,
                   const CellVisitor& cell, const BlockVisitor& block);
// The type the variable list gives a cell: an enumeration's is DINT, the integer it is held in.
std::string list_type_name(const Type& t);
// An enumeration's names and values for the variable list, IDLE=0;RUN=1; empty for other types.
std::string enum_value_names(const Type& t);
// The subscripts of an element's name, 0-based slot to [i, j].
std::string element_subscripts(const Derived& array, int64_t slot);

}  // namespace stc
