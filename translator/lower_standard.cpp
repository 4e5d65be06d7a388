// The standard functions.
#include <algorithm>
#include <cmath>

#include "translator/lowering.h"

namespace stc {
namespace {
// Lowers calls of the standard functions and of the type conversions into C++ text. standard_call
// looks the name up in one table, binds the arguments with standard_args and passes them to the
// handler named in the row; names not in the table are tried as conversions such as INT_TO_REAL.
// The handlers give untyped literals a concrete type where one is needed, check the arguments, and
// build the result with make. Operator functions go back through unary and binary, so they follow
// the same rules as the operators. Some calls on constant literals are computed here and yield a
// constant instead of a call.
double real_function(const std::string& n, double x) {
  return n == "LN"     ? std::log(x)
         : n == "LOG"  ? std::log10(x)
         : n == "SQRT" ? std::sqrt(x)
         : n == "EXP"  ? std::exp(x)
         : n == "SIN"  ? std::sin(x)
         : n == "COS"  ? std::cos(x)
         : n == "TAN"  ? std::tan(x)
         : n == "ASIN" ? std::asin(x)
         : n == "ACOS" ? std::acos(x)
                       : std::atan(x);
}
}  // namespace

// Sets just the type and the code. A result whose value is known must be built with int_constant
// or real_constant instead, or later folding cannot see it.
Value Lowering::make(Base t, const std::string& code) {
  Value v;
  v.type = type_of(t);
  v.code = code;
  return v;
}

// Makes a literal operand concrete: an integer literal as LINT (or DINT), a real one as LREAL.
void Lowering::settle(Value& v, Base integer_default) {
  // With DINT as the default, the constant 5 becomes a DINT, while 3000000000 is above 2147483647
  // and becomes a LINT.
  if (v.type.base == Base::kIntLiteral)
    convert(v, type_of(literal_fits(v.int_value, integer_default) ? integer_default : Base::kLint),
            Loc{}, "");
  if (v.type.base == Base::kRealLiteral) convert(v, type_of(Base::kLreal), Loc{}, "");
}

// Hands the condition back so that a handler can report and leave in one statement: if
// (!need(...)) return error_value().
bool Lowering::need(bool condition, const Loc& loc, const std::string& message) {
  if (!condition) error(loc, message);
  return condition;
}

// The standard functions, one row each: the formal names of the parameters, where extensible
// inputs continue them (IN3, IN4, ... after IN1, IN2), the kind of each argument where the row's
// handler checks it ('S' a STRING, 'I' an integer), what it is emitted as, and the handler that
// checks the arguments, gives the result's type and writes its code.
const std::vector<StandardFunction>& standard_functions() {
  using L = Lowering;
  // Built once, on the first call. The emitted text means what the row's handler makes of it:
  // operator_call reads it as an operator of the source language, real_call puts st:: in front of
  // it, and selection uses the lower-case names max, min and limit as member functions. The number
  // after an extensible prefix is 1 where the numbered inputs begin at IN1, and 0 for MUX, whose
  // inputs begin at IN0. A new row must therefore fit its handler, not only its signature.
  static const std::vector<StandardFunction> rows = {
      {"ABS", {"IN"}, nullptr, 0, "", "st::abs_value", &L::abs_call},
      {"SQRT", {"IN"}, nullptr, 0, "", "sqrt", &L::real_call},
      {"LN", {"IN"}, nullptr, 0, "", "log", &L::real_call},
      {"LOG", {"IN"}, nullptr, 0, "", "log10", &L::real_call},
      {"EXP", {"IN"}, nullptr, 0, "", "exp", &L::real_call},
      {"SIN", {"IN"}, nullptr, 0, "", "sin", &L::real_call},
      {"COS", {"IN"}, nullptr, 0, "", "cos", &L::real_call},
      {"TAN", {"IN"}, nullptr, 0, "", "tan", &L::real_call},
      {"ASIN", {"IN"}, nullptr, 0, "", "asin", &L::real_call},
      {"ACOS", {"IN"}, nullptr, 0, "", "acos", &L::real_call},
      {"ATAN", {"IN"}, nullptr, 0, "", "atan", &L::real_call},
      {"EXPT", {"IN1", "IN2"}, nullptr, 0, "", "**", &L::operator_call},
      {"TRUNC", {"IN"}, nullptr, 0, "", "st::trunc_to", &L::trunc_call},
      {"ADD", {"IN1", "IN2"}, "IN", 1, "", "+", &L::operator_call},
      {"SUB", {"IN1", "IN2"}, nullptr, 0, "", "-", &L::operator_call},
      {"MUL", {"IN1", "IN2"}, "IN", 1, "", "*", &L::operator_call},
      {"DIV", {"IN1", "IN2"}, nullptr, 0, "", "/", &L::operator_call},
      {"MOD", {"IN1", "IN2"}, nullptr, 0, "", "MOD", &L::operator_call},
      {"MOVE", {"IN"}, nullptr, 0, "", "", &L::move_call},
      {"GT", {"IN1", "IN2"}, nullptr, 0, "", ">", &L::operator_call},
      {"GE", {"IN1", "IN2"}, nullptr, 0, "", ">=", &L::operator_call},
      {"EQ", {"IN1", "IN2"}, nullptr, 0, "", "=", &L::operator_call},
      {"LE", {"IN1", "IN2"}, nullptr, 0, "", "<=", &L::operator_call},
      {"LT", {"IN1", "IN2"}, nullptr, 0, "", "<", &L::operator_call},
      {"NE", {"IN1", "IN2"}, nullptr, 0, "", "<>", &L::operator_call},
      {"AND", {"IN1", "IN2"}, "IN", 1, "", "AND", &L::operator_call},
      {"OR", {"IN1", "IN2"}, "IN", 1, "", "OR", &L::operator_call},
      {"XOR", {"IN1", "IN2"}, "IN", 1, "", "XOR", &L::operator_call},
      {"NOT", {"IN"}, nullptr, 0, "", "NOT", &L::operator_call},
      {"SHL", {"IN", "N"}, nullptr, 0, "", "st::shl", &L::shift_call},
      {"SHR", {"IN", "N"}, nullptr, 0, "", "st::shr", &L::shift_call},
      {"ROL", {"IN", "N"}, nullptr, 0, "", "st::rol", &L::shift_call},
      {"ROR", {"IN", "N"}, nullptr, 0, "", "st::ror", &L::shift_call},
      {"SEL", {"G", "IN0", "IN1"}, nullptr, 0, "", "st::Sel", &L::selection},
      {"MUX", {"K", "IN0", "IN1"}, "IN", 0, "", "st::Mux", &L::selection},
      {"MAX", {"IN1", "IN2"}, "IN", 1, "", "max", &L::selection},
      {"MIN", {"IN1", "IN2"}, "IN", 1, "", "min", &L::selection},
      {"LIMIT", {"MN", "IN", "MX"}, nullptr, 0, "", "limit", &L::selection},
      {"LEN", {"IN"}, nullptr, 0, "S", "st::len", &L::string_call},
      {"LEFT", {"IN", "L"}, nullptr, 0, "SI", "st::left", &L::string_call},
      {"RIGHT", {"IN", "L"}, nullptr, 0, "SI", "st::right", &L::string_call},
      {"MID", {"IN", "L", "P"}, nullptr, 0, "SII", "st::mid", &L::string_call},
      {"CONCAT", {"IN1", "IN2"}, "IN", 1, "SS", "st::concat", &L::string_call},
      {"FIND", {"IN1", "IN2"}, nullptr, 0, "SS", "st::find", &L::string_call},
      {"INSERT", {"IN1", "IN2", "P"}, nullptr, 0, "SSI", "st::insert", &L::string_call},
      {"DELETE", {"IN", "L", "P"}, nullptr, 0, "SII", "st::delete_chars", &L::string_call},
      {"REPLACE", {"IN1", "IN2", "L", "P"}, nullptr, 0, "SSII", "st::replace", &L::string_call},
  };
  return rows;
}

// Follows the table, so a new row shows up here by itself. CYCLE__TIME is not listed, although
// standard_call accepts it inside the library.
std::vector<std::string> standard_function_names() {
  std::vector<std::string> names;
  for (const StandardFunction& f : standard_functions()) names.push_back(f.name);
  // The conversions are A_TO_B for the elementary types; a few stand for them in suggestions.
  for (const char* n :
       {"INT_TO_REAL", "REAL_TO_INT", "BOOL_TO_INT", "INT_TO_STRING", "TO_INT", "TO_REAL"})
    names.push_back(n);
  return names;
}

// *known tells the caller whether the name belongs here at all. It is false, with no message, for
// an unknown name; it stays true when the arguments are wrong, so the two cases can be told apart
// although both return an error value.
Value Lowering::standard_call(const Expr& e, bool* known) {
  const std::string& n = e.text;
  *known = true;
  // Outside library code the name falls through the table and the conversion patterns and ends as
  // unknown.
  if (n == "CYCLE__TIME" && pou_.ast->library) return make(Base::kTime, "st::cycle_time()");
  for (const StandardFunction& f : standard_functions()) {
    if (n != f.name) continue;
    Args a = standard_args(e, f);
    if (!a.ok) return error_value();
    // The handler is a pointer to a member function, so it runs on this same Lowering object. It
    // may index a.values by the row's parameters because the binding has succeeded.
    return (this->*f.lower)(e, f, a);
  }
  // A_TO_B converts from A; the generic TO_B from the argument's own type (a literal as DINT or
  // LINT, LREAL), by the same rules.
  size_t to = n.find("_TO_");
  Base from = Base::kError, into;
  // Only a name that starts with TO_ is generic: TO_INT leaves INT after the first 3 characters.
  // into has no initial value and is read only after a lookup has filled it.
  bool generic = n.rfind("TO_", 0) == 0 && elementary_by_name(n.substr(3), &into);
  if (generic || (to != std::string::npos && elementary_by_name(n.substr(0, to), &from) &&
                  elementary_by_name(n.substr(to + 4), &into))) {
    // Serves only to bind the single argument IN. Its handler is null because conversion is called
    // directly, so this row must not enter the table.
    static const StandardFunction conversion_row = {"", {"IN"}, nullptr, 0, "", "", nullptr};
    Args a = standard_args(e, conversion_row);
    if (!a.ok) return error_value();
    // A generic conversion has no source type in its name, so a literal has to be settled before
    // its type can be read as the source.
    if (generic) {
      settle(a.values[0], Base::kDint);
      from = a.values[0].type.base;
    }
    return conversion(n, from, into, a.values[0], a.locs[0]);
  }
  *known = false;
  return error_value();
}

Value Lowering::real_call(const Expr& e, const StandardFunction& f, Args& a) {
  Value& x = a.values[0];
  // Of a real literal, a real literal (SQRT(2.0) is a REAL where a REAL is wanted).
  if (x.type.base == Base::kRealLiteral && x.is_const) {
    double r = real_function(e.text, x.real_value);
    // A result such as that of LN(-1.0) is not finite and cannot be written as a literal, so the
    // call is left to run time.
    if (std::isfinite(r)) return real_constant(r);
  }
  // An integer literal settles to an integer type, not a real one, so SQRT(2) is refused while
  // SQRT(2.0) is accepted.
  settle(x);
  if (!need(is_real(x.type.base), a.locs[0],
            e.text + " needs a REAL or LREAL argument, not " + type_name(x.type)))
    return error_value();
  // The cast keeps the argument's type: a REAL argument gives a REAL, whatever precision the
  // helper returns.
  return make(x.type.base, "static_cast<" + storage_type(x.type.base) + ">(st::" + f.emitted + "(" +
                               x.code + "))");
}

Value Lowering::abs_call(const Expr&, const StandardFunction& f, Args& a) {
  Value& x = a.values[0];
  // The result has the argument's type, so a bare integer literal must get one first; ABS(5) is a
  // DINT and no longer an untyped literal.
  settle(x, Base::kDint);
  if (!need(is_numeric(x.type.base), a.locs[0], "ABS needs a number, not " + type_name(x.type)))
    return error_value();
  return make(x.type.base,
              std::string(f.emitted) + "<" + storage_type(x.type.base) + ">(" + x.code + ")");
}

Value Lowering::trunc_call(const Expr&, const StandardFunction& f, Args& a) {
  settle(a.values[0]);
  if (!need(is_real(a.values[0].type.base), a.locs[0],
            "TRUNC needs a REAL or LREAL argument, not " + type_name(a.values[0].type)))
    return error_value();
  // The result is DINT whatever the argument's type, hence the fixed int32_t.
  return make(Base::kDint, std::string(f.emitted) + "<int32_t>(" + a.values[0].code + ")");
}

// The functions of the operators: the operator over the inputs, left to right.
Value Lowering::operator_call(const Expr& e, const StandardFunction& f, Args& a) {
  Op op;
  // The count of arguments separates the one-operand form, as in NOT, from the two-operand one. op
  // is set only by this lookup, so each row using this handler must carry text the operator table
  // knows.
  operator_by_text(f.emitted, a.values.size() == 1, &op);
  if (a.values.size() == 1) return unary(op, a.values[0], e.loc);
  Value r = a.values[0];
  // ADD(1, 2, 3) becomes (1 + 2) + 3, and since binary folds literals the result is the constant
  // 6. An error in the first pair is placed at the call, a later one at the input that caused it.
  // After an error, binary passes the error value along silently.
  for (size_t i = 1; i < a.values.size(); ++i)
    r = binary(op, r, a.values[i], i == 1 ? e.loc : a.locs[i]);
  return r;
}

// Returns the argument untouched, so a literal stays untyped and a constant stays constant.
Value Lowering::move_call(const Expr&, const StandardFunction&, Args& a) { return a.values[0]; }

Value Lowering::shift_call(const Expr& e, const StandardFunction& f, Args& a) {
  Value& x = a.values[0];
  Value& count = a.values[1];
  // Unsigned integers are accepted besides bit strings. The type of IN sets the width in which the
  // bits move and is also the type of the result.
  if (!need(is_bits(x.type.base) || is_unsigned(x.type.base), a.locs[0],
            e.text + " needs a bit string (BYTE, WORD, DWORD, LWORD), not " + type_name(x.type)))
    return error_value();
  settle(count);
  if (!need(is_integer(count.type.base), a.locs[1],
            e.text + " shifts by an integer, not " + type_name(count.type)))
    return error_value();
  // The count is brought to int64_t, so the helper sees one type whichever integer type N has.
  return make(x.type.base, std::string(f.emitted) + "<" + storage_type(x.type.base) + ">(" +
                               x.code + ", static_cast<int64_t>(" + count.code + "))");
}

// SEL, MUX, MAX, MIN and LIMIT: every input is evaluated, left to right, whichever is chosen
// (as in any call); over integer literals only, the result is a constant.
Value Lowering::selection(const Expr& e, const StandardFunction& f, Args& a) {
  const std::string& n = e.text;
  bool sel = n == "SEL", mux = n == "MUX";
  // In SEL and MUX the first argument is the selector. It must not influence the common type of
  // the inputs, so the loops below start after it.
  size_t first = sel || mux ? 1 : 0;
  if (sel && !convert(a.values[0], type_of(Base::kBool), a.locs[0], " (selector G of SEL)"))
    return error_value();
  if (mux) {
    settle(a.values[0], Base::kDint);
    if (!need(is_integer(a.values[0].type.base), a.locs[0],
              "MUX selects with an integer K, not " + type_name(a.values[0].type)))
      return error_value();
  }
  Type t;
  // The type is settled over the whole set of inputs before any is converted; converting pair by
  // pair would make the result depend on their order.
  if (!common_type(a, first, n, &t)) return error_value();
  for (size_t i = first; i < a.values.size(); ++i) {
    if (!convert(a.values[i], t, a.locs[i], " (input of " + n + ")")) return error_value();
  }
  // MAX, MIN and LIMIT need an ordering of values, while SEL and MUX only pick one, so a STRING
  // can go through those two.
  if (!sel && !mux && !(is_numeric(t.base) || is_bits(t.base) || is_temporal(t.base))) {
    error(e.loc, n + " needs numbers, bit strings or times, not " + type_name(t));
    return error_value();
  }
  Value folded;
  // Comes after the conversions, since fold_selection relies on the inputs having one type.
  if (fold_selection(n, a.values, &folded)) return folded;
  std::string ct = expression_type(t.base);
  std::string inputs;
  // The inputs go into a braced list, which C++ evaluates from left to right, unlike function
  // arguments. Such a list also rejects narrowing conversions, hence the explicit cast on each
  // input.
  for (size_t i = first; i < a.values.size(); ++i)
    inputs += (i > first ? ", " : "") + ("static_cast<" + ct + ">(" + a.values[i].code + ")");
  // Leaves out the selector: MUX(K, a, b, c) has 3 inputs.
  std::string count = std::to_string(a.values.size() - first);
  std::string code;
  const std::string emitted = f.emitted;
  if (sel) {
    code = emitted + "<" + ct + ">{static_cast<bool>(" + a.values[0].code + "), " + inputs +
           "}.value()";
  } else if (mux) {
    code = emitted + "<" + ct + ", " + count + ">{static_cast<int64_t>(" + a.values[0].code +
           "), {" + inputs + "}}.value()";
  } else {
    // MAX(a, b, c) becomes an st::Extremes of 3 inputs followed by .max(). For LIMIT the list
    // keeps the order MN, IN, MX, so the position carries the meaning.
    code = "st::Extremes<" + ct + ", " + count + ">{{" + inputs + "}}." + emitted + "()";
  }
  Value r = make(t.base, code);
  // make sets the type from the base alone; this restores the rest, such as the length of a
  // STRING.
  r.type = t;
  return r;
}

// The one type of the inputs from `first` on: the typed input's type that every other typed input
// widens to (a literal takes it, a real literal makes it REAL or LREAL), whatever their order;
// over literals only, the literals' common kind.
bool Lowering::common_type(Args& a, size_t first, const std::string& n, Type* out) {
  auto literal = [](const Value& v) {
    return v.type.base == Base::kIntLiteral || v.type.base == Base::kRealLiteral;
  };
  const Value* widest = nullptr;
  bool real_literal = false;
  // Tries each typed input as the common type and keeps the first that every other typed input
  // widens to. For INT and DINT, INT fails because DINT does not widen to it, and DINT is taken.
  // The loop runs on after a match only to notice real literals.
  for (size_t i = first; i < a.values.size(); ++i) {
    if (a.values[i].type.base == Base::kRealLiteral) real_literal = true;
    if (literal(a.values[i]) || widest) continue;
    bool all = true;
    for (size_t j = first; j < a.values.size(); ++j) {
      all = all && (literal(a.values[j]) || widens(a.values[j].type.base, a.values[i].type.base));
    }
    if (all) widest = &a.values[i];
  }
  // No typed input can take all the others. The last typed one stands in, so that the check at the
  // end has a type to compare with. The address test skips the selector, which lies before the
  // inputs.
  if (!widest) {
    for (const Value& v : a.values) {
      if (&v >= &a.values[first] && !literal(v)) widest = &v;  // reported below
    }
  }
  if (!widest) {
    // Works on copies, because unify may rewrite the operands it is given and the arguments are
    // converted later by the caller.
    Value common = a.values[first];
    for (size_t i = first + 1; i < a.values.size(); ++i) {
      Value probe = a.values[i];
      if (!unify(common, probe, n, a.locs[i], out)) return false;
      common.type = *out;
    }
    *out = common.type;
    return true;
  }
  Type t = widest->type;
  // The chosen input may be declared shorter than another one, so the result gets the full length
  // of a STRING.
  if (t.base == Base::kString) t.length = 126;
  // A real literal cannot become an integer, so the integer type gives way: to REAL if it widens
  // to REAL, otherwise to LREAL.
  if (real_literal && is_integer(t.base))
    t = type_of(widens(t.base, Base::kReal) ? Base::kReal : Base::kLreal);
  for (size_t i = first; i < a.values.size(); ++i) {
    const Value& v = a.values[i];
    // Checked against the final t, which can differ from the type chosen in the search.
    if (!literal(v) && !widens(v.type.base, t.base)) {
      error(a.locs[i], "inputs of '" + n + "' have types " + type_name(v.type) + " and " +
                           type_name(t) + ", which do not convert into one another");
      return false;
    }
  }
  *out = t;
  return true;
}

// The value of a selection over integer constants; false when an input is not one.
bool Lowering::fold_selection(const std::string& n, const std::vector<Value>& in, Value* out) {
  // The selector is tested too: with G or K unknown until run time, constant inputs do not help.
  for (const Value& v : in) {
    if (!v.is_const || !(is_integer(v.type.base) || v.type.base == Base::kBool)) return false;
  }
  // Only untyped literals are folded, as int_constant would lose the type of a typed constant.
  // Looking at the first input is enough, because selection has converted them to one type.
  if (in[n == "SEL" || n == "MUX" ? 1 : 0].type.base != Base::kIntLiteral) return false;
  __int128 r = in[0].int_value;
  if (n == "SEL") {
    // G false picks IN0, at index 1, and G true picks IN1, at index 2.
    r = in[0].int_value ? in[2].int_value : in[1].int_value;
  } else if (n == "MUX") {
    // K is clamped to the inputs present. MUX(5, 10, 20, 30) has 4 values in all, so the highest
    // index is 4 - 2 = 2 and the result is 30; a K of -1 gives 10.
    __int128 k = std::min<__int128>(std::max<__int128>(in[0].int_value, 0), in.size() - 2);
    r = in[1 + static_cast<size_t>(k)].int_value;
  } else if (n == "LIMIT") {
    // The lower bound is applied first and the upper one last: LIMIT(0, 15, 10) gives 10, and if
    // MN is above MX the result is MX.
    r = std::min(std::max(in[1].int_value, in[0].int_value), in[2].int_value);
  } else {
    for (const Value& v : in) r = n == "MAX" ? std::max(r, v.int_value) : std::min(r, v.int_value);
  }
  *out = int_constant(r);
  return true;
}

// The STRING functions: each argument of kind 'S' converts to STRING, of kind 'I' is an integer;
// extensible inputs (CONCAT) are strings.
Value Lowering::string_call(const Expr& e, const StandardFunction& f, Args& a) {
  const std::string kinds = f.kinds;
  for (size_t i = 0; i < a.values.size(); ++i) {
    Value& v = a.values[i];
    // Going past the end of kinds happens only for the extra inputs of CONCAT. It also guards the
    // indexing of kinds[i] and f.params[i] further down.
    if (i >= kinds.size() || kinds[i] == 'S') {
      if (!convert(v, type_of(Base::kString), a.locs[i], " (argument of " + e.text + ")"))
        return error_value();
    } else {
      settle(v, Base::kDint);
      if (!need(is_integer(v.type.base), a.locs[i],
                e.text + " takes an integer " + f.params[i] + ", not " + type_name(v.type)))
        return error_value();
      // Positions and lengths reach the helpers as int64_t, whatever integer type the program
      // used.
      v.code = "static_cast<int64_t>(" + v.code + ")";
    }
  }
  // LEN and FIND return a count or position as INT; the other string functions return a STRING.
  Base result = e.text == "LEN" || e.text == "FIND" ? Base::kInt : Base::kString;
  std::string code;
  if (f.extensible) {
    // CONCAT of several: pairwise, left to right.
    code = a.values[0].code;
    // CONCAT(a, b, c) becomes st::concat(st::concat(a, b), c), as each round wraps the code built
    // so far.
    for (size_t i = 1; i < a.values.size(); ++i)
      code = std::string(f.emitted) + "(" + code + ", " + a.values[i].code + ")";
    return make(result, code);
  }
  for (const Value& v : a.values) code += (code.empty() ? "" : ", ") + v.code;
  return make(result, std::string(f.emitted) + "(" + code + ")");
}

// Picks the emitted form by source and target type. The tests run in order and some depend on
// earlier ones having returned, so a new rule must be placed with care; a pair that no rule
// accepts reaches the error at the end.
Value Lowering::conversion(const std::string& n, Base from, Base into, Value x, const Loc& loc) {
  // The argument first takes the source type in the name, so in INT_TO_REAL(5) the literal becomes
  // an INT. For the generic form the source is already the argument's own type.
  if (!convert(x, type_of(from), loc, " (argument of " + n + ")")) return error_value();
  std::string c = x.code;
  std::string ct = storage_type(into);
  // BOOL is kept out of both groups, which is why the rules below name it separately.
  bool from_int = is_integer(from) || is_bits(from);
  bool into_int = is_integer(into) || is_bits(into);
  if (from == into) return x;
  if (into == Base::kString) {
    if (from == Base::kBool) return make(into, "st::string_of_bool(" + c + ")");
    // Must precede the from_int test, which also holds for signed types and would print them as
    // unsigned numbers.
    if (is_signed(from)) return make(into, "st::string_of_int(" + c + ")");
    if (from_int) return make(into, "st::string_of_uint(" + c + ")");
    if (is_real(from)) return make(into, "st::string_of_real(" + c + ")");
    if (from == Base::kTime) return make(into, "st::string_of_time(" + c + ")");
  }
  // Text converts to numbers and bit strings only; STRING to BOOL or to TIME ends in the error
  // below.
  if (from == Base::kString) {
    if (into_int) return make(into, "st::integer_of<" + ct + ">(" + c + ")");
    if (is_real(into)) return make(into, "static_cast<" + ct + ">(st::number_of(" + c + "))");
  }
  // Anything but zero is TRUE, so 0.5 converts to TRUE without being rounded first.
  if (into == Base::kBool && (from_int || is_real(from))) return make(into, "(" + c + " != 0)");
  // A plain cast, with no range check: a DINT of 70000 converted to INT keeps its low 16 bits and
  // becomes 70000 - 65536 = 4464. BOOL gives 0 or 1.
  if ((from_int || from == Base::kBool) && into_int)
    return make(into, "static_cast<" + ct + ">(" + c + ")");
  if ((from_int || from == Base::kBool) && is_real(into))
    return make(into, "static_cast<" + ct + ">(" + c + ")");
  // Goes through st::round_to, unlike TRUNC, which uses st::trunc_to.
  if (is_real(from) && into_int) return make(into, "st::round_to<" + ct + ">(" + c + ")");
  if (is_real(from) && is_real(into)) return make(into, "static_cast<" + ct + ">(" + c + ")");
  // TIME in milliseconds.
  if (from == Base::kTime && into_int)
    return make(into, "static_cast<" + ct + ">(" + c + " / 1000000)");
  // The real form keeps fractions that the integer division above drops: 1500000 nanoseconds give
  // 1.5 here and 1 there.
  if (from == Base::kTime && is_real(into))
    return make(into, "static_cast<" + ct + ">(static_cast<double>(" + c + ") / 1e6)");
  // The reverse direction also counts in milliseconds: 250 becomes 250000000 nanoseconds. The cast
  // to 64 bits comes before the multiplication, so a narrow source type does not limit the
  // product.
  if (from_int && into == Base::kTime)
    return make(into, "st::mul<int64_t>(static_cast<int64_t>(" + c + "), 1000000)");
  // Scaled in double before rounding, so that 1.5 becomes 1500000 nanoseconds rather than losing
  // its half millisecond.
  if (is_real(from) && into == Base::kTime)
    return make(into, "st::round_to<int64_t>(static_cast<double>(" + c + ") * 1e6)");
  // A DT can be split into its date and its time of day; no rule here joins the two again.
  if (from == Base::kDt && into == Base::kDate) return make(into, "st::date_of(" + c + ")");
  if (from == Base::kDt && into == Base::kTod) return make(into, "st::time_of_day_of(" + c + ")");
  error(loc, "no conversion " + n + " from " + type_name(type_of(from)) + " to " +
                 type_name(type_of(into)));
  return error_value();
}

}  // namespace stc
