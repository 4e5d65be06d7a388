// Retain save cycle, the cycle's side: a save is due at most once per second on the monotonic clock
// (and in the last cycle); the cycle then copies the retained values, piece by piece, into the
// image buffer with the running CRC and hands the image to the saver thread
// (runtime/retain_saver.cpp), which does all the file work. No file call, no allocation and no wait
// happen here. Remind reads values back from the file accepted at start.
#include <cstring>

#include "runtime/plc_main.h"
#include "runtime/retain.h"
#include "runtime/retain_store.h"

extern "C" {
ORL_EXPORT uint32_t retain_crc;
}

namespace {
constexpr int64_t kSavePeriodNs = 1000000000;

// Progress of the snapshot being taken: the next offset the pieces must continue at, and whether
// every piece so far lay in order inside the data area.
uint32_t next_piece_offset;
bool pieces_sound;
}  // namespace

ORL_API int RetainSaveNeeded(void) {
  // Not reset by a stop and a start: the first save after a new start waits for the second to
  // pass too. The monotonic clock cannot step back, so a wall clock set back delays nothing.
  static bool saved_before = false;
  static int64_t last_save_ns = 0;
  if (retain_info.retain_size == 0) return 0;
  int64_t now = os_monotonic_ns();
  if (!saved_before || now - last_save_ns > kSavePeriodNs || plc_shutdown() != 0) {
    saved_before = true;
    last_save_ns = now;
    return 1;
  }
  return 0;
}

ORL_API void InValidateRetainBuffer(void) {
  if (!RetainSaveNeeded()) return;
  // Without the identity bytes no header can be written: keep the files as they are.
  if (!orl::retain_file_status.identity_ready) return;
  orl::RetainImageArea area = orl::retain_image_area();
  if (retain_info.retain_size > area.data_capacity) return;
  if (!orl::claim_retain_image()) {
    // The saver still writes the previous image: this snapshot waits for the next due second.
    if (plc_shutdown() != 0) orl::note_final_snapshot_missed();
    return;
  }
  retain_crc = retain_info.header_crc;
  next_piece_offset = 0;
  pieces_sound = true;
}

ORL_API void Retain(uint32_t offset, uint32_t size, void* data) {
  if (!orl::retain_image_filling()) return;
  retain_crc = GenerateCRC32Sum(data, size, retain_crc);
  // A piece out of order, twice or past the data area makes no complete save.
  if (offset != next_piece_offset || size > retain_info.retain_size - offset ||
      offset > retain_info.retain_size) {
    pieces_sound = false;
  } else {
    memcpy(orl::retain_image_area().data + offset, data, size);
  }
  next_piece_offset = offset + size;
}

ORL_API void ValidateRetainBuffer(void) {
  if (!orl::retain_image_filling()) return;
  orl::RetainImageArea area = orl::retain_image_area();
  // Only pieces that covered the whole data area make a complete save: a file shorter than its
  // header's size, however sound its CRC, would replace the last complete one.
  if (next_piece_offset != retain_info.retain_size) pieces_sound = false;
  uint32_t data_size = pieces_sound ? next_piece_offset : 0;
  orl::put_le32(area.data + data_size, retain_crc);
  orl::RetainImage image;
  image.header_separate = retain_info.header_offset > area.header_room;
  uint32_t header = image.header_separate ? 0 : retain_info.header_offset;
  image.bytes = area.data - header;
  image.size = header + data_size + 4;
  image.pieces_sound = pieces_sound;
  orl::hand_retain_image(image);
}

ORL_API int Remind(uint32_t offset, uint32_t size, void* data) {
  // Only the file accepted at start is read, and only inside its data area (between the header
  // and the trailing CRC): a value not wholly there is not read and keeps its value.
  FILE* file = retain_buffer;
  if (file == nullptr || size == 0) return 0;
  if (fseek(file, 0, SEEK_END) != 0) return 0;
  long length = ftell(file);
  uint64_t end = uint64_t{retain_info.header_offset} + offset + size;
  if (length < 0 || end + 4 > static_cast<uint64_t>(length)) return 0;
  long position = static_cast<long>(retain_info.header_offset) + static_cast<long>(offset);
  if (fseek(file, position, SEEK_SET) != 0) return 0;
  return static_cast<int>(fread(data, size, 1, file));
}
