// Per-cycle publication on the PLC thread: write-through of forced values, collection of the
// traced values into the trace buffer and the signal to the host, framed by the cycle's retain
// save. Start-up reset and the wake-up of the host at stop. Nothing here ever waits.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#include "iec/iec_types.h"
#include "runtime/atomics.h"
#include "runtime/debugger/debug_state.h"
#include "runtime/debugger/debug_table.h"
#include "runtime/debugger/retain_walk.h"
#include "runtime/log_buffers.h"
#include "runtime/plc_main.h"
#include "runtime/retain.h"

extern "C" {
ORL_EXPORT uint8_t trace_buffer[TRACE_BUFFER_BYTES];
}

namespace orl {
std::atomic<uint8_t*> trace_buffer_cursor{trace_buffer};
int32_t trace_buffer_state = TRACE_BUFFER_FREE;
}  // namespace orl

namespace {
using namespace orl;

char retain_invalid_message[] = "RETAIN memory invalid - defaults used";
static_assert(sizeof retain_invalid_message == 38, "37 characters and the terminating zero");

constexpr uint32_t kWriteThroughFirstCode = TYPE_CLASS_WRITE_THROUGH * 20;
constexpr uint32_t kReferenceFirstCode = TYPE_CLASS_REFERENCE * 20;

// Value size per handled type code (the 60 codes of three classes): one load in each pass instead
// of the division by 20 behind base_type.
constexpr auto kSizeOfCode = [] {
  std::array<uint8_t, TYPE_CODE_UNHANDLED> sizes{};
  for (uint32_t code = 0; code < TYPE_CODE_UNHANDLED; ++code) {
    sizes[code] = static_cast<uint8_t>(debug_table::value_size(code));
  }
  return sizes;
}();
constexpr uint32_t kStringSize = 127;  // no other base type has this size
static_assert(kSizeOfCode[BASE_STRING] == kStringSize && kSizeOfCode[BASE_BOOL] == 1);
static_assert(sizeof(STRING) == kStringSize, "a forced string moves the whole string record");

// One value's bytes: the fixed sizes as single moves, BOOL first, the rest through memcpy. Both
// passes run once per entry per cycle, so the call into memcpy for a one-byte BOOL would cost more
// than the copy itself.
inline void copy_value(void* to, const void* from, uint32_t size) {
  if (size == 1) {
    memcpy(to, from, 1);
    return;
  }
  switch (size) {
    case 2:
      memcpy(to, from, 2);
      break;
    case 4:
      memcpy(to, from, 4);
      break;
    case 8:
      memcpy(to, from, 8);
      break;
    default:
      memcpy(to, from, size);
  }
}

// Writes the copy of every write-through force into the location its cell designated before it
// was forced. The copies lie in force-list order, so the read position advances over reference
// copies too. The read position is kept in a local and stored once at the end.
void apply_forces() {
  ForceEntry* const end = force_list_addvar_cursor;
  ForceEntry* entry = force_list;
  uint8_t* in = force_buffer;
  uint8_t* const limit = force_buffer + FORCE_BUFFER_BYTES;
  for (; entry < end; ++entry) {
    const dbgvardsc_row* row = debug_table::row(entry->var_index);
    if (row == nullptr) continue;
    const uint32_t code = row->type_code;
    if (code < kReferenceFirstCode || !debug_table::handled(code)) continue;
    const uint32_t size = kSizeOfCode[code];
    if (in + size > limit) break;
    if (code >= kWriteThroughFirstCode) copy_value(entry->saved_ptr, in, size);
    in += size;
  }
  force_buffer_cursor = in;
}

// Copies the traced values back to back up to the first one that does not fit; a value that
// would end exactly at the end of the buffer does not fit, so a block holds at most 4,095 bytes.
// A string takes its length byte and that many characters; a length byte above 126 lies outside
// the value, so it is taken as 126 (the block then carries 126 as its length), never reaching
// beyond the 127 bytes of the value. A code above 59 has no size and contributes nothing.
void collect_traces() {
  uint8_t* out = trace_buffer;
  uint8_t* const limit = trace_buffer + TRACE_BUFFER_BYTES;
  uint32_t* const end = trace_list_addvar_cursor;
  uint32_t* entry = trace_list;
  for (; entry < end; ++entry) {
    const dbgvardsc_row* row = debug_table::row(*entry);
    if (row == nullptr) continue;
    const uint32_t code = row->type_code;
    if (!debug_table::handled(code)) continue;
    const uint8_t* value = static_cast<const uint8_t*>(
        code < kReferenceFirstCode ? row->cell_ptr : *static_cast<void**>(row->cell_ptr));
    const uint32_t size = kSizeOfCode[code];
    if (size == kStringSize) {
      const uint32_t length = std::min<uint32_t>(value[0], STRING_CAPACITY);
      if (out + 1 + length >= limit) break;
      out[0] = static_cast<uint8_t>(length);
      memcpy(out + 1, value + 1, length);
      out += 1 + length;
    } else {
      if (out + size >= limit) break;
      copy_value(out, value, size);
      out += size;
    }
  }
  trace_buffer_cursor.store(out, std::memory_order_relaxed);  // published by the signal
}
}  // namespace

ORL_API void __init_debug(void) {
  // Forces left from before a stop would otherwise stay in their cells for good, out of reach of
  // every later reset once the lists are rewound.
  ResetDebugVariables();
  trace_buffer_cursor.store(trace_buffer, std::memory_order_relaxed);
  trace_list_addvar_cursor = trace_list;
  store_trace_buffer_state(TRACE_BUFFER_FREE);
  force_buffer_cursor = force_buffer;
  force_list_addvar_cursor = force_list;
  // The host's hold of the section is cleared by the start before debug_sem exists
  // (orl::forget_debug_section_hold): a suspendDebug(0) that overlaps the start's initialisation
  // holds the new section, and its resumeDebug must hand it back.

  InitRetain();
  if (CheckRetainBuffer() == 0) {
    LogMessage(1, retain_invalid_message, sizeof retain_invalid_message);
  } else {
    orl::retain_restore_values();
  }
}

namespace {
// The debugger's share of a cycle, kept out of line so that a cycle with debugging off reaches
// only the switch's load.
__attribute__((noinline)) void publish_to_host() {
  if (!TryEnterDebugSection()) return;
  // Only a free buffer is claimed: while the host holds the previous block, nothing is written
  // through and no block is made.
  if (AtomicCompareExchange(&trace_buffer_state, TRACE_BUFFER_FREE, TRACE_BUFFER_TAKEN) ==
      TRACE_BUFFER_FREE) {
    apply_forces();
    collect_traces();
    InitiateDebugTransfer();
  }
  LeaveDebugSection();
}

// The switch is read first so that a cycle with debugging off does not take and give back the
// section only to find it off; TryEnterDebugSection reads it again inside, where it counts.
inline void publish_if_debugging() {
  if (std::atomic_ref<uint8_t>(__DEBUG).load(std::memory_order_relaxed) != 0) publish_to_host();
}
}  // namespace

ORL_API ORL_WAKE_PATH void __publish_debug(void) {
  // An application that retains nothing never saves (its size is fixed at start): one load then
  // stands for the save's three calls, each of which would find nothing to do.
  if (retain_info.retain_size == 0) {
    publish_if_debugging();
    return;
  }
  InValidateRetainBuffer();
  publish_if_debugging();
  orl::retain_save_values();  // outside a save it has no effect
  ValidateRetainBuffer();
}

ORL_API void __retrieve_debug(void) {}

ORL_API void __cleanup_debug(void) {
  trace_buffer_cursor.store(trace_buffer, std::memory_order_relaxed);
  InitiateDebugTransfer();  // wakes a waiting debug thread with an empty block
  CleanupRetain();
}
