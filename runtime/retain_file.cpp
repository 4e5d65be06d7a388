// Retain file format and identity: the identity hash from PLC_ID, the header CRC, and the start-up
// check that accepts the main file or else the backup.
#include <cstring>

#include "platform/os.h"
#include "runtime/debugger/retain_walk.h"
#include "runtime/plc_main.h"
#include "runtime/retain.h"

extern "C" {
ORL_EXPORT RetainInfo retain_info;
ORL_EXPORT FILE* retain_buffer;
ORL_EXPORT const char* rb_file = "retain_buffer_file";
ORL_EXPORT const char* rb_file_bckp = "retain_buffer_file.bak";
}

namespace orl {
RetainFileStatus retain_file_status;

void put_le32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

bool retain_save_open() { return retain_file_status.save_open && retain_buffer != nullptr; }

void close_accepted_retain_file() {
  if (retain_buffer == nullptr || retain_file_status.save_open) return;
  fclose(retain_buffer);
  retain_buffer = nullptr;
}
}  // namespace orl

namespace {
constexpr uint32_t kCrcResidue = 0x2144DF1Cu;  // CRC-32 of any bytes followed by their own CRC

// One identity byte: what "%02X" reads from the text at this place, 0 where it reads nothing.
uint8_t identity_byte(const char* text) {
  unsigned int value = 0;
  if (sscanf(text, "%02X", &value) != 1) return 0;
  return static_cast<uint8_t>(value);
}

// Drops whatever retain_buffer holds, a stale accepted file or an unfinished save, so that no
// stream is leaked when it is replaced.
void drop_open_file() {
  if (retain_buffer != nullptr) fclose(retain_buffer);
  retain_buffer = nullptr;
  orl::retain_file_status.save_open = false;
}
}  // namespace

ORL_API int GetRetainSize(void) {
  int size = static_cast<int>(orl::retained_data_size());
  printf("Retain size %d \n", size);
  fflush(stdout);
  return size;
}

ORL_API void InitRetain(void) {
  os_free(retain_info.hash);  // a second start without a stop must not leak the first hash
  retain_info.hash = nullptr;
  retain_info.retain_size = static_cast<uint32_t>(GetRetainSize());

  const char* id = PLC_ID;
  uint32_t hash_size = id != nullptr ? static_cast<uint32_t>(strlen(id) / 2) : 0;
  uint8_t* hash = static_cast<uint8_t*>(os_alloc(hash_size));
  // A failed allocation leaves the store without an identity: the check then fails and no save
  // is made, so the files on disk stay as they are. A zero-byte request needs no memory.
  bool ready = hash != nullptr || hash_size == 0;
  if (hash != nullptr) {
    for (uint32_t i = 0; i < hash_size; ++i) hash[i] = identity_byte(id + 2 * i);
  }
  retain_info.hash_size = hash_size;
  retain_info.hash = hash;
  retain_info.header_offset = hash_size + 8;

  uint8_t head[8];
  orl::put_le32(head, retain_info.retain_size);
  orl::put_le32(head + 4, hash_size);
  uint32_t crc = GenerateCRC32Sum(head, sizeof head, 0);
  retain_info.header_crc = ready ? GenerateCRC32Sum(hash, hash != nullptr ? hash_size : 0, crc) : 0;
  orl::retain_file_status.identity_ready = ready;
}

ORL_API int CheckRetainBuffer(void) {
  drop_open_file();
  orl::retain_file_status.main_valid = false;
  orl::retain_file_status.backup_valid = false;
  if (retain_info.retain_size == 0) return 1;
  if (CheckRetainFile(rb_file)) {
    orl::retain_file_status.main_valid = true;
    return 1;
  }
  orl::retain_file_status.backup_valid = CheckRetainFile(rb_file_bckp) != 0;
  return orl::retain_file_status.backup_valid ? 1 : 0;
}

ORL_API int CheckRetainFile(const char* path) {
  drop_open_file();
  retain_buffer = fopen(path, "rb");
  if (retain_buffer == nullptr) return 0;
  if (!CheckFileCRC(retain_buffer) || !CheckFilehash()) {
    fclose(retain_buffer);
    retain_buffer = nullptr;
    return 0;
  }
  return 1;
}

ORL_API int CheckFileCRC(FILE* file) {
  if (file == nullptr) return 0;
  uint8_t chunk[512];
  uint32_t crc = 0;
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) {
    crc = GenerateCRC32Sum(chunk, static_cast<uint32_t>(got), crc);
  }
  if (ferror(file)) return 0;  // a read that failed before the end: the file counts as invalid
  return crc == kCrcResidue ? 1 : 0;
}

ORL_API int CheckFilehash(void) {
  FILE* file = retain_buffer;
  if (file == nullptr || !orl::retain_file_status.identity_ready) return 0;
  // A file must hold its whole header and the CRC behind it; one that passes the CRC but ends
  // inside its header (which no save writes) is invalid.
  if (fseek(file, 0, SEEK_END) != 0) return 0;
  long length = ftell(file);
  if (length < 0 || static_cast<uint64_t>(length) < uint64_t{retain_info.header_offset} + 4) {
    return 0;
  }
  rewind(file);
  uint8_t stored[4];
  if (fseek(file, 4, SEEK_SET) != 0 || fread(stored, sizeof stored, 1, file) != 1) return 0;
  uint32_t stored_hash_size = uint32_t{stored[0]} | uint32_t{stored[1]} << 8 |
                              uint32_t{stored[2]} << 16 | uint32_t{stored[3]} << 24;
  if (stored_hash_size != retain_info.hash_size) return 0;
  for (uint32_t i = 0; i < retain_info.hash_size; ++i) {
    int byte = fgetc(file);
    if (byte == EOF || static_cast<uint8_t>(byte) != retain_info.hash[i]) return 0;
  }
  return 1;  // the stream now stands at the start of the data area
}

ORL_API void CleanupRetain(void) {
  os_free(retain_info.hash);
  retain_info.hash = nullptr;
  orl::retain_file_status.identity_ready = false;
}
