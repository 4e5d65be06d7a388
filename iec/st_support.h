// What the C++ generated from Structured Text builds on: the value types of the elementary types,
// integer arithmetic that wraps in the type's width, TIME values, conversions and the STRING
// functions. Everything here is inline (the STRING functions out of line, see below).
//
// Arithmetic faults have defined results: integer operations wrap in the width of their type,
// division and MOD by zero give 0 (the first one logs a message at level 0), a REAL converted to an
// integer saturates at the type's limits (NaN gives 0), shifts by the width or more give 0.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <type_traits>

#include "iec/iec_types.h"
#include "iec/st_aggregates.h"
#include "iec/standard_blocks.h"
#include "orlinta/export.h"  // LogMessage, __CURRENT_TIME

// TIME, DATE, TIME_OF_DAY and DATE_AND_TIME are held as seconds and nanoseconds, the layout of the
// runtime's TimeSpec (8 bytes), which hosts decode as such; expressions compute in nanoseconds.
struct IEC_TIME {
  int32_t tv_sec;
  int32_t tv_nsec;
};
static_assert(sizeof(IEC_TIME) == 8, "a TIME value is 8 bytes");
static_assert(offsetof(Cell<IEC_TIME>, flags) == 8, "a TIME cell's flags byte follows its value");

namespace st {

// The mathematical functions of REAL and LREAL, as the compiler's own: the code <cmath> gives,
// which a unit would otherwise parse for about 0.2 s at C++20 (its special functions), in every
// program unit and every unit that includes the program's header.
#define ORL_REAL_FUNCTION(name)                                 \
  inline float name(float x) { return __builtin_##name##f(x); } \
  inline double name(double x) { return __builtin_##name(x); }
ORL_REAL_FUNCTION(sqrt)
ORL_REAL_FUNCTION(log)
ORL_REAL_FUNCTION(log10)
ORL_REAL_FUNCTION(exp)
ORL_REAL_FUNCTION(sin)
ORL_REAL_FUNCTION(cos)
ORL_REAL_FUNCTION(tan)
ORL_REAL_FUNCTION(asin)
ORL_REAL_FUNCTION(acos)
ORL_REAL_FUNCTION(atan)
ORL_REAL_FUNCTION(fabs)
ORL_REAL_FUNCTION(round)
ORL_REAL_FUNCTION(trunc)
#undef ORL_REAL_FUNCTION
template <typename T>
inline bool isnan(T x) {
  return __builtin_isnan(x);
}
inline double pow(double base, double exponent) { return __builtin_pow(base, exponent); }

constexpr int64_t kNanosPerSecond = 1000000000;

inline int64_t ns(IEC_TIME value) {
  return static_cast<int64_t>(value.tv_sec) * kNanosPerSecond + value.tv_nsec;
}

// A value beyond what the storage holds (32-bit seconds) is held at the nearest end of its range.
inline IEC_TIME time_of(int64_t nanoseconds) {
  constexpr int64_t kLowest = static_cast<int64_t>(INT32_MIN) * kNanosPerSecond;
  constexpr int64_t kHighest =
      static_cast<int64_t>(INT32_MAX) * kNanosPerSecond + kNanosPerSecond - 1;
  if (nanoseconds < kLowest) nanoseconds = kLowest;
  if (nanoseconds > kHighest) nanoseconds = kHighest;
  int64_t seconds = nanoseconds / kNanosPerSecond;
  int64_t rest = nanoseconds % kNanosPerSecond;
  if (rest < 0) {
    rest += kNanosPerSecond;
    --seconds;
  }
  return IEC_TIME{static_cast<int32_t>(seconds), static_cast<int32_t>(rest)};
}

// The wall-clock time of the current cycle, which the timers run on.
inline int64_t cycle_time() {
  return static_cast<int64_t>(__CURRENT_TIME.tv_sec) * kNanosPerSecond + __CURRENT_TIME.tv_nsec;
}

template <typename T>
using wide_unsigned = std::conditional_t<(sizeof(T) <= 4), uint32_t, uint64_t>;

template <typename T>
inline T add(T a, T b) {
  return static_cast<T>(static_cast<wide_unsigned<T>>(a) + static_cast<wide_unsigned<T>>(b));
}
template <typename T>
inline T sub(T a, T b) {
  return static_cast<T>(static_cast<wide_unsigned<T>>(a) - static_cast<wide_unsigned<T>>(b));
}
template <typename T>
inline T mul(T a, T b) {
  return static_cast<T>(static_cast<wide_unsigned<T>>(a) * static_cast<wide_unsigned<T>>(b));
}
template <typename T>
inline T neg(T a) {
  return static_cast<T>(0u - static_cast<wide_unsigned<T>>(a));
}

// One message per library load: a division by zero is a fault of the program, not of the cycle.
inline void report_division_by_zero() {
  static bool reported = false;
  if (reported) return;
  reported = true;
  char text[] = "division by zero in the program: the result is 0";
  LogMessage(0, text, sizeof text - 1);
}

template <typename T>
inline T div(T a, T b) {
  if (b == 0) {
    report_division_by_zero();
    return 0;
  }
  if constexpr (std::is_signed_v<T>) {
    if (b == -1) return neg(a);  // the lowest value divided by -1 wraps to itself
  }
  return static_cast<T>(a / b);
}
template <typename T>
inline T mod(T a, T b) {
  if (b == 0) {
    report_division_by_zero();
    return 0;
  }
  if constexpr (std::is_signed_v<T>) {
    if (b == -1) return 0;
  }
  return static_cast<T>(a % b);
}

template <typename T>
inline T abs_value(T a) {
  if constexpr (std::is_floating_point_v<T>) {
    return st::fabs(a);
  } else if constexpr (std::is_signed_v<T>) {
    return a < 0 ? neg(a) : a;
  } else {
    return a;
  }
}

// NOT of a bit string, in a function of its own: the C++ compiler then does not take the
// complement of a widened narrower value for a promoted one (a -Wsign-compare warning).
template <typename T>
inline T bit_not(T a) {
  return static_cast<T>(~a);
}

// Bit access on a bit string (W.3): the bit's number is a constant within the width.
template <typename T>
inline bool bit_of(T word, int n) {
  return ((static_cast<wide_unsigned<T>>(word) >> n) & 1u) != 0;
}
template <typename T>
inline void set_bit(T& word, int n, bool value) {
  const wide_unsigned<T> mask = static_cast<wide_unsigned<T>>(1) << n;
  const wide_unsigned<T> w = word;
  word = static_cast<T>(value ? (w | mask) : (w & ~mask));
}

template <typename T>
inline T shl(T a, int64_t n) {
  if (n < 0 || n >= static_cast<int64_t>(sizeof(T) * 8)) return 0;
  return static_cast<T>(static_cast<wide_unsigned<T>>(a) << n);
}
template <typename T>
inline T shr(T a, int64_t n) {
  if (n < 0 || n >= static_cast<int64_t>(sizeof(T) * 8)) return 0;
  return static_cast<T>(static_cast<wide_unsigned<T>>(a) >> n);
}
template <typename T>
inline T rol(T a, int64_t n) {
  constexpr int bits = sizeof(T) * 8;
  int shift = static_cast<int>(((n % bits) + bits) % bits);
  if (shift == 0) return a;
  wide_unsigned<T> v = a;
  return static_cast<T>((v << shift) | (v >> (bits - shift)));
}
template <typename T>
inline T ror(T a, int64_t n) {
  constexpr int bits = sizeof(T) * 8;
  return rol(a, bits - ((n % bits) + bits) % bits);
}

// A REAL converted to an integer type: rounded to the nearest (halves away from zero), saturated at
// the type's limits, NaN as 0. trunc_to cuts towards zero instead.
template <typename T>
inline T saturate(double value) {
  if (st::isnan(value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<T>::lowest())) {
    return std::numeric_limits<T>::lowest();
  }
  if (value >= static_cast<double>(std::numeric_limits<T>::max())) {
    return std::numeric_limits<T>::max();
  }
  return static_cast<T>(value);
}
template <typename T>
inline T round_to(double value) {
  return saturate<T>(st::round(value));
}
template <typename T>
inline T trunc_to(double value) {
  return saturate<T>(st::trunc(value));
}

inline double expt(double base, double exponent) { return st::pow(base, exponent); }

template <typename T>
inline T max_of(T a, T b) {
  return a < b ? b : a;
}
template <typename T>
inline T min_of(T a, T b) {
  return b < a ? b : a;
}

// SEL, MUX, MAX, MIN and LIMIT over inputs that were all evaluated, left to right, as the braces
// of an aggregate evaluate them. MUX with K below 0 selects IN0, above the last input the last.
// MAX, MIN and LIMIT of reals give NaN when an input is NaN.
template <typename T>
struct Sel {
  bool g;
  T in0, in1;
  T value() const { return g ? in1 : in0; }
};
template <typename T, int N>
struct Mux {
  int64_t k;
  T in[N];
  T value() const { return in[k < 0 ? 0 : (k >= N ? N - 1 : k)]; }
};
template <typename T, int N>
struct Extremes {
  T in[N];
  bool any_nan() const {
    if constexpr (std::is_floating_point_v<T>) {
      for (T v : in) {
        if (st::isnan(v)) return true;
      }
    }
    return false;
  }
  T max() const {
    if (any_nan()) return std::numeric_limits<T>::quiet_NaN();
    T r = in[0];
    for (int i = 1; i < N; ++i) r = max_of(r, in[i]);
    return r;
  }
  T min() const {
    if (any_nan()) return std::numeric_limits<T>::quiet_NaN();
    T r = in[0];
    for (int i = 1; i < N; ++i) r = min_of(r, in[i]);
    return r;
  }
  // LIMIT(MN, IN, MX): IN within MN and MX (MX wins when MN is above it).
  T limit() const {
    if (any_nan()) return std::numeric_limits<T>::quiet_NaN();
    return min_of(max_of(in[1], in[0]), in[2]);
  }
};

inline int64_t floor_mod(int64_t a, int64_t b) {
  int64_t r = a % b;
  return r < 0 ? r + b : r;
}

// DT_TO_DATE and DT_TO_TOD: the day's midnight and the time since it (the argument evaluated once).
constexpr int64_t kNanosPerDay = 86400 * kNanosPerSecond;
inline int64_t time_of_day_of(int64_t date_and_time) {
  return floor_mod(date_and_time, kNanosPerDay);
}
inline int64_t date_of(int64_t date_and_time) {
  int64_t since_midnight = time_of_day_of(date_and_time);
  // Before the first midnight that a DATE holds (1901-12-14), that midnight; computed in 64 bits,
  // a value there may lie far below it.
  constexpr int64_t kFirstMidnight = -24855 * kNanosPerDay;
  if (date_and_time < kFirstMidnight) return kFirstMidnight;
  return date_and_time - since_midnight;
}

// ---- STRING ----

// The STRING functions are called, not inlined: inlined, the copies of their 127-byte values made a
// statement with a STRING cost the C++ compiler more than the rest of its block (a large program's
// build time), and a call costs the cycle little beside those copies. Each unit keeps its own
// weak copy, which the linker merges.
#define ORL_STRING_CALL [[gnu::noinline]] inline

inline uint8_t length_of(const STRING& s) {
  return s.len < STRING_CAPACITY ? s.len : STRING_CAPACITY;
}

ORL_STRING_CALL STRING make_string(const char* text, uint32_t length) {
  STRING s;
  memset(&s, 0, sizeof s);
  if (length > STRING_CAPACITY) length = STRING_CAPACITY;
  s.len = static_cast<uint8_t>(length);
  memcpy(s.body, text, length);
  return s;
}

// A STRING assignment: all 127 bytes, cut to the target's declared length.
ORL_STRING_CALL void store_string(STRING& target, const STRING& value, uint32_t limit) {
  STRING copy = value;
  uint8_t length = length_of(copy);
  if (length > limit) length = static_cast<uint8_t>(limit);
  copy.len = length;
  memset(copy.body + length, 0, STRING_CAPACITY - length);
  target = copy;
}

// A STRING cut to a declared length (a function's STRING[n] input), and a target cut in place (a
// STRING[n] that a block's in-out of a longer STRING wrote).
ORL_STRING_CALL STRING cut_string(const STRING& value, uint32_t limit) {
  STRING s;
  store_string(s, value, limit);
  return s;
}
ORL_STRING_CALL void cut_to(STRING& target, uint32_t limit) { store_string(target, target, limit); }

// Where a function writes an output or in-out of a longer STRING than its target holds: the
// target, cut to its length when the statement of the call ends.
struct StringTarget {
  STRING* target;
  uint32_t limit;
  operator STRING*() const { return target; }
  ~StringTarget() { cut_to(*target, limit); }
};

// Where a function writes an output that its target widens: a value of the output's type, stored
// into the target when the statement of the call ends.
template <typename From, typename To>
struct Widened {
  To* target;
  From value{};
  operator From*() { return &value; }
  ~Widened() { *target = static_cast<To>(value); }
};

ORL_STRING_CALL int compare(const STRING& a, const STRING& b) {
  uint8_t la = length_of(a), lb = length_of(b);
  int c = memcmp(a.body, b.body, la < lb ? la : lb);
  if (c != 0) return c;
  return la < lb ? -1 : (la > lb ? 1 : 0);
}

inline int16_t len(const STRING& s) { return length_of(s); }

inline int64_t clamp_count(int64_t n, int64_t low, int64_t high) {
  return n < low ? low : (n > high ? high : n);
}

ORL_STRING_CALL STRING left(const STRING& s, int64_t l) {
  return make_string(s.body, static_cast<uint32_t>(clamp_count(l, 0, length_of(s))));
}
ORL_STRING_CALL STRING right(const STRING& s, int64_t l) {
  int64_t n = clamp_count(l, 0, length_of(s));
  return make_string(s.body + length_of(s) - n, static_cast<uint32_t>(n));
}
// MID(s, L, P): L characters from position P (the first is 1).
ORL_STRING_CALL STRING mid(const STRING& s, int64_t l, int64_t p) {
  int64_t start = clamp_count(p, 1, length_of(s) + 1) - 1;
  int64_t n = clamp_count(l, 0, length_of(s) - start);
  return make_string(s.body + start, static_cast<uint32_t>(n));
}
ORL_STRING_CALL STRING concat(const STRING& a, const STRING& b) {
  STRING s = a;
  s.len = length_of(a);
  uint32_t room = STRING_CAPACITY - s.len;
  uint32_t n = length_of(b) < room ? length_of(b) : room;
  memcpy(s.body + s.len, b.body, n);
  s.len = static_cast<uint8_t>(s.len + n);
  return s;
}
// FIND(s1, s2): position of the first s2 in s1 (the first character is 1), 0 when absent.
ORL_STRING_CALL int16_t find(const STRING& s1, const STRING& s2) {
  uint8_t l1 = length_of(s1), l2 = length_of(s2);
  if (l2 == 0 || l2 > l1) return 0;
  for (int i = 0; i + l2 <= l1; ++i) {
    if (memcmp(s1.body + i, s2.body, l2) == 0) return static_cast<int16_t>(i + 1);
  }
  return 0;
}
// INSERT(s1, s2, P): s2 inserted after the P-th character of s1.
ORL_STRING_CALL STRING insert(const STRING& s1, const STRING& s2, int64_t p) {
  int64_t at = clamp_count(p, 0, length_of(s1));
  return concat(concat(left(s1, at), s2), right(s1, length_of(s1) - at));
}
// DELETE(s, L, P): L characters removed from position P.
ORL_STRING_CALL STRING delete_chars(const STRING& s, int64_t l, int64_t p) {
  int64_t start = clamp_count(p, 1, length_of(s) + 1) - 1;
  int64_t n = clamp_count(l, 0, length_of(s) - start);
  return concat(left(s, start), right(s, length_of(s) - start - n));
}
// REPLACE(s1, s2, L, P): L characters of s1 from position P replaced by s2.
ORL_STRING_CALL STRING replace(const STRING& s1, const STRING& s2, int64_t l, int64_t p) {
  int64_t start = clamp_count(p, 1, length_of(s1) + 1) - 1;
  return insert(delete_chars(s1, l, p), s2, start);
}

ORL_STRING_CALL STRING string_of_int(int64_t value) {
  char text[32];
  int n = snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
  return make_string(text, static_cast<uint32_t>(n));
}
ORL_STRING_CALL STRING string_of_uint(uint64_t value) {
  char text[32];
  int n = snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
  return make_string(text, static_cast<uint32_t>(n));
}
ORL_STRING_CALL STRING string_of_real(double value) {
  char text[40];
  int n = snprintf(text, sizeof text, "%.7g", value);
  return make_string(text, static_cast<uint32_t>(n));
}
ORL_STRING_CALL STRING string_of_bool(bool value) {
  return value ? make_string("TRUE", 4) : make_string("FALSE", 5);
}
ORL_STRING_CALL STRING string_of_time(int64_t nanoseconds) {
  char text[40];
  long long ms = static_cast<long long>(nanoseconds / 1000000);
  int n = snprintf(text, sizeof text, "T#%lldms", ms);
  return make_string(text, static_cast<uint32_t>(n));
}
// The leading number of a STRING (decimal, optional sign and fraction); 0 when there is none.
ORL_STRING_CALL double number_of(const STRING& s) {
  char text[STRING_CAPACITY + 1];
  uint8_t n = length_of(s);
  memcpy(text, s.body, n);
  text[n] = '\0';
  double value = 0;
  if (sscanf(text, "%lf", &value) != 1) return 0;
  return value;
}

#undef ORL_STRING_CALL

// STRING_TO_ of an integer type: a decimal integer converts exactly, a fraction rounds to the
// nearest (halves away from zero), a value beyond the type saturates at its limits, text that does
// not start with a number gives 0; an exponent goes through LREAL.
template <typename T>
[[gnu::noinline]] T integer_of(const STRING& s) {
  char text[STRING_CAPACITY + 1];
  uint8_t n = length_of(s);
  memcpy(text, s.body, n);
  text[n] = '\0';
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!digit(*p)) return round_to<T>(number_of(s));
  uint64_t v = 0;
  bool overflow = false;
  for (; digit(*p); ++p) {
    uint64_t d = static_cast<uint64_t>(*p - '0');
    if (v > (UINT64_MAX - d) / 10)
      overflow = true;
    else
      v = v * 10 + d;
  }
  const char* after = p + (*p == '.' ? 1 : 0);
  while (digit(*after)) ++after;
  if (*after == 'e' || *after == 'E') return round_to<T>(number_of(s));
  if (*p == '.' && p[1] >= '5' && p[1] <= '9') {
    if (v == UINT64_MAX)
      overflow = true;
    else
      ++v;
  }
  using Limits = std::numeric_limits<T>;
  if (negative) {
    if constexpr (std::is_signed_v<T>) {
      const uint64_t lowest_magnitude = static_cast<uint64_t>(-(Limits::lowest() + 1)) + 1;
      if (overflow || v >= lowest_magnitude) return Limits::lowest();
      return static_cast<T>(0 - static_cast<int64_t>(v));
    } else {
      return 0;
    }
  }
  if (overflow || v > static_cast<uint64_t>(Limits::max())) return Limits::max();
  return static_cast<T>(v);
}

// Where a function writes an output connected with =>: the target's value, or a scratch value
// when the target is forced (its value stays as the debugger set it).
template <typename T>
inline T* output_of(Cell<T>& target) {
  static T scratch;
  return is_forced(target) ? &scratch : &target.value;
}

// Where a function writes an output that the call leaves unconnected.
template <typename T>
inline T* discard() {
  static T scratch;
  return &scratch;
}

}  // namespace st
