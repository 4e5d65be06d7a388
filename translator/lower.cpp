#include "translator/lower.h"

#include <cstdio>
#include <functional>
#include <set>

#include "orlinta/interface.h"
#include "translator/coverage.h"
#include "translator/library.h"

namespace stc {
namespace {

std::string int_text(__int128 v) {
  if (v == 0) return "0";
  bool negative = v < 0;
  unsigned __int128 u =
      negative ? static_cast<unsigned __int128>(-(v + 1)) + 1 : static_cast<unsigned __int128>(v);
  std::string digits;
  while (u > 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  }
  return negative ? "-" + digits : digits;
}

// A C++ literal of the value in the given integer storage type.
std::string int_literal(__int128 v, Base target) {
  std::string type = storage_type(target);
  if (v < 0) {
    if (v == -(static_cast<__int128>(1) << 63)) return type + "(-9223372036854775807LL - 1)";
    return type + "(" + int_text(v) + "LL)";
  }
  return type + "(" + int_text(v) + "ULL)";
}

std::string real_literal(double v, Base target) {
  char text[64];
  snprintf(text, sizeof text, "%.17g", v);
  std::string s = text;
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  if (s == "inf" || s == "-inf" || s == "nan") s = "0.0";
  return target == Base::kReal ? "float(" + s + ")" : "double(" + s + ")";
}

std::string c_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 32 || c >= 127 || c == '?') {
      char octal[8];
      snprintf(octal, sizeof octal, "\\%03o", c);
      out += octal;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

bool literal_fits(__int128 v, Base b) {
  int w = bit_width(b);
  if (is_signed(b)) {
    __int128 high = (static_cast<__int128>(1) << (w - 1)) - 1;
    return v >= -high - 1 && v <= high;
  }
  if (is_unsigned(b) || is_bits(b)) {
    return v >= 0 && v <= (static_cast<__int128>(1) << w) - 1;
  }
  return false;
}

// Reads a stored value as an expression; temporal values compute in nanoseconds.
std::string read_storage(const std::string& storage, const Type& t) {
  if (is_temporal(t.base)) return "st::ns(" + storage + ")";
  return storage;
}

// The statement that stores an expression (already of the target's type) into storage.
std::string write_storage(const std::string& storage, const Type& t, const std::string& value) {
  if (is_temporal(t.base)) return storage + " = st::time_of(" + value + ");";
  if (t.base == Base::kString) {
    return "st::store_string(" + storage + ", " + value + ", " + std::to_string(t.length) + ");";
  }
  return storage + " = " + value + ";";
}

// Storage form of an expression (for initial values and by-value arguments).
std::string storage_form(const std::string& value, const Type& t) {
  if (is_temporal(t.base)) return "st::time_of(" + value + ")";
  if (t.base == Base::kString) return value;
  return "static_cast<" + storage_type(t.base) + ">(" + value + ")";
}

std::string default_storage(const Type& t) {
  if (t.base == Base::kBool) return "FALSE_VALUE";
  if (is_temporal(t.base)) return "IEC_TIME{0, 0}";
  if (t.base == Base::kString) return "empty_string()";
  return storage_type(t.base) + "(0)";
}

Value error_value() { return Value{}; }

// What a name designates, and how it is read and written.
struct Access {
  enum Kind { kCell, kInOut, kLocal, kPointer, kConstant, kInstance, kNone } kind = kNone;
  Type type;
  std::string code;  // the cell, local, pointer or instance record
  const VarInfo* var = nullptr;
  bool writable = true;
  std::string read_only_reason;
};

class Lowering {
 public:
  Lowering(Model& model, PouInfo& pou, Diagnostics& d) : model_(model), pou_(pou), d_(d) {}

  // Expressions of declarations: only literals and constants.
  bool constant_mode = false;

  void error(const Loc& loc, const std::string& message) { d_.error(loc, message); }

  // ---------------------------------------------------------------- names

  std::vector<std::string> visible_names() const {
    std::vector<std::string> names;
    for (const VarInfo& v : pou_.vars) names.push_back(v.name);
    if (pou_.kind == PouKind::kFunction) names.push_back(pou_.name);
    return names;
  }

  Access access_of_var(const VarInfo& v) {
    Access a;
    a.var = &v;
    a.type = v.type;
    if (v.constant) {
      a.kind = Access::kConstant;
      a.writable = false;
      a.read_only_reason = "'" + v.name + "' is a CONSTANT";
      return a;
    }
    if (pou_.kind == PouKind::kFunction) {
      a.code = v.name;
      a.kind = (v.section == Section::kOutput || v.section == Section::kInOut) ? Access::kPointer
                                                                               : Access::kLocal;
      return a;
    }
    if (v.section == Section::kTemp) {
      a.kind = Access::kLocal;
      a.code = v.name;
      return a;
    }
    a.code = "self->" + v.name;
    if (v.type.base == Base::kInstance)
      a.kind = Access::kInstance;
    else if (v.section == Section::kInOut)
      a.kind = Access::kInOut;
    else
      a.kind = Access::kCell;
    return a;
  }

  // Resolves a name or member expression; reports and returns kNone when it designates nothing.
  Access resolve(const Expr& e) {
    if (e.kind == ExprKind::kName) {
      if (const VarInfo* v = pou_.find(e.text)) {
        if (constant_mode && !v->constant) {
          error(e.loc, "'" + e.text + "' is not a constant; initial values must be constant");
          return Access{};
        }
        return access_of_var(*v);
      }
      if (pou_.kind == PouKind::kFunction && e.text == pou_.name && !constant_mode) {
        Access a;
        a.kind = Access::kLocal;
        a.type = pou_.result;
        a.code = "result__";
        return a;
      }
      std::string what = model_.find(e.text) ? "'" + e.text + "' is a POU, not a variable"
                                             : "'" + e.text + "' is not declared";
      error(e.loc, what + suggestion(e.text, visible_names()));
      return Access{};
    }
    if (e.kind == ExprKind::kMember) {
      Access instance = resolve(*e.operands[0]);
      if (instance.kind == Access::kNone) return instance;
      if (instance.kind != Access::kInstance) {
        error(e.loc, "'" + describe(*e.operands[0]) + "' is of type " + type_name(instance.type) +
                         " and has no members");
        return Access{};
      }
      const PouInfo& fb = *instance.type.pou;
      const VarInfo* member = fb.find(e.text);
      if (!member || member->constant) {
        std::vector<std::string> names;
        for (const VarInfo& v : fb.vars) {
          if (v.section == Section::kInput || v.section == Section::kOutput)
            names.push_back(v.name);
        }
        error(e.loc,
              fb.name + " has no input or output '" + e.text + "'" + suggestion(e.text, names));
        return Access{};
      }
      if (member->section != Section::kInput && member->section != Section::kOutput) {
        error(e.loc, "'" + e.text + "' is internal to " + fb.name +
                         "; only its inputs and outputs are visible from outside");
        return Access{};
      }
      Access a;
      a.var = member;
      a.type = member->type;
      a.code = instance.code + "." + member->name;
      a.kind = member->type.base == Base::kInstance ? Access::kInstance : Access::kCell;
      if (member->section == Section::kOutput) {
        a.writable = false;
        a.read_only_reason =
            "'" + e.text + "' is an output of " + fb.name + " and only it writes it";
      }
      return a;
    }
    error(e.loc, "expected a variable");
    return Access{};
  }

  static std::string describe(const Expr& e) {
    if (e.kind == ExprKind::kName) return e.text;
    if (e.kind == ExprKind::kMember) return describe(*e.operands[0]) + "." + e.text;
    return "expression";
  }

  Value read(const Access& a, const Loc& loc) {
    Value v;
    v.type = a.type;
    switch (a.kind) {
      case Access::kNone:
        return error_value();
      case Access::kConstant:
        return a.var->constant_value;
      case Access::kInstance:
        error(loc, "'" + a.code.substr(a.code.find('>') + 1) + "' is a " + type_name(a.type) +
                       " instance, not a value; call it, or read one of its outputs" +
                       first_output(*a.type.pou, a.code.substr(a.code.find('>') + 1)));
        return error_value();
      case Access::kCell:
        v.code = read_storage(a.code + ".value", a.type);
        break;
      case Access::kInOut:
        v.code = read_storage("(*" + a.code + ".value)", a.type);
        break;
      case Access::kLocal:
        v.code = read_storage(a.code, a.type);
        break;
      case Access::kPointer:
        v.code = read_storage("(*" + a.code + ")", a.type);
        break;
    }
    return v;
  }

  static std::string first_output(const PouInfo& fb, const std::string& instance) {
    for (const VarInfo& v : fb.vars) {
      if (v.section == Section::kOutput && !v.implicit) {
        return " such as '" + instance + "." + v.name + "'";
      }
    }
    return " such as '" + instance + ".ENO'";
  }

  // The statement storing `value` (already converted) into the access; forced cells are skipped.
  std::string store(const Access& a, const std::string& value) {
    switch (a.kind) {
      case Access::kCell:
        return "if (!is_forced(" + a.code + ")) " + write_storage(a.code + ".value", a.type, value);
      case Access::kInOut:
        return write_storage("*" + a.code + ".value", a.type, value);
      case Access::kLocal:
        return write_storage(a.code, a.type, value);
      case Access::kPointer:
        return write_storage("*" + a.code, a.type, value);
      default:
        return "";
    }
  }

  // ---------------------------------------------------------------- conversions

  // Converts v to type `to` where the language converts implicitly; reports otherwise.
  bool convert(Value& v, const Type& to, const Loc& loc, const std::string& context) {
    Base from = v.type.base;
    if (from == Base::kError || to.base == Base::kError) return false;
    if (from == to.base && from != Base::kInstance) {
      v.type = to;
      return true;
    }
    if ((from == Base::kIntLiteral || from == Base::kRealLiteral) && !v.is_const &&
        (is_numeric(to.base) || is_bits(to.base))) {
      // A computed value over literals only (SEL(G, 1, 2)): a cast; only integers may narrow.
      if (from == Base::kRealLiteral && !is_real(to.base)) {
        error(loc, "type mismatch: cannot convert LREAL to " + type_name(to) + context);
        return false;
      }
      v.code = "static_cast<" + expression_type(to.base) + ">(" + v.code + ")";
      v.type = to;
      return true;
    }
    if (from == Base::kIntLiteral) {
      if (is_integer(to.base) || is_bits(to.base)) {
        if (!literal_fits(v.int_value, to.base)) {
          error(loc, "constant " + int_text(v.int_value) + " does not fit in " + type_name(to) +
                         context);
          return false;
        }
        v.code = int_literal(v.int_value, to.base);
        v.type = to;
        return true;
      }
      if (is_real(to.base)) {
        v.code = real_literal(static_cast<double>(v.int_value), to.base);
        v.real_value = static_cast<double>(v.int_value);
        v.type = to;
        return true;
      }
    }
    if (from == Base::kRealLiteral && is_real(to.base)) {
      v.code = real_literal(v.real_value, to.base);
      v.type = to;
      return true;
    }
    if (is_elementary(from) && is_elementary(to.base) && widens(from, to.base)) {
      v.code = "static_cast<" + expression_type(to.base) + ">(" + v.code + ")";
      v.type = to;
      v.is_const = false;
      return true;
    }
    std::string hint;
    Type shown = v.type;
    if (from == Base::kIntLiteral) shown = type_of(Base::kLint);
    if (is_elementary(from) && is_elementary(to.base)) {
      hint = " (convert explicitly with " + type_name(v.type) + "_TO_" +
             type_name(type_of(to.base)) + ")";
    }
    error(loc, "type mismatch: cannot convert " + type_name(v.type) + " to " + type_name(to) +
                   context + hint);
    return false;
  }

  // Brings two operands to one type; false (reported) when they have none.
  bool unify(Value& a, Value& b, const std::string& op, const Loc& loc, Type* common) {
    Base A = a.type.base, B = b.type.base;
    if (A == Base::kError || B == Base::kError) return false;
    bool la = A == Base::kIntLiteral || A == Base::kRealLiteral;
    bool lb = B == Base::kIntLiteral || B == Base::kRealLiteral;
    if (la && lb) {
      if (A == Base::kIntLiteral && B == Base::kIntLiteral) {
        *common = type_of(Base::kIntLiteral);
        return true;
      }
      for (Value* v : {&a, &b}) {
        if (v->type.base == Base::kIntLiteral) {
          v->real_value = static_cast<double>(v->int_value);
          v->code = real_literal(v->real_value, Base::kLreal);
          v->type = type_of(Base::kRealLiteral);
        }
      }
      *common = type_of(Base::kRealLiteral);
      return true;
    }
    if (la || lb) {
      Value& literal = la ? a : b;
      Value& typed = la ? b : a;
      Type target = typed.type;
      if (literal.type.base == Base::kRealLiteral && !is_real(target.base) &&
          is_integer(target.base)) {
        target = type_of(widens(target.base, Base::kReal) ? Base::kReal : Base::kLreal);
        if (!widens(typed.type.base, target.base)) {
          error(loc, "operands of '" + op + "' have types " + type_name(typed.type) +
                         " and REAL, which do not convert into one another");
          return false;
        }
        if (!convert(typed, target, loc, "")) return false;
      }
      if (!convert(literal, target, loc, " (operand of '" + op + "')")) return false;
      *common = target;
      return true;
    }
    if (A == B && A != Base::kInstance) {
      *common = a.type;
      if (A == Base::kString) common->length = 126;
      return true;
    }
    if (is_elementary(A) && is_elementary(B)) {
      if (widens(A, B)) {
        convert(a, b.type, loc, "");
        *common = b.type;
        return true;
      }
      if (widens(B, A)) {
        convert(b, a.type, loc, "");
        *common = a.type;
        return true;
      }
    }
    error(loc, "operands of '" + op + "' have types " + type_name(a.type) + " and " +
                   type_name(b.type) + ", which do not convert into one another");
    return false;
  }

  // ---------------------------------------------------------------- expressions

  Value literal(const Expr& e) {
    Value v;
    v.is_const = true;
    Base prefix = Base::kError;
    if (!e.type_prefix.empty()) elementary_by_name(e.type_prefix, &prefix);
    switch (e.kind) {
      case ExprKind::kBool:
        v.type = type_of(Base::kBool);
        v.int_value = e.int_value;
        v.code = e.int_value ? "TRUE_VALUE" : "FALSE_VALUE";
        if (!e.type_prefix.empty() && prefix != Base::kBool) {
          error(e.loc, "TRUE and FALSE are BOOL values, not " + e.type_prefix);
          return error_value();
        }
        return v;
      case ExprKind::kInt: {
        __int128 value = static_cast<__int128>(e.int_value);
        if (e.negative) value = -value;
        v.int_value = value;
        if (e.type_prefix.empty()) {
          v.type = type_of(Base::kIntLiteral);
          v.code = int_text(value) + "LL";
          if (value > INT64_MAX) v.code = int_text(value) + "ULL";
          return v;
        }
        if (prefix == Base::kBool) {
          if (value != 0 && value != 1) {
            error(e.loc, "BOOL# takes 0 or 1");
            return error_value();
          }
          v.type = type_of(Base::kBool);
          v.code = value ? "TRUE_VALUE" : "FALSE_VALUE";
          return v;
        }
        if (is_real(prefix)) {
          v.real_value = static_cast<double>(value);
          v.type = type_of(prefix);
          v.code = real_literal(v.real_value, prefix);
          return v;
        }
        if (!is_integer(prefix) && !is_bits(prefix)) {
          error(e.loc, e.type_prefix + "# does not take a number");
          return error_value();
        }
        if (!literal_fits(value, prefix)) {
          error(e.loc, "constant " + int_text(value) + " does not fit in " + e.type_prefix);
          return error_value();
        }
        v.type = type_of(prefix);
        v.code = int_literal(value, prefix);
        return v;
      }
      case ExprKind::kReal: {
        double value = e.negative ? -e.real_value : e.real_value;
        v.real_value = value;
        if (e.type_prefix.empty()) {
          v.type = type_of(Base::kRealLiteral);
          v.code = real_literal(value, Base::kLreal);
          return v;
        }
        if (!is_real(prefix)) {
          error(e.loc, e.type_prefix + "# does not take a real number");
          return error_value();
        }
        v.type = type_of(prefix);
        v.code = real_literal(value, prefix);
        return v;
      }
      case ExprKind::kString: {
        if (!e.type_prefix.empty() && prefix != Base::kString) {
          error(e.loc, e.type_prefix + "# does not take a string");
          return error_value();
        }
        if (e.str.size() > 126) {
          error(e.loc, "string literal has " + std::to_string(e.str.size()) +
                           " characters; a STRING holds at most 126");
          return error_value();
        }
        v.type = type_of(Base::kString);
        v.code = "st::make_string(" + c_string(e.str) + ", " + std::to_string(e.str.size()) + ")";
        return v;
      }
      case ExprKind::kTime: {
        Base kinds[] = {Base::kTime, Base::kDate, Base::kTod, Base::kDt};
        v.type = type_of(kinds[static_cast<int>(e.time_kind)]);
        v.int_value = e.time_ns;
        v.code = "int64_t(" + int_text(e.time_ns) + "LL)";
        return v;
      }
      default:
        return error_value();
    }
  }

  Value expr(const Expr& e) {
    switch (e.kind) {
      case ExprKind::kBool:
      case ExprKind::kInt:
      case ExprKind::kReal:
      case ExprKind::kString:
      case ExprKind::kTime:
        return literal(e);
      case ExprKind::kName:
      case ExprKind::kMember: {
        Access a = resolve(e);
        return read(a, e.loc);
      }
      case ExprKind::kUnary:
        return unary(e.text, expr(*e.operands[0]), e.loc);
      case ExprKind::kBinary: {
        Value a = expr(*e.operands[0]);
        Value b = expr(*e.operands[1]);
        return binary(e.text, a, b, e.loc);
      }
      case ExprKind::kCall:
        if (constant_mode) {
          error(e.loc, "initial values must be constant; calls are not allowed here");
          return error_value();
        }
        return call(e);
    }
    return error_value();
  }

  Value unary(const std::string& op, Value a, const Loc& loc) {
    Base b = a.type.base;
    if (b == Base::kError) return a;
    if (op == "+") {
      if (!is_numeric(b) && b != Base::kTime) {
        error(loc, "'+' needs a number, not " + type_name(a.type));
        return error_value();
      }
      return a;
    }
    if (op == "-") {
      if (b == Base::kIntLiteral) {
        a.int_value = -a.int_value;
        a.code = "(" + int_text(a.int_value) + "LL)";
        return a;
      }
      if (b == Base::kRealLiteral) {
        a.real_value = -a.real_value;
        a.code = real_literal(a.real_value, Base::kLreal);
        return a;
      }
      if (is_signed(b)) {
        a.code = "st::neg<" + storage_type(b) + ">(" + a.code + ")";
      } else if (b == Base::kTime) {
        a.code = "st::neg<int64_t>(" + a.code + ")";
      } else if (is_real(b)) {
        a.code = "(-" + a.code + ")";
      } else {
        error(loc, "cannot negate a value of type " + type_name(a.type) +
                       (is_unsigned(b) ? " (unsigned)" : ""));
        return error_value();
      }
      a.is_const = false;
      return a;
    }
    // NOT
    if (b == Base::kBool) {
      a.code = "(!" + a.code + ")";
      a.is_const = false;
      return a;
    }
    if (is_bits(b)) {
      a.code = "static_cast<" + storage_type(b) + ">(~" + a.code + ")";
      a.is_const = false;
      return a;
    }
    error(loc, "NOT needs a BOOL or bit-string operand (BYTE, WORD, DWORD, LWORD), not " +
                   type_name(a.type));
    return error_value();
  }

  Value temporal_arithmetic(const std::string& op, Value& a, Value& b, const Loc& loc,
                            bool* handled) {
    *handled = true;
    Base A = a.type.base, B = b.type.base;
    Value r;
    auto result = [&](Base t, const std::string& code) {
      r.type = type_of(t);
      r.code = code;
      return r;
    };
    if (op == "+" || op == "-") {
      if (A == Base::kTime && B == Base::kTime)
        return result(Base::kTime, std::string(op == "+" ? "st::add" : "st::sub") + "<int64_t>(" +
                                       a.code + ", " + b.code + ")");
      if ((A == Base::kDt || A == Base::kTod) && B == Base::kTime)
        return result(A, std::string(op == "+" ? "st::add" : "st::sub") + "<int64_t>(" + a.code +
                             ", " + b.code + ")");
      if (op == "-" && A == B && (A == Base::kDt || A == Base::kTod || A == Base::kDate)) {
        return result(Base::kTime, "st::sub<int64_t>(" + a.code + ", " + b.code + ")");
      }
    }
    if (op == "*" || op == "/") {
      Value* time = A == Base::kTime ? &a : (op == "*" && B == Base::kTime ? &b : nullptr);
      Value* factor = time == &a ? &b : &a;
      if (time && is_numeric(factor->type.base)) {
        Base f = factor->type.base;
        if (is_real(f)) {
          std::string scaled = "static_cast<double>(" + time->code + ") " + op +
                               " static_cast<double>(" + factor->code + ")";
          return result(Base::kTime, "st::round_to<int64_t>(" + scaled + ")");
        }
        std::string n =
            f == Base::kIntLiteral ? factor->code : "static_cast<int64_t>(" + factor->code + ")";
        if (op == "*")
          return result(Base::kTime, "st::mul<int64_t>(" + time->code + ", " + n + ")");
        return result(Base::kTime, "st::div<int64_t>(" + time->code + ", " + n + ")");
      }
    }
    if (is_temporal(A) || is_temporal(B)) {
      error(loc,
            "'" + op + "' is not defined for " + type_name(a.type) + " and " + type_name(b.type));
      return error_value();
    }
    *handled = false;
    return r;
  }

  Value binary(const std::string& op, Value a, Value b, const Loc& loc) {
    if (a.type.base == Base::kError || b.type.base == Base::kError) return error_value();
    for (const Value* v : {&a, &b}) {
      if (v->type.base == Base::kInstance) {
        error(loc, "'" + op + "' cannot take a function block instance");
        return error_value();
      }
    }
    bool arithmetic = op == "+" || op == "-" || op == "*" || op == "/" || op == "MOD" || op == "**";
    bool comparison = op == "=" || op == "<>" || op == "<" || op == ">" || op == "<=" || op == ">=";
    if (arithmetic && (is_temporal(a.type.base) || is_temporal(b.type.base))) {
      bool handled;
      Value r = temporal_arithmetic(op, a, b, loc, &handled);
      if (handled) return r;
    }
    if (op == "**") {
      if (!is_numeric(a.type.base) || !is_numeric(b.type.base)) {
        error(loc, "'**' needs numbers, not " + type_name(a.type) + " and " + type_name(b.type));
        return error_value();
      }
      Base t =
          (a.type.base == Base::kReal && b.type.base != Base::kLreal) ? Base::kReal : Base::kLreal;
      Value r;
      r.type = type_of(t);
      r.code = "static_cast<" + storage_type(t) + ">(st::expt(static_cast<double>(" + a.code +
               "), static_cast<double>(" + b.code + ")))";
      return r;
    }
    if (arithmetic && a.type.base == Base::kIntLiteral && b.type.base == Base::kIntLiteral) {
      return fold(op, a, b, loc);
    }
    Type common;
    if (!unify(a, b, op, loc, &common)) return error_value();
    Base t = common.base;
    Value r;
    if (arithmetic) {
      if (!is_numeric(t) || (op == "MOD" && !is_integer(t))) {
        error(loc, "'" + op + "' needs " + (op == "MOD" ? "integer" : "numeric") +
                       " operands, not " + type_name(common));
        return error_value();
      }
      r.type = common;
      if (t == Base::kRealLiteral) {
        r.type = type_of(Base::kLreal);
        t = Base::kLreal;
      }
      if (is_real(t)) {
        r.code = "(" + a.code + " " + op + " " + b.code + ")";
        return r;
      }
      const char* helper = op == "+"   ? "add"
                           : op == "-" ? "sub"
                           : op == "*" ? "mul"
                           : op == "/" ? "div"
                                       : "mod";
      r.code = std::string("st::") + helper + "<" + storage_type(t) + ">(" + a.code + ", " +
               b.code + ")";
      return r;
    }
    r.type = type_of(Base::kBool);
    if (comparison) {
      if (!is_elementary(t) && t != Base::kIntLiteral && t != Base::kRealLiteral) {
        error(loc, "'" + op + "' cannot compare " + type_name(common));
        return error_value();
      }
      std::string cop = op == "=" ? "==" : op == "<>" ? "!=" : op;
      if (t == Base::kString) {
        r.code = "(st::compare(" + a.code + ", " + b.code + ") " + cop + " 0)";
      } else {
        r.code = "(" + a.code + " " + cop + " " + b.code + ")";
      }
      return r;
    }
    // AND, OR, XOR
    if (t == Base::kBool) {
      if (op == "AND")
        r.code = "(" + a.code + " && " + b.code + ")";
      else if (op == "OR")
        r.code = "(" + a.code + " || " + b.code + ")";
      else
        r.code = "(static_cast<bool>(" + a.code + ") != static_cast<bool>(" + b.code + "))";
      return r;
    }
    if (is_bits(t)) {
      const char* cop = op == "AND" ? " & " : op == "OR" ? " | " : " ^ ";
      r.type = common;
      r.code = "static_cast<" + storage_type(t) + ">(" + a.code + cop + b.code + ")";
      return r;
    }
    error(loc, op + " needs BOOL or bit-string operands (BYTE, WORD, DWORD, LWORD), not " +
                   type_name(common));
    return error_value();
  }

  Value fold(const std::string& op, const Value& a, const Value& b, const Loc& loc) {
    __int128 x = a.int_value, y = b.int_value, r = 0;
    if ((op == "/" || op == "MOD") && y == 0) {
      error(loc, "division by zero in a constant expression");
      return error_value();
    }
    bool overflow = false;
    if (op == "+") {
      overflow = __builtin_add_overflow(x, y, &r);
    } else if (op == "-") {
      overflow = __builtin_sub_overflow(x, y, &r);
    } else if (op == "*") {
      overflow = __builtin_mul_overflow(x, y, &r);
    } else if (op == "/") {
      r = x / y;
    } else {
      r = x % y;
    }
    __int128 limit = static_cast<__int128>(1) << 64;
    if (overflow || r >= limit || r < -limit / 2) {
      error(loc, "constant expression overflows 64 bits");
      return error_value();
    }
    Value v;
    v.type = type_of(Base::kIntLiteral);
    v.is_const = true;
    v.int_value = r;
    v.code = "(" + int_text(r) + (r > INT64_MAX ? "ULL)" : "LL)");
    return v;
  }

  // ---------------------------------------------------------------- calls

  struct Args {
    std::vector<Value> values;
    std::vector<Loc> locs;
    bool ok = true;
  };

  // Arguments of a standard function in parameter order; formal names are matched against
  // `names` (extensible functions: IN1, IN2, ... or IN0, IN1, ... after a named head).
  Args standard_args(const Expr& call, std::vector<std::string> names, bool extensible,
                     const std::string& extensible_prefix, int first_index) {
    Args args;
    bool formal = !call.arguments.empty() && !call.arguments[0].name.empty();
    if (extensible) {
      for (size_t i = names.size(); i < std::max<size_t>(names.size(), call.arguments.size());
           ++i) {
        names.push_back(extensible_prefix + std::to_string(first_index + (i - names.size()) + 0));
      }
      // Rebuild the tail so that it counts from first_index.
      size_t head = 0;
      for (const std::string& n : names) {
        if (n.rfind(extensible_prefix, 0) != 0 || n.size() == extensible_prefix.size())
          ++head;
        else
          break;
      }
      for (size_t i = head; i < names.size(); ++i)
        names[i] = extensible_prefix + std::to_string(first_index + (i - head));
    }
    std::vector<const Argument*> slots(names.size(), nullptr);
    for (size_t i = 0; i < call.arguments.size(); ++i) {
      const Argument& a = call.arguments[i];
      if (a.output) {
        error(a.name_loc, call.text + " has no outputs to connect with =>");
        args.ok = false;
        continue;
      }
      if (a.name.empty() != !formal) {
        error(
            a.value->loc,
            "do not mix formal (NAME := value) and positional arguments in a call of " + call.text);
        args.ok = false;
        continue;
      }
      size_t slot = i;
      if (formal) {
        slot = names.size();
        for (size_t j = 0; j < names.size(); ++j) {
          if (names[j] == a.name) slot = j;
        }
        if (slot == names.size()) {
          error(a.name_loc,
                call.text + " has no parameter '" + a.name + "'" + suggestion(a.name, names));
          args.ok = false;
          continue;
        }
      }
      if (slot >= slots.size()) {
        error(a.value->loc, call.text + " takes " + std::to_string(names.size()) + " argument" +
                                (names.size() == 1 ? "" : "s"));
        args.ok = false;
        return args;
      }
      slots[slot] = &a;
    }
    if (!args.ok) return args;
    for (size_t j = 0; j < slots.size(); ++j) {
      if (!slots[j]) {
        if (extensible && j >= 2 && formal) break;
        error(call.loc, call.text + " needs its argument " + names[j]);
        args.ok = false;
        return args;
      }
      args.values.push_back(expr(*slots[j]->value));
      args.locs.push_back(slots[j]->value->loc);
      if (args.values.back().type.base == Base::kError) args.ok = false;
    }
    return args;
  }

  Value call(const Expr& e) {
    const std::string& name = e.text;
    if (const VarInfo* v = pou_.find(name)) {
      if (v->type.base == Base::kInstance) {
        error(e.loc,
              "a call of the instance '" + name + "' is a statement of its own, not a value");
      } else {
        error(e.loc, "'" + name + "' is a variable, not a function");
      }
      return error_value();
    }
    if (PouInfo* f = model_.find(name)) {
      if (f->kind == PouKind::kFunction) return user_function_call(*f, e);
      error(e.loc, "'" + name + "' is a " +
                       (f->kind == PouKind::kProgram ? "PROGRAM" : "FUNCTION_BLOCK") +
                       "; declare an instance of it and call the instance");
      return error_value();
    }
    bool known = false;
    Value v = standard_call(e, &known);
    if (known) return v;
    std::vector<std::string> candidates = standard_function_names();
    for (const auto& p : model_.pous) {
      if (p->kind == PouKind::kFunction) candidates.push_back(p->name);
    }
    // A call statement may have meant an instance of the POU as well.
    for (const VarInfo& v : pou_.vars) {
      if (v.type.base == Base::kInstance) candidates.push_back(v.name);
    }
    error(e.loc, "'" + name + "' is neither a function nor a declared instance" +
                     suggestion(name, candidates));
    return error_value();
  }

  Value user_function_call(PouInfo& f, const Expr& e) {
    declare(f);
    std::vector<const VarInfo*> params;
    for (const VarInfo& v : f.vars) {
      if (v.section == Section::kInput || v.section == Section::kOutput ||
          v.section == Section::kInOut) {
        params.push_back(&v);
      }
    }
    std::vector<std::string> param_names;
    for (const VarInfo* p : params) param_names.push_back(p->name);
    std::vector<const Argument*> given(params.size(), nullptr);
    bool ok = true;
    size_t positional = 0;
    for (const Argument& a : e.arguments) {
      size_t slot = params.size();
      if (a.name.empty()) {
        // Positional arguments fill the inputs and in-outs in declaration order.
        while (positional < params.size() && params[positional]->section == Section::kOutput)
          ++positional;
        slot = positional++;
        if (slot >= params.size()) {
          error(a.value->loc, "too many arguments for " + f.name);
          ok = false;
          break;
        }
      } else {
        for (size_t j = 0; j < params.size(); ++j) {
          if (params[j]->name == a.name) slot = j;
        }
        if (slot == params.size()) {
          error(a.name_loc,
                f.name + " has no parameter '" + a.name + "'" + suggestion(a.name, param_names));
          ok = false;
          continue;
        }
      }
      if (given[slot]) {
        error(a.name_loc.file >= 0 ? a.name_loc : a.value->loc,
              "parameter '" + params[slot]->name + "' given twice");
        ok = false;
        continue;
      }
      bool is_output = params[slot]->section == Section::kOutput;
      if (a.output != is_output && !(a.name.empty() && !is_output)) {
        error(a.name_loc, "'" + a.name + "' is " +
                              (is_output ? "an output of " + f.name + ": connect it with =>"
                                         : "an input of " + f.name + ": give it with :="));
        ok = false;
        continue;
      }
      given[slot] = &a;
    }
    std::vector<std::string> codes;
    for (size_t j = 0; j < params.size() && ok; ++j) {
      const VarInfo& p = *params[j];
      const Argument* a = given[j];
      if (p.section == Section::kInput) {
        if (!a) {
          codes.push_back(p.init_code);
          continue;
        }
        Value v = expr(*a->value);
        if (!convert(v, p.type, a->value->loc, " (input '" + p.name + "' of " + f.name + ")")) {
          ok = false;
          continue;
        }
        codes.push_back(storage_form(v.code, p.type));
        continue;
      }
      if (!a) {
        if (p.section == Section::kInOut) {
          error(e.loc, "VAR_IN_OUT '" + p.name + "' of " + f.name + " must be connected");
          ok = false;
          continue;
        }
        codes.push_back("st::discard<" + storage_type(p.type.base) + ">()");
        continue;
      }
      std::string pointer;
      if (!pointer_to(*a->value, p, f, &pointer)) {
        ok = false;
        continue;
      }
      codes.push_back(pointer);
    }
    if (!ok) return error_value();
    std::string code = f.name + "(";
    for (size_t i = 0; i < codes.size(); ++i) code += (i ? ", " : "") + codes[i];
    code += ")";
    Value r;
    r.type = f.result;
    r.code = read_storage(code, f.result);
    return r;
  }

  // The address a function writes an output or in-out through.
  bool pointer_to(const Expr& target, const VarInfo& p, const PouInfo& f, std::string* pointer) {
    Access a = resolve(target);
    if (a.kind == Access::kNone) return false;
    if (a.kind == Access::kConstant || a.kind == Access::kInstance || !a.writable) {
      error(target.loc, "'" + describe(target) + "' cannot receive " + f.name + "." + p.name +
                            (a.read_only_reason.empty() ? "" : ": " + a.read_only_reason));
      return false;
    }
    if (a.type.base != p.type.base) {
      error(target.loc, "type mismatch: " + f.name + "." + p.name + " is " + type_name(p.type) +
                            " and '" + describe(target) + "' is " + type_name(a.type) +
                            "; outputs and in-outs connect to variables of their own type");
      return false;
    }
    switch (a.kind) {
      case Access::kCell:
        *pointer = p.section == Section::kOutput ? "st::output_of(" + a.code + ")"
                                                 : "&" + a.code + ".value";
        return true;
      case Access::kInOut:
        *pointer = a.code + ".value";
        return true;
      case Access::kLocal:
        *pointer = "&" + a.code;
        return true;
      case Access::kPointer:
        *pointer = a.code;
        return true;
      default:
        return false;
    }
  }

  Value make(Base t, const std::string& code) {
    Value v;
    v.type = type_of(t);
    v.code = code;
    return v;
  }

  // Makes a literal operand concrete: an integer literal as LINT (or DINT), a real one as LREAL.
  void settle(Value& v, Base integer_default = Base::kLint) {
    if (v.type.base == Base::kIntLiteral)
      convert(v,
              type_of(literal_fits(v.int_value, integer_default) ? integer_default : Base::kLint),
              Loc{}, "");
    if (v.type.base == Base::kRealLiteral) convert(v, type_of(Base::kLreal), Loc{}, "");
  }

  bool need(bool condition, const Loc& loc, const std::string& message) {
    if (!condition) error(loc, message);
    return condition;
  }

  Value standard_call(const Expr& e, bool* known) {
    const std::string& n = e.text;
    *known = true;
    if (n == "CYCLE__TIME" && pou_.ast->library) return make(Base::kTime, "st::cycle_time()");
    static const std::set<std::string> real_functions = {"SQRT", "LN",  "LOG",  "EXP",  "SIN",
                                                         "COS",  "TAN", "ASIN", "ACOS", "ATAN"};
    if (real_functions.count(n)) {
      Args a = standard_args(e, {"IN"}, false, "", 0);
      if (!a.ok) return error_value();
      Value& x = a.values[0];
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
      return make(x.type.base, "static_cast<" + storage_type(x.type.base) + ">(std::" + fn + "(" +
                                   x.code + "))");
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
    if (n == "SEL") {
      Args a = standard_args(e, {"G", "IN0", "IN1"}, false, "", 0);
      if (!a.ok) return error_value();
      if (!convert(a.values[0], type_of(Base::kBool), a.locs[0], " (selector G of SEL)"))
        return error_value();
      Type t;
      if (!unify(a.values[1], a.values[2], "SEL", e.loc, &t)) return error_value();
      Value r = make(t.base, "(" + a.values[0].code + " ? " + a.values[2].code + " : " +
                                 a.values[1].code + ")");
      r.type = t;
      return r;
    }
    if (n == "MAX" || n == "MIN" || n == "MUX") {
      bool mux = n == "MUX";
      Args a = mux ? standard_args(e, {"K", "IN0", "IN1"}, true, "IN", 0)
                   : standard_args(e, {"IN1", "IN2"}, true, "IN", 1);
      if (!a.ok) return error_value();
      size_t first = mux ? 1 : 0;
      if (mux) {
        settle(a.values[0], Base::kDint);
        if (!need(is_integer(a.values[0].type.base), a.locs[0],
                  "MUX selects with an integer K, not " + type_name(a.values[0].type)))
          return error_value();
      }
      // One common type for every input.
      Value common = a.values[first];
      for (size_t i = first + 1; i < a.values.size(); ++i) {
        Type t;
        Value probe = a.values[i];
        if (!unify(common, probe, n, a.locs[i], &t)) return error_value();
        common.type = t;
      }
      Type t = common.type;
      for (size_t i = first; i < a.values.size(); ++i) {
        if (!convert(a.values[i], t, a.locs[i], " (input of " + n + ")")) return error_value();
      }
      if (!mux && !(is_numeric(t.base) || is_bits(t.base) || is_temporal(t.base))) {
        error(e.loc, n + " needs numbers, bit strings or times, not " + type_name(t));
        return error_value();
      }
      std::string ct = expression_type(t.base);
      if (mux) {
        // K below 0 selects IN0, above the last input the last one.
        std::string code = "[&]() -> " + ct + " { const int64_t k = static_cast<int64_t>(" +
                           a.values[0].code + "); ";
        for (size_t i = first; i + 1 < a.values.size(); ++i) {
          code += "if (k <= " + std::to_string(i - first) + ") return " + a.values[i].code + "; ";
        }
        code += "return " + a.values.back().code + "; }()";
        Value r = make(t.base, code);
        r.type = t;
        return r;
      }
      std::string code = a.values[0].code;
      for (size_t i = 1; i < a.values.size(); ++i) {
        code = "st::" + std::string(n == "MAX" ? "max_of" : "min_of") + "<" + ct + ">(" + code +
               ", " + a.values[i].code + ")";
      }
      Value r = make(t.base, code);
      r.type = t;
      return r;
    }
    if (n == "LIMIT") {
      Args a = standard_args(e, {"MN", "IN", "MX"}, false, "", 0);
      if (!a.ok) return error_value();
      Value c = a.values[1];
      for (int i : {0, 2}) {
        Type t;
        Value probe = a.values[i];
        if (!unify(c, probe, "LIMIT", a.locs[i], &t)) return error_value();
        c.type = t;
      }
      Type t = c.type;
      for (int i = 0; i < 3; ++i) {
        if (!convert(a.values[i], t, a.locs[i], " (argument of LIMIT)")) return error_value();
      }
      std::string ct = expression_type(t.base);
      Value r = make(t.base, "st::min_of<" + ct + ">(st::max_of<" + ct + ">(" + a.values[1].code +
                                 ", " + a.values[0].code + "), " + a.values[2].code + ")");
      r.type = t;
      return r;
    }
    if (n == "LEN" || n == "LEFT" || n == "RIGHT" || n == "MID" || n == "CONCAT" || n == "FIND" ||
        n == "INSERT" || n == "DELETE" || n == "REPLACE") {
      return string_call(e);
    }
    size_t to = n.find("_TO_");
    if (to != std::string::npos) {
      Base from, into;
      if (elementary_by_name(n.substr(0, to), &from) &&
          elementary_by_name(n.substr(to + 4), &into)) {
        Args a = standard_args(e, {"IN"}, false, "", 0);
        if (!a.ok) return error_value();
        return conversion(n, from, into, a.values[0], a.locs[0]);
      }
    }
    *known = false;
    return error_value();
  }

  Value string_call(const Expr& e) {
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
      return make(Base::kString,
                  "st::delete_chars(" + arg(0) + ", " + arg(1) + ", " + arg(2) + ")");
    if (n == "INSERT")
      return make(Base::kString, "st::insert(" + arg(0) + ", " + arg(1) + ", " + arg(2) + ")");
    if (n == "REPLACE")
      return make(Base::kString,
                  "st::replace(" + arg(0) + ", " + arg(1) + ", " + arg(2) + ", " + arg(3) + ")");
    std::string code = arg(0);
    for (size_t i = 1; i < a.values.size(); ++i) code = "st::concat(" + code + ", " + arg(i) + ")";
    return make(Base::kString, code);
  }

  Value conversion(const std::string& n, Base from, Base into, Value x, const Loc& loc) {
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
      if (into_int) return make(into, "st::round_to<" + ct + ">(st::number_of(" + c + "))");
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
    if (from == Base::kDt && into == Base::kDate)
      return make(into, "(" + c + " - st::floor_mod(" + c + ", 86400000000000LL))");
    if (from == Base::kDt && into == Base::kTod)
      return make(into, "st::floor_mod(" + c + ", 86400000000000LL)");
    error(loc, "no conversion " + n + " from " + type_name(type_of(from)) + " to " +
                   type_name(type_of(into)));
    return error_value();
  }

  // ---------------------------------------------------------------- statements

  std::string out_;
  int indent_ = 1;
  int loops_ = 0;
  int temporaries_ = 0;

  void line(const std::string& text) { out_ += std::string(indent_ * 2, ' ') + text + "\n"; }

  void block(const Block& statements) {
    for (const StmtPtr& s : statements) statement(*s);
  }

  // Coverage counters (orlinta-stc --coverage) go into the application's own POUs only.
  bool covering() const { return model_.coverage && !pou_.ast->library; }
  void count(const Loc& loc, uint32_t kind, uint32_t branch = 0) {
    if (covering()) line(model_.coverage->count(loc, kind, branch));
  }

  bool condition(const Expr& e, const std::string& what, std::string* code) {
    Value v = expr(e);
    if (v.type.base == Base::kError) return false;
    if (v.type.base != Base::kBool) {
      error(e.loc, what + " must be BOOL, not " + type_name(v.type));
      return false;
    }
    *code = v.code;
    return true;
  }

  void statement(const Stmt& s) {
    count(s.loc, orlinta::COVERAGE_STATEMENT);
    switch (s.kind) {
      case StmtKind::kAssign:
        return assignment(s);
      case StmtKind::kCall:
        return call_statement(*s.value);
      case StmtKind::kIf: {
        for (size_t i = 0; i < s.branches.size(); ++i) {
          std::string c;
          if (!condition(*s.branches[i].first, i ? "ELSIF condition" : "IF condition", &c))
            c = "false";
          line(std::string(i ? "} else if (" : "if (") + c + ") {");
          ++indent_;
          count(s.loc, orlinta::COVERAGE_BRANCH, static_cast<uint32_t>(i));
          block(s.branches[i].second);
          --indent_;
        }
        if (s.has_else || covering()) {
          line("} else {");
          ++indent_;
          count(s.loc, orlinta::COVERAGE_BRANCH, static_cast<uint32_t>(s.branches.size()));
          block(s.body);
          --indent_;
        }
        line("}");
        return;
      }
      case StmtKind::kCase:
        return case_statement(s);
      case StmtKind::kFor:
        return for_statement(s);
      case StmtKind::kWhile: {
        std::string c;
        if (!condition(*s.value, "WHILE condition", &c)) c = "false";
        line("while (" + c + ") {");
        loop_body(s.body, s.loc);
        line("}");
        count(s.loc, orlinta::COVERAGE_BRANCH, 1);
        return;
      }
      case StmtKind::kRepeat: {
        line("do {");
        loop_body(s.body, s.loc);
        std::string c;
        if (!condition(*s.value, "UNTIL condition", &c)) c = "true";
        line("} while (!(" + c + "));");
        count(s.loc, orlinta::COVERAGE_BRANCH, 1);
        return;
      }
      case StmtKind::kExit:
        if (loops_ == 0) error(s.loc, "EXIT outside a loop");
        line("break;");
        return;
      case StmtKind::kReturn:
        line(pou_.kind == PouKind::kFunction ? "return result__;" : "return;");
        return;
    }
  }

  // A loop's body; its coverage branch 0 counts the rounds, branch 1 (after the loop) its ends.
  void loop_body(const Block& body, const Loc& loop) {
    ++loops_;
    ++indent_;
    count(loop, orlinta::COVERAGE_BRANCH, 0);
    block(body);
    --indent_;
    --loops_;
  }

  void assignment(const Stmt& s) {
    Access target = resolve(*s.target);
    Value v = expr(*s.value);
    if (target.kind == Access::kNone || v.type.base == Base::kError) return;
    if (target.kind == Access::kInstance) {
      error(s.target->loc,
            "cannot assign to the function block instance '" + describe(*s.target) + "'");
      return;
    }
    if (!target.writable) {
      error(s.target->loc,
            "cannot assign to '" + describe(*s.target) + "': " + target.read_only_reason);
      return;
    }
    if (!convert(v, target.type, s.value->loc,
                 " in the assignment to '" + describe(*s.target) + "'"))
      return;
    line(store(target, v.code));
  }

  void call_statement(const Expr& call) {
    if (const VarInfo* v = pou_.find(call.text)) {
      if (v->type.base == Base::kInstance) {
        fb_call(access_of_var(*v), call);
        count(call.loc, orlinta::COVERAGE_CALL);
        return;
      }
      error(call.loc, "'" + call.text + "' is a variable of type " + type_name(v->type) +
                          ", not a function block instance");
      return;
    }
    Value r = this->call(call);
    if (r.type.base != Base::kError) line("static_cast<void>(" + r.code + ");");
  }

  void fb_call(const Access& instance, const Expr& call) {
    const PouInfo& fb = *instance.type.pou;
    std::vector<std::string> before, after;
    std::vector<const VarInfo*> inputs;
    std::vector<std::string> names;
    for (const VarInfo& v : fb.vars) {
      if (v.section == Section::kInput || v.section == Section::kOutput ||
          v.section == Section::kInOut) {
        names.push_back(v.name);
        if (!v.implicit && v.section != Section::kOutput) inputs.push_back(&v);
      }
    }
    std::set<std::string> given;
    size_t positional = 0;
    bool ok = true;
    for (const Argument& a : call.arguments) {
      const VarInfo* p = nullptr;
      Loc at = a.name.empty() ? a.value->loc : a.name_loc;
      if (a.name.empty()) {
        if (positional >= inputs.size()) {
          error(at, "too many arguments for " + fb.name);
          ok = false;
          break;
        }
        p = inputs[positional++];
      } else {
        p = fb.find(a.name);
        if (!p || (p->section != Section::kInput && p->section != Section::kOutput &&
                   p->section != Section::kInOut)) {
          error(at, fb.name + " has no parameter '" + a.name + "'" + suggestion(a.name, names));
          ok = false;
          continue;
        }
      }
      if (!given.insert(p->name).second) {
        error(at, "parameter '" + p->name + "' given twice");
        ok = false;
        continue;
      }
      std::string member = instance.code + "." + p->name;
      if (p->section == Section::kOutput) {
        if (!a.output) {
          error(at, "'" + p->name + "' is an output of " + fb.name + ": connect it with =>");
          ok = false;
          continue;
        }
        Access target = resolve(*a.value);
        if (target.kind == Access::kNone) {
          ok = false;
          continue;
        }
        if (target.kind == Access::kConstant || target.kind == Access::kInstance ||
            !target.writable) {
          error(a.value->loc,
                "'" + describe(*a.value) + "' cannot receive " + fb.name + "." + p->name +
                    (target.read_only_reason.empty() ? "" : ": " + target.read_only_reason));
          ok = false;
          continue;
        }
        Value v;
        v.type = p->type;
        v.code = read_storage(member + ".value", p->type);
        if (!convert(v, target.type, a.value->loc,
                     " (output '" + p->name + "' of " + fb.name + ")")) {
          ok = false;
          continue;
        }
        after.push_back(store(target, v.code));
        continue;
      }
      if (a.output) {
        error(at, "'" + p->name + "' is an input of " + fb.name + ": give it with :=");
        ok = false;
        continue;
      }
      if (p->section == Section::kInOut) {
        Access target = resolve(*a.value);
        if (target.kind == Access::kNone) {
          ok = false;
          continue;
        }
        std::string pointer;
        if (!pointer_to(*a.value, *p, fb, &pointer)) {
          ok = false;
          continue;
        }
        before.push_back(member + ".value = " + pointer + ";");
        continue;
      }
      Value v = expr(*a.value);
      if (v.type.base == Base::kError) {
        ok = false;
        continue;
      }
      if (!convert(v, p->type, a.value->loc, " (input '" + p->name + "' of " + fb.name + ")")) {
        ok = false;
        continue;
      }
      Access cell;
      cell.kind = Access::kCell;
      cell.type = p->type;
      cell.code = member;
      before.push_back(store(cell, v.code));
    }
    for (const VarInfo& v : fb.vars) {
      if (v.section == Section::kInOut && !given.count(v.name)) {
        error(call.loc,
              "VAR_IN_OUT '" + v.name + "' of " + fb.name + " must be connected in every call");
        ok = false;
      }
    }
    if (!ok) return;
    for (const std::string& b : before) line(b);
    line(fb.name + "_body__(&" + instance.code + ");");
    for (const std::string& b : after) line(b);
  }

  bool case_label_value(const Expr& e, const Type& selector, __int128* value) {
    Value v = expr(e);
    if (v.type.base == Base::kError) return false;
    if (!v.is_const || !(is_integer(v.type.base) || is_bits(v.type.base))) {
      error(e.loc, "CASE labels must be integer constants");
      return false;
    }
    if (!convert(v, selector, e.loc, " (CASE label)")) return false;
    *value = v.int_value;
    return true;
  }

  void case_statement(const Stmt& s) {
    Value selector = expr(*s.value);
    if (selector.type.base == Base::kError) return;
    settle(selector, Base::kDint);
    if (!is_integer(selector.type.base) && !is_bits(selector.type.base)) {
      error(s.value->loc,
            "the CASE selector must be an integer or bit string, not " + type_name(selector.type));
      return;
    }
    std::string name = "selector" + std::to_string(temporaries_++) + "__";
    line("{");
    ++indent_;
    line("const " + storage_type(selector.type.base) + " " + name + " = " + selector.code + ";");
    bool first = true;
    uint32_t arm = 0;
    for (const CaseBranch& branch : s.cases) {
      std::string test;
      for (const CaseLabel& label : branch.labels) {
        __int128 low, high;
        if (!case_label_value(*label.low, selector.type, &low)) continue;
        std::string part;
        if (label.high) {
          if (!case_label_value(*label.high, selector.type, &high)) continue;
          if (high < low) error(label.high->loc, "the CASE range ends below its start");
          part = "(" + name + " >= " + int_literal(low, selector.type.base) + " && " + name +
                 " <= " + int_literal(high, selector.type.base) + ")";
        } else {
          part = name + " == " + int_literal(low, selector.type.base);
        }
        test += (test.empty() ? "" : " || ") + part;
      }
      if (test.empty()) test = "false";
      line(std::string(first ? "if (" : "} else if (") + test + ") {");
      first = false;
      ++indent_;
      count(s.loc, orlinta::COVERAGE_BRANCH, arm++);
      block(branch.body);
      --indent_;
    }
    if (s.has_else || (covering() && !first)) {
      line(first ? "{" : "} else {");
      ++indent_;
      count(s.loc, orlinta::COVERAGE_BRANCH, arm);
      block(s.body);
      --indent_;
      line("}");
    } else if (!first) {
      line("}");
    }
    --indent_;
    line("}");
  }

  void for_statement(const Stmt& s) {
    Access control = resolve(*s.target);
    if (control.kind == Access::kNone) return;
    if (!(is_integer(control.type.base)) || control.kind == Access::kConstant ||
        !control.writable) {
      error(s.target->loc, "the FOR control variable must be a writable integer variable, not " +
                               (control.kind == Access::kConstant ? std::string("a CONSTANT")
                                                                  : type_name(control.type)));
      return;
    }
    Value first = expr(*s.value), last = expr(*s.end);
    Value step;
    if (s.step) {
      step = expr(*s.step);
    } else {
      step.type = type_of(Base::kIntLiteral);
      step.int_value = 1;
      step.is_const = true;
      step.code = "1LL";
    }
    bool ok = convert(first, control.type, s.value->loc, " (FOR start)");
    ok = convert(last, control.type, s.end->loc, " (FOR end)") && ok;
    ok = convert(step, control.type, s.step ? s.step->loc : s.loc, " (FOR step)") && ok;
    if (!ok) return;
    if (step.is_const && step.int_value == 0) {
      error(s.step->loc, "the FOR step must not be 0");
      return;
    }
    // Start, end and step are evaluated once; the loop runs on a 64-bit counter, so it ends even
    // where the end is the type's last value, and a step of 0 runs no iteration.
    std::string id = std::to_string(temporaries_++);
    std::string i = "i" + id + "__", end = "end" + id + "__", by = "by" + id + "__";
    line("{");
    ++indent_;
    line("const int64_t " + end + " = static_cast<int64_t>(" + last.code + ");");
    line("const int64_t " + by + " = static_cast<int64_t>(" + step.code + ");");
    line("for (int64_t " + i + " = static_cast<int64_t>(" + first.code + "); " + by + " != 0 && (" +
         by + " > 0 ? " + i + " <= " + end + " : " + i + " >= " + end + ");) {");
    ++indent_;
    line(store(control, "static_cast<" + storage_type(control.type.base) + ">(" + i + ")"));
    --indent_;
    loop_body(s.body, s.loc);
    // The counter stepping past the 64-bit range ends the loop.
    line("  if (__builtin_add_overflow(" + i + ", " + by + ", &" + i + ")) break;");
    line("}");
    count(s.loc, orlinta::COVERAGE_BRANCH, 1);
    --indent_;
    line("}");
  }

  // ---------------------------------------------------------------- POUs

  void declare(PouInfo& other) { declare_pou(model_, other, d_); }

  std::string function_code() {
    std::string code = function_prototype(pou_) + " {\n";
    code += "  " + storage_type(pou_.result.base) + " result__ = " + default_storage(pou_.result) +
            ";\n";
    for (const VarInfo& v : pou_.vars) {
      if (v.constant || v.section == Section::kInput || v.section == Section::kOutput ||
          v.section == Section::kInOut)
        continue;
      code += "  " + storage_type(v.type.base) + " " + v.name + " = " + v.init_code + ";\n";
    }
    for (const VarInfo& v : pou_.vars) {
      if (v.section == Section::kOutput) code += "  *" + v.name + " = " + v.init_code + ";\n";
    }
    out_.clear();
    block(pou_.ast->body);
    code += out_;
    code += "  return result__;\n}\n";
    return code;
  }

  std::string init_code() {
    std::string code =
        "ORL_API void " + pou_.name + "_init__(" + pou_.name + "* self, BOOL retain) {\n";
    for (const VarInfo& v : pou_.vars) {
      if (v.constant || v.section == Section::kTemp) continue;
      if (v.type.base == Base::kInstance) {
        code += "  " + v.type.pou->name + "_init__(&self->" + v.name + ", retain);\n";
      } else if (v.section == Section::kInOut) {
        code += "  self->" + v.name + ".value = nullptr;\n";
      } else {
        code += "  init_cell(self->" + v.name + ", " + v.init_code + ", " +
                (v.retain ? "TRUE_VALUE" : "retain") + ");\n";
      }
    }
    return code + "}\n";
  }

  std::string body_code() {
    std::string code = "ORL_API void " + pou_.name + "_body__(" + pou_.name + "* self) {\n";
    if (pou_.kind == PouKind::kFunctionBlock) {
      code +=
          "  if (!self->EN.value) {\n    if (!is_forced(self->ENO)) self->ENO.value = "
          "FALSE_VALUE;\n    return;\n  }\n";
      code += "  if (!is_forced(self->ENO)) self->ENO.value = TRUE_VALUE;\n";
    }
    for (const VarInfo& v : pou_.vars) {
      if (v.section == Section::kTemp && !v.constant) {
        code += "  " + storage_type(v.type.base) + " " + v.name + " = " + v.init_code + ";\n";
      }
    }
    out_.clear();
    block(pou_.ast->body);
    return code + out_ + "}\n";
  }

  Model& model_;
  PouInfo& pou_;
  Diagnostics& d_;
  friend void stc::declare_pou(Model&, PouInfo&, Diagnostics&);
  friend void stc::lower_pou(Model&, PouInfo&, Diagnostics&);
  friend bool stc::constant_time(Model&, const Expr&, Diagnostics&, int64_t*);
};

const char* section_word(Section s) {
  switch (s) {
    case Section::kInput:
      return "VAR_INPUT";
    case Section::kOutput:
      return "VAR_OUTPUT";
    case Section::kInOut:
      return "VAR_IN_OUT";
    case Section::kTemp:
      return "VAR_TEMP";
    default:
      return "VAR";
  }
}

}  // namespace

void declare_pou(Model& model, PouInfo& pou, Diagnostics& d) {
  if (pou.declared) return;
  if (pou.declaring) return;  // a cycle; reported where the instance is declared
  pou.declaring = true;
  Lowering lowering(model, pou, d);
  lowering.constant_mode = true;
  const Pou& ast = *pou.ast;
  if (pou.kind == PouKind::kFunctionBlock) {
    for (const char* implicit : {"EN", "ENO"}) {
      VarInfo v;
      v.name = implicit;
      v.loc = ast.loc;
      v.type = type_of(Base::kBool);
      v.section = implicit[2] == 'O' ? Section::kOutput : Section::kInput;
      v.implicit = true;
      v.init_code = "TRUE_VALUE";
      pou.vars.push_back(v);
    }
  }
  if (pou.kind == PouKind::kFunction) {
    Base b;
    if (!elementary_by_name(ast.result.name, &b)) {
      d.error(ast.result.loc,
              "the result of a FUNCTION must be an elementary type, not '" + ast.result.name + "'");
      pou.result = type_of(Base::kError);
    } else {
      pou.result = type_of(b);
      if (b == Base::kString && ast.result.string_length > 0)
        pou.result.length = ast.result.string_length;
    }
  }
  for (const VarDecl& decl : ast.vars) {
    VarInfo v;
    v.name = decl.name;
    v.loc = decl.loc;
    v.section = decl.section;
    v.retain = decl.retain;
    v.constant = decl.constant;
    bool duplicate =
        pou.find(decl.name) != nullptr || (pou.kind == PouKind::kFunction && decl.name == pou.name);
    if (duplicate) {
      d.error(decl.loc, (decl.name == "EN" || decl.name == "ENO")
                            ? "EN and ENO are declared implicitly in every function block"
                            : "'" + decl.name + "' is declared twice in " + pou.name);
      continue;
    }
    Base named_type;
    if (elementary_by_name(decl.name, &named_type)) {
      d.error(decl.loc, "'" + decl.name + "' is a type name; choose another variable name");
      continue;
    }
    if (model.find(decl.name)) {
      d.error(decl.loc, "'" + decl.name + "' is the name of a POU; choose another variable name");
      continue;
    }
    if (is_reserved_cpp_name(decl.name)) {
      d.error(decl.loc,
              "'" + decl.name + "' is reserved by the generated code; choose another name");
      continue;
    }
    Base b;
    if (elementary_by_name(decl.type.name, &b)) {
      v.type = type_of(b);
      if (decl.type.string_length >= 0) {
        if (b != Base::kString) {
          d.error(decl.type.loc, "only STRING takes a length");
        } else if (decl.type.string_length < 1 || decl.type.string_length > 126) {
          d.error(decl.type.loc, "STRING length " + std::to_string(decl.type.string_length) +
                                     " is out of range: a STRING holds 1 to 126 characters");
        } else {
          v.type.length = decl.type.string_length;
        }
      }
    } else if (PouInfo* fb = model.find(decl.type.name)) {
      if (fb->kind != PouKind::kFunctionBlock) {
        d.error(decl.type.loc, "'" + decl.type.name + "' is a " +
                                   (fb->kind == PouKind::kProgram ? "PROGRAM" : "FUNCTION") +
                                   "; only function blocks can be instantiated");
        continue;
      }
      if (pou.kind == PouKind::kFunction) {
        d.error(decl.type.loc, "a FUNCTION cannot hold function block instances");
        continue;
      }
      if (decl.section != Section::kVar) {
        d.error(decl.loc, std::string("function block instances are declared in VAR, not in ") +
                              section_word(decl.section));
        continue;
      }
      if (fb->declaring || fb == &pou) {
        d.error(decl.type.loc, "function block " + fb->name + " contains itself");
        continue;
      }
      declare_pou(model, *fb, d);
      if (fb->ast->library) fb->used = true;
      v.type.base = Base::kInstance;
      v.type.pou = fb;
      if (decl.init)
        d.error(decl.init->loc, "initial values of function block instances are not supported");
      pou.vars.push_back(v);
      continue;
    } else {
      std::vector<std::string> names = elementary_type_names();
      for (const auto& p : model.pous) {
        if (p->kind == PouKind::kFunctionBlock) names.push_back(p->name);
      }
      d.error(decl.type.loc,
              "unknown type '" + decl.type.name + "'" + suggestion(decl.type.name, names));
      continue;
    }
    if (v.retain && (pou.kind == PouKind::kFunction || v.section == Section::kTemp)) {
      d.error(decl.loc,
              "RETAIN is not possible for " + std::string(pou.kind == PouKind::kFunction
                                                              ? "the variables of a FUNCTION"
                                                              : "VAR_TEMP"));
    }
    if (v.constant && !decl.init) {
      d.error(decl.loc, "CONSTANT '" + decl.name + "' needs an initial value");
      continue;
    }
    if (decl.init && v.section == Section::kInOut) {
      d.error(decl.init->loc, "a VAR_IN_OUT has no initial value");
    }
    Value init;
    bool has_init = false;
    if (decl.init) {
      init = lowering.expr(*decl.init);
      has_init =
          init.type.base != Base::kError &&
          lowering.convert(init, v.type, decl.init->loc, " (initial value of '" + decl.name + "')");
      if (has_init && v.type.base == Base::kString && decl.init->kind == ExprKind::kString &&
          static_cast<int>(decl.init->str.size()) > v.type.length) {
        d.error(decl.init->loc, "initial value has " + std::to_string(decl.init->str.size()) +
                                    " characters, more than " + type_name(v.type) + " holds");
      }
    }
    v.init_code = has_init ? storage_form(init.code, v.type) : default_storage(v.type);
    if (v.constant) {
      v.constant_value = init;
      if (!has_init) v.constant_value.type = type_of(Base::kError);
    }
    pou.vars.push_back(v);
  }
  pou.declaring = false;
  pou.declared = true;
}

std::string function_prototype(const PouInfo& pou) {
  std::string code = "static " + storage_type(pou.result.base) + " " + pou.name + "(";
  bool first = true;
  for (const VarInfo& v : pou.vars) {
    if (v.section != Section::kInput && v.section != Section::kOutput &&
        v.section != Section::kInOut)
      continue;
    code += first ? "" : ", ";
    first = false;
    if (v.section == Section::kInput)
      code += storage_type(v.type.base) + " " + v.name;
    else
      code += storage_type(v.type.base) + "* " + v.name;
  }
  return code + ")";
}

void lower_pou(Model& model, PouInfo& pou, Diagnostics& d) {
  declare_pou(model, pou, d);
  Lowering lowering(model, pou, d);
  if (pou.kind == PouKind::kFunction) {
    if (pou.result.base == Base::kError) return;
    pou.code = lowering.function_code();
    return;
  }
  pou.code = lowering.init_code() + "\n" + lowering.body_code();
}

bool constant_time(Model& model, const Expr& expr, Diagnostics& d, int64_t* ns) {
  PouInfo none;
  Pou empty;
  none.ast = &empty;
  Lowering lowering(model, none, d);
  lowering.constant_mode = true;
  Value v = lowering.expr(expr);
  if (v.type.base == Base::kError) return false;
  if (v.type.base != Base::kTime || !v.is_const) {
    d.error(expr.loc, "the task INTERVAL must be a TIME literal such as T#20ms");
    return false;
  }
  *ns = static_cast<int64_t>(v.int_value);
  return true;
}

}  // namespace stc
