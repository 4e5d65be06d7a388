// Retain file format and identity: the identity hash from PLC_ID, the header CRC, and the start-up
// check that accepts the main file or else the backup.
#include <cstring>

#include "platform/os.h"
#include "runtime/debugger/retain_walk.h"
#include "runtime/plc_main.h"
#include "runtime/retain.h"
#include "runtime/retain_store.h"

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

void close_accepted_retain_file() {
  if (retain_buffer == nullptr) return;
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

// Drops a stream still held in retain_buffer, so that none is leaked when it is replaced.
void drop_open_file() {
  if (retain_buffer != nullptr) fclose(retain_buffer);
  retain_buffer = nullptr;
}

using orl::RetainCheck;
using orl::RetainCheckResult;
using orl::RetainFile;

uint32_t read_le32(const uint8_t* in) {
  return uint32_t{in[0]} | uint32_t{in[1]} << 8 | uint32_t{in[2]} << 16 | uint32_t{in[3]} << 24;
}

// The stream's length and the two sizes of its header; false when it has no whole size fields.
bool read_sizes(FILE* file, long* length, uint32_t* retain_size, uint32_t* hash_size) {
  if (fseek(file, 0, SEEK_END) != 0) return false;
  *length = ftell(file);
  uint8_t sizes[8];
  if (*length < 8 || fseek(file, 0, SEEK_SET) != 0 || fread(sizes, sizeof sizes, 1, file) != 1) {
    return false;
  }
  *retain_size = read_le32(sizes);
  *hash_size = read_le32(sizes + 4);
  return true;
}

// A file is whole when its length is what its own header gives: header, data area and CRC.
bool length_matches_header(long length, uint32_t retain_size, uint32_t hash_size) {
  return static_cast<uint64_t>(length) == uint64_t{8} + hash_size + retain_size + 4;
}

// The name a file of another identity is kept under: its identity bytes in hexadecimal (the
// first 32, then the CRC-32 of them all), ".bak" behind for the backup.
void name_kept_file(FILE* file, uint32_t hash_size, bool backup, char (&name)[orl::kKeptNameSize]) {
  constexpr uint32_t kNamedBytes = 32;
  int used = snprintf(name, sizeof name, "%s.id-%s", rb_file, hash_size == 0 ? "none" : "");
  uint32_t crc = 0;
  fseek(file, 8, SEEK_SET);
  for (uint32_t i = 0; i < hash_size; ++i) {
    int byte = fgetc(file);
    uint8_t value = static_cast<uint8_t>(byte == EOF ? 0 : byte);
    crc = GenerateCRC32Sum(&value, 1, crc);
    if (i < kNamedBytes && used > 0 && static_cast<size_t>(used) < sizeof name) {
      used += snprintf(name + used, sizeof name - used, "%02X", value);
    }
  }
  if (hash_size > kNamedBytes && used > 0 && static_cast<size_t>(used) < sizeof name) {
    used += snprintf(name + used, sizeof name - used, "-%08X", static_cast<unsigned>(crc));
  }
  if (backup && used > 0 && static_cast<size_t>(used) < sizeof name) {
    snprintf(name + used, sizeof name - used, ".bak");
  }
}

// Why a file that passes the CRC test is not this identity's: another identity (the name to keep
// it under is noted), or a length that is not what its header gives.
RetainCheck classify_rejected(FILE* file, const char* path) {
  long length = 0;
  uint32_t retain_size = 0, hash_size = 0;
  if (!read_sizes(file, &length, &retain_size, &hash_size) ||
      !length_matches_header(length, retain_size, hash_size)) {
    return RetainCheck::kWrongLength;
  }
  orl::RetainFileStatus& status = orl::retain_file_status;
  bool backup = path == rb_file_bckp;
  name_kept_file(file, hash_size, backup, backup ? status.backup_kept_name : status.main_kept_name);
  return RetainCheck::kForeign;
}

// What a check outcome says about the file for the saves of this run.
RetainFile file_state(RetainCheck outcome) {
  switch (outcome) {
    case RetainCheck::kAccepted:
      return RetainFile::kValid;
    case RetainCheck::kMissing:
      return RetainFile::kAbsent;
    case RetainCheck::kNotRegular:
      return RetainFile::kOther;
    case RetainCheck::kUnopenable:
    case RetainCheck::kUnreadable:
    case RetainCheck::kNotLooked:
    case RetainCheck::kNoIdentity:  // not looked at: nothing is known against it
      return RetainFile::kUnreadable;
    case RetainCheck::kForeign:
      return RetainFile::kForeign;
    default:
      return RetainFile::kInvalid;
  }
}

// Opens and checks one file; on acceptance it stays open in retain_buffer at its data area. Only
// a regular file is opened: anything else at the name is passed over (and never removed).
RetainCheckResult check_file(const char* path) {
  drop_open_file();
  if (!orl::retain_file_status.identity_ready) return {RetainCheck::kNoIdentity, 0};
  int kind = OS_FILE_MISSING;
  int error = os_file_kind(path, &kind);
  if (error != 0) return {RetainCheck::kUnopenable, error};
  if (kind == OS_FILE_MISSING) return {RetainCheck::kMissing, 0};
  if (kind != OS_FILE_REGULAR) return {RetainCheck::kNotRegular, 0};
  error = os_file_open_stream(path, &retain_buffer);
  if (error != 0) {
    retain_buffer = nullptr;
    // Gone between the two calls, or there but held by another process or closed to us.
    if (os_file_missing_error(error)) return {RetainCheck::kMissing, 0};
    return {RetainCheck::kUnopenable, error};
  }
  RetainCheck outcome = RetainCheck::kAccepted;
  if (!CheckFileCRC(retain_buffer)) {
    // A read that failed before the end (a locked region, a device error) says nothing about the
    // contents: the file is kept like one that cannot be opened.
    outcome = ferror(retain_buffer) ? RetainCheck::kUnreadable : RetainCheck::kCrcFails;
  } else if (!CheckFilehash()) {
    outcome = classify_rejected(retain_buffer, path);
  }
  if (outcome != RetainCheck::kAccepted) drop_open_file();
  return {outcome, 0};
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
  if (retain_info.retain_size != 0) os_file_remember_directory();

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

  // The header of every save of this run, in front of the data area of the image buffer.
  orl::RetainImageArea area = orl::retain_image_area();
  if (ready && retain_info.header_offset <= area.header_room) {
    uint8_t* header = area.data - retain_info.header_offset;
    memcpy(header, head, sizeof head);
    if (hash_size != 0) memcpy(header + 8, hash, hash_size);
  }
}

ORL_API int CheckRetainBuffer(void) {
  orl::RetainFileStatus& status = orl::retain_file_status;
  drop_open_file();
  status.main_check = {RetainCheck::kNotLooked, 0};
  status.backup_check = {RetainCheck::kNotLooked, 0};
  if (retain_info.retain_size == 0) {
    status.main = status.backup = RetainFile::kAbsent;
    status.backup_kept = false;
    return 1;
  }
  status.main_kept_name[0] = status.backup_kept_name[0] = '\0';
  status.main_check = check_file(rb_file);
  if (status.main_check.outcome != RetainCheck::kAccepted) {
    status.backup_check = check_file(rb_file_bckp);
  }
  status.main = file_state(status.main_check.outcome);
  // A backup that was not looked at is older than the accepted main file: the saves may replace
  // it. One that was looked at and could not be read stays for the whole run.
  status.backup = status.backup_check.outcome == RetainCheck::kNotLooked
                      ? RetainFile::kInvalid
                      : file_state(status.backup_check.outcome);
  status.backup_kept = status.backup == RetainFile::kUnreadable;
  orl::report_retain_start();
  return retain_buffer != nullptr ? 1 : 0;
}

ORL_API int CheckRetainFile(const char* path) {
  return check_file(path).outcome == RetainCheck::kAccepted ? 1 : 0;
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
  // A file must be as long as its header says (header, data area, CRC): one that passes the CRC
  // but ends inside its header, or whose data area is shorter or longer than the stored retain
  // size, is not a complete save (no save writes one) and is invalid.
  long length = 0;
  uint32_t stored_retain_size = 0, stored_hash_size = 0;
  if (!read_sizes(file, &length, &stored_retain_size, &stored_hash_size) ||
      !length_matches_header(length, stored_retain_size, stored_hash_size)) {
    return 0;
  }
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
