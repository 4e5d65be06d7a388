/*
 * Converts IEC values between text, the bytes of a forced value and the bytes of a trace block. A
 * type name is looked up once in a constant table, and the ValueType found there steers the rest:
 * its kind picks the parser or the decoder, its size the width. parse_value and decode_value must
 * agree on the byte layout, while shown_value and numeric_value work on the text that decode_value
 * produced.
 */
#include "host/plchost/value_types.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "host/plchost/text_util.h"
#include "host/plchost/time_values.h"
#include "orlinta/interface.h"

namespace plchost {
namespace {

// How plchost reads and shows a value of each base type; the time types are seconds and
// nanoseconds as two 32-bit integers.
constexpr ValueKind kind_of(uint32_t base) {
  switch (base) {
    case orlinta::BASE_BOOL:
      return ValueKind::kBool;
    case orlinta::BASE_SINT:
    case orlinta::BASE_INT:
    case orlinta::BASE_DINT:
    case orlinta::BASE_LINT:
      return ValueKind::kSigned;
    case orlinta::BASE_USINT:
    case orlinta::BASE_UINT:
    case orlinta::BASE_UDINT:
    case orlinta::BASE_ULINT:
      return ValueKind::kUnsigned;
    case orlinta::BASE_BYTE:
    case orlinta::BASE_WORD:
    case orlinta::BASE_DWORD:
    case orlinta::BASE_LWORD:
      return ValueKind::kBits;
    case orlinta::BASE_REAL:
    case orlinta::BASE_LREAL:
      return ValueKind::kReal;
    case orlinta::BASE_STRING:
      return ValueKind::kString;
    default:  // TIME, DATE, TOD, DT
      return ValueKind::kTime;
  }
}

// Names and sizes are the runtime's base types.
#define PLCHOST_VALUE_TYPE(code, name, size) ValueType{#name, kind_of(code), size},
// Expanding the runtime's own type list here keeps names, sizes and kinds in step with it; kind_of
// runs at compile time.
constexpr ValueType kTypes[] = {ORL_BASE_TYPES(PLCHOST_VALUE_TYPE)};
#undef PLCHOST_VALUE_TYPE

// A STRING value is its length byte and at most this many characters.
constexpr uint32_t kStringCapacity = orlinta::kBaseTypes[orlinta::BASE_STRING].size - 1;

// Puts the first byte lowest: 34 12 (hex) gives 0x1234. The size may be at most 8, or the shift
// would leave the 64 bits.
uint64_t read_le(const uint8_t* data, uint32_t size) {
  uint64_t value = 0;
  for (uint32_t i = 0; i < size; ++i) value |= static_cast<uint64_t>(data[i]) << (8 * i);
  return value;
}

// The inverse of read_le: replaces the whole vector by the low `size` bytes of the value, lowest
// first.
void write_le(uint64_t value, uint32_t size, std::vector<uint8_t>* bytes) {
  bytes->assign(size, 0);
  for (uint32_t i = 0; i < size; ++i) (*bytes)[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Signed decimals are checked against the signed range; everything else is read as an unsigned bit
// pattern of the type's width. So 16#FF is accepted for a SINT and stored as the byte FF, which
// decode_value shows as -1.
bool parse_integer(const ValueType& type, const std::string& text, std::vector<uint8_t>* bytes,
                   std::string* error) {
  const int bits = static_cast<int>(type.size * 8);
  std::string digits = text;
  int base = 10;
  // 16#FF and 2#1010 as IEC writes them; 0x.. as C does.
  size_t hash = digits.find('#');
  if (hash != std::string::npos) {
    // Text that does not start with a number gives 0 here, which the check of the base below
    // refuses.
    base = std::atoi(digits.substr(0, hash).c_str());
    digits = digits.substr(hash + 1);
    if (base != 2 && base != 8 && base != 16) {
      *error = "the base must be 2#, 8# or 16#";
      return false;
    }
  } else if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits = digits.substr(2);
  }
  digits = remove_char(digits, '_');
  if (digits.empty()) {
    *error = "no digits";
    return false;
  }
  // strtoll and strtoull set errno on overflow but do not clear it on success, so an old ERANGE
  // would look like a fault of this number.
  errno = 0;
  char* end = nullptr;
  if (type.kind == ValueKind::kSigned && base == 10) {
    long long value = std::strtoll(digits.c_str(), &end, 10);
    // 64 bits are a case of their own because the shifted 1 would not fit in a long long. For 8
    // bits the limits come out as -128 and 127.
    long long low = bits == 64 ? std::numeric_limits<long long>::min() : -(1LL << (bits - 1));
    long long high = bits == 64 ? std::numeric_limits<long long>::max() : (1LL << (bits - 1)) - 1;
    if (*end != '\0' || errno == ERANGE || value < low || value > high) {
      *error = "not an integer from " + std::to_string(low) + " to " + std::to_string(high);
      return false;
    }
    write_le(static_cast<uint64_t>(value), type.size, bytes);
    return true;
  }
  // strtoull would itself take -1 and wrap it to the largest value, so a leading sign is refused
  // before the call.
  if (digits[0] == '-' || digits[0] == '+') {
    *error = "a sign is not allowed here";
    return false;
  }
  // Here too the full width is handled apart, as a shift by 64 is undefined; 16 bits give a limit
  // of 65535.
  unsigned long long value = std::strtoull(digits.c_str(), &end, base);
  unsigned long long high =
      bits == 64 ? std::numeric_limits<unsigned long long>::max() : (1ULL << bits) - 1;
  if (*end != '\0' || errno == ERANGE || value > high) {
    *error = "not a whole number from 0 to " + std::to_string(high);
    return false;
  }
  write_le(value, type.size, bytes);
  return true;
}

bool parse_real(const ValueType& type, const std::string& text, std::vector<uint8_t>* bytes,
                std::string* error) {
  errno = 0;
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  // The end pointer must stand at the end of the text, so 1.5x is refused rather than read as 1.5.
  if (text.empty() || *end != '\0' || errno == ERANGE) {
    *error = "not a number";
    return false;
  }
  // The floating-point bytes are copied in the host's own order, and decode_value copies them back
  // the same way.
  bytes->assign(type.size, 0);
  if (type.size == 4) {
    float narrow = static_cast<float>(value);
    std::memcpy(bytes->data(), &narrow, 4);
  } else {
    std::memcpy(bytes->data(), &value, 8);
  }
  return true;
}

// Quotes are optional and come off only as a pair; what lies between them is taken byte for byte,
// with no escapes decoded. The limit counts bytes, so a UTF-8 character may use up several.
bool parse_string(const std::string& text, std::vector<uint8_t>* bytes, std::string* error) {
  std::string body = text;
  if (body.size() >= 2 && body.front() == '\'' && body.back() == '\'') {
    body = body.substr(1, body.size() - 2);
  }
  if (body.size() > kStringCapacity) {
    *error = "longer than 126 characters";
    return false;
  }
  // Always the full 127 bytes: AB becomes the length 2, the two characters and 124 zeros.
  bytes->assign(127, 0);
  (*bytes)[0] = static_cast<uint8_t>(body.size());
  std::memcpy(bytes->data() + 1, body.data(), body.size());
  return true;
}

}  // namespace

// The result points into the constant table, so it stays valid for the whole run and callers may
// keep it.
const ValueType* find_value_type(const std::string& name) {
  std::string upper = to_upper(name);
  for (const ValueType& type : kTypes) {
    if (upper == type.name) return &type;
  }
  return nullptr;
}

// Writes *bytes only on success; after a false return they are as the caller left them.
bool parse_value(const ValueType& type, const std::string& text, std::vector<uint8_t>* bytes,
                 std::string* error) {
  switch (type.kind) {
    case ValueKind::kBool: {
      std::string upper = to_upper(text);
      if (upper == "TRUE" || upper == "1") {
        bytes->assign(1, 1);
      } else if (upper == "FALSE" || upper == "0") {
        bytes->assign(1, 0);
      } else {
        *error = "a BOOL is TRUE, FALSE, 1 or 0";
        return false;
      }
      return true;
    }
    case ValueKind::kSigned:
    case ValueKind::kUnsigned:
    case ValueKind::kBits:
      return parse_integer(type, text, bytes, error);
    case ValueKind::kReal:
      return parse_real(type, text, bytes, error);
    case ValueKind::kString:
      return parse_string(text, bytes, error);
    case ValueKind::kTime: {
      TimeValue value;
      if (!parse_time_value(type, text, &value, error)) return false;
      // Seconds fill the low 32 bits, nanoseconds the high ones. The casts to uint32_t keep a
      // negative part from spreading its sign: -1 seconds must set only the low half.
      write_le(static_cast<uint32_t>(value.seconds) |
                   static_cast<uint64_t>(static_cast<uint32_t>(value.nanoseconds)) << 32,
               type.size, bytes);
      return true;
    }
  }
  return false;
}

uint32_t decode_value(const ValueType& type, const uint8_t* data, uint32_t available,
                      std::string* text) {
  // A STRING comes first because its length in the block varies: five characters take six bytes,
  // not the full size of the type.
  if (type.kind == ValueKind::kString) {
    if (available < 1) return 0;
    uint32_t length = data[0];
    if (length > kStringCapacity) length = kStringCapacity;  // never read past the value
    if (available < 1 + length) return 0;
    text->assign(reinterpret_cast<const char*>(data + 1), length);
    return 1 + length;
  }
  if (available < type.size) return 0;
  uint64_t raw = read_le(data, type.size);
  char buffer[64];
  switch (type.kind) {
    case ValueKind::kBool:
      *text = raw ? "TRUE" : "FALSE";
      break;
    case ValueKind::kSigned: {
      // Moves the value's sign bit to the top and shifts back to extend it. The SINT byte FE is
      // shifted by 56 and comes out as -2.
      int shift = 64 - static_cast<int>(type.size * 8);
      int64_t value = static_cast<int64_t>(raw << shift) >> shift;
      *text = std::to_string(value);
      break;
    }
    case ValueKind::kUnsigned:
      *text = std::to_string(raw);
      break;
    case ValueKind::kBits:
      // Two hex digits per byte, with leading zeros: a WORD of 255 reads 16#00FF. numeric_value
      // relies on the three-character prefix.
      snprintf(buffer, sizeof buffer, "16#%0*" PRIX64, static_cast<int>(type.size * 2), raw);
      *text = buffer;
      break;
    case ValueKind::kReal:
      if (type.size == 4) {
        float value;
        std::memcpy(&value, data, 4);
        snprintf(buffer, sizeof buffer, "%.7g", static_cast<double>(value));
      } else {
        double value;
        std::memcpy(&value, data, 8);
        snprintf(buffer, sizeof buffer, "%.15g", value);
      }
      *text = buffer;
      // A REAL reads as one: 100.0, not 100.
      if (text->find_first_of(".eEna") == std::string::npos) *text += ".0";
      break;
    case ValueKind::kTime: {
      TimeValue value;
      value.seconds = static_cast<int32_t>(raw & 0xffffffffu);
      value.nanoseconds = static_cast<int32_t>(raw >> 32);
      *text = format_time_value(type, value);
      break;
    }
    // Strings have returned above; this case just completes the switch.
    case ValueKind::kString:
      break;
  }
  return type.size;
}

std::string shown_value(const ValueType& type, const std::string& value) {
  if (type.kind != ValueKind::kString) return value;
  // Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) on "'" + std::string&&.
  std::string shown(1, '\'');
  shown.append(escape_text(value.data(), value.size()));
  shown.push_back('\'');
  return shown;
}

// Expects the text in the form decode_value gives it. An empty text counts as missing and leaves
// *number alone.
bool numeric_value(const ValueType& type, const std::string& value, double* number) {
  if (value.empty()) return false;
  switch (type.kind) {
    case ValueKind::kTime: {
      TimeValue parsed;
      std::string ignored;
      if (!parse_time_value(type, value, &parsed, &ignored)) return false;
      *number = time_value_seconds(parsed);
      return true;
    }
    case ValueKind::kSigned:
    case ValueKind::kUnsigned:
    case ValueKind::kReal: {
      char* end = nullptr;
      *number = std::strtod(value.c_str(), &end);
      // False when strtod could not read even one character as a number.
      return end != value.c_str();
    }
    case ValueKind::kBits:
      *number = static_cast<double>(std::strtoull(value.c_str() + 3, nullptr, 16));  // 16#..
      return true;
    default:
      return false;
  }
}

}  // namespace plchost
