// Retain save cycle: a save starts at most once per second (and in the last cycle), receives the
// retained values piece by piece and is sealed with the running CRC; Remind reads values back from
// the file accepted at start.
//
// The files move so that a valid file exists at every moment: a main file known to be valid
// becomes the backup when a save starts; a main file that is not known to be valid (rejected at
// start, or left by a save that did not complete) is dropped instead, so it never takes the place
// of a valid backup.
#include "runtime/plc_main.h"
#include "runtime/retain.h"

extern "C" {
ORL_EXPORT uint32_t retain_crc;
}

namespace {
orl::RetainFileStatus& status = orl::retain_file_status;

// Progress of the save under way: the next offset the pieces must continue at, and whether every
// piece so far lies in order and reached the file.
uint32_t next_piece_offset;
bool pieces_sound;

bool file_exists(const char* path) {
  FILE* file = fopen(path, "rb");
  if (file == nullptr) return false;
  fclose(file);
  return true;
}

// The C runtime's rename does not replace an existing file on Windows: the old backup is removed
// first, on every platform, so that all of them run the same path. The main file is still in
// place meanwhile.
bool move_main_to_backup() {
  remove(rb_file_bckp);
  return rename(rb_file, rb_file_bckp) == 0;
}

// Puts the current main file out of the way of the new one. False when the save must not go on.
bool clear_main_file() {
  if (status.main_valid) {
    status.backup_valid = move_main_to_backup();
    // A valid main file that could not be moved stays where it is rather than being emptied.
    if (!status.backup_valid && file_exists(rb_file)) return false;
  } else if (status.backup_valid) {
    remove(rb_file);
  } else {
    move_main_to_backup();  // neither file is valid: nothing to protect
  }
  status.main_valid = false;
  return true;
}
}  // namespace

ORL_API int RetainSaveNeeded(void) {
  static TimeSpec last_save = {0, 0};
  if (retain_info.retain_size == 0) return 0;
  TimeSpec now;
  PLC_GetTime(&now);
  int32_t seconds = static_cast<int32_t>(static_cast<uint32_t>(now.tv_sec) -
                                         static_cast<uint32_t>(last_save.tv_sec));
  int32_t nanoseconds = now.tv_nsec - last_save.tv_nsec;
  double elapsed = static_cast<double>(seconds) + static_cast<double>(nanoseconds) * 1e-9;
  if (elapsed > 1.0 || plc_shutdown() != 0) {
    last_save = now;
    return 1;
  }
  return 0;
}

ORL_API void InValidateRetainBuffer(void) {
  if (!RetainSaveNeeded()) return;
  // Still open: the file accepted at start, or a save that never finished (its main file is
  // already marked not valid).
  if (retain_buffer != nullptr) fclose(retain_buffer);
  retain_buffer = nullptr;
  status.save_open = false;
  // Without the identity bytes no header can be written: keep the files as they are.
  if (!status.identity_ready) return;
  if (!clear_main_file()) return;

  retain_crc = retain_info.header_crc;
  retain_buffer = fopen(rb_file, "wb+");
  if (retain_buffer == nullptr) {
    fprintf(stderr, "Failed to create retain file : %s\n", rb_file);
    return;
  }
  status.save_open = true;
  next_piece_offset = 0;
  uint8_t head[8];
  orl::put_le32(head, retain_info.retain_size);
  orl::put_le32(head + 4, retain_info.hash_size);
  pieces_sound =
      fwrite(head, 1, sizeof head, retain_buffer) == sizeof head &&
      fwrite(retain_info.hash, 1, retain_info.hash_size, retain_buffer) == retain_info.hash_size;
}

ORL_API void Retain(uint32_t offset, uint32_t size, void* data) {
  if (!orl::retain_save_open()) return;
  retain_crc = GenerateCRC32Sum(data, size, retain_crc);
  // A piece out of order makes the running CRC differ from the file: not a valid file.
  if (offset != next_piece_offset) pieces_sound = false;
  next_piece_offset = offset + size;
  long position = static_cast<long>(retain_info.header_offset) + static_cast<long>(offset);
  if (fseek(retain_buffer, position, SEEK_SET) != 0 ||
      fwrite(data, 1, size, retain_buffer) != size) {
    pieces_sound = false;
  }
}

ORL_API void ValidateRetainBuffer(void) {
  if (!orl::retain_save_open()) return;
  uint8_t crc[4];
  orl::put_le32(crc, retain_crc);
  bool complete = pieces_sound;
  if (fseek(retain_buffer, 0, SEEK_END) != 0 || fwrite(crc, 1, sizeof crc, retain_buffer) != 4) {
    complete = false;
  }
  if (fflush(retain_buffer) != 0) complete = false;
  if (fclose(retain_buffer) != 0) complete = false;
  retain_buffer = nullptr;
  status.save_open = false;
  status.main_valid = complete;
}

ORL_API int Remind(uint32_t offset, uint32_t size, void* data) {
  // Only the file accepted at start is read; with none open (or while a save writes the main
  // file) nothing is read and the result is 0.
  if (retain_buffer == nullptr || status.save_open) return 0;
  long position = static_cast<long>(retain_info.header_offset) + static_cast<long>(offset);
  if (fseek(retain_buffer, position, SEEK_SET) != 0) return 0;
  return static_cast<int>(fread(data, size, 1, retain_buffer));
}
