/*
 * Ties each elementary type to its source name, C++ storage type and debug code, and decides which
 * conversions may happen implicitly. The constant table kEntries backs the lookups by base and by
 * name, while widens combines the class predicates with size_rank. Bases without a row (instances,
 * untyped literals, the error type) get a fallback from each lookup. No mutable state is kept, so
 * calls may come in any order.
 */
#include "translator/types.h"

#include "orlinta/interface.h"
#include "translator/model.h"

namespace stc {
namespace {
struct Entry {
  Base base;
  const char* name;
  const char* storage;
  uint32_t debug_base;
};
// The debug base of each type is the one the runtime's interface names for it, so that the value
// size the debugger gives the code is the type's own.
constexpr Entry kEntries[] = {
    {Base::kBool, "BOOL", "BOOL", orlinta::BASE_BOOL},
    {Base::kSint, "SINT", "int8_t", orlinta::BASE_SINT},
    {Base::kInt, "INT", "int16_t", orlinta::BASE_INT},
    {Base::kDint, "DINT", "int32_t", orlinta::BASE_DINT},
    {Base::kLint, "LINT", "int64_t", orlinta::BASE_LINT},
    {Base::kUsint, "USINT", "uint8_t", orlinta::BASE_USINT},
    {Base::kUint, "UINT", "uint16_t", orlinta::BASE_UINT},
    {Base::kUdint, "UDINT", "uint32_t", orlinta::BASE_UDINT},
    {Base::kUlint, "ULINT", "uint64_t", orlinta::BASE_ULINT},
    {Base::kByte, "BYTE", "uint8_t", orlinta::BASE_BYTE},
    {Base::kWord, "WORD", "uint16_t", orlinta::BASE_WORD},
    {Base::kDword, "DWORD", "uint32_t", orlinta::BASE_DWORD},
    {Base::kLword, "LWORD", "uint64_t", orlinta::BASE_LWORD},
    {Base::kReal, "REAL", "float", orlinta::BASE_REAL},
    {Base::kLreal, "LREAL", "double", orlinta::BASE_LREAL},
    {Base::kTime, "TIME", "IEC_TIME", orlinta::BASE_TIME},
    {Base::kDate, "DATE", "IEC_TIME", orlinta::BASE_DATE},
    {Base::kTod, "TOD", "IEC_TIME", orlinta::BASE_TOD},
    {Base::kDt, "DT", "IEC_TIME", orlinta::BASE_DT},
    {Base::kString, "STRING", "STRING", orlinta::BASE_STRING},
};

// Null for a base without a row; is_elementary is exactly this test, and the other callers turn
// null into their own fallback.
const Entry* entry(Base b) {
  for (const Entry& e : kEntries) {
    if (e.base == b) return &e;
  }
  return nullptr;
}

// Size in bytes of integers and bit strings. The 0 for everything else means "no rank", not
// "smallest", so check the type's class before comparing ranks, as widens does.
int size_rank(Base b) {
  switch (b) {
    case Base::kSint:
    case Base::kUsint:
    case Base::kByte:
      return 1;
    case Base::kInt:
    case Base::kUint:
    case Base::kWord:
      return 2;
    case Base::kDint:
    case Base::kUdint:
    case Base::kDword:
      return 4;
    case Base::kLint:
    case Base::kUlint:
    case Base::kLword:
      return 8;
    default:
      return 0;
  }
}
}  // namespace

std::string type_name(const Type& type) {
  if (type.base == Base::kInstance) return type.pou ? type.pou->name : "function block";
  if (type.base == Base::kIntLiteral) return "integer literal";
  if (type.base == Base::kRealLiteral) return "real literal";
  if (type.base == Base::kError) return "<error>";
  // 126 is the default length in Type, so such a string prints as plain STRING, while length 20
  // gives STRING[20].
  if (type.base == Base::kString && type.length != 126) {
    return "STRING[" + std::to_string(type.length) + "]";
  }
  const Entry* e = entry(type.base);
  return e ? e->name : "?";
}

// The match is exact and case-sensitive, so "int" is not found. On false, *base is left untouched.
bool elementary_by_name(const std::string& name, Base* base) {
  std::string n = name;
  if (n == "TIME_OF_DAY") n = "TOD";
  if (n == "DATE_AND_TIME") n = "DT";
  for (const Entry& e : kEntries) {
    if (n == e.name) {
      *base = e.base;
      return true;
    }
  }
  return false;
}

bool is_signed(Base b) {
  return b == Base::kSint || b == Base::kInt || b == Base::kDint || b == Base::kLint;
}
bool is_unsigned(Base b) {
  return b == Base::kUsint || b == Base::kUint || b == Base::kUdint || b == Base::kUlint;
}
bool is_bits(Base b) {
  return b == Base::kByte || b == Base::kWord || b == Base::kDword || b == Base::kLword;
}
bool is_integer(Base b) { return is_signed(b) || is_unsigned(b) || b == Base::kIntLiteral; }
bool is_real(Base b) { return b == Base::kReal || b == Base::kLreal || b == Base::kRealLiteral; }
bool is_numeric(Base b) { return is_integer(b) || is_real(b); }
bool is_temporal(Base b) {
  return b == Base::kTime || b == Base::kDate || b == Base::kTod || b == Base::kDt;
}
bool is_elementary(Base b) { return entry(b) != nullptr; }
// INT gives 2 * 8 = 16. Types without a rank, such as REAL or TIME, give 0.
int bit_width(Base b) { return b == Base::kBool ? 1 : size_rank(b) * 8; }

bool widens(Base from, Base to) {
  // Compares bases only: string lengths and the function block of an instance play no part.
  if (from == to) return true;
  int f = size_rank(from), t = size_rank(to);
  if (is_signed(from) && is_signed(to)) return f <= t;
  if (is_unsigned(from) && is_unsigned(to)) return f <= t;
  // The signed type must be strictly larger: UINT fits DINT (2 < 4) but not INT, whose maximum is
  // 32767 against 65535. ULINT therefore widens to no signed type.
  if (is_unsigned(from) && is_signed(to)) return f < t;
  if (is_bits(from) && is_bits(to)) return f <= t;
  // A float holds 24 significant bits, so 16-bit integers stay exact but 32-bit ones might not; a
  // double's 53 bits cover DINT and UDINT but not LINT.
  if ((is_signed(from) || is_unsigned(from)) && to == Base::kReal) return f <= 2;
  if ((is_signed(from) || is_unsigned(from)) && to == Base::kLreal) return f <= 4;
  if (from == Base::kReal && to == Base::kLreal) return true;
  return false;
}

std::string storage_type(Base b) {
  const Entry* e = entry(b);
  return e ? e->storage : "void";
}

// The special cases must precede storage_type, which would give IEC_TIME for temporal types and
// "void" for literals.
std::string expression_type(Base b) {
  if (is_temporal(b)) return "int64_t";
  if (b == Base::kIntLiteral) return "int64_t";
  if (b == Base::kRealLiteral) return "double";
  return storage_type(b);
}

uint32_t debug_base(Base b) {
  const Entry* e = entry(b);
  return e ? e->debug_base : orlinta::TYPE_CODE_UNHANDLED;
}

}  // namespace stc
