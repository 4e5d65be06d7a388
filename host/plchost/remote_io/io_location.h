// IEC located addresses as the variable list gives them (%IX0.3, %QW2, %ID4): the area, the size
// and the address, so that %IW02 and %iw2 name the same place.
#pragma once

#include <cstdint>
#include <string>

namespace plchost {

struct IoLocation {
  char area = 0;         // 'I' input, 'Q' output, 'M' memory
  char size = 0;         // 'X' bit, 'B' byte, 'W' word, 'D' double word, 'L' long word
  uint32_t address = 0;  // the byte of a bit, else the number of the byte, word, ...
  uint32_t bit = 0;      // a bit's number in its byte, 0 to 7

  bool operator==(const IoLocation& other) const {
    return area == other.area && size == other.size && address == other.address && bit == other.bit;
  }
  bool operator<(const IoLocation& other) const;
  std::string text() const;  // %IX0.3, %QW2
};

// %IX0.3, %QX1.0, %IW2, %QB0, %ID4, %ML1 (letters in either case); false for anything else.
bool parse_io_location(const std::string& text, IoLocation* location);
// The next place of the same area and size (%IX0.7 -> %IX1.0, %IW2 -> %IW3); false past the end.
bool next_io_location(IoLocation* location);

}  // namespace plchost
