/*
 * Converts located addresses between text and a comparable value, and steps from one place to the
 * next. Parsing works on a trimmed upper-case copy and fills the caller's location only once the
 * whole text is accepted. Stepping keeps to the same address limit, so a range walked from a
 * parsed location stays within what parsing accepts.
 */
#include "host/plchost/remote_io/io_location.h"

#include <cctype>
#include <tuple>

#include "host/plchost/text_util.h"

namespace plchost {
namespace {

constexpr uint32_t kAddressLimit = 1u << 24;  // far beyond any I/O image, short of overflow
constexpr uint32_t kBitsPerByte = 8;

// Moves *at past the digits, even when it then fails; *value is set only on success.
bool read_number(const std::string& text, size_t* at, size_t end, uint32_t* value) {
  size_t start = *at;
  while (*at < end && std::isdigit(static_cast<unsigned char>(text[*at]))) ++*at;
  long long number = 0;
  if (*at == start || !parse_count(text.substr(start, *at - start), &number) ||
      number >= kAddressLimit) {
    return false;
  }
  *value = static_cast<uint32_t>(number);
  return true;
}

}  // namespace

bool IoLocation::operator<(const IoLocation& other) const {
  return std::tie(area, size, address, bit) <
         std::tie(other.area, other.size, other.address, other.bit);
}

std::string IoLocation::text() const {
  std::string written = std::string("%") + area + size + std::to_string(address);
  if (size == 'X') written += "." + std::to_string(bit);
  return written;
}

bool parse_io_location(const std::string& text, IoLocation* location) {
  std::string upper = to_upper(trim(text));
  // The shortest location, such as %IW2, has four characters, so the indexes 1 to 3 below exist.
  if (upper.size() < 4 || upper[0] != '%') return false;
  IoLocation parsed;
  parsed.area = upper[1];
  parsed.size = upper[2];
  if (std::string("IQM").find(parsed.area) == std::string::npos ||
      std::string("XBWDL").find(parsed.size) == std::string::npos) {
    return false;
  }
  size_t at = 3;
  if (!read_number(upper, &at, upper.size(), &parsed.address)) return false;
  if (parsed.size == 'X') {
    if (at >= upper.size() || upper[at] != '.') return false;
    ++at;
    if (!read_number(upper, &at, upper.size(), &parsed.bit) || parsed.bit >= kBitsPerByte) {
      return false;
    }
  }
  if (at != upper.size()) return false;
  *location = parsed;
  return true;
}

bool next_io_location(IoLocation* location) {
  if (location->size == 'X' && location->bit + 1 < kBitsPerByte) {
    ++location->bit;
    return true;
  }
  // At the limit the location is left as it was.
  if (location->address + 1 >= kAddressLimit) return false;
  ++location->address;
  location->bit = 0;
  return true;
}

}  // namespace plchost
