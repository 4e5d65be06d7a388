// The location of a directly represented variable (`AT %IX0.3`), as the variable list carries it:
// the area (%I inputs, %Q outputs, %M memory), the size (X bit, B byte, W word, D double word,
// L long word) and the address (BYTE.BIT for a bit, else the number of the unit of that size).
#pragma once

#include <cstdint>
#include <string>

#include "host/plchost/value_types.h"

namespace plchost {

struct IecLocation {
  char area = 0;        // 'I', 'Q' or 'M'
  char size = 0;        // 'X', 'B', 'W', 'D' or 'L'
  uint32_t number = 0;  // a bit's byte, else the unit's number
  uint32_t bit = 0;     // a bit's place in its byte, 0 to 7
};

// Reads "%QX1.3", "%IW2", "%MD4" (upper case; a missing size letter is X, as IEC writes %I0.0).
// False with the reason for anything else: other areas or sizes, a bit without its byte or beyond
// 7, a dotted address of a byte or word, a number above 65535.
bool parse_iec_location(const std::string& text, IecLocation* location, std::string* error);

// Whether the variable's type has the location's size: X a BOOL, B/W/D/L a number, bit string or
// time value of 1/2/4/8 bytes. False with the reason.
bool location_fits_type(const std::string& text, const IecLocation& location, const ValueType& type,
                        std::string* error);

}  // namespace plchost
