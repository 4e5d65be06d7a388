// The IEC types a variable list may name, with the size of their value in a trace block, how a
// forced value is read from text and how a traced value is shown.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plchost {

enum class ValueKind { kBool, kSigned, kUnsigned, kBits, kReal, kString, kTime };

struct ValueType {
  const char* name;
  ValueKind kind;
  uint32_t size;  // bytes of the value; a STRING is sent as 1 + its length byte
};

// The type of a variable-list type name (case-insensitive); null when unknown.
const ValueType* find_value_type(const std::string& name);

// The value as the runtime reads a forced value: `size` bytes (127 for a STRING). False, with the
// reason in *error, when the text is not a value of the type.
bool parse_value(const ValueType& type, const std::string& text, std::vector<uint8_t>* bytes,
                 std::string* error);

// Decodes one traced value at the start of data[0..available). Returns the bytes it takes in the
// block, or 0 when the block ends before the value does (a block cut at its size limit). A STRING
// is its characters as they are (no quotes, no escapes; UTF-8 stays UTF-8).
uint32_t decode_value(const ValueType& type, const uint8_t* data, uint32_t available,
                      std::string* text);

// A decoded value as the console shows it: a STRING in IEC quotes with anything that is not
// printable ASCII as \xNN; every other type as decoded.
std::string shown_value(const ValueType& type, const std::string& value);

// The number a decoded value of a numeric type stands for (integers, bit strings, REALs, time
// types in seconds); false for BOOL, STRING or a missing value.
bool numeric_value(const ValueType& type, const std::string& value, double* number);

}  // namespace plchost
