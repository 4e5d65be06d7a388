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
// What the store knows about its two files. The start-up check sets it, the saves keep it up to
// date; a save consults it so that it never puts a file that is not known to be valid in place of
// one that is.
struct RetainFileStatus {
  bool identity_ready;  // the hash bytes exist (their allocation did not fail)
  bool main_valid;      // "retain_buffer_file" passed the check or was written by a complete save
  bool backup_valid;    // "retain_buffer_file.bak" passed the check or is a moved valid main file
  bool save_open;       // retain_buffer is the main file of a save under way
};
extern RetainFileStatus retain_file_status;

bool retain_save_open();            // a save is under way: Retain calls take effect
void close_accepted_retain_file();  // after the read-back: release the file the check accepted
void put_le32(uint8_t* out, uint32_t value);
}  // namespace orl
