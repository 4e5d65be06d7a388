// Retain store: the CRC-guarded retain file with its identity header, the start-up check, and the
// save that runs at most once per second plus once in the last cycle.
#pragma once

#include <cstdint>
#include <cstdio>

#include "runtime/export.h"

struct RetainInfo {
  uint32_t retain_size;    // bytes of the retained data area
  uint32_t hash_size;      // bytes of the identity hash
  uint8_t* hash;           // heap memory, from InitRetain to CleanupRetain
  uint32_t header_offset;  // hash_size + 8: where the data area begins in the file
  uint32_t header_crc;     // CRC-32 of the file header
};

namespace orl {
// Internal parts of the store: runtime/retain_store.h.
void close_accepted_retain_file();  // after the read-back: release the file the check accepted
void put_le32(uint8_t* out, uint32_t value);
}  // namespace orl
