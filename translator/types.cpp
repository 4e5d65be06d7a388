/*
 * Answers questions about the elementary types from one constant table, kRows, with a row per base
 * from kBool to kEnum. A base is used as the index of its row, and the predicates, widths, ranges,
 * C++ type names and debug codes are read from what that lookup returns. Bases after kEnum have no
 * row, so each function either handles them by name or gives a fallback such as 0, false or
 * "void". Nothing here changes after the table is built.
 */
#include "translator/types.h"

#include "orlinta/interface.h"
#include "translator/derived_types.h"
#include "translator/model.h"

namespace stc {
namespace {
// Being 128 bits wide, it can be shifted by 63 or 64 for the LINT and ULINT bounds, and second
// bounds can be multiplied into nanoseconds without overflow.
constexpr __int128 kOne = 1;
constexpr __int128 kNanos = 1000000000;
// Temporal values are stored as 32-bit seconds and nanoseconds: the range a store keeps.
constexpr __int128 kTimeLowest = -(kOne << 31) * kNanos;
// The last whole second, 2147483647, plus 999999999 ns within it.
constexpr __int128 kTimeHighest = ((kOne << 31) - 1) * kNanos + kNanos - 1;
constexpr __int128 kDayNanos = 86400 * kNanos;
// A DATE is a whole day: the first and the last midnight within the range (1901-12-14 and
// 2038-01-19).
constexpr __int128 kDateLowest = -(((kOne << 31) * kNanos) / kDayNanos) * kDayNanos;
// Integer division drops the part of a day: 2147483647 s is 24855 days and 11647 s, so the bound
// is 24855 days. The lowest date truncates toward zero in the same way, which keeps it inside the
// range.
constexpr __int128 kDateHighest = (kTimeHighest / kDayNanos) * kDayNanos;

constexpr unsigned P = kPrefixable;
// The debug base of each type is the one the runtime's interface names for it, so that the value
// size the debugger gives the code is the type's own.
const std::vector<TypeRow> kRows = {
    {Base::kBool, "BOOL", P, 1, 0, 1, "BOOL", "BOOL", orlinta::BASE_BOOL},
    {Base::kSint, "SINT", kSigned | P, 1, -(kOne << 7), (kOne << 7) - 1, "int8_t", "int8_t",
     orlinta::BASE_SINT},
    {Base::kInt, "INT", kSigned | P, 2, -(kOne << 15), (kOne << 15) - 1, "int16_t", "int16_t",
     orlinta::BASE_INT},
    {Base::kDint, "DINT", kSigned | P, 4, -(kOne << 31), (kOne << 31) - 1, "int32_t", "int32_t",
     orlinta::BASE_DINT},
    {Base::kLint, "LINT", kSigned | P, 8, -(kOne << 63), (kOne << 63) - 1, "int64_t", "int64_t",
     orlinta::BASE_LINT},
    {Base::kUsint, "USINT", kUnsigned | P, 1, 0, (kOne << 8) - 1, "uint8_t", "uint8_t",
     orlinta::BASE_USINT},
    {Base::kUint, "UINT", kUnsigned | P, 2, 0, (kOne << 16) - 1, "uint16_t", "uint16_t",
     orlinta::BASE_UINT},
    {Base::kUdint, "UDINT", kUnsigned | P, 4, 0, (kOne << 32) - 1, "uint32_t", "uint32_t",
     orlinta::BASE_UDINT},
    {Base::kUlint, "ULINT", kUnsigned | P, 8, 0, (kOne << 64) - 1, "uint64_t", "uint64_t",
     orlinta::BASE_ULINT},
    {Base::kByte, "BYTE", kBits | P, 1, 0, (kOne << 8) - 1, "uint8_t", "uint8_t",
     orlinta::BASE_BYTE},
    {Base::kWord, "WORD", kBits | P, 2, 0, (kOne << 16) - 1, "uint16_t", "uint16_t",
     orlinta::BASE_WORD},
    {Base::kDword, "DWORD", kBits | P, 4, 0, (kOne << 32) - 1, "uint32_t", "uint32_t",
     orlinta::BASE_DWORD},
    {Base::kLword, "LWORD", kBits | P, 8, 0, (kOne << 64) - 1, "uint64_t", "uint64_t",
     orlinta::BASE_LWORD},
    {Base::kReal, "REAL", kRealFlag | P, 4, 0, 0, "float", "float", orlinta::BASE_REAL},
    {Base::kLreal, "LREAL", kRealFlag | P, 8, 0, 0, "double", "double", orlinta::BASE_LREAL},
    {Base::kTime, "TIME", kTemporal, 8, kTimeLowest, kTimeHighest, "IEC_TIME", "int64_t",
     orlinta::BASE_TIME},
    {Base::kDate, "DATE", kTemporal, 8, kDateLowest, kDateHighest, "IEC_TIME", "int64_t",
     orlinta::BASE_DATE},
    {Base::kTod, "TOD", kTemporal, 8, 0, kDayNanos - 1, "IEC_TIME", "int64_t", orlinta::BASE_TOD},
    {Base::kDt, "DT", kTemporal, 8, kTimeLowest, kTimeHighest, "IEC_TIME", "int64_t",
     orlinta::BASE_DT},
    {Base::kString, "STRING", P, 127, 0, 0, "STRING", "STRING", orlinta::BASE_STRING},
    // Traced as the integer it is held in; the variable list names its values.
    {Base::kEnum, "<enumeration>", 0, 4, -(kOne << 31), (kOne << 31) - 1, "int32_t", "int32_t",
     orlinta::BASE_DINT},
};

// Without a row the flags are 0, so the flag tests fail for literals, instances and aggregates.
unsigned flags(Base b) {
  const TypeRow* r = row_of(b);
  return r ? r->flags : 0;
}
}  // namespace

const std::vector<TypeRow>& type_rows() { return kRows; }

// The cast is right only while kRows keeps the order of Base without gaps: a base inserted in the
// enumeration before kInstance needs its row at the same position.
const TypeRow* row_of(Base b) {
  size_t i = static_cast<size_t>(b);
  return i < kRows.size() ? &kRows[i] : nullptr;
}

std::string type_name(const Type& type) {
  // Tested before the base, because a subrange keeps the base of its values and would otherwise be
  // named INT or the like.
  if (type.derived) return derived_name(*type.derived);
  if (type.base == Base::kInstance) return type.pou ? type.pou->name : "function block";
  if (type.base == Base::kIntLiteral) return "integer literal";
  if (type.base == Base::kRealLiteral) return "real literal";
  if (type.base == Base::kError) return "<error>";
  if (type.base == Base::kNoResult) return "no value";
  // A STRING declared with length 126 prints like one without a length; STRING[20] keeps its
  // number.
  if (type.base == Base::kString && type.length != 126) {
    return "STRING[" + std::to_string(type.length) + "]";
  }
  const TypeRow* r = row_of(type.base);
  return r ? r->name : "?";
}

// The match is exact, including case, and `*base` is left untouched when it fails.
bool elementary_by_name(const std::string& name, Base* base) {
  std::string n = name;
  if (n == "TIME_OF_DAY") n = "TOD";
  if (n == "DATE_AND_TIME") n = "DT";
  for (const TypeRow& r : kRows) {
    if (n == r.name) {
      *base = r.base;
      return true;
    }
  }
  return false;
}

std::vector<std::string> elementary_type_names() {
  std::vector<std::string> names;
  for (const TypeRow& r : kRows) {
    // Skips "<enumeration>", which is a label and not a name that can be written in source.
    if (r.name[0] != '<') names.push_back(r.name);
  }
  return names;
}

bool is_literal_prefix(const std::string& name) {
  Base b;
  // `b` is read only after the lookup has set it. The temporal rows lack kPrefixable, so TIME
  // gives false here.
  return elementary_by_name(name, &b) && (flags(b) & kPrefixable);
}

bool is_signed(Base b) { return flags(b) & kSigned; }
bool is_unsigned(Base b) { return flags(b) & kUnsigned; }
bool is_bits(Base b) { return flags(b) & kBits; }
// Bit strings and enumerations do not count as integers, though both are held in integer C++
// types.
bool is_integer(Base b) { return is_signed(b) || is_unsigned(b) || b == Base::kIntLiteral; }
bool is_real(Base b) { return (flags(b) & kRealFlag) || b == Base::kRealLiteral; }
bool is_numeric(Base b) { return is_integer(b) || is_real(b); }
bool is_temporal(Base b) { return flags(b) & kTemporal; }
bool is_elementary(Base b) { return row_of(b) != nullptr; }

int bit_width(Base b) {
  // BOOL carries none of the flags tested next and would come out as 0.
  if (b == Base::kBool) return 1;
  if (!(flags(b) & (kSigned | kUnsigned | kBits))) return 0;
  return row_of(b)->width * 8;
}

bool in_range(__int128 v, Base b) {
  const TypeRow* r = row_of(b);
  // Both bounds are inclusive. The REAL, LREAL and STRING rows hold 0 for both, so the answer
  // means something only for the other types.
  return r && r->lowest <= v && v <= r->highest;
}

bool widens(Base from, Base to) {
  // Compares bases alone: two arrays pass here whatever their elements are.
  if (from == to) return true;
  int f = bit_width(from), t = bit_width(to);
  if (is_signed(from) && is_signed(to)) return f <= t;
  if (is_unsigned(from) && is_unsigned(to)) return f <= t;
  // Strictly less, since the sign takes a bit: UINT fits DINT (16 < 32) but not INT (16 < 16
  // fails).
  if (is_unsigned(from) && is_signed(to)) return f < t;
  if (is_bits(from) && is_bits(to)) return f <= t;
  // Every value of the integer type is exact in the real type.
  if ((is_signed(from) || is_unsigned(from)) && to == Base::kReal) return f <= 16;
  // A double has a 53-bit significand, so DINT and UDINT are exact and LINT is not; a float's 24
  // bits stop at INT and UINT.
  if ((is_signed(from) || is_unsigned(from)) && to == Base::kLreal) return f <= 32;
  if (from == Base::kReal && to == Base::kLreal) return true;
  return false;
}

std::string storage_type(Base b) {
  const TypeRow* r = row_of(b);
  return r ? r->storage : "void";
}

std::string expression_type(Base b) {
  // The untyped literals have no row, so they are answered before the lookup and get the widest
  // type of their kind.
  if (b == Base::kIntLiteral) return "int64_t";
  if (b == Base::kRealLiteral) return "double";
  const TypeRow* r = row_of(b);
  return r ? r->expression : "void";
}

uint32_t debug_base(Base b) {
  const TypeRow* r = row_of(b);
  return r ? r->debug_base : orlinta::TYPE_CODE_UNHANDLED;
}

}  // namespace stc
