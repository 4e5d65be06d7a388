/*
 * Draws a random value for a requested type, with extra weight on range ends, powers of two and
 * very large or very small reals. The public method switches on the kind of the type, takes a raw
 * number or text from the private helper for that kind (a BOOL needs none) and wraps it in a
 * Value. The draws come from the shared rng_, so adding, removing or reordering one changes what a
 * seed yields from there on.
 */
#include "tests/st/differential/st_literals.h"

#include <algorithm>
#include <cmath>

namespace st_diff {
namespace {
constexpr __int128 kOne = 1;
}  // namespace

// Works in 128 bits so that the limits of signed and unsigned 64-bit types, and a step past
// either, fit in one type.
__int128 Literals::whole_value(Ty t) {
  __int128 lo = lowest(t), hi = highest(t);
  switch (rng_.below(9)) {
    case 0:
      return lo;
    case 1:
      return hi;
    case 2:
      return rng_.chance(50) ? lo + 1 : hi - 1;
    case 3:
      return std::clamp<__int128>(rng_.between(-2, 2), lo, hi);
    case 4: {
      __int128 power = kOne << rng_.below(bits_of(t));
      __int128 v = power + rng_.between(-1, 1);
      // In a signed 8-bit type the largest power is 128, so 128 and 129 both fall back to 127.
      return v >= lowest(t) && v <= highest(t) ? v : power - 1;
    }
    case 5:
      return int_of(whole(t, static_cast<__int128>(rng_.next())));
    default:
      return std::clamp<__int128>(rng_.between(-100, 100), lo, hi);
  }
}

double Literals::real_value(Ty t) {
  static const std::vector<double> specials = {0.0,    1.0,    -1.0,  0.5,      0.1,
                                               -2.5,   1e10,   1e-10, 16777216, 3.0e38,
                                               1.0e30, -1e-30, 1e300, 2.5e-300};
  double v = rng_.chance(40) ? rng_.pick(specials)
                             : static_cast<double>(rng_.between(-100000, 100000)) / 100.0;
  // REAL cannot hold the 1e300 and 2.5e-300 of the list: they become 3.0e38 here and 1e-30 on the
  // next line.
  if (t == Ty::kReal && std::fabs(v) > 3.0e38) v = v > 0 ? 3.0e38 : -3.0e38;
  if (t == Ty::kReal && v != 0 && std::fabs(v) < 1e-30) v = 1e-30;
  return v;
}

int64_t Literals::time_value() {
  static const std::vector<int64_t> ms = {0, 1, -1, 1500, -250, 86400000, 3600000, 20, 100000};
  int64_t v = rng_.chance(50) ? rng_.pick(ms) : rng_.between(-5000000, 5000000);
  if (rng_.chance(10)) v *= 1000;  // days rather than seconds
  int64_t ns = v * kNanosPerMs;
  // Adds less than a millisecond, so -1 ms can become -750 us.
  if (rng_.chance(8)) ns += rng_.between(1, 999) * 1000;  // whole microseconds
  return ns;
}

// Whole milliseconds: a DATE from 1962 to 2035, a TOD within its day, a DT from 1950 to 2037.
int64_t Literals::stamp_value(Ty t) {
  int64_t ms_per_day = kNanosPerDay / kNanosPerMs;
  if (t == Ty::kDate) return static_cast<int64_t>(rng_.between(-3000, 24000)) * kNanosPerDay;
  int64_t ms = static_cast<int64_t>(rng_.below(86400)) * 1000;
  // The sum is at most 86399999 ms, which keeps a TOD within its day.
  if (rng_.chance(30)) ms += rng_.below(1000);
  if (t == Ty::kTod) return ms * kNanosPerMs;
  return (static_cast<int64_t>(rng_.between(-7300, 24800)) * ms_per_day + ms) * kNanosPerMs;
}

std::string Literals::text_value() {
  static const std::vector<std::string> numbers = {"0",
                                                   "42",
                                                   "-17",
                                                   "007",
                                                   "32767",
                                                   "-32768",
                                                   "2147483648",
                                                   "9007199254740993",
                                                   "18446744073709551609",
                                                   "-9223372036854775808",
                                                   "+5",
                                                   "12a",
                                                   ""};
  if (rng_.chance(25)) return rng_.pick(numbers);
  static const char chars[] = "abcdefXYZ0123456789 -_$'";
  std::string s;
  int n = rng_.between(0, 12);
  // The bound leaves out the array's closing NUL.
  for (int i = 0; i < n; ++i) s += chars[rng_.below(sizeof chars - 1)];
  if (rng_.chance(5)) s += '\n';
  return s;
}

Value Literals::value(Ty t) {
  switch (kind_of(t)) {
    case Kind::kBool:
      return boolean(rng_.chance(50));
    case Kind::kReal:
      return real(t, real_value(t));
    case Kind::kTime:
      return duration(time_value());
    case Kind::kStamp:
      return stamp(t, stamp_value(t));
    case Kind::kString:
      return string(text_value());
    default:
      return whole(t, whole_value(t));
  }
}

}  // namespace st_diff
