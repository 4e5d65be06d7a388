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

extern "C" {
ORL_EXPORT extern RetainInfo retain_info;
ORL_EXPORT extern FILE* retain_buffer;
ORL_EXPORT extern uint32_t retain_crc;
ORL_EXPORT extern const char* rb_file;
ORL_EXPORT extern const char* rb_file_bckp;
}

ORL_API uint32_t GenerateCRC32Sum(const void* data, uint32_t size, uint32_t crc);
ORL_API void InitRetain(void);
ORL_API int CheckRetainBuffer(void);
ORL_API int CheckRetainFile(const char* path);
ORL_API int CheckFileCRC(FILE* file);
ORL_API int CheckFilehash(void);
ORL_API void CleanupRetain(void);
ORL_API int GetRetainSize(void);
ORL_API int RetainSaveNeeded(void);
ORL_API void InValidateRetainBuffer(void);
ORL_API void Retain(uint32_t offset, uint32_t size, void* data);
ORL_API void ValidateRetainBuffer(void);
ORL_API int Remind(uint32_t offset, uint32_t size, void* data);

namespace orl {
// Internal parts of the store: runtime/retain_store.h.
void close_accepted_retain_file();  // after the read-back: release the file the check accepted
void put_le32(uint8_t* out, uint32_t value);
}  // namespace orl
