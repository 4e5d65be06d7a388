#include "tests/st/differential/st_evaluator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "tests/st/differential/st_printer.h"

namespace st_diff {
namespace {

constexpr __int128 kOne = 1;

// Whether the expression calls a counted function.
bool counts(const Expr* e) {
  if (!e) return false;
  if (e->op == Op::kCall && e->fn == Fn::kCounted) return true;
  for (const ExprPtr& a : e->args)
    if (counts(a.get())) return true;
  return false;
}

__int128 lowest(Ty t) { return is_signed(t) ? -(kOne << (bits_of(t) - 1)) : 0; }
__int128 highest(Ty t) {
  return is_signed(t) ? (kOne << (bits_of(t) - 1)) - 1 : (kOne << bits_of(t)) - 1;
}

Value undefined(Value v) {
  v.defined = false;
  return v;
}

Value with_defined(Value v, bool defined) {
  v.defined = v.defined && defined;
  return v;
}

bool in_time_range(__int128 ns) { return ns >= -kTimeLimitNs && ns <= kTimeLimitNs; }

Value time_result(__int128 ns) {
  if (!in_time_range(ns)) return undefined(duration(0));  // the range's ends: open in the docs
  return duration(static_cast<int64_t>(ns));
}

// The value of a bare real expression as the language computes literals: in LREAL, from the
// literals' decimal texts.
double exact_real(const Expr& e) {
  if (e.op == Op::kLiteral) {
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

int compare(const Value& a, const Value& b, bool* unordered) {
  *unordered = false;
  switch (kind_of(a.ty)) {
    case Kind::kReal:
      if (std::isnan(a.real) || std::isnan(b.real)) {
        *unordered = true;
        return 0;
      }
      return a.real < b.real ? -1 : a.real > b.real ? 1 : 0;
    case Kind::kTime:
    case Kind::kStamp:
      return a.ns < b.ns ? -1 : a.ns > b.ns ? 1 : 0;
    case Kind::kString: {
      // Character codes as unsigned bytes; a prefix sorts first.
      const std::string &x = a.text, &y = b.text;
      for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
        auto cx = static_cast<unsigned char>(x[i]), cy = static_cast<unsigned char>(y[i]);
        if (cx != cy) return cx < cy ? -1 : 1;
      }
      return x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
    }
    default: {
      __int128 x = int_of(a), y = int_of(b);
      return x < y ? -1 : x > y ? 1 : 0;
    }
  }
}

Value comparison(Op op, const Value& a, const Value& b) {
  bool unordered;
  int c = compare(a, b, &unordered);
  bool r = false;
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

// A result of the maths library, which need not be correctly rounded while the C++ compiler may
// fold the same call correctly rounded, or rewrite it (x ** -1 as 1 / x): compared only where the
// library's result is the correctly rounded one (judged in long double).
Value library_result(Ty t, double got, long double reference) {
  Value r = real(t, got);
  Value exact = real(t, static_cast<double>(reference));
  r.defined = same(r, exact);
  return r;
}

Value real_arithmetic(Op op, Ty t, double x, double y) {
  if (op == Op::kPow)
    return library_result(t, std::pow(x, y),
                          std::pow(static_cast<long double>(x), static_cast<long double>(y)));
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
    if (std::isnan(r) || r != std::floor(r) || std::fabs(r) > 9e18) return undefined(duration(0));
    return time_result(static_cast<__int128>(r));
  }
  __int128 n = int_of(b);
  if (op == Op::kMul) return time_result(a.ns * n);
  if (n == 0) return duration(0);
  if (a.ns % n != 0) return undefined(duration(0));  // inexact quotient: open in the docs
  return time_result(a.ns / n);
}

// DT and TOD moved by a TIME: a TOD stays within its day, a DT within what a cell holds (beyond,
// the docs leave the result open).
Value stamp_arithmetic(Op op, Ty t, const Value& a, const Value& b) {
  __int128 ns =
      op == Op::kAdd ? static_cast<__int128>(a.ns) + b.ns : static_cast<__int128>(a.ns) - b.ns;
  bool inside = t == Ty::kTod ? ns >= 0 && ns < kNanosPerDay : in_time_range(ns);
  Value r = stamp(t, inside ? static_cast<int64_t>(ns) : 0);
  r.defined = inside;
  return r;
}

Value arithmetic(Op op, Ty t, const Value& a, const Value& b) {
  Value r;
  if (is_stamp(t)) {
    r = stamp_arithmetic(op, t, a, b);
  } else if (t == Ty::kTime) {
    r = time_arithmetic(op, a, b);
  } else if (is_real(t)) {
    double y = is_real(b.ty) ? b.real : static_cast<double>(int_of(b));
    r = real_arithmetic(op, t, a.real, y);
  } else {
    r = whole_arithmetic(op, t, int_of(a), int_of(b));
  }
  return with_defined(r, a.defined && b.defined);
}

bool decimal_integer(const std::string& s, __int128* out) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  if (i == s.size() || s.size() - i > 30) return false;
  __int128 v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = negative ? -v : v;
  return true;
}

std::string decimal_text(__int128 v) {
  if (v == 0) return "0";
  bool negative = v < 0;
  unsigned __int128 u = negative ? -static_cast<unsigned __int128>(v) : v;
  std::string s;
  while (u) {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  }
  return negative ? "-" + s : s;
}

Value real_to_whole(double x, Ty to) {
  if (std::isnan(x)) return whole(to, 0);
  double r = std::round(x);  // halves away from zero
  if (r <= static_cast<double>(lowest(to))) return whole(to, lowest(to));
  if (r >= static_cast<double>(highest(to))) return whole(to, highest(to));
  return whole(to, static_cast<__int128>(r));
}

Value whole_to_real(__int128 v, Ty to) {
  // Rounded once, from the exact integer.
  if (to == Ty::kReal) {
    float f = v < 0 ? static_cast<float>(static_cast<int64_t>(v))
                    : static_cast<float>(static_cast<uint64_t>(v));
    return real(to, f);
  }
  double d = v < 0 ? static_cast<double>(static_cast<int64_t>(v))
                   : static_cast<double>(static_cast<uint64_t>(v));
  return real(to, d);
}

Value convert_defined(const Value& v, Ty to) {
  Ty from = v.ty;
  if (from == to) return v;
  bool from_whole = is_whole(from) || from == Ty::kBool;
  if (from_whole && (is_whole(to) || to == Ty::kBool)) {
    return to == Ty::kBool ? boolean(int_of(v) != 0) : whole(to, int_of(v));
  }
  if (from_whole && is_real(to)) return whole_to_real(int_of(v), to);
  if (is_real(from) && is_whole(to)) return real_to_whole(v.real, to);
  if (is_real(from) && to == Ty::kBool) {
    return std::isnan(v.real) ? undefined(boolean(true)) : boolean(v.real != 0);
  }
  if (is_real(from) && is_real(to)) return real(to, v.real);
  if (from == Ty::kTime && is_whole(to)) {
    if (v.ns % kNanosPerMs != 0) return undefined(whole(to, 0));  // sub-millisecond: open
    return whole(to, v.ns / kNanosPerMs);
  }
  if (from == Ty::kTime && is_real(to)) return real(to, static_cast<double>(v.ns) / 1e6);
  if (from_whole && to == Ty::kTime) return time_result(int_of(v) * kNanosPerMs);
  if (is_real(from) && to == Ty::kTime) {
    double ns = v.real * 1e6;
    if (std::isnan(ns) || ns != std::floor(ns) || std::fabs(ns) > 9e18) {
      return undefined(duration(0));
    }
    return time_result(static_cast<__int128>(ns));
  }
  if (from == Ty::kDt && (to == Ty::kDate || to == Ty::kTod)) {
    int64_t into_day = ((v.ns % kNanosPerDay) + kNanosPerDay) % kNanosPerDay;
    return stamp(to, to == Ty::kTod ? into_day : v.ns - into_day);
  }
  if (is_integer(from) && to == Ty::kString) return string(decimal_text(int_of(v)));
  if (from == Ty::kString && is_integer(to)) {
    // A decimal string that fits converts to exactly that integer; anything else is open.
    __int128 n;
    if (!decimal_integer(v.text, &n) || n < lowest(to) || n > highest(to)) {
      return undefined(whole(to, 0));
    }
    return whole(to, n);
  }
  return undefined(zero(to));
}

// Positions and lengths of the string functions: defined where they lie inside the string.
Value string_function(Fn fn, const std::vector<Value>& a) {
  auto n = [&](size_t i) { return int_of(a[i]); };
  const std::string& s = a[0].text;
  __int128 len = static_cast<__int128>(s.size());
  auto cut = [](const std::string& r) {
    return r.size() > kStringCapacity ? undefined(string(r)) : string(r);
  };
  switch (fn) {
    case Fn::kLen:
      return whole(Ty::kInt, len);
    case Fn::kLeft:
    case Fn::kRight: {
      __int128 l = n(1);
      if (l < 0 || l > len) return undefined(string(""));
      size_t count = static_cast<size_t>(l);
      return string(fn == Fn::kLeft ? s.substr(0, count) : s.substr(s.size() - count));
    }
    case Fn::kMid:
    case Fn::kDelete: {
      __int128 l = n(1), p = n(2);
      if (p < 1 || p > len || l < 0 || p - 1 + l > len) return undefined(string(""));
      size_t at = static_cast<size_t>(p - 1), count = static_cast<size_t>(l);
      if (fn == Fn::kMid) return string(s.substr(at, count));
      return string(s.substr(0, at) + s.substr(at + count));
    }
    case Fn::kConcat: {
      std::string r;
      for (const Value& v : a) r += v.text;
      return cut(r);
    }
    case Fn::kFind: {
      const std::string& t = a[1].text;
      if (t.empty()) return undefined(whole(Ty::kInt, 0));
      size_t at = s.find(t);
      return whole(Ty::kInt, at == std::string::npos ? 0 : static_cast<__int128>(at) + 1);
    }
    case Fn::kInsert: {
      __int128 p = n(2);
      if (p < 0 || p > len) return undefined(string(""));
      size_t at = static_cast<size_t>(p);
      return cut(s.substr(0, at) + a[1].text + s.substr(at));
    }
    default: {  // REPLACE
      __int128 l = n(2), p = n(3);
      if (p < 1 || p > len || l < 0 || p - 1 + l > len) return undefined(string(""));
      size_t at = static_cast<size_t>(p - 1), count = static_cast<size_t>(l);
      return cut(s.substr(0, at) + a[1].text + s.substr(at + count));
    }
  }
}

Value real_function(Fn fn, const Value& x) {
  auto apply = [fn](auto v) {
    using std::atan, std::cos, std::exp, std::log, std::sin, std::sqrt;
    return fn == Fn::kSqrt  ? sqrt(v)
           : fn == Fn::kLn  ? log(v)
           : fn == Fn::kExp ? exp(v)
           : fn == Fn::kSin ? sin(v)
           : fn == Fn::kCos ? cos(v)
                            : atan(v);
  };
  long double reference = apply(static_cast<long double>(x.real));
  if (x.ty == Ty::kReal) {
    return library_result(Ty::kReal, apply(static_cast<float>(x.real)), reference);
  }
  return library_result(Ty::kLreal, apply(x.real), reference);
}

Value shift(Fn fn, const Value& x, __int128 n) {
  int bits = bits_of(x.ty);
  if (n < 0) return undefined(x);  // a negative count: open in the docs
  unsigned __int128 v = x.bits;
  if (fn == Fn::kShl || fn == Fn::kShr) {
    if (n >= bits) return whole(x.ty, 0);
    return whole(x.ty, static_cast<__int128>(fn == Fn::kShl ? v << static_cast<int>(n)
                                                            : v >> static_cast<int>(n)));
  }
  int k = static_cast<int>(n % bits);
  if (fn == Fn::kRor) k = (bits - k) % bits;
  if (k == 0) return x;
  return whole(x.ty, static_cast<__int128>((v << k) | (v >> (bits - k))));
}

// An extreme depends on every input: open with an open input, and with a NaN (the docs leave it).
bool comparable(const std::vector<Value>& a) {
  for (const Value& v : a)
    if (!v.defined || (is_real(v.ty) && std::isnan(v.real))) return false;
  return true;
}

Value selection(Fn fn, const std::vector<Value>& a) {
  switch (fn) {
    case Fn::kSel:
      return with_defined(truth(a[0]) ? a[2] : a[1], a[0].defined);
    case Fn::kMux: {
      // K out of range selects the nearest input.
      __int128 k = std::clamp<__int128>(int_of(a[0]), 0, static_cast<__int128>(a.size()) - 2);
      return with_defined(a[static_cast<size_t>(k) + 1], a[0].defined);
    }
    case Fn::kLimit: {
      // MIN(MAX(IN, MN), MX); with a NaN the result is open in the docs.
      bool u;
      Value r = compare(a[1], a[0], &u) < 0 ? a[0] : a[1];
      r = compare(r, a[2], &u) > 0 ? a[2] : r;
      return with_defined(r, comparable(a));
    }
    default: {  // MAX, MIN: the first of the extreme values
      Value r = a[0];
      bool u;
      for (size_t i = 1; i < a.size(); ++i) {
        int c = compare(a[i], r, &u);
        if (fn == Fn::kMax ? c > 0 : c < 0) r = a[i];
      }
      return with_defined(r, comparable(a));
    }
  }
}

}  // namespace

bool exact_integer(const Expr& e, __int128* value) {
  if (e.op == Op::kLiteral) {
    *value = int_of(e.value);
    return true;
  }
  __int128 a, b;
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
  return *value >= -(kOne << 63) && *value < (kOne << 64);
}

Value convert(const Value& v, Ty to) { return with_defined(convert_defined(v, to), v.defined); }

Value widen(const Value& v, Ty to) {
  if (v.ty == to) return v;
  Value r = is_real(to) && !is_real(v.ty) ? whole_to_real(int_of(v), to)
            : is_real(to)                 ? real(to, v.real)
                                          : whole(to, int_of(v));
  return with_defined(r, v.defined);
}

Value stored(const Value& v, const Type& t) {
  Value r = v;
  if (t.ty == Ty::kString && r.text.size() > static_cast<size_t>(t.length)) {
    r.text.resize(static_cast<size_t>(t.length));
  }
  return r;
}

Evaluator::Evaluator(const Program& p) : p_(p) {
  for (const Variable& v : p.vars) vars_.push_back(v.initial);
}

void Evaluator::cycle() { run(p_.body); }

void Evaluator::assign(int var, Value v) { vars_[var] = stored(v, p_.vars[var].type); }

Value Evaluator::eval(const Expr& e) {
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
    case Op::kWiden:
      return widen(eval(*e.args[0]), e.type.ty);
    default:
      break;
  }
  std::vector<Value> a;
  for (const ExprPtr& arg : e.args) a.push_back(eval(*arg));
  Ty t = e.type.ty;
  // The language lets BOOL AND and OR skip the second operand once the first decides (the docs
  // do not say whether they do): where that would skip a counted call, the count is open.
  bool decided = t == Ty::kBool && (e.op == Op::kAnd || e.op == Op::kOr) &&
                 (!a[0].defined || truth(a[0]) == (e.op == Op::kOr));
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
  bool defined = true;
  for (const Value& v : a) defined = defined && v.defined;
  Value r;
  switch (e.fn) {
    case Fn::kSel:
    case Fn::kMux:
    case Fn::kMax:
    case Fn::kMin:
    case Fn::kLimit:
      return selection(e.fn, a);
    case Fn::kAbs:
      if (is_real(a[0].ty)) {
        r = real(a[0].ty, std::fabs(a[0].real));
      } else {
        r = int_of(a[0]) < 0 ? whole(a[0].ty, -int_of(a[0])) : a[0];
      }
      break;
    case Fn::kSqrt:
    case Fn::kLn:
    case Fn::kExp:
    case Fn::kSin:
    case Fn::kCos:
    case Fn::kAtan:
      r = real_function(e.fn, a[0]);
      break;
    case Fn::kTrunc: {
      double t = std::trunc(a[0].real);
      bool fits = !std::isnan(t) && t >= -2147483648.0 && t <= 2147483647.0;
      r = fits ? whole(Ty::kDint, static_cast<__int128>(t)) : undefined(whole(Ty::kDint, 0));
      break;
    }
    case Fn::kShl:
    case Fn::kShr:
    case Fn::kRol:
    case Fn::kRor:
      r = shift(e.fn, a[0], int_of(a[1]));
      break;
    case Fn::kMove:
      r = a[0];
      break;
    case Fn::kConvert:
      r = convert(a[0], e.type.ty);
      break;
    case Fn::kCounted: {
      Value& calls = vars_[p_.counter];
      calls = with_defined(whole(Ty::kDint, int_of(calls) + 1), calls.defined);
      Type input = e.type;
      if (input.ty == Ty::kString) input.length = p_.counted_text_length;
      r = stored(a[0], input);  // the input X holds the argument as a variable of its type
      break;
    }
    default:
      r = string_function(e.fn, a);
      break;
  }
  return with_defined(r, defined);
}

// What a statement may change when the evaluator cannot tell whether or how often it runs: its
// targets, and the count of calls when it calls a counted function.
void Evaluator::taint(const Stmt& s) {
  if (s.target >= 0) vars_[s.target].defined = false;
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
    if (f != Flow::kNext) return f;
  }
  return Flow::kNext;
}

Evaluator::Flow Evaluator::run(const Stmt& s) {
  switch (s.kind) {
    case StmtKind::kAssign:
      assign(s.target, eval(*s.value));
      return Flow::kNext;
    case StmtKind::kExitIf: {
      Value c = eval(*s.value);
      return !c.defined ? Flow::kUnknown : truth(c) ? Flow::kExit : Flow::kNext;
    }
    case StmtKind::kIf:
      for (size_t i = 0; i < s.conditions.size(); ++i) {
        Value c = eval(*s.conditions[i]);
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
  Value step = s.conditions.size() > 2 ? eval(*s.conditions[2]) : whole(start.ty, 1);
  if (!start.defined || !end.defined || !step.defined) {
    taint(s);
    return;
  }
  __int128 by = int_of(step), last = int_of(end);
  if (by == 0) return;
  Ty t = p_.vars[s.target].type.ty;
  for (__int128 c = int_of(start); by > 0 ? c <= last : c >= last; c += by) {
    assign(s.target, whole(t, c));
    Flow f = run(s.branches[0]);
    if (f == Flow::kExit) break;
    if (f == Flow::kUnknown) {
      taint(s);
      break;
    }
  }
}

}  // namespace st_diff
