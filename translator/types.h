// The elementary types of the translator, their C++ representation, debug type codes, and the
// implicit widening the language allows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace stc {

enum class Base {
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
  kEnum,         // an enumeration (derived_types.h): held as a 32-bit integer
  kInstance,     // a function block instance
  kArray,        // the aggregates (derived_types.h): an array,
  kStruct,       // a structure; a subrange keeps the base of its values
  kIntLiteral,   // an integer literal without a type: takes the type of its context
  kRealLiteral,  // likewise a real literal
  kNoResult,     // a call of a FUNCTION without a result, as a statement
  kError         // the type of an expression that already failed
};

struct PouInfo;
struct Derived;

struct Type {
  Base base = Base::kError;
  int length = 126;                  // the declared length of a STRING
  const PouInfo* pou = nullptr;      // the type of an instance
  const Derived* derived = nullptr;  // an array, structure, enumeration or subrange
};

inline Type type_of(Base base) { return Type{base, 126, nullptr}; }

// What a type is; the predicates below read these flags from the type's row.
enum TypeFlag : unsigned {
  kSigned = 1,       // SINT .. LINT
  kUnsigned = 2,     // USINT .. ULINT
  kBits = 4,         // BYTE .. LWORD
  kRealFlag = 8,     // REAL, LREAL
  kTemporal = 16,    // TIME, DATE, TOD, DT
  kPrefixable = 32,  // takes a typed literal NAME#value
};

// One row per elementary type: everything the translator knows about it.
struct TypeRow {
  Base base;
  const char* name;
  unsigned flags;
  int width;               // bytes of the value (STRING: its capacity and length byte)
  __int128 lowest;         // the range of integers, bit strings and BOOL; of temporal types in
  __int128 highest;        // nanoseconds (what the storage of seconds and nanoseconds holds)
  const char* storage;     // C++ type of a stored value
  const char* expression;  // C++ type an expression computes in
  uint32_t debug_base;     // base code of the debug table, the interface header's
};

// The rows in the order of the Base enumeration; the row of a base (nullptr when not elementary).
const std::vector<TypeRow>& type_rows();
const TypeRow* row_of(Base b);

std::string type_name(const Type& type);
// An elementary type by its name (TIME_OF_DAY and DATE_AND_TIME as TOD and DT); false if none.
bool elementary_by_name(const std::string& name, Base* base);
std::vector<std::string> elementary_type_names();
// Whether NAME# starts a typed literal of the type (BOOL#, INT#, REAL#, STRING#, ...).
bool is_literal_prefix(const std::string& name);

bool is_signed(Base b);
bool is_unsigned(Base b);
bool is_bits(Base b);     // BYTE, WORD, DWORD, LWORD
bool is_integer(Base b);  // signed, unsigned or an integer literal
bool is_real(Base b);     // REAL, LREAL or a real literal
bool is_numeric(Base b);
bool is_temporal(Base b);  // TIME, DATE, TOD, DT
bool is_elementary(Base b);
int bit_width(Base b);  // of the integer and bit-string types, BOOL 1

// Whether an integer (or a temporal value in nanoseconds) is in the type's range.
bool in_range(__int128 v, Base b);

// Whether a value of `from` converts to `to` without an explicit conversion.
bool widens(Base from, Base to);

// C++ type of a stored value ("int16_t", "IEC_TIME", "STRING", ...); of an expression: temporal
// types compute as int64_t nanoseconds.
std::string storage_type(Base b);
std::string expression_type(Base b);

// Base type number of the debug table (the type code of a value cell).
uint32_t debug_base(Base b);

}  // namespace stc
