// Implicit conversions and the common type of two operands.
#include "translator/lowering.h"

namespace stc {

// Converts v to type `to` where the language converts implicitly; reports otherwise.
bool Lowering::convert(Value& v, const Type& to, const Loc& loc, const std::string& context) {
  // A kError on either side fails without a message here. The source base is kept in `from`
  // because v.type is overwritten on success.
  Base from = v.type.base;
  if (from == Base::kError || to.base == Base::kError) return false;
  // Aggregates and enumerations are decided by same_type alone, so the numeric rules below never
  // see them. On success v is left as it was.
  if (is_aggregate(v.type) || is_aggregate(to) || is_enum(v.type) || is_enum(to)) {
    if (same_type(v.type, to)) return true;
    error(loc,
          "type mismatch: cannot convert " + type_name(v.type) + " to " + type_name(to) + context);
    return false;
  }
  // For a subrange, v first converts to the plain base type through the recursive call with
  // `derived` cleared, and only then is its value compared with the bounds. With bounds 0 to 10, a
  // literal 12 converts to the base and is then reported. A value that is not constant passes
  // without a bounds check here.
  if (const Derived* range = subrange_of(to)) {
    Type base = to;
    base.derived = nullptr;
    if (!convert(v, base, loc, context)) return false;
    if (v.is_const && (v.int_value < range->low || v.int_value > range->high)) {
      error(loc, "constant " + int_text(v.int_value) + " is outside the subrange " + range->name +
                     context);
      return false;
    }
    v.type = to;
    return true;
  }
  // Only the type is replaced, the code stays; for a STRING this means v takes the target's
  // length. Instances are excluded because two different blocks share the base kInstance, so equal
  // bases do not mean equal types.
  if (from == to.base && from != Base::kInstance) {
    v.type = to;
    return true;
  }
  // This must come before the literal branches: they rebuild the code from int_value or
  // real_value, while a computed value exists only as code and has to be cast.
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
  // A literal is written anew in the target's own form instead of being cast, so a value too large
  // is reported here. For an INT target 300 is accepted and 40000 is reported.
  if (from == Base::kIntLiteral) {
    if (is_integer(to.base) || is_bits(to.base)) {
      if (!literal_fits(v.int_value, to.base)) {
        error(loc,
              "constant " + int_text(v.int_value) + " does not fit in " + type_name(to) + context);
        return false;
      }
      v.code = int_literal(v.int_value, to.base);
      v.type = to;
      return true;
    }
    // real_value is filled in as well, so that the constant stays readable as a real: 3 becomes
    // 3.0 in both the code and the value.
    if (is_real(to.base)) {
      v.code = real_literal(static_cast<double>(v.int_value), to.base);
      v.real_value = static_cast<double>(v.int_value);
      v.type = to;
      return true;
    }
  }
  if (from == Base::kRealLiteral && is_real(to.base)) {
    if (!real_fits(v.real_value, to.base)) {
      error(loc,
            "constant " + real_text(v.real_value) + " does not fit in " + type_name(to) + context);
      return false;
    }
    v.code = real_literal(v.real_value, to.base);
    v.type = to;
    return true;
  }
  // Widening is the one implicit conversion between two different typed elementary values. The
  // result no longer counts as constant, so later checks on is_const skip it.
  if (is_elementary(from) && is_elementary(to.base) && widens(from, to.base)) {
    v.code = "static_cast<" + expression_type(to.base) + ">(" + v.code + ")";
    v.type = to;
    v.is_const = false;
    return true;
  }
  std::string hint;
  if (is_elementary(from) && is_elementary(to.base)) {
    hint = " (convert explicitly with " + type_name(v.type) + "_TO_" + type_name(type_of(to.base)) +
           ")";
  }
  error(loc, "type mismatch: cannot convert " + type_name(v.type) + " to " + type_name(to) +
                 context + hint);
  return false;
}

// Brings two operands to one type; false (reported) when they have none.
bool Lowering::unify(Value& a, Value& b, const std::string& op, const Loc& loc, Type* common) {
  // As in convert, an operand of kError gives false without a message.
  Base A = a.type.base, B = b.type.base;
  if (A == Base::kError || B == Base::kError) return false;
  if (is_enum(a.type) || is_enum(b.type) || is_aggregate(a.type) || is_aggregate(b.type)) {
    // An enumeration compares with values of its own type only; arrays and structures not at all.
    if (is_enum(a.type) && same_type(a.type, b.type)) {
      *common = a.type;
      return true;
    }
    error(loc, "operands of '" + op + "' have types " + type_name(a.type) + " and " +
                   type_name(b.type) + ", which do not convert into one another");
    return false;
  }
  bool la = A == Base::kIntLiteral || A == Base::kRealLiteral;
  bool lb = B == Base::kIntLiteral || B == Base::kRealLiteral;
  // Two literals keep a literal type, so convert can still fit the result to its destination
  // later. With 1 and 2.5, the 1 is rewritten as 1.0 and both become kRealLiteral.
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
  // The literal adapts to the typed operand, except when a real literal meets an integer: then the
  // integer is widened, to REAL if widens allows it and otherwise to LREAL. For X * 2.5 with X an
  // integer that widens to REAL, X is cast to REAL and 2.5 becomes a REAL literal.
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
  // Two STRINGs may differ in length, so the common type takes 126, the longest a STRING can be,
  // and either operand fits.
  if (A == B && A != Base::kInstance) {
    *common = a.type;
    if (A == Base::kString) common->length = 126;
    return true;
  }
  // The operand whose type widens to the other's is cast in place. If neither direction widens,
  // control falls through to the error.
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

}  // namespace stc
