/*
 * Computes the standard functions and conversions on the evaluator's values, together with the
 * helpers its operators share. standard_function() is the entry: it gathers whether the inputs are
 * defined, hands the work to a helper for the function's group and combines both flags at the end.
 * The selection functions return early because SEL and MUX depend only on the selector and the
 * chosen input. An open result still carries a placeholder value, and with_defined() can clear the
 * flag but not set it, so openness survives later steps.
 */
#include "tests/st/differential/st_functions.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace st_diff {
namespace {

bool decimal_integer(const std::string& s, __int128* out) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  // Refuses an empty text and a lone sign. At most 30 digits, leading zeros included, keep v below
  // 10^30, well inside 128 bits. On failure *out is left untouched.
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
  // Negated as unsigned so that even the lowest 128-bit value has a magnitude. For -128, u is 128
  // and the digits 8, 2, 1 are each put in front, giving "-128".
  unsigned __int128 u = negative ? -static_cast<unsigned __int128>(v) : v;
  std::string s;
  while (u) {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  }
  return negative ? "-" + s : s;
}

Value real_to_whole(double x, Ty to) {
  // A NaN becomes a defined 0 here, whereas its conversion to BOOL is open.
  if (std::isnan(x)) return whole(to, 0);
  double r = std::round(x);  // halves away from zero
  if (r <= static_cast<double>(lowest(to))) return whole(to, lowest(to));
  // Out-of-range values, infinities included, are clamped before the cast, which could not
  // represent them all. The highest 64-bit signed value rounds up to 2^63 as a double, so the test
  // needs >= to catch r = 2^63 as well.
  if (r >= static_cast<double>(highest(to))) return whole(to, highest(to));
  return whole(to, static_cast<__int128>(r));
}

Value whole_to_real(__int128 v, Ty to) {
  // Rounded once, from the exact integer.
  if (to == Ty::kReal) {
    // Split by sign so that the whole range from -2^63 to 2^64 - 1 fits a 64-bit type. Going
    // through double on the way to float could round twice.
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
  // BOOL takes part as the whole number 0 or 1, so the branches below serve it too.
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
    // A real counts milliseconds, so 1.5 becomes 1500000 ns. A product that is no whole number of
    // nanoseconds, or is too large, is open.
    double ns = v.real * 1e6;
    if (std::isnan(ns) || ns != std::floor(ns) || std::fabs(ns) > 9e18) {
      return undefined(duration(0));
    }
    return time_result(static_cast<__int128>(ns));
  }
  if (from == Ty::kDt && (to == Ty::kDate || to == Ty::kTod)) {
    // The second remainder keeps the time of day non-negative for stamps below zero. For -1 ns the
    // first gives -1, and adding a day gives the day's last nanosecond, so the DATE falls on the
    // start of the day before zero.
    int64_t into_day = ((v.ns % kNanosPerDay) + kNanosPerDay) % kNanosPerDay;
    return stamp(to, to == Ty::kTod ? into_day : v.ns - into_day);
  }
  if (is_integer(from) && to == Ty::kString) return string(decimal_text(int_of(v)));
  if (from == Ty::kString && is_integer(to)) {
    // A decimal string that fits converts to exactly that integer; anything else is open.
    __int128 n;
    // The parse must come first, since n is set only when it succeeds. "300" parses but is open
    // for an 8-bit target.
    if (!decimal_integer(v.text, &n) || n < lowest(to) || n > highest(to)) {
      return undefined(whole(to, 0));
    }
    return whole(to, n);
  }
  // Reached by pairs of types that no branch above handles.
  return undefined(zero(to));
}

// Positions and lengths of the string functions: defined where they lie inside the string.
Value string_function(Fn fn, const std::vector<Value>& a) {
  auto n = [&](size_t i) { return int_of(a[i]); };
  const std::string& s = a[0].text;
  __int128 len = static_cast<__int128>(s.size());
  auto cut = [](const std::string& r) {
    // A result longer than a string can hold is open.
    return r.size() > kStringCapacity ? undefined(string(r)) : string(r);
  };
  switch (fn) {
    case Fn::kLen:
      return whole(Ty::kInt, len);
    case Fn::kLeft:
    case Fn::kRight: {
      __int128 l = n(1);
      // The length may run from 0 to the whole string. RIGHT of 3 characters from "ABCD" starts at
      // offset 1 and gives "BCD".
      if (l < 0 || l > len) return undefined(string(""));
      size_t count = static_cast<size_t>(l);
      return string(fn == Fn::kLeft ? s.substr(0, count) : s.substr(s.size() - count));
    }
    case Fn::kMid:
    case Fn::kDelete: {
      __int128 l = n(1), p = n(2);
      // Positions count from 1 and the range must end inside the string. In "ABCDE" two characters
      // from position 4 give 3 + 2 = 5 and fit; from position 5 they give 6 and the result is
      // open. An empty string has no valid position.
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
      // The position counts from 1 and 0 means not found, so "AB" in "CABAB" gives 2, the first
      // match.
      return whole(Ty::kInt, at == std::string::npos ? 0 : static_cast<__int128>(at) + 1);
    }
    case Fn::kInsert: {
      __int128 p = n(2);
      // The text goes in after character P, so P = 0 puts it in front and P = len at the end: "X"
      // into "ABC" at 1 gives "AXBC".
      if (p < 0 || p > len) return undefined(string(""));
      size_t at = static_cast<size_t>(p);
      return cut(s.substr(0, at) + a[1].text + s.substr(at));
    }
    default: {  // REPLACE
      __int128 l = n(2), p = n(3);
      if (p < 1 || p > len || l < 0 || p - 1 + l > len) return undefined(string(""));
      // Replacing two characters of "ABCDE" from position 2 by "XY" joins "A", "XY" and "DE".
      size_t at = static_cast<size_t>(p - 1), count = static_cast<size_t>(l);
      return cut(s.substr(0, at) + a[1].text + s.substr(at + count));
    }
  }
}

Value real_function(Fn fn, const Value& x) {
  // The generic parameter selects the float, double or long double overload by argument type, so
  // one list of functions serves both the result and its reference.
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
    // Settled before n is narrowed to int, so a huge count gives 0 instead of a wrong shift.
    if (n >= bits) return whole(x.ty, 0);
    return whole(x.ty, static_cast<__int128>(fn == Fn::kShl ? v << static_cast<int>(n)
                                                            : v >> static_cast<int>(n)));
  }
  int k = static_cast<int>(n % bits);
  // A rotation right by k is one left by bits - k: 3 to the right in 8 bits is 5 to the left. The
  // final remainder turns 8 back into 0 when k is 0.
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
      // The input that was not chosen may be open without affecting the result.
      return with_defined(truth(a[0]) ? a[2] : a[1], a[0].defined);
    case Fn::kMux: {
      // K out of range selects the nearest input.
      __int128 k = std::clamp<__int128>(int_of(a[0]), 0, static_cast<__int128>(a.size()) - 2);
      // Inputs start at a[1], hence the + 1. With three inputs a has four entries, K is held to
      // 0..2, and K = 7 yields a[3].
      return with_defined(a[static_cast<size_t>(k) + 1], a[0].defined);
    }
    case Fn::kLimit: {
      // MIN(MAX(IN, MN), MX); with a NaN the result is open in the docs.
      bool u;
      // a holds MN, IN and MX in that order. The upper bound is applied last, so it wins if the
      // bounds cross: LIMIT(10, 5, 3) first gives 10 and then 3. A NaN compares as 0 here and is
      // made open by comparable().
      Value r = compare(a[1], a[0], &u) < 0 ? a[0] : a[1];
      r = compare(r, a[2], &u) > 0 ? a[2] : r;
      return with_defined(r, comparable(a));
    }
    default: {  // MAX, MIN: the first of the extreme values
      Value r = a[0];
      bool u;
      for (size_t i = 1; i < a.size(); ++i) {
        int c = compare(a[i], r, &u);
        // The strict comparison keeps the earlier of equal inputs, which matters for 0.0 and -0.0,
        // as they compare equal.
        if (fn == Fn::kMax ? c > 0 : c < 0) r = a[i];
      }
      return with_defined(r, comparable(a));
    }
  }
}

}  // namespace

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

int compare(const Value& a, const Value& b, bool* unordered) {
  *unordered = false;
  // The kind comes from a alone, so both values must be of the same kind. The return value is
  // negative, zero or positive, and zero also stands for unordered.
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
        // Where char is signed, codes from 128 up would be negative and sort before the letters
        // without this cast.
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

// A result of the maths library, which need not be correctly rounded while the C++ compiler may
// fold the same call correctly rounded, or rewrite it (x ** -1 as 1 / x): compared only where the
// library's result is the correctly rounded one (judged in long double).
Value library_result(Ty t, double got, long double reference) {
  Value r = real(t, got);
  // Both values are brought to type t before the comparison, so a difference that vanishes in
  // rounding to REAL does not open the result.
  Value exact = real(t, static_cast<double>(reference));
  r.defined = same(r, exact);
  return r;
}

Value convert(const Value& v, Ty to) { return with_defined(convert_defined(v, to), v.defined); }

Value widen(const Value& v, Ty to) {
  if (v.ty == to) return v;
  Value r = is_real(to) && !is_real(v.ty) ? whole_to_real(int_of(v), to)
            : is_real(to)                 ? real(to, v.real)
                                          : whole(to, int_of(v));
  return with_defined(r, v.defined);
}

Value standard_function(Fn fn, Ty result, const std::vector<Value>& a) {
  bool defined = true;
  // Used only by the functions that break out of the switch; the selection group judges its own
  // inputs.
  for (const Value& v : a) defined = defined && v.defined;
  Value r;
  switch (fn) {
    case Fn::kSel:
    case Fn::kMux:
    case Fn::kMax:
    case Fn::kMin:
    case Fn::kLimit:
      return selection(fn, a);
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
      r = real_function(fn, a[0]);
      break;
    case Fn::kTrunc: {
      // Truncated before the range test, so 2147483647.5 still fits as 2147483647. Both limits are
      // exact as doubles.
      double t = std::trunc(a[0].real);
      bool fits = !std::isnan(t) && t >= -2147483648.0 && t <= 2147483647.0;
      r = fits ? whole(Ty::kDint, static_cast<__int128>(t)) : undefined(whole(Ty::kDint, 0));
      break;
    }
    case Fn::kShl:
    case Fn::kShr:
    case Fn::kRol:
    case Fn::kRor:
      r = shift(fn, a[0], int_of(a[1]));
      break;
    case Fn::kMove:
      r = a[0];
      break;
    case Fn::kConvert:
      // Conversion is the only case that reads the result type; the others derive theirs from the
      // inputs or have a fixed one.
      r = convert(a[0], result);
      break;
    default:
      // The string functions end up here, and string_function() in turn takes whatever it does not
      // list as REPLACE. A new function therefore needs its own case above or there.
      r = string_function(fn, a);
      break;
  }
  return with_defined(r, defined);
}

}  // namespace st_diff
