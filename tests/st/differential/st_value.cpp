/*
 * Builds, converts, compares and prints the values of the test's type model. One constant table
 * gives a type its name, family and width, and the functions here branch on it. BOOL, integers and
 * bit strings are held as raw bits cut to the type's width: whole puts a number into that form and
 * int_of takes it out again, applying the sign. Reals, times and strings have fields of their own
 * in Value, so a value must be read through the field its type's family uses.
 */
#include "tests/st/differential/st_value.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace st_diff {
namespace {
// The rows must stand in the order of the enumerators of Ty, because row uses the enumerator's
// number as the index; a row out of place would give two types each other's name and width.
constexpr TypeRow kRows[kTypeCount] = {
    {Ty::kBool, "BOOL", Kind::kBool, 1},        {Ty::kSint, "SINT", Kind::kSigned, 8},
    {Ty::kInt, "INT", Kind::kSigned, 16},       {Ty::kDint, "DINT", Kind::kSigned, 32},
    {Ty::kLint, "LINT", Kind::kSigned, 64},     {Ty::kUsint, "USINT", Kind::kUnsigned, 8},
    {Ty::kUint, "UINT", Kind::kUnsigned, 16},   {Ty::kUdint, "UDINT", Kind::kUnsigned, 32},
    {Ty::kUlint, "ULINT", Kind::kUnsigned, 64}, {Ty::kByte, "BYTE", Kind::kBits, 8},
    {Ty::kWord, "WORD", Kind::kBits, 16},       {Ty::kDword, "DWORD", Kind::kBits, 32},
    {Ty::kLword, "LWORD", Kind::kBits, 64},     {Ty::kReal, "REAL", Kind::kReal, 32},
    {Ty::kLreal, "LREAL", Kind::kReal, 64},     {Ty::kTime, "TIME", Kind::kTime, 0},
    {Ty::kDate, "DATE", Kind::kStamp, 0},       {Ty::kTod, "TOD", Kind::kStamp, 0},
    {Ty::kDt, "DT", Kind::kStamp, 0},           {Ty::kString, "STRING", Kind::kString, 0},
};
}  // namespace

const TypeRow& row(Ty t) { return kRows[static_cast<int>(t)]; }

bool widens(Ty from, Ty to) {
  if (from == to) return true;
  Kind f = kind_of(from), t = kind_of(to);
  int fb = bits_of(from), tb = bits_of(to);
  // Strictly wider, as equal types have already returned: INT to DINT is 16 < 32, DINT to INT is
  // refused.
  if (f == t && (f == Kind::kSigned || f == Kind::kUnsigned || f == Kind::kBits)) return fb < tb;
  // The signed type must be wider to hold the whole unsigned range: UINT goes to DINT (16 < 32)
  // but not to INT (16 < 16).
  if (f == Kind::kUnsigned && t == Kind::kSigned) return fb < tb;
  if (is_integer(from) && to == Ty::kReal) return fb <= 16;
  if (is_integer(from) && to == Ty::kLreal) return fb <= 32;
  return from == Ty::kReal && to == Ty::kLreal;
}

std::string type_text(const Type& t) {
  if (t.ty == Ty::kString && t.length != kStringCapacity) {
    return "STRING[" + std::to_string(t.length) + "]";
  }
  return name_of(t.ty);
}

Value whole(Ty t, __int128 v) {
  Value r;
  r.ty = t;
  int bits = bits_of(t);
  unsigned __int128 u = static_cast<unsigned __int128>(v);
  // Masking wraps modulo the width: 300 as SINT is 300 & 255 = 44, and -1 as USINT is 255. From 64
  // bits on the cast does the cutting, since shifting a 64-bit 1 by 64 is undefined.
  r.bits = bits >= 64 ? static_cast<uint64_t>(u) : static_cast<uint64_t>(u & ((1ULL << bits) - 1));
  return r;
}

Value boolean(bool b) { return whole(Ty::kBool, b ? 1 : 0); }

Value real(Ty t, double v) {
  Value r;
  r.ty = t;
  r.real = t == Ty::kReal ? static_cast<double>(static_cast<float>(v)) : v;
  return r;
}

Value duration(int64_t ns) {
  Value r;
  r.ty = Ty::kTime;
  r.ns = ns;
  return r;
}

Value stamp(Ty t, int64_t ns) {
  Value r = duration(ns);
  r.ty = t;
  return r;
}

Value string(std::string s) {
  Value r;
  r.ty = Ty::kString;
  if (s.size() > kStringCapacity) s.resize(kStringCapacity);
  r.text = std::move(s);
  return r;
}

__int128 lowest(Ty t) { return is_signed(t) ? -(static_cast<__int128>(1) << (bits_of(t) - 1)) : 0; }
// The 128-bit type is needed for the 64-bit types: ULINT computes 1 << 64 before subtracting 1.
__int128 highest(Ty t) {
  __int128 one = 1;
  return is_signed(t) ? (one << (bits_of(t) - 1)) - 1 : (one << bits_of(t)) - 1;
}

Value zero(Ty t) {
  Value r;
  r.ty = t;
  return r;
}

__int128 int_of(const Value& v) {
  int bits = bits_of(v.ty);
  // A set top bit means a negative number: SINT bits 255 become 255 - 256 = -1.
  if (is_signed(v.ty) && bits < 64 && (v.bits >> (bits - 1)) & 1) {
    return static_cast<__int128>(v.bits) - (static_cast<__int128>(1) << bits);
  }
  if (is_signed(v.ty) && bits == 64) return static_cast<int64_t>(v.bits);
  return static_cast<__int128>(v.bits);
}

bool truth(const Value& v) { return v.bits != 0; }

bool same(const Value& a, const Value& b) {
  if (a.ty != b.ty) return false;
  switch (kind_of(a.ty)) {
    case Kind::kReal: {
      if (std::isnan(a.real) || std::isnan(b.real)) return std::isnan(a.real) && std::isnan(b.real);
      if (a.ty == Ty::kReal) {
        float x = static_cast<float>(a.real), y = static_cast<float>(b.real);
        // Comparing the bytes tells 0.0 from -0.0, which == would call equal.
        return std::memcmp(&x, &y, sizeof x) == 0;
      }
      return std::memcmp(&a.real, &b.real, sizeof a.real) == 0;
    }
    case Kind::kTime:
    case Kind::kStamp:
      return a.ns == b.ns;
    case Kind::kString:
      return a.text == b.text;
    default:
      return a.bits == b.bits;
  }
}

std::string value_text(const Value& v) {
  char text[64];
  switch (kind_of(v.ty)) {
    case Kind::kBool:
      return v.bits ? "TRUE" : "FALSE";
    case Kind::kSigned:
      snprintf(text, sizeof text, "%" PRId64, static_cast<int64_t>(int_of(v)));
      return text;
    case Kind::kUnsigned:
    case Kind::kBits:
      snprintf(text, sizeof text, "%" PRIu64, v.bits);
      return text;
    case Kind::kReal:
      // 17 significant digits are enough to read the same double back.
      snprintf(text, sizeof text, "%.17g", v.real);
      return text;
    case Kind::kTime:
    case Kind::kStamp:
      snprintf(text, sizeof text, "%s#%" PRId64 "ns", v.ty == Ty::kTime ? "T" : name_of(v.ty),
               v.ns);
      return text;
    case Kind::kString:
      return "'" + v.text + "'";
  }
  return "?";
}

}  // namespace st_diff
