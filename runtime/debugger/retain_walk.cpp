// The walk over the application's retained variables: every row of the debug table whose flags
// byte carries FLAG_RETAIN (set by the init functions of retained instances, before the start-up
// check runs), in table order, at ascending offsets of the data area from 0 without gaps.
//
// Each value is stored whole at its value size; a STRING takes all 127 bytes (length byte and the
// 126 character bytes), so the layout of the data area does not depend on the string lengths.
#include "runtime/debugger/retain_walk.h"

#include <cstring>

#include "iec/iec_types.h"
#include "runtime/debugger/debug_table.h"
#include "runtime/retain.h"
#include "runtime/retain_store.h"

namespace {
constexpr uint32_t kLargestValue = 127;

// The image of a save: the header, the data area and the CRC, in one static buffer sized for this
// application (every row at the largest value size bounds the data area). The room before the data
// holds the header of identities up to 2048 hexadecimal digits; a longer one is written apart.
constexpr uint32_t kHeaderRoom = 8 + 1024;
constexpr uint32_t kDataCapacity = dbgvardsc_count * kLargestValue;
alignas(8) uint8_t image_buffer[kHeaderRoom + kDataCapacity + 4];

bool is_retained(const dbgvardsc_row& row) {
  const uint8_t* flags = debug_table::flags_location(&row);
  return flags != nullptr && (*flags & FLAG_RETAIN) != 0;
}

// visit(value location, offset, size) for each retained variable, in data-area order.
template <typename Visit>
void for_each_retained(Visit visit) {
  uint32_t offset = 0;
  for (uint32_t i = 0; i < dbgvardsc_count; ++i) {
    const dbgvardsc_row& row = dbgvardsc[i];
    if (!is_retained(row)) continue;
    uint32_t size = debug_table::value_size(row.type_code);
    visit(debug_table::value_location(&row), offset, size);
    offset += size;
  }
}
}  // namespace

namespace orl {
RetainImageArea retain_image_area() {
  return {image_buffer + kHeaderRoom, kHeaderRoom, kDataCapacity};
}

uint32_t retained_data_size() {
  uint32_t total = 0;
  for_each_retained([&](void*, uint32_t, uint32_t size) { total += size; });
  return total;
}

void retain_save_values() {
  if (!retain_image_filling()) return;  // no save this cycle: skip the walk
  static uint8_t zeros[kLargestValue];
  for_each_retained([](void* value, uint32_t offset, uint32_t size) {
    // A reference cell that points nowhere still fills its place, so the layout stays the same.
    Retain(offset, size, value != nullptr ? value : zeros);
  });
}

void retain_restore_values() {
  for_each_retained([](void* value, uint32_t offset, uint32_t size) {
    // Read into a copy first: a value the file cannot supply whole keeps its initial value.
    uint8_t copy[kLargestValue];
    if (value != nullptr && Remind(offset, size, copy) == 1) memcpy(value, copy, size);
  });
  // The accepted file is closed as soon as it has been read back, before the first save moves it.
  close_accepted_retain_file();
}
}  // namespace orl
