// The standard functions.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "translator/lowering.h"

namespace stc {
namespace {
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

Value Lowering::make(Base t, const std::string& code) {
  Value v;
  v.type = type_of(t);
  v.code = code;
  return v;
}

// Makes a literal operand concrete: an integer literal as LINT (or DINT), a real one as LREAL.
void Lowering::settle(Value& v, Base integer_default) {
  if (v.type.base == Base::kIntLiteral)
    convert(v, type_of(literal_fits(v.int_value, integer_default) ? integer_default : Base::kLint),
            Loc{}, "");
  if (v.type.base == Base::kRealLiteral) convert(v, type_of(Base::kLreal), Loc{}, "");
}

bool Lowering::need(bool condition, const Loc& loc, const std::string& message) {
  if (!condition) error(loc, message);
  return condition;
}

Value Lowering::standard_call(const Expr& e, bool* known) {
  const std::string& n = e.text;
  *known = true;
  if (n == "CYCLE__TIME" && pou_.ast->library) return make(Base::kTime, "st::cycle_time()");
  static const std::set<std::string> real_functions = {"SQRT", "LN",  "LOG",  "EXP",  "SIN",
                                                       "COS",  "TAN", "ASIN", "ACOS", "ATAN"};
  if (real_functions.count(n)) {
    Args a = standard_args(e, {"IN"}, false, "", 0);
    if (!a.ok) return error_value();
    Value& x = a.values[0];
    // Of a real literal, a real literal (SQRT(2.0) is a REAL where a REAL is wanted).
    if (x.type.base == Base::kRealLiteral && x.is_const) {
      double r = real_function(n, x.real_value);
      if (std::isfinite(r)) {
        x.real_value = r;
        x.code = real_literal(r, Base::kLreal);
        return x;
      }
    }
    settle(x);
    if (!need(is_real(x.type.base), a.locs[0],
              n + " needs a REAL or LREAL argument, not " + type_name(x.type)))
      return error_value();
    std::string fn = n == "LN"     ? "log"
                     : n == "LOG"  ? "log10"
                     : n == "SQRT" ? "sqrt"
                     : n == "EXP"  ? "exp"
                     : n == "SIN"  ? "sin"
                     : n == "COS"  ? "cos"
                     : n == "TAN"  ? "tan"
                     : n == "ASIN" ? "asin"
                     : n == "ACOS" ? "acos"
                                   : "atan";
    return make(x.type.base,
                "static_cast<" + storage_type(x.type.base) + ">(std::" + fn + "(" + x.code + "))");
  }
  if (n == "ABS") {
    Args a = standard_args(e, {"IN"}, false, "", 0);
    if (!a.ok) return error_value();
    Value& x = a.values[0];
    settle(x, Base::kDint);
    if (!need(is_numeric(x.type.base), a.locs[0], "ABS needs a number, not " + type_name(x.type)))
      return error_value();
    return make(x.type.base, "st::abs_value<" + storage_type(x.type.base) + ">(" + x.code + ")");
  }
  if (n == "EXPT") {
    Args a = standard_args(e, {"IN1", "IN2"}, false, "", 0);
    if (!a.ok) return error_value();
    return binary("**", a.values[0], a.values[1], e.loc);
  }
  if (n == "TRUNC") {
    Args a = standard_args(e, {"IN"}, false, "", 0);
    if (!a.ok) return error_value();
    settle(a.values[0]);
    if (!need(is_real(a.values[0].type.base), a.locs[0],
              "TRUNC needs a REAL or LREAL argument, not " + type_name(a.values[0].type)))
      return error_value();
    return make(Base::kDint, "st::trunc_to<int32_t>(" + a.values[0].code + ")");
  }
  static const std::map<std::string, std::string> folded = {
      {"ADD", "+"}, {"MUL", "*"}, {"AND", "AND"}, {"OR", "OR"}, {"XOR", "XOR"}};
  static const std::map<std::string, std::string> pairs = {
      {"SUB", "-"}, {"DIV", "/"}, {"MOD", "MOD"}, {"GT", ">"}, {"GE", ">="},
      {"EQ", "="},  {"LE", "<="}, {"LT", "<"},    {"NE", "<>"}};
  if (folded.count(n)) {
    Args a = standard_args(e, {"IN1", "IN2"}, true, "IN", 1);
    if (!a.ok) return error_value();
    Value r = a.values[0];
    for (size_t i = 1; i < a.values.size(); ++i)
      r = binary(folded.at(n), r, a.values[i], a.locs[i]);
    return r;
  }
  if (pairs.count(n)) {
    Args a = standard_args(e, {"IN1", "IN2"}, false, "", 0);
    if (!a.ok) return error_value();
    return binary(pairs.at(n), a.values[0], a.values[1], e.loc);
  }
  if (n == "NOT" || n == "MOVE") {
    Args a = standard_args(e, {"IN"}, false, "", 0);
    if (!a.ok) return error_value();
    return n == "NOT" ? unary("NOT", a.values[0], e.loc) : a.values[0];
  }
  if (n == "SHL" || n == "SHR" || n == "ROL" || n == "ROR") {
    Args a = standard_args(e, {"IN", "N"}, false, "", 0);
    if (!a.ok) return error_value();
    Value& x = a.values[0];
    Value& count = a.values[1];
    if (!need(is_bits(x.type.base) || is_unsigned(x.type.base), a.locs[0],
              n + " needs a bit string (BYTE, WORD, DWORD, LWORD), not " + type_name(x.type)))
      return error_value();
    settle(count);
    if (!need(is_integer(count.type.base), a.locs[1],
              n + " shifts by an integer, not " + type_name(count.type)))
      return error_value();
    std::string helper = n == "SHL" ? "shl" : n == "SHR" ? "shr" : n == "ROL" ? "rol" : "ror";
    return make(x.type.base, "st::" + helper + "<" + storage_type(x.type.base) + ">(" + x.code +
                                 ", static_cast<int64_t>(" + count.code + "))");
  }
  if (n == "SEL" || n == "MAX" || n == "MIN" || n == "MUX" || n == "LIMIT") return selection(e);
  if (n == "LEN" || n == "LEFT" || n == "RIGHT" || n == "MID" || n == "CONCAT" || n == "FIND" ||
      n == "INSERT" || n == "DELETE" || n == "REPLACE") {
    return string_call(e);
  }
  size_t to = n.find("_TO_");
  if (to != std::string::npos) {
    Base from, into;
    if (elementary_by_name(n.substr(0, to), &from) && elementary_by_name(n.substr(to + 4), &into)) {
      Args a = standard_args(e, {"IN"}, false, "", 0);
      if (!a.ok) return error_value();
      return conversion(n, from, into, a.values[0], a.locs[0]);
    }
  }
  *known = false;
  return error_value();
}

// SEL, MUX, MAX, MIN and LIMIT: every input is evaluated, left to right, whichever is chosen
// (as in any call); over integer literals only, the result is a constant.
Value Lowering::selection(const Expr& e) {
  const std::string& n = e.text;
  bool sel = n == "SEL", mux = n == "MUX", limit = n == "LIMIT";
  Args a = sel     ? standard_args(e, {"G", "IN0", "IN1"}, false, "", 0)
           : mux   ? standard_args(e, {"K", "IN0", "IN1"}, true, "IN", 0)
           : limit ? standard_args(e, {"MN", "IN", "MX"}, false, "", 0)
                   : standard_args(e, {"IN1", "IN2"}, true, "IN", 1);
  if (!a.ok) return error_value();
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
  if (!common_type(a, first, n, &t)) return error_value();
  for (size_t i = first; i < a.values.size(); ++i) {
    if (!convert(a.values[i], t, a.locs[i], " (input of " + n + ")")) return error_value();
  }
  if (!sel && !mux && !(is_numeric(t.base) || is_bits(t.base) || is_temporal(t.base))) {
    error(e.loc, n + " needs numbers, bit strings or times, not " + type_name(t));
    return error_value();
  }
  Value folded;
  if (fold_selection(n, a.values, &folded)) return folded;
  std::string ct = expression_type(t.base);
  std::string inputs;
  for (size_t i = first; i < a.values.size(); ++i)
    inputs += (i > first ? ", " : "") + ("static_cast<" + ct + ">(" + a.values[i].code + ")");
  std::string count = std::to_string(a.values.size() - first);
  std::string code;
  if (sel) {
    code =
        "st::Sel<" + ct + ">{static_cast<bool>(" + a.values[0].code + "), " + inputs + "}.value()";
  } else if (mux) {
    code = "st::Mux<" + ct + ", " + count + ">{static_cast<int64_t>(" + a.values[0].code + "), {" +
           inputs + "}}.value()";
  } else {
    code = "st::Extremes<" + ct + ", " + count + ">{{" + inputs + "}}." +
           (limit        ? "limit"
            : n == "MAX" ? "max"
                         : "min") +
           "()";
  }
  Value r = make(t.base, code);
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
  for (size_t i = first; i < a.values.size(); ++i) {
    if (a.values[i].type.base == Base::kRealLiteral) real_literal = true;
    if (literal(a.values[i]) || widest) continue;
    bool all = true;
    for (size_t j = first; j < a.values.size(); ++j) {
      all = all && (literal(a.values[j]) || widens(a.values[j].type.base, a.values[i].type.base));
    }
    if (all) widest = &a.values[i];
  }
  if (!widest) {
    for (const Value& v : a.values) {
      if (&v >= &a.values[first] && !literal(v)) widest = &v;  // reported below
    }
  }
  if (!widest) {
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
  if (t.base == Base::kString) t.length = 126;
  if (real_literal && is_integer(t.base))
    t = type_of(widens(t.base, Base::kReal) ? Base::kReal : Base::kLreal);
  for (size_t i = first; i < a.values.size(); ++i) {
    const Value& v = a.values[i];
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
  for (const Value& v : in) {
    if (!v.is_const || !(is_integer(v.type.base) || v.type.base == Base::kBool)) return false;
  }
  if (in[n == "SEL" || n == "MUX" ? 1 : 0].type.base != Base::kIntLiteral) return false;
  __int128 r = in[0].int_value;
  if (n == "SEL") {
    r = in[0].int_value ? in[2].int_value : in[1].int_value;
  } else if (n == "MUX") {
    __int128 k = std::min<__int128>(std::max<__int128>(in[0].int_value, 0), in.size() - 2);
    r = in[1 + static_cast<size_t>(k)].int_value;
  } else if (n == "LIMIT") {
    r = std::min(std::max(in[1].int_value, in[0].int_value), in[2].int_value);
  } else {
    for (const Value& v : in) r = n == "MAX" ? std::max(r, v.int_value) : std::min(r, v.int_value);
  }
  *out = in[1];
  out->int_value = r;
  out->code = "(" + int_text(r) + (r > INT64_MAX ? "ULL)" : "LL)");
  return true;
}

Value Lowering::string_call(const Expr& e) {
  const std::string& n = e.text;
  std::vector<std::string> names;
  std::vector<bool> is_string;
  if (n == "LEN") {
    names = {"IN"};
    is_string = {true};
  } else if (n == "LEFT" || n == "RIGHT") {
    names = {"IN", "L"};
    is_string = {true, false};
  } else if (n == "MID" || n == "DELETE") {
    names = {"IN", "L", "P"};
    is_string = {true, false, false};
  } else if (n == "FIND") {
    names = {"IN1", "IN2"};
    is_string = {true, true};
  } else if (n == "INSERT") {
    names = {"IN1", "IN2", "P"};
    is_string = {true, true, false};
  } else if (n == "REPLACE") {
    names = {"IN1", "IN2", "L", "P"};
    is_string = {true, true, false, false};
  }
  Args a = n == "CONCAT" ? standard_args(e, {"IN1", "IN2"}, true, "IN", 1)
                         : standard_args(e, names, false, "", 0);
  if (!a.ok) return error_value();
  for (size_t i = 0; i < a.values.size(); ++i) {
    bool want_string = n == "CONCAT" || is_string[i];
    if (want_string) {
      if (!convert(a.values[i], type_of(Base::kString), a.locs[i], " (argument of " + n + ")"))
        return error_value();
    } else {
      settle(a.values[i], Base::kDint);
      if (!need(is_integer(a.values[i].type.base), a.locs[i],
                n + " takes an integer " + names[i] + ", not " + type_name(a.values[i].type)))
        return error_value();
      a.values[i].code = "static_cast<int64_t>(" + a.values[i].code + ")";
    }
  }
  auto arg = [&](size_t i) { return a.values[i].code; };
  if (n == "LEN") return make(Base::kInt, "st::len(" + arg(0) + ")");
  if (n == "FIND") return make(Base::kInt, "st::find(" + arg(0) + ", " + arg(1) + ")");
  if (n == "LEFT") return make(Base::kString, "st::left(" + arg(0) + ", " + arg(1) + ")");
  if (n == "RIGHT") return make(Base::kString, "st::right(" + arg(0) + ", " + arg(1) + ")");
  if (n == "MID")
    return make(Base::kString, "st::mid(" + arg(0) + ", " + arg(1) + ", " + arg(2) + ")");
  if (n == "DELETE")
    return make(Base::kString, "st::delete_chars(" + arg(0) + ", " + arg(1) + ", " + arg(2) + ")");
  if (n == "INSERT")
    return make(Base::kString, "st::insert(" + arg(0) + ", " + arg(1) + ", " + arg(2) + ")");
  if (n == "REPLACE")
    return make(Base::kString,
                "st::replace(" + arg(0) + ", " + arg(1) + ", " + arg(2) + ", " + arg(3) + ")");
  std::string code = arg(0);
  for (size_t i = 1; i < a.values.size(); ++i) code = "st::concat(" + code + ", " + arg(i) + ")";
  return make(Base::kString, code);
}

Value Lowering::conversion(const std::string& n, Base from, Base into, Value x, const Loc& loc) {
  if (!convert(x, type_of(from), loc, " (argument of " + n + ")")) return error_value();
  std::string c = x.code;
  std::string ct = storage_type(into);
  bool from_int = is_integer(from) || is_bits(from);
  bool into_int = is_integer(into) || is_bits(into);
  if (from == into) return x;
  if (into == Base::kString) {
    if (from == Base::kBool) return make(into, "st::string_of_bool(" + c + ")");
    if (is_signed(from)) return make(into, "st::string_of_int(" + c + ")");
    if (from_int) return make(into, "st::string_of_uint(" + c + ")");
    if (is_real(from)) return make(into, "st::string_of_real(" + c + ")");
    if (from == Base::kTime) return make(into, "st::string_of_time(" + c + ")");
  }
  if (from == Base::kString) {
    if (into_int) return make(into, "st::integer_of<" + ct + ">(" + c + ")");
    if (is_real(into)) return make(into, "static_cast<" + ct + ">(st::number_of(" + c + "))");
  }
  if (into == Base::kBool && (from_int || is_real(from))) return make(into, "(" + c + " != 0)");
  if ((from_int || from == Base::kBool) && into_int)
    return make(into, "static_cast<" + ct + ">(" + c + ")");
  if ((from_int || from == Base::kBool) && is_real(into))
    return make(into, "static_cast<" + ct + ">(" + c + ")");
  if (is_real(from) && into_int) return make(into, "st::round_to<" + ct + ">(" + c + ")");
  if (is_real(from) && is_real(into)) return make(into, "static_cast<" + ct + ">(" + c + ")");
  // TIME in milliseconds.
  if (from == Base::kTime && into_int)
    return make(into, "static_cast<" + ct + ">(" + c + " / 1000000)");
  if (from == Base::kTime && is_real(into))
    return make(into, "static_cast<" + ct + ">(static_cast<double>(" + c + ") / 1e6)");
  if (from_int && into == Base::kTime)
    return make(into, "st::mul<int64_t>(static_cast<int64_t>(" + c + "), 1000000)");
  if (is_real(from) && into == Base::kTime)
    return make(into, "st::round_to<int64_t>(static_cast<double>(" + c + ") * 1e6)");
  if (from == Base::kDt && into == Base::kDate) return make(into, "st::date_of(" + c + ")");
  if (from == Base::kDt && into == Base::kTod) return make(into, "st::time_of_day_of(" + c + ")");
  error(loc, "no conversion " + n + " from " + type_name(type_of(from)) + " to " +
                 type_name(type_of(into)));
  return error_value();
}

}  // namespace stc
