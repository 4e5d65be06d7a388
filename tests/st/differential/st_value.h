// The differential test's own model of the elementary types and their values: written from the
// language definition and docs/st.md, apart from the translator, so that the two can disagree.
#pragma once

#include <cstdint>
#include <string>

namespace st_diff {

enum class Ty : uint8_t {
  kBool,
  kSint,
  kInt,
  kDint,
  kLint,
  kUsint,
  kUint,
  kUdint,
  kUlint,
  kByte,
  kWord,
  kDword,
  kLword,
  kReal,
  kLreal,
  kTime,
  kDate,
  kTod,
  kDt,
  kString,
};
constexpr int kTypeCount = static_cast<int>(Ty::kString) + 1;

// kStamp: the points in time DATE, TOD and DT, held like TIME as nanoseconds (since 1970-01-01,
// since midnight).
enum class Kind : uint8_t { kBool, kSigned, kUnsigned, kBits, kReal, kTime, kStamp, kString };

// One row per elementary type: the table every predicate below reads.
struct TypeRow {
  Ty ty;
  const char* name;
  Kind kind;
  int bits;  // integers, bit strings, BOOL (1) and the reals (32, 64); 0 for TIME and STRING
};
const TypeRow& row(Ty t);

inline Kind kind_of(Ty t) { return row(t).kind; }
inline int bits_of(Ty t) { return row(t).bits; }
inline const char* name_of(Ty t) { return row(t).name; }
inline bool is_signed(Ty t) { return kind_of(t) == Kind::kSigned; }
inline bool is_unsigned(Ty t) { return kind_of(t) == Kind::kUnsigned; }
inline bool is_integer(Ty t) { return is_signed(t) || is_unsigned(t); }
inline bool is_bits(Ty t) { return kind_of(t) == Kind::kBits; }
inline bool is_real(Ty t) { return kind_of(t) == Kind::kReal; }
inline bool is_stamp(Ty t) { return kind_of(t) == Kind::kStamp; }
inline bool is_temporal(Ty t) { return t == Ty::kTime || is_stamp(t); }
inline bool is_numeric(Ty t) { return is_integer(t) || is_real(t); }
// Integers and bit strings: values held as bits of the type's width.
inline bool is_whole(Ty t) { return is_integer(t) || is_bits(t); }

// The implicit conversions of docs/st.md: within the signed, the unsigned and the bit-string
// families to a wider type, unsigned to a wider signed type, integers of up to 16 bits to REAL and
// of up to 32 bits to LREAL, REAL to LREAL.
bool widens(Ty from, Ty to);

// A declared type. Elementary today; arrays, structures and enumerations add a kind
// and their element or field types here, with their rows in the generator's tables.
struct Type {
  Ty ty = Ty::kBool;
  int length = 126;  // the declared length of a STRING
  bool operator==(const Type&) const = default;
};
inline Type type_of(Ty t) { return Type{t, 126}; }
std::string type_text(const Type& t);  // as declared: INT, STRING, STRING[5]

constexpr int kStringCapacity = 126;
constexpr int64_t kNanosPerMs = 1000000;
constexpr int64_t kNanosPerDay = 86400LL * 1000000000LL;
// TIME is stored as signed 32-bit seconds and nanoseconds: the range a cell holds.
constexpr int64_t kTimeLimitNs = 2147483647LL * 1000000000LL;

// A value of an elementary type. `defined` is false where the language and docs/st.md leave the
// result open (the comparison of such a value is skipped and counted).
struct Value {
  Ty ty = Ty::kBool;
  uint64_t bits = 0;  // BOOL, integers and bit strings: the value's bits in the type's width
  double real = 0;    // REAL (a float's value) and LREAL
  int64_t ns = 0;     // TIME, DATE, TOD and DT in nanoseconds
  std::string text;   // STRING
  bool defined = true;
};

// Constructors that bring a mathematical value into the type: integers wrap in the type's width,
// REAL rounds to float.
Value whole(Ty t, __int128 v);
Value boolean(bool b);
Value real(Ty t, double v);
Value duration(int64_t ns);
Value stamp(Ty t, int64_t ns);
Value string(std::string s);
Value zero(Ty t);  // the initial value of a variable declared without one

__int128 lowest(Ty t);  // of the integers and bit strings
__int128 highest(Ty t);
__int128 int_of(const Value& v);  // integers and bit strings (sign-extended when signed), BOOL
bool truth(const Value& v);

// Equal as the test compares results: integers and strings exactly, reals bit for bit with every
// NaN equal to every NaN.
bool same(const Value& a, const Value& b);
std::string value_text(const Value& v);  // for reports: 42, 1.5 (exact digits), T#1500000ns, 'ab'

}  // namespace st_diff
