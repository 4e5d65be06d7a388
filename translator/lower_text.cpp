// The C++ text of values: literals, stored and read forms.
#include <cmath>
#include <cstdio>

#include "translator/lowering.h"

namespace stc {

std::string int_text(__int128 v) {
  if (v == 0) return "0";
  bool negative = v < 0;
  unsigned __int128 u =
      negative ? static_cast<unsigned __int128>(-(v + 1)) + 1 : static_cast<unsigned __int128>(v);
  std::string digits;
  while (u > 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  }
  return negative ? "-" + digits : digits;
}

// A C++ literal of an untyped integer value (int64_t, or uint64_t above its range). The lowest
// int64_t has no literal of its own: its digits alone do not fit a long long.
std::string int64_code(__int128 v) {
  if (v == -(static_cast<__int128>(1) << 63)) return "(-9223372036854775807LL - 1)";
  return int_text(v) + (v > INT64_MAX ? "ULL" : "LL");
}

// A C++ literal of the value in the given integer storage type.
std::string int_literal(__int128 v, Base target) {
  std::string type = storage_type(target);
  if (v < 0) {
    if (v == -(static_cast<__int128>(1) << 63)) return type + "(-9223372036854775807LL - 1)";
    return type + "(" + int_text(v) + "LL)";
  }
  return type + "(" + int_text(v) + "ULL)";
}

std::string real_literal(double v, Base target) {
  char text[64];
  snprintf(text, sizeof text, "%.17g", v);
  std::string s = text;
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  if (s == "inf" || s == "-inf" || s == "nan") s = "0.0";
  return target == Base::kReal ? "float(" + s + ")" : "double(" + s + ")";
}

Value int_constant(__int128 v) {
  Value c;
  c.type = type_of(Base::kIntLiteral);
  c.is_const = true;
  c.int_value = v;
  c.code = "(" + int64_code(v) + ")";
  return c;
}

Value real_constant(double v) {
  Value c;
  c.type = type_of(Base::kRealLiteral);
  c.is_const = true;
  c.real_value = v;
  c.code = real_literal(v, Base::kLreal);
  return c;
}

std::string real_text(double v) {
  char text[64];
  snprintf(text, sizeof text, "%g", v);
  return text;
}

// A REAL holds the value when it rounds to a finite float (up to about 3.4028235E38).
bool real_fits(double v, Base b) {
  // Below 2^128 - 2^103 a value rounds to at most the largest float; from there on to infinity.
  return b != Base::kReal || std::fabs(v) < std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
}

std::string c_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 32 || c >= 127 || c == '?') {
      char octal[8];
      snprintf(octal, sizeof octal, "\\%03o", c);
      out += octal;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

bool literal_fits(__int128 v, Base b) { return (is_integer(b) || is_bits(b)) && in_range(v, b); }

// Reads a stored value as an expression; temporal values compute in nanoseconds.
std::string read_storage(const std::string& storage, const Type& t) {
  if (is_temporal(t.base)) return "st::ns(" + storage + ")";
  return storage;
}

// The statement that stores an expression (already of the target's type) into storage.
std::string write_storage(const std::string& storage, const Type& t, const std::string& value) {
  if (is_temporal(t.base)) return storage + " = st::time_of(" + value + ");";
  if (t.base == Base::kString) {
    return "st::store_string(" + storage + ", " + value + ", " + std::to_string(t.length) + ");";
  }
  return storage + " = " + value + ";";
}

// Storage form of an expression (for initial values and by-value arguments).
std::string storage_form(const std::string& value, const Type& t) {
  if (is_aggregate(t)) return value;
  if (is_temporal(t.base)) return "st::time_of(" + value + ")";
  if (t.base == Base::kString) return value;
  return "static_cast<" + storage_type(t.base) + ">(" + value + ")";
}

std::string default_storage(const Type& t) {
  if (t.derived) return derived_default(t);
  if (t.base == Base::kBool) return "FALSE_VALUE";
  if (is_temporal(t.base)) return "IEC_TIME{0, 0}";
  if (t.base == Base::kString) return "empty_string()";
  return storage_type(t.base) + "(0)";
}

const char* section_word(Section s) {
  switch (s) {
    case Section::kInput:
      return "VAR_INPUT";
    case Section::kOutput:
      return "VAR_OUTPUT";
    case Section::kInOut:
      return "VAR_IN_OUT";
    case Section::kTemp:
      return "VAR_TEMP";
    default:
      return "VAR";
  }
}

}  // namespace stc
