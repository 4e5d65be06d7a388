/*
 * Interprets a generated program on the test's own values while tracking which results are open.
 * The state is vars_, one Value per program variable in the program's order, kept from one cycle()
 * to the next. cycle() sends the body through run(), which computes expressions with eval() and
 * writes the results back into vars_. An open value has its defined flag false, and operators pass
 * that on. Where an open condition decides the control flow, taint() marks what the statement
 * might have changed instead of picking a path. Flow carries EXIT and CONTINUE out of nested
 * blocks up to run_for().
 */
#include "tests/st/differential/st_evaluator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "tests/st/differential/st_functions.h"
#include "tests/st/differential/st_printer.h"

namespace st_diff {
namespace {

// Shifted by 63 and 64 below, so it must be wider than 64 bits.
constexpr __int128 kOne = 1;

// Whether the expression calls a counted function.
bool counts(const Expr* e) {
  // A null expression counts as having no call, so callers can pass an optional part of a
  // statement unchecked.
  if (!e) return false;
  if (e->op == Op::kCall && e->fn == Fn::kCounted) return true;
  for (const ExprPtr& a : e->args)
    if (counts(a.get())) return true;
  return false;
}

// literals' decimal texts.
double exact_real(const Expr& e) {
  if (e.op == Op::kLiteral) {
    // The literal's text is parsed again as a double, so the result does not depend on how e.value
    // was rounded for the literal's type.
    if (is_real(e.type.ty)) return std::strtod(literal_text(e).c_str(), nullptr);
    return static_cast<double>(int_of(e.value));
  }
  if (e.op == Op::kNeg) return -exact_real(*e.args[0]);
  double a = exact_real(*e.args[0]), b = exact_real(*e.args[1]);
  switch (e.op) {
    case Op::kAdd:
      return a + b;
    case Op::kSub:
      return a - b;
    case Op::kMul:
      return a * b;
    default:
      return a / b;
  }
}

Value comparison(Op op, const Value& a, const Value& b) {
  bool unordered;
  int c = compare(a, b, &unordered);
  bool r = false;
  // With a NaN only <> holds. compare() returns 0 in that case, so without this branch =, <= and
  // >= would come out TRUE.
  if (unordered) {
    r = op == Op::kNe;
  } else {
    r = op == Op::kEq   ? c == 0
        : op == Op::kNe ? c != 0
        : op == Op::kLt ? c < 0
        : op == Op::kLe ? c <= 0
        : op == Op::kGt ? c > 0
                        : c >= 0;
  }
  return with_defined(boolean(r), a.defined && b.defined);
}

Value whole_arithmetic(Op op, Ty t, __int128 x, __int128 y) {
  switch (op) {
    case Op::kAdd:
      return whole(t, x + y);
    case Op::kSub:
      return whole(t, x - y);
    case Op::kMul: {
      // Multiplied unsigned because two 64-bit operands can overflow a signed 128-bit product. The
      // low 64 bits are the same either way: -1 * 3 leaves 16#FFFFFFFFFFFFFFFD, the pattern of -3.
      unsigned __int128 product =
          static_cast<unsigned __int128>(x) * static_cast<unsigned __int128>(y);
      return whole(t, static_cast<__int128>(product & ~static_cast<uint64_t>(0)));
    }
    case Op::kDiv:
      return whole(t, y == 0 ? 0 : x / y);  // division by zero gives 0
    default:
      return whole(t, y == 0 ? 0 : x % y);
  }
}

Value real_arithmetic(Op op, Ty t, double x, double y) {
  // The power is computed twice, in double and in long double, and library_result() leaves the
  // value open unless both agree once brought to type t.
  if (op == Op::kPow)
    return library_result(t, std::pow(x, y),
                          std::pow(static_cast<long double>(x), static_cast<long double>(y)));
  // REAL operands are narrowed to float before the operation, so it rounds at REAL precision and
  // not at that of the doubles that carry the values.
  if (t == Ty::kReal) {
    float a = static_cast<float>(x), b = static_cast<float>(y);
    float r = op == Op::kAdd ? a + b : op == Op::kSub ? a - b : op == Op::kMul ? a * b : a / b;
    return real(t, r);
  }
  return real(t, op == Op::kAdd ? x + y : op == Op::kSub ? x - y : op == Op::kMul ? x * y : x / y);
}

// TIME with TIME, or TIME scaled by a number.
Value time_arithmetic(Op op, const Value& a, const Value& b) {
  if (is_temporal(b.ty)) {  // TIME +- TIME, and the difference of two points in time
    return time_result(op == Op::kAdd ? static_cast<__int128>(a.ns) + b.ns
                                      : static_cast<__int128>(a.ns) - b.ns);
  }
  if (is_real(b.ty)) {
    // The rounding of an inexact product or quotient is open in the docs.
    double r = op == Op::kMul ? static_cast<double>(a.ns) * b.real : a.ns / b.real;
    // Only a whole number of nanoseconds is kept: 10 ns * 0.5 gives 5, while 5 ns * 0.5 gives 2.5
    // and is open. The magnitude test also catches the infinity from a division by 0.0, which
    // equals its own floor.
    if (std::isnan(r) || r != std::floor(r) || std::fabs(r) > 9e18) return undefined(duration(0));
    return time_result(static_cast<__int128>(r));
  }
  __int128 n = int_of(b);
  if (op == Op::kMul) return time_result(a.ns * n);
  // As with whole numbers, dividing by zero gives a defined zero. The test must come before the
  // remainder below.
  if (n == 0) return duration(0);
  if (a.ns % n != 0) return undefined(duration(0));  // inexact quotient: open in the docs
  return time_result(a.ns / n);
}

// DT and TOD moved by a TIME: a TOD stays within its day, a DT within what a cell holds (beyond,
// the docs leave the result open).
Value stamp_arithmetic(Op op, Ty t, const Value& a, const Value& b) {
  __int128 ns =
      op == Op::kAdd ? static_cast<__int128>(a.ns) + b.ns : static_cast<__int128>(a.ns) - b.ns;
  // For example 23:00 plus two hours is 25 hours, past the end of the day, so the TOD is open. The
  // stamp then holds 0 as a placeholder, which avoids narrowing a sum that may not fit 64 bits.
  bool inside = t == Ty::kTod ? ns >= 0 && ns < kNanosPerDay : in_time_range(ns);
  Value r = stamp(t, inside ? static_cast<int64_t>(ns) : 0);
  r.defined = inside;
  return r;
}

// The result type picks the rules, not the operand types: the difference of two DT values has type
// TIME and so goes to time_arithmetic().
Value arithmetic(Op op, Ty t, const Value& a, const Value& b) {
  Value r;
  if (is_stamp(t)) {
    r = stamp_arithmetic(op, t, a, b);
  } else if (t == Ty::kTime) {
    r = time_arithmetic(op, a, b);
  } else if (is_real(t)) {
    // The right operand may be a whole number, as an exponent can be, and is converted here. The
    // left one is read straight from its real field, so it must already be a real.
    double y = is_real(b.ty) ? b.real : static_cast<double>(int_of(b));
    r = real_arithmetic(op, t, a.real, y);
  } else {
    r = whole_arithmetic(op, t, int_of(a), int_of(b));
  }
  return with_defined(r, a.defined && b.defined);
}

}  // namespace

bool exact_integer(const Expr& e, __int128* value) {
  if (e.op == Op::kLiteral) {
    *value = int_of(e.value);
    return true;
  }
  __int128 a, b;
  // Operands are computed first and a failure below ends the whole evaluation. On false, *value
  // may be unset or out of range, so the caller must go by the return value.
  if (!exact_integer(*e.args[0], &a)) return false;
  if (e.op == Op::kNeg) {
    *value = -a;
    return true;
  }
  if (!exact_integer(*e.args[1], &b)) return false;
  switch (e.op) {
    case Op::kAdd:
      *value = a + b;
      break;
    case Op::kSub:
      *value = a - b;
      break;
    case Op::kMul:
      // Checked by division before the product is formed. With a = 2^40 the limit for b is 2^64 /
      // 2^40 = 2^24, so b = 2^30 is refused.
      if (a != 0 && (b > (kOne << 64) / (a < 0 ? -a : a) || b < -(kOne << 64))) return false;
      *value = a * b;
      break;
    case Op::kDiv:
    case Op::kMod:
      if (b == 0) return false;
      *value = e.op == Op::kDiv ? a / b : a % b;
      break;
    default:
      return false;
  }
  // The accepted range joins signed and unsigned 64-bit integers, from -2^63 to 2^64 - 1. It
  // applies to each binary step, so an intermediate result outside it fails even if a later step
  // would bring it back.
  return *value >= -(kOne << 63) && *value < (kOne << 64);
}

Value stored(const Value& v, const Type& t) {
  Value r = v;
  if (t.ty == Ty::kString && r.text.size() > static_cast<size_t>(t.length)) {
    r.text.resize(static_cast<size_t>(t.length));
  }
  return r;
}

// The element an index designates; -1 out of bounds.
int Evaluator::element_slot(const Aggregate& a, const Value& index) const {
  // With low = 1 and three members, index 3 gives slot 2 and index 4 gives -1. The slot is a
  // position in members, whose entry is the index into vars_.
  __int128 k = int_of(index) - a.low;
  return k >= 0 && k < static_cast<__int128>(a.members.size()) ? static_cast<int>(k) : -1;
}

// Keeps a reference to the program, which must outlive the evaluator. vars_ follows the order of
// p.vars, so a variable's number serves for both.
Evaluator::Evaluator(const Program& p) : p_(p) {
  for (const Variable& v : p.vars) vars_.push_back(v.initial);
}

void Evaluator::cycle() { run(p_.body); }

void Evaluator::assign(int var, Value v) { vars_[var] = stored(v, p_.vars[var].type); }

Value Evaluator::eval(const Expr& e) {
  // Untyped literal arithmetic is folded exactly and given its type only at the end, so
  // intermediate steps do not wrap in the typed width. If the exact value cannot be had, the
  // result is open.
  if (e.bare && e.op != Op::kLiteral && e.op != Op::kCall) {
    if (is_real(e.type.ty)) return real(e.type.ty, exact_real(e));
    __int128 v = 0;
    bool ok = exact_integer(e, &v);
    return with_defined(whole(e.type.ty, v), ok);
  }
  switch (e.op) {
    case Op::kLiteral:
      return e.value;
    case Op::kVar:
      return vars_[e.var];
    case Op::kBit: {
      const Value& word = vars_[e.var];
      return with_defined(boolean(((word.bits >> e.bit) & 1) != 0), word.defined);
    }
    case Op::kEnumValue:
      return e.value;
    case Op::kElement: {
      // Out of bounds: the element type's initial value (0, FALSE or '').
      const Aggregate& a = p_.aggregates[e.aggregate];
      // The index is computed even if it turns out of bounds, so a counted call inside it still
      // counts. An open index makes the result open whichever slot it seems to name.
      Value i = eval(*e.args[0]);
      int slot = element_slot(a, i);
      if (!i.defined) return with_defined(zero(e.type.ty), false);
      return slot >= 0 ? vars_[a.members[slot]] : zero(e.type.ty);
    }
    case Op::kWiden:
      return widen(eval(*e.args[0]), e.type.ty);
    default:
      break;
  }
  std::vector<Value> a;
  // Both operands are always computed, left to right, also for AND and OR. The possible skipping
  // of the second is handled just below through the counter alone.
  for (const ExprPtr& arg : e.args) a.push_back(eval(*arg));
  Ty t = e.type.ty;
  // The language lets BOOL AND and OR skip the second operand once the first decides (the docs
  // do not say whether they do): where that would skip a counted call, the count is open.
  bool decided = t == Ty::kBool && (e.op == Op::kAnd || e.op == Op::kOr) &&
                 (!a[0].defined || truth(a[0]) == (e.op == Op::kOr));
  // For FALSE AND f() the first operand decides, so the count becomes open. For TRUE AND f() the
  // call has to happen and the count stays exact.
  if (decided && p_.counter >= 0 && counts(e.args[1].get())) vars_[p_.counter].defined = false;
  switch (e.op) {
    case Op::kNeg:
      if (t == Ty::kTime)
        return with_defined(time_result(-static_cast<__int128>(a[0].ns)), a[0].defined);
      if (is_real(t)) return with_defined(real(t, -a[0].real), a[0].defined);
      return with_defined(whole(t, -int_of(a[0])), a[0].defined);
    case Op::kNot:
      return with_defined(t == Ty::kBool ? boolean(!truth(a[0])) : whole(t, ~int_of(a[0])),
                          a[0].defined);
    case Op::kAnd:
    case Op::kOr:
    case Op::kXor: {
      // An open operand makes the result open even where the other would settle it, as in FALSE
      // AND open.
      uint64_t x = a[0].bits, y = a[1].bits;
      uint64_t r = e.op == Op::kAnd ? x & y : e.op == Op::kOr ? x | y : x ^ y;
      return with_defined(whole(t, r), a[0].defined && a[1].defined);
    }
    case Op::kEq:
    case Op::kNe:
    case Op::kLt:
    case Op::kLe:
    case Op::kGt:
    case Op::kGe:
      return comparison(e.op, a[0], a[1]);
    case Op::kCall:
      return call(e, a);
    default:
      // TIME * n and n * TIME: the TIME first.
      if (t == Ty::kTime && is_numeric(a[0].ty)) std::swap(a[0], a[1]);
      return arithmetic(e.op, t, a[0], a[1]);
  }
}

Value Evaluator::call(const Expr& e, std::vector<Value>& a) {
  if (e.fn != Fn::kCounted) return standard_function(e.fn, e.type.ty, a);
  // A program that calls the counted function must have a counter variable, since the index is
  // used unchecked here. Its defined flag is carried over, so later calls do not make an open
  // count exact again.
  Value& calls = vars_[p_.counter];
  calls = with_defined(whole(Ty::kDint, int_of(calls) + 1), calls.defined);
  Type input = e.type;
  if (input.ty == Ty::kString) input.length = p_.counted_text_length;
  return stored(a[0], input);  // the input X holds the argument as a variable of its type
}

// What a statement may change when the evaluator cannot tell whether or how often it runs: its
// targets, and the count of calls when it calls a counted function.
void Evaluator::taint(const Stmt& s) {
  if (s.target >= 0) vars_[s.target].defined = false;
  if (s.aggregate >= 0) {
    // The store could have reached any element, so the whole destination aggregate becomes open. A
    // copy's source is only read and stays as it is.
    for (int m : p_.aggregates[s.aggregate].members) vars_[m].defined = false;
  }
  bool calls = counts(s.value.get());
  for (const ExprPtr& c : s.conditions) calls = calls || counts(c.get());
  if (calls && p_.counter >= 0) vars_[p_.counter].defined = false;
  for (const Block& b : s.branches) taint_assigned(b);
  taint_assigned(s.otherwise);
  for (const CaseArm& arm : s.arms) taint_assigned(arm.body);
}

void Evaluator::taint_assigned(const Block& block) {
  for (const StmtPtr& s : block) taint(*s);
}

Evaluator::Flow Evaluator::run(const Block& block) {
  for (const StmtPtr& s : block) {
    Flow f = run(*s);
    // Anything but kNext skips the rest of the block and is handed up through enclosing IF and
    // CASE statements until run_for() takes it.
    if (f != Flow::kNext) return f;
  }
  return Flow::kNext;
}

Evaluator::Flow Evaluator::run(const Stmt& s) {
  switch (s.kind) {
    case StmtKind::kAssign: {
      if (!s.index) {
        assign(s.target, eval(*s.value));
        return Flow::kNext;
      }
      // By a computed index: the index first, then the value; out of bounds nothing is stored.
      const Aggregate& a = p_.aggregates[s.aggregate];
      Value i = eval(*s.index);
      Value v = eval(*s.value);
      int slot = element_slot(a, i);
      if (!i.defined) {
        for (int m : a.members) vars_[m].defined = false;
      } else if (slot >= 0) {
        assign(a.members[slot], v);
      }
      return Flow::kNext;
    }
    case StmtKind::kCopy: {
      const Aggregate& to = p_.aggregates[s.aggregate];
      const Aggregate& from = p_.aggregates[s.source];
      // The source is read in full before anything is written, so the copy holds even if both
      // aggregates share variables. Values go in without the cut that assign() makes, and the
      // target needs at least as many members as the source.
      std::vector<Value> copy;
      for (int m : from.members) copy.push_back(vars_[m]);
      for (size_t k = 0; k < copy.size(); ++k) vars_[to.members[k]] = copy[k];
      return Flow::kNext;
    }
    case StmtKind::kAssignBit: {
      Value c = eval(*s.value);
      const Value& word = vars_[s.target];
      // The one is 64 bits wide so that bits above 31 can be reached. Setting bit 1 of 2#0101
      // gives 2#0111; clearing bit 2 gives 2#0001.
      const uint64_t mask = uint64_t{1} << s.bit;
      Value v = whole(word.ty, truth(c) ? (word.bits | mask) : (word.bits & ~mask));
      assign(s.target, with_defined(v, word.defined && c.defined));
      return Flow::kNext;
    }
    case StmtKind::kExitIf:
    case StmtKind::kContinueIf: {
      Value c = eval(*s.value);
      Flow taken = s.kind == StmtKind::kExitIf ? Flow::kExit : Flow::kContinue;
      // Whether the loop goes on is unknown here, so kUnknown travels up and run_for() taints the
      // loop.
      return !c.defined ? Flow::kUnknown : truth(c) ? taken : Flow::kNext;
    }
    case StmtKind::kIf:
      for (size_t i = 0; i < s.conditions.size(); ++i) {
        Value c = eval(*s.conditions[i]);
        // Conditions are tried in order and the first true one wins. Once one is open, the later
        // ones are not evaluated; taint() opens the count if they contain counted calls.
        if (!c.defined) {
          taint(s);
          return Flow::kNext;
        }
        if (truth(c)) return run(s.branches[i]);
      }
      return s.has_otherwise ? run(s.otherwise) : Flow::kNext;
    case StmtKind::kCase: {
      Value selector = eval(*s.value);
      if (!selector.defined) {
        taint(s);
        return Flow::kNext;
      }
      __int128 k = int_of(selector);
      for (const CaseArm& arm : s.arms) {
        // Both ends of a label range are included, and the first matching arm is the only one run.
        for (const auto& [low, high] : arm.labels) {
          if (k >= low && k <= high) return run(arm.body);
        }
      }
      return s.has_otherwise ? run(s.otherwise) : Flow::kNext;
    }
    case StmtKind::kFor:
      run_for(s);
      return Flow::kNext;
  }
  return Flow::kNext;
}

// Start, end and step evaluated once; the counter is exact, and the control variable takes the
// counter's value at the start of each round.
void Evaluator::run_for(const Stmt& s) {
  Value start = eval(*s.conditions[0]);
  Value end = eval(*s.conditions[1]);
  // Without a BY part the step is 1 in the type of the start value.
  Value step = s.conditions.size() > 2 ? eval(*s.conditions[2]) : whole(start.ty, 1);
  if (!start.defined || !end.defined || !step.defined) {
    taint(s);
    return;
  }
  __int128 by = int_of(step), last = int_of(end);
  if (by == 0) return;
  Ty t = p_.vars[s.target].type.ty;
  // The counter has 128 bits, so a loop up to its type's highest value ends: for 0 TO 255 in an
  // 8-bit type c reaches 256 and stops. FOR 1 TO 5 BY 2 runs with 1, 3 and 5 and leaves the
  // variable at 5 unless the body changes it. Assignments to it in the body do not alter the
  // number of rounds.
  for (__int128 c = int_of(start); by > 0 ? c <= last : c >= last; c += by) {
    assign(s.target, whole(t, c));
    Flow f = run(s.branches[0]);
    if (f == Flow::kExit) break;
    // The number of remaining rounds is unknown, so all targets of the loop become open and it
    // stops. kContinue needs no case, as the next round simply follows.
    if (f == Flow::kUnknown) {
      taint(s);
      break;
    }
  }
}

}  // namespace st_diff
