// The elementary types of the translator, their C++ representation, debug type codes, and the
// implicit widening the language allows.
#pragma once

#include <cstdint>
#include <string>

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
  kInstance,     // a function block instance
  kIntLiteral,   // an integer literal without a type: takes the type of its context
  kRealLiteral,  // likewise a real literal
  kError         // the type of an expression that already failed
};

struct PouInfo;

struct Type {
  Base base = Base::kError;
  int length = 126;              // the declared length of a STRING
  const PouInfo* pou = nullptr;  // the type of an instance
};

inline Type type_of(Base base) { return Type{base, 126, nullptr}; }

std::string type_name(const Type& type);
// An elementary type by its name (TIME_OF_DAY and DATE_AND_TIME as TOD and DT); false if none.
bool elementary_by_name(const std::string& name, Base* base);

bool is_signed(Base b);
bool is_unsigned(Base b);
bool is_bits(Base b);     // BYTE, WORD, DWORD, LWORD
bool is_integer(Base b);  // signed, unsigned or an integer literal
bool is_real(Base b);     // REAL, LREAL or a real literal
bool is_numeric(Base b);
bool is_temporal(Base b);  // TIME, DATE, TOD, DT
bool is_elementary(Base b);
int bit_width(Base b);  // of the integer and bit-string types, BOOL 1

// Whether a value of `from` converts to `to` without an explicit conversion.
bool widens(Base from, Base to);

// C++ type of a stored value ("int16_t", "IEC_TIME", "STRING", ...); of an expression: temporal
// types compute as int64_t nanoseconds.
std::string storage_type(Base b);
std::string expression_type(Base b);

// Base type number of the debug table (the type code of a value cell).
uint32_t debug_base(Base b);

}  // namespace stc
