// The lowering of one POU: the class that checks declarations, expressions and statements and
// writes their C++, with the text helpers its parts share. Each part lives in a file of its own:
// lower_access.cpp (names), lower_conversions.cpp (implicit conversions), lower_expressions.cpp
// (operators and literals), lower_calls.cpp (calls and their arguments), lower_standard.cpp
// (the standard functions), lower_statements.cpp, lower_declarations.cpp (variables),
// lower_types.cpp (derived types and initial values), lower_aggregates.cpp (elements, fields and
// calls of indexed instances) and lower.cpp (the functions of a POU).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "translator/lower.h"
#include "translator/model.h"
#include "translator/operators.h"

namespace stc {

std::string int_text(__int128 v);
std::string int64_code(__int128 v);
// A C++ literal of the value in the given integer storage type.
std::string int_literal(__int128 v, Base target);
std::string real_literal(double v, Base target);
// A constant integer or real literal of the value.
Value int_constant(__int128 v);
Value real_constant(double v);
std::string real_text(double v);  // as %g
bool real_fits(double v, Base b);
std::string c_string(const std::string& s);
bool literal_fits(__int128 v, Base b);
// Reads a stored value as an expression; temporal values compute in nanoseconds.
std::string read_storage(const std::string& storage, const Type& t);
// The statement that stores an expression (already of the target's type) into storage.
std::string write_storage(const std::string& storage, const Type& t, const std::string& value);
// Storage form of an expression (for initial values and by-value arguments).
std::string storage_form(const std::string& value, const Type& t);
std::string default_storage(const Type& t);
// A value stored into a subrange, held to its bounds (other types: the value).
std::string saturated(const Type& t, const std::string& value);
const char* section_word(Section s);
inline Value error_value() { return Value{}; }

// What a name designates, and how it is read and written.
struct Access {
  enum Kind {
    kCell,
    kInOut,
    kLocal,
    kPointer,
    kConstant,
    kInstance,
    kAggregate,
    kNone
  } kind = kNone;
  Type type;
  std::string code;       // the cell, local, pointer, instance record or aggregate (as written)
  std::string read_code;  // of an element by a computed index, as read; empty: code
  const VarInfo* var = nullptr;
  bool writable = true;
  std::string read_only_reason;
  Value value;  // of a constant that is no variable (an enumeration's value)
  // An element by a computed index: its array, its slot as written, and the array's elements.
  std::string array_code, slot_code;
  int64_t count = 0;
  int bit = -1;  // a bit of a bit string (W.3): its number; `type` is BOOL, `word` the string's
  Type word;
};

class Lowering;
struct StandardFunction;
const std::vector<StandardFunction>& standard_functions();

class Lowering {
 public:
  Lowering(Model& model, PouInfo& pou, Diagnostics& d) : model_(model), pou_(pou), d_(d) {}

  // Expressions of declarations: only literals and constants.
  bool constant_mode = false;
  void error(const Loc& loc, const std::string& message) { d_.error(loc, message); }

  // ---------------------------------------------------------------- names

  Access access_of_var(const VarInfo& v);

  // Resolves a name or member expression; reports and returns kNone when it designates nothing.
  Access resolve(const Expr& e);
  Access resolve_name(const Expr& e);
  Access resolve_member(const Expr& e);
  Access resolve_bit(const Access& word, const Expr& e);
  Value read_bit(const Access& a, const Loc& loc);
  static std::string describe(const Expr& e);
  Value read(const Access& a, const Loc& loc);
  static std::string first_output(const PouInfo& fb, const std::string& instance);
  // Arrays and structures (lower_aggregates.cpp).
  Access aggregate_of_var(const VarInfo& v);
  Access resolve_index(const Expr& e);
  Access field_of(const Access& whole, const Expr& e);
  void indexed_call(const Expr& call);
  // Derived types and initial values (lower_types.cpp).
  bool constant_integer(const Expr& e, const std::string& what, __int128* value);
  Type type_by_ref(const TypeRef& ref);
  Type element_instance(PouInfo& fb, const TypeRef& ref);
  Type named_type(const std::string& name, const Loc& loc);
  Type alias_type(const TypeDecl& decl);
  Type written_type(const TypeRef& ref);
  Type subrange_type(const TypeRef& ref, const Type& base, __int128 low, __int128 high);
  Type structure_type(const TypeDecl& decl);
  Type enumeration_type(const TypeDecl& decl);
  std::vector<const Derived*> enumerations_with(const std::string& value) const;
  bool enumeration_value(const std::string& name) const;
  Access enum_value(const Expr& e);
  bool initial_value_of(const Expr& e, const Type& t, Init* out, const std::string& what);
  bool array_initial_value(const Expr& e, const Derived& a, Init* out, const std::string& what);
  bool structure_initial_value(const Expr& e, const Derived& s, Init* out, const std::string& what);

  // The statement storing `value` (already converted) into the access; forced cells are skipped.
  std::string store(const Access& a, const std::string& value);
  // Records that the code writes the access's variable at `where` (translator/writes.h).
  void note_write(const Access& a, const Loc& where);

  // ---------------------------------------------------------------- conversions

  // Converts v to type `to` where the language converts implicitly; reports otherwise.
  bool convert(Value& v, const Type& to, const Loc& loc, const std::string& context);

  // Brings two operands to one type; false (reported) when they have none.
  bool unify(Value& a, Value& b, const std::string& op, const Loc& loc, Type* common);

  // ---------------------------------------------------------------- expressions

  Value literal(const Expr& e);
  Value integer_literal(const Expr& e, Base prefix, Value v);
  Value real_number_literal(const Expr& e, Base prefix, Value v);
  Value string_literal(const Expr& e, Base prefix, Value v);
  Value time_literal(const Expr& e, Value v);
  Value expr(const Expr& e);
  Value unary(Op op, Value a, const Loc& loc);
  Value temporal_arithmetic(Op op, Value& a, Value& b, const Loc& loc, bool* handled);
  Value binary(Op op, Value a, Value b, const Loc& loc);
  Value arithmetic(Op op, Value& a, Value& b, const Loc& loc);
  Value comparison(Op op, const Value& a, const Value& b, const Type& common, const Loc& loc);
  Value logical(Op op, const Value& a, const Value& b, const Type& common, const Loc& loc);
  Value power(Value& a, Value& b, const Loc& loc);
  Value fold_real(Op op, const Value& a, const Value& b, const Loc& loc);
  Value fold(Op op, const Value& a, const Value& b, const Loc& loc);

  // ---------------------------------------------------------------- calls

  struct Args {
    std::vector<Value> values;
    std::vector<Loc> locs;
    bool ok = true;
  };

  // Arguments of a standard function in parameter order; formal names are matched against
  // `names` (extensible functions: IN1, IN2, ... or IN0, IN1, ... after a named head).
  Args standard_args(const Expr& call, const StandardFunction& f);
  // A call of a function; as a statement also of one without a result.
  Value call(const Expr& e, bool as_statement = false);
  Value function_call(const Expr& e, bool as_statement);
  bool one_call_style(const Expr& call);
  Value user_function_call(PouInfo& f, const Expr& e, bool as_statement);
  // EN := and ENO => of a function call: the call runs only when EN is TRUE, ENO tells whether it
  // ran.
  struct Enable {
    const Argument* en = nullptr;
    const Argument* eno = nullptr;
  };
  bool enable_arguments(const Expr& call, Enable* out);
  Value enabled_call(const Expr& call, Value v, const Enable& enable, bool as_statement);
  struct Parameter {
    std::string name;
    Section section;
    bool positional;  // filled by positional arguments, in order
  };
  bool bind_arguments(const Expr& call, const std::string& callee,
                      const std::vector<Parameter>& params, std::vector<const Argument*>* slots);
  bool function_argument(const PouInfo& f, const VarInfo& p, const Argument* a, const Expr& e,
                         std::string* code);

  // The address a function writes an output or in-out through.
  // cut_to: where a block's in-out is a shorter STRING than the target, the length to cut the
  // target to after the call (a function's pointer does that itself).
  bool pointer_to(const Expr& target, const VarInfo& p, const PouInfo& f, std::string* pointer,
                  int* cut_to = nullptr);
  Value make(Base t, const std::string& code);

  // Makes a literal operand concrete: an integer literal as LINT (or DINT), a real one as LREAL.
  void settle(Value& v, Base integer_default = Base::kLint);
  bool need(bool condition, const Loc& loc, const std::string& message);
  Value standard_call(const Expr& e, bool* known);
  // The handlers of the standard functions' rows.
  Value real_call(const Expr& e, const StandardFunction& f, Args& a);
  Value abs_call(const Expr& e, const StandardFunction& f, Args& a);
  Value trunc_call(const Expr& e, const StandardFunction& f, Args& a);
  Value operator_call(const Expr& e, const StandardFunction& f, Args& a);
  Value move_call(const Expr& e, const StandardFunction& f, Args& a);
  Value shift_call(const Expr& e, const StandardFunction& f, Args& a);
  Value selection(const Expr& e, const StandardFunction& f, Args& a);
  bool common_type(Args& a, size_t first, const std::string& n, Type* out);
  bool fold_selection(const std::string& n, const std::vector<Value>& in, Value* out);
  Value string_call(const Expr& e, const StandardFunction& f, Args& a);
  Value conversion(const std::string& n, Base from, Base into, Value x, const Loc& loc);

  // ---------------------------------------------------------------- statements

  std::string out_;
  int indent_ = 1;
  // Per enclosing loop (innermost last), what CONTINUE becomes ("continue;" or a jump to the FOR
  // loop's step), and whether one did.
  struct ContinueJump {
    std::string code;
    bool used = false;
  };
  std::vector<ContinueJump> continue_jumps_;
  int temporaries_ = 0;
  std::vector<std::pair<std::string, Loc>> for_controls_;  // enclosing FORs' control variables
  void line(const std::string& text) { out_ += std::string(indent_ * 2, ' ') + text + "\n"; }

  void block(const Block& statements);
  bool condition(const Expr& e, const std::string& what, std::string* code);
  void statement(const Stmt& s);
  // Returns whether a CONTINUE of the loop was emitted.
  bool loop_body(const Block& body, const Loc& loop, const std::string& continue_jump);
  bool covering() const;
  void count(const Loc& loc, uint32_t kind, uint32_t branch = 0);
  void assignment(const Stmt& s);
  void call_statement(const Expr& call);
  void fb_call(const Access& instance, const Expr& call);
  struct Connections {
    std::vector<std::string> before, after;  // statements around the block's body
  };
  bool connect_output(const PouInfo& fb, const VarInfo& p, const Argument& a,
                      const std::string& member, Connections* c);
  bool connect_in_out(const PouInfo& fb, const VarInfo& p, const Argument& a,
                      const std::string& member, Connections* c);
  bool connect_input(const PouInfo& fb, const VarInfo& p, const Argument& a,
                     const std::string& member, Connections* c);
  bool case_label_value(const Expr& e, const Type& selector, __int128* value);
  void case_statement(const Stmt& s);
  void for_statement(const Stmt& s);
  bool assigns_control(const Access& target, const Expr& where);

  // ---------------------------------------------------------------- POUs

  void declare(PouInfo& other) { declare_pou(model_, other, d_); }

  std::string function_code();
  std::string init_code();
  std::string body_code();
  Model& model_;
  PouInfo& pou_;
  Diagnostics& d_;
};

// A standard function: its row of standard_functions() (lower_standard.cpp).
struct StandardFunction {
  const char* name;
  std::vector<std::string> params;  // the formal names, in order
  const char* extensible;           // the prefix of further inputs (IN), nullptr for none
  int first_index;                  // the number of the first extensible input (IN0 or IN1)
  const char* kinds;                // per parameter, what string_call checks: 'S' or 'I'
  const char* emitted;              // the C++ function, operator or member it becomes
  Value (Lowering::*lower)(const Expr& e, const StandardFunction& f, Lowering::Args& a);
};

}  // namespace stc
