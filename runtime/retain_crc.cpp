// The standard reflected CRC-32 (polynomial 0xEDB88320) that guards the retain file.
#include <array>

#include "runtime/retain.h"

namespace {
constexpr std::array<uint32_t, 256> make_crc32_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t reg = i;
    // Low bit first, eight shifts per index: entry 1 becomes 0xEDB88320 at the first and
    // 0x77073096 at the last.
    for (int bit = 0; bit < 8; ++bit) reg = (reg & 1) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
    table[i] = reg;
  }
  return table;
}

constexpr std::array<uint32_t, 256> crc32_table = make_crc32_table();
static_assert(crc32_table[1] == 0x77073096u, "reflected CRC-32 table");
}  // namespace

ORL_API uint32_t GenerateCRC32Sum(const void* data, uint32_t size, uint32_t crc) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  // Undoes the final inversion of a previous result, so chained calls over consecutive pieces
  // equal one pass; size 0 returns crc unchanged without reading data.
  uint32_t reg = ~crc;
  for (uint32_t i = 0; i < size; ++i) reg = crc32_table[(reg ^ bytes[i]) & 0xffu] ^ (reg >> 8);
  return ~reg;
}
