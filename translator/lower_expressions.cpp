// Literals and operators.
#include <cmath>

#include "translator/lowering.h"

namespace stc {
namespace {
// Lowers parsed literals, operators and expression trees into C++ source text. expr is the entry
// point: it recurses into the operands and hands each Value, which carries a type, the emitted
// code and, for constants, the value itself, to unary or binary. binary sends arithmetic down its
// own path and unifies the operand types first for comparisons and logic. Operations on constant
// literals are computed here, in fold and fold_real, and the others become code that runs later. A
// fault is reported where it is found and then travels upwards as an error value, which the
// operators pass on silently.
bool is_literal(Base b) { return b == Base::kIntLiteral || b == Base::kRealLiteral; }

// The row holds the bare name; callers add the st:: prefix and the template argument.
const char* integer_helper(Op op) { return operator_row(op).helper; }
std::string quoted(Op op) { return std::string("'") + op_text(op) + "'"; }
}  // namespace

// Marks the value as constant, looks up the optional type prefix and leaves the rest to the
// handler for the literal's kind. The handlers test e.type_prefix before trusting prefix, because
// kError stands for an absent prefix as well as for an unknown one.
Value Lowering::literal(const Expr& e) {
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
    case ExprKind::kInt:
      return integer_literal(e, prefix, v);
    case ExprKind::kReal:
      return real_number_literal(e, prefix, v);
    case ExprKind::kString:
      return string_literal(e, prefix, v);
    case ExprKind::kTime:
      return time_literal(e, v);
    default:
      return error_value();
  }
}

// An integer, untyped (it takes its context's type) or with its type's prefix (INT#5, BOOL#1,
// REAL#2).
Value Lowering::integer_literal(const Expr& e, Base prefix, Value v) {
  // Widened to 128 bits before the sign is applied, so that a magnitude such as
  // 9223372036854775808 can be negated without overflow.
  __int128 value = static_cast<__int128>(e.int_value);
  if (e.negative) value = -value;
  v.int_value = value;
  if (e.type_prefix.empty()) {
    v.type = type_of(Base::kIntLiteral);
    v.code = int64_code(value);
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
  // The number moves to real_value as well, so REAL#2 is emitted as a real literal and carries
  // 2.0.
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
  // The test runs on the signed 128-bit value, before any narrowing: INT#40000 is refused because
  // INT ends at 32767.
  if (!literal_fits(value, prefix)) {
    error(e.loc, "constant " + int_text(value) + " does not fit in " + e.type_prefix);
    return error_value();
  }
  v.type = type_of(prefix);
  v.code = int_literal(value, prefix);
  return v;
}

// Without a prefix the code is written with LREAL precision while the type stays kRealLiteral, so
// the context can still choose REAL or LREAL. With a prefix the type is fixed here and the value
// must fit it; INT#1.5 is an error rather than being rounded.
Value Lowering::real_number_literal(const Expr& e, Base prefix, Value v) {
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
  if (!real_fits(value, prefix)) {
    error(e.loc, "constant " + real_text(value) + " does not fit in " + e.type_prefix);
    return error_value();
  }
  v.code = real_literal(value, prefix);
  return v;
}

Value Lowering::string_literal(const Expr& e, Base prefix, Value v) {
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
  // The length is emitted next to the text, so both must come from the same e.str.
  v.code = "st::make_string(" + c_string(e.str) + ", " + std::to_string(e.str.size()) + ")";
  return v;
}

Value Lowering::time_literal(const Expr& e, Value v) {
  // Indexed by e.time_kind, so the order here must match the order of that enumeration's values.
  Base kinds[] = {Base::kTime, Base::kDate, Base::kTod, Base::kDt};
  v.type = type_of(kinds[static_cast<int>(e.time_kind)]);
  // Durations, dates and times of day share one representation, a 64-bit count of nanoseconds;
  // T#1s is 1000000000. The temporal operators and the TIME conversions rely on this unit.
  v.int_value = e.time_ns;
  v.code = "int64_t(" + int64_code(e.time_ns) + ")";
  return v;
}

Value Lowering::expr(const Expr& e) {
  switch (e.kind) {
    case ExprKind::kBool:
    case ExprKind::kInt:
    case ExprKind::kReal:
    case ExprKind::kString:
    case ExprKind::kTime:
      return literal(e);
    case ExprKind::kName:
    case ExprKind::kMember:
    case ExprKind::kIndex: {
      // A name, member or element is first resolved to an access and then read, so errors in the
      // path surface before any code for the read is made.
      Access a = resolve(e);
      return read(a, e.loc);
    }
    case ExprKind::kUnary:
      return unary(e.op, expr(*e.operands[0]), e.loc);
    case ExprKind::kBinary: {
      // Two statements fix the order in which the operands are lowered. As arguments of one call
      // their order would be up to the C++ compiler, and so would the order of the error messages.
      Value a = expr(*e.operands[0]);
      Value b = expr(*e.operands[1]);
      return binary(e.op, a, b, e.loc);
    }
    case ExprKind::kCall:
      // Initial values are lowered through this same method with constant_mode set, which is why
      // the call is refused here and not in the parser's tree.
      if (constant_mode) {
        error(e.loc, "initial values must be constant; calls are not allowed here");
        return error_value();
      }
      return call(e);
    case ExprKind::kArrayInit:
    case ExprKind::kRepeat:
    case ExprKind::kStructInit:
      error(e.loc,
            "a list of initial values is the initial value of an array, a structure or a block "
            "instance");
      return error_value();
  }
  return error_value();
}

Value Lowering::unary(Op op, Value a, const Loc& loc) {
  Base b = a.type.base;
  // The fault behind an error value has its message already; another one here would only repeat
  // it.
  if (b == Base::kError) return a;
  if (op == Op::kPlus) {
    if (!is_numeric(b) && b != Base::kTime) {
      error(loc, "'+' needs a number, not " + type_name(a.type));
      return error_value();
    }
    // Plus changes nothing, so a literal stays a literal and a constant stays a constant.
    return a;
  }
  if (op == Op::kNegate) {
    if (b == Base::kIntLiteral) {
      a.int_value = -a.int_value;
      a.code = "(" + int64_code(a.int_value) + ")";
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
    // The stored int_value or real_value is still that of the operand, so the result must stop
    // counting as a constant, or a later fold would use the wrong sign.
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
    // In C++ the ~ of a narrow unsigned type is an int, so the helper is instantiated with the
    // operand's storage type instead of writing ~ directly.
    a.code = "st::bit_not<" + storage_type(b) + ">(" + a.code + ")";
    a.is_const = false;
    return a;
  }
  error(loc, "NOT needs a BOOL or bit-string operand (BYTE, WORD, DWORD, LWORD), not " +
                 type_name(a.type));
  return error_value();
}

// Handles arithmetic in which a time or date takes part. *handled is true both for a result and
// for a reported error, and false only when neither operand is temporal, so the caller returns the
// value as it stands whenever the flag is set.
Value Lowering::temporal_arithmetic(Op op, Value& a, Value& b, const Loc& loc, bool* handled) {
  *handled = true;
  Base A = a.type.base, B = b.type.base;
  Value r;
  auto result = [&](Base t, const std::string& code) {
    r.type = type_of(t);
    r.code = code;
    return r;
  };
  if (op == Op::kAdd || op == Op::kSub) {
    if (A == Base::kTime && B == Base::kTime)
      return result(Base::kTime, std::string(op == Op::kAdd ? "st::add" : "st::sub") +
                                     "<int64_t>(" + a.code + ", " + b.code + ")");
    // A point in time moved by a duration keeps its own type. The duration must be on the right:
    // TIME + DT matches no rule and ends in the error below.
    if ((A == Base::kDt || A == Base::kTod) && B == Base::kTime)
      return result(A, std::string(op == Op::kAdd ? "st::add" : "st::sub") + "<int64_t>(" + a.code +
                           ", " + b.code + ")");
    // The distance between two points of the same type is a duration, so DATE - DATE gives TIME.
    if (op == Op::kSub && A == B && (A == Base::kDt || A == Base::kTod || A == Base::kDate)) {
      return result(Base::kTime, "st::sub<int64_t>(" + a.code + ", " + b.code + ")");
    }
  }
  if (op == Op::kMul || op == Op::kDiv) {
    // Picks the TIME operand: either side for a product, only the left side for a quotient, so 2 /
    // T#1s finds none. If both are TIME, a is taken and b then fails the numeric test. When time
    // is null, factor is meaningless, hence the check of time first.
    Value* time = A == Base::kTime ? &a : (op == Op::kMul && B == Base::kTime ? &b : nullptr);
    Value* factor = time == &a ? &b : &a;
    if (time && is_numeric(factor->type.base)) {
      Base f = factor->type.base;
      if (is_real(f)) {
        // A real factor needs the sum done in double and rounded back to whole nanoseconds: T#1s *
        // 1.5 is 1000000000 * 1.5, giving 1500000000.
        std::string scaled = "static_cast<double>(" + time->code + ") " + operator_row(op).cpp +
                             " static_cast<double>(" + factor->code + ")";
        return result(Base::kTime, "st::round_to<int64_t>(" + scaled + ")");
      }
      // An integer literal is already written as a 64-bit value; a typed integer is cast to match
      // the int64_t helper.
      std::string n =
          f == Base::kIntLiteral ? factor->code : "static_cast<int64_t>(" + factor->code + ")";
      if (op == Op::kMul)
        return result(Base::kTime, "st::mul<int64_t>(" + time->code + ", " + n + ")");
      return result(Base::kTime, "st::div<int64_t>(" + time->code + ", " + n + ")");
    }
  }
  // Catches the temporal combinations no rule above accepted, such as DATE + TIME or MOD on a
  // TIME.
  if (is_temporal(A) || is_temporal(B)) {
    error(loc,
          quoted(op) + " is not defined for " + type_name(a.type) + " and " + type_name(b.type));
    return error_value();
  }
  *handled = false;
  return r;
}

Value Lowering::binary(Op op, Value a, Value b, const Loc& loc) {
  if (a.type.base == Base::kError || b.type.base == Base::kError) return error_value();
  for (const Value* v : {&a, &b}) {
    if (v->type.base == Base::kInstance) {
      error(loc, quoted(op) + " cannot take a function block instance");
      return error_value();
    }
  }
  const OperatorRow& row = operator_row(op);
  // Arithmetic leaves before unify because its operands may rightly differ in type: TIME * INT has
  // no common type. Comparisons and logical operators do need one.
  if (row.kind == OpKind::kArithmetic) return arithmetic(op, a, b, loc);
  Type common;
  if (!unify(a, b, op_text(op), loc, &common)) return error_value();
  if (row.kind == OpKind::kComparison) return comparison(op, a, b, common, loc);
  return logical(op, a, b, common, loc);
}

Value Lowering::arithmetic(Op op, Value& a, Value& b, const Loc& loc) {
  // Temporal operands and powers have their own typing rules, so they must be taken out before the
  // folding and the unification below.
  if (is_temporal(a.type.base) || is_temporal(b.type.base)) {
    bool handled;
    Value r = temporal_arithmetic(op, a, b, loc, &handled);
    if (handled) return r;
  }
  if (op == Op::kPower) return power(a, b, loc);
  bool literals = is_literal(a.type.base) && is_literal(b.type.base);
  // Being of a literal type is not enough to fold: the result of SEL(G, 3, 5) has one, yet its
  // value depends on G. Two integers fold as integers, so 7 / 2 is 3, while one real operand makes
  // it real, so 7 / 2.0 is 3.5.
  if (literals && a.is_const && b.is_const) {
    if (a.type.base == Base::kIntLiteral && b.type.base == Base::kIntLiteral)
      return fold(op, a, b, loc);
    return fold_real(op, a, b, loc);
  }
  if (a.type.base == Base::kIntLiteral && b.type.base == Base::kIntLiteral) {
    // A computed value over literals only (MAX(3, K) - 1 with K a CONSTANT is folded; SEL(G, 3,
    // 5) - 1 is not): it computes in 64 bits and takes the type of its context as literals do.
    return make(Base::kIntLiteral, "st::" + std::string(integer_helper(op)) + "<int64_t>(" +
                                       a.code + ", " + b.code + ")");
  }
  Type common;
  if (!unify(a, b, op_text(op), loc, &common)) return error_value();
  Base t = common.base;
  if (!is_numeric(t) || (op == Op::kMod && !is_integer(t))) {
    error(loc, quoted(op) + " needs " + (op == Op::kMod ? "integer" : "numeric") +
                   " operands, not " + type_name(common));
    return error_value();
  }
  Value r;
  r.type = common;
  // Real literals of which at least one is not constant: the result is computed at run time, so it
  // needs a concrete type, LREAL.
  if (t == Base::kRealLiteral) {
    r.type = type_of(Base::kLreal);
    t = Base::kLreal;
  }
  if (is_real(t)) {
    r.code = "(" + a.code + " " + operator_row(op).cpp + " " + b.code + ")";
    return r;
  }
  // Plain C++ operators would promote narrow integers to int. The helper is instantiated with the
  // storage type of the common type, so the operation is tied to that width.
  r.code = std::string("st::") + integer_helper(op) + "<" + storage_type(t) + ">(" + a.code + ", " +
           b.code + ")";
  return r;
}

Value Lowering::comparison(Op op, const Value& a, const Value& b, const Type& common,
                           const Loc& loc) {
  Base t = common.base;
  // The two literal kinds are let through because unify leaves them as they are when both sides
  // are literals; arrays and structures stop here.
  if (!is_elementary(t) && t != Base::kIntLiteral && t != Base::kRealLiteral) {
    error(loc, quoted(op) + " cannot compare " + type_name(common));
    return error_value();
  }
  const std::string cop = operator_row(op).cpp;
  // Strings are ordered through the sign of st::compare: a < b becomes (st::compare(a, b) < 0).
  if (t == Base::kString)
    return make(Base::kBool, "(st::compare(" + a.code + ", " + b.code + ") " + cop + " 0)");
  if (t == Base::kBool && op != Op::kEq && op != Op::kNe) {
    // FALSE < TRUE; compared as numbers, as C++ warns of ordering a bool against a constant.
    return make(Base::kBool,
                "(static_cast<int>(" + a.code + ") " + cop + " static_cast<int>(" + b.code + "))");
  }
  return make(Base::kBool, "(" + a.code + " " + cop + " " + b.code + ")");
}

// AND, OR and XOR of BOOL values or bit strings.
Value Lowering::logical(Op op, const Value& a, const Value& b, const Type& common, const Loc& loc) {
  Base t = common.base;
  const OperatorRow& row = operator_row(op);
  if (t == Base::kBool) {
    // C++ has no logical exclusive or; on two bools, inequality is the same thing.
    if (op == Op::kXor)
      return make(Base::kBool,
                  "(static_cast<bool>(" + a.code + ") != static_cast<bool>(" + b.code + "))");
    return make(Base::kBool, "(" + a.code + " " + row.cpp_bool + " " + b.code + ")");
  }
  if (is_bits(t)) {
    // The cast undoes the promotion to int that C++ applies to narrow operands.
    Value r = make(
        t, "static_cast<" + storage_type(t) + ">(" + a.code + " " + row.cpp + " " + b.code + ")");
    // make knows only the base, so the full common type is put back.
    r.type = common;
    return r;
  }
  error(loc, std::string(op_text(op)) +
                 " needs BOOL or bit-string operands (BYTE, WORD, DWORD, LWORD), not " +
                 type_name(common));
  return error_value();
}

// Computes in double and casts to the result type. Two integers give a real result too: INT ** INT
// is LREAL, and the constants 2 ** 3 fold to the real literal 8.0. REAL is the result only when
// one side is REAL and neither is LREAL.
Value Lowering::power(Value& a, Value& b, const Loc& loc) {
  Base A = a.type.base, B = b.type.base;
  if (!is_numeric(A) || !is_numeric(B)) {
    error(loc, "'**' needs numbers, not " + type_name(a.type) + " and " + type_name(b.type));
    return error_value();
  }
  if (is_literal(A) && is_literal(B) && a.is_const && b.is_const)
    return fold_real(Op::kPower, a, b, loc);
  // A literal operand takes the type of the other one: R ** 2.0 is a REAL.
  Base t = (A == Base::kLreal || B == Base::kLreal) ? Base::kLreal
           : (A == Base::kReal || B == Base::kReal) ? Base::kReal
                                                    : Base::kLreal;
  return make(t, "static_cast<" + storage_type(t) + ">(st::expt(static_cast<double>(" + a.code +
                     "), static_cast<double>(" + b.code + ")))");
}

Value Lowering::fold_real(Op op, const Value& a, const Value& b, const Loc& loc) {
  // An integer literal keeps its number in int_value, so reading real_value for it would give the
  // wrong operand.
  double x = a.type.base == Base::kIntLiteral ? static_cast<double>(a.int_value) : a.real_value;
  double y = b.type.base == Base::kIntLiteral ? static_cast<double>(b.int_value) : b.real_value;
  if (op == Op::kMod) {
    error(loc, "'MOD' needs integer operands, not real literal");
    return error_value();
  }
  double r = op == Op::kAdd   ? x + y
             : op == Op::kSub ? x - y
             : op == Op::kMul ? x * y
             : op == Op::kDiv ? x / y
                              : std::pow(x, y);
  // One test after the fact covers division by zero, overflow and undefined powers: 1.0 / 0.0 is
  // infinite, and (-1.0) ** 0.5 is not a number.
  if (!std::isfinite(r)) {
    error(loc, "constant expression has no finite real value");
    return error_value();
  }
  return real_constant(r);
}

Value Lowering::fold(Op op, const Value& a, const Value& b, const Loc& loc) {
  __int128 x = a.int_value, y = b.int_value, r = 0;
  // Must come before the division, since dividing integers by zero is undefined in C++ and would
  // happen inside the translator.
  if ((op == Op::kDiv || op == Op::kMod) && y == 0) {
    error(loc, "division by zero in a constant expression");
    return error_value();
  }
  bool overflow = false;
  if (op == Op::kAdd) {
    // Even 128 bits can overflow: 18446744073709551615 times itself is close to 2^128, beyond the
    // signed maximum of 2^127 - 1. The wrapped result could land in the accepted range, so the
    // flag is checked as well.
    overflow = __builtin_add_overflow(x, y, &r);
  } else if (op == Op::kSub) {
    overflow = __builtin_sub_overflow(x, y, &r);
  } else if (op == Op::kMul) {
    overflow = __builtin_mul_overflow(x, y, &r);
  } else if (op == Op::kDiv) {
    // Division truncates towards zero and MOD takes the sign of the left operand: -7 / 2 is -3 and
    // -7 MOD 2 is -1.
    r = x / y;
  } else {
    r = x % y;
  }
  // Accepts -2^63 up to 2^64 - 1, the signed and unsigned 64-bit ranges together, as the literal
  // has no type yet that would decide between them.
  __int128 limit = static_cast<__int128>(1) << 64;
  if (overflow || r >= limit || r < -limit / 2) {
    error(loc, "constant expression overflows 64 bits");
    return error_value();
  }
  return int_constant(r);
}

}  // namespace stc
