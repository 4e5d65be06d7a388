/*
 * Turns a location text such as %QX1.3 into area, size, number and bit, and then checks that size
 * against a variable's type. The two steps are separate calls: the check reads only the size from
 * the parsed location and uses the text just for its message. Both return false with a reason in
 * *error, which success leaves untouched.
 */
#include "host/plchost/iec_location.h"

#include "host/plchost/text_util.h"

namespace plchost {
namespace {

constexpr long long kLargestNumber = 65535;

bool parse_number(const std::string& text, uint32_t* number) {
  long long value = 0;
  if (!parse_count(text, &value) || value > kLargestNumber) return false;
  *number = static_cast<uint32_t>(value);
  return true;
}

uint32_t bytes_of_size(char size) {
  switch (size) {
    case 'B':
      return 1;
    case 'W':
      return 2;
    case 'D':
      return 4;
    case 'L':
      return 8;
    default:
      return 0;
  }
}

}  // namespace

bool parse_iec_location(const std::string& text, IecLocation* location, std::string* error) {
  auto refuse = [&](const std::string& why) {
    *error = "location '" + text + "' " + why;
    return false;
  };
  // Three characters are the least the code needs, so text[2] below exists; "%IX" passes here and
  // is refused later for its missing address.
  if (text.size() < 3 || text[0] != '%' || std::string("IQM").find(text[1]) == std::string::npos) {
    return refuse("is not %I, %Q or %M followed by X, B, W, D or L and an address (e.g. %IX0.3)");
  }
  location->area = text[1];
  size_t at = 2;
  location->size = 'X';
  // The index moves on only past a size letter: "%IX0.3" and "%I0.3" both leave the address "0.3".
  if (std::string("XBWDL").find(text[at]) != std::string::npos) location->size = text[at++];
  std::string address = text.substr(at);
  size_t dot = address.find('.');
  // A unit location leaves location->bit as the caller had it.
  if (location->size != 'X') {
    if (dot != std::string::npos) return refuse("has a dotted address: only a bit has BYTE.BIT");
    if (!parse_number(address, &location->number)) {
      return refuse("does not end in a number from 0 to 65535");
    }
    return true;
  }
  if (dot == std::string::npos) return refuse("is a bit without its byte: write BYTE.BIT (%IX0.3)");
  if (!parse_number(address.substr(0, dot), &location->number) ||
      !parse_number(address.substr(dot + 1), &location->bit) || location->bit > 7) {
    return refuse("is not BYTE.BIT with a byte from 0 to 65535 and a bit from 0 to 7");
  }
  return true;
}

bool location_fits_type(const std::string& text, const IecLocation& location, const ValueType& type,
                        std::string* error) {
  bool is_bool = type.kind == ValueKind::kBool;
  // A BOOL fits X alone, whatever its byte size, and a string is refused even when its size
  // happens to match.
  bool fits = location.size == 'X' ? is_bool
                                   : !is_bool && type.kind != ValueKind::kString &&
                                         type.size == bytes_of_size(location.size);
  if (!fits) {
    *error = "location '" + text + "' does not fit the type " + type.name + " (" +
             (location.size == 'X' ? "a bit is a BOOL" : "its size is not the type's") + ")";
  }
  return fits;
}

}  // namespace plchost
