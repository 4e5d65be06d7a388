// Four rings of timestamped messages. A writer reserves its space with one 64-bit compare-exchange
// of the level's cursor and then copies its bytes without any lock; readers take no lock at all and
// find a record by walking backwards over the trailers from the newest one.
//
// The reservation is the platform's lock-free 64-bit compare-exchange (one locked instruction), not
// the exported AtomicCompareExchange64, whose lock could make the PLC thread (a LOGGER block) sleep
// while a host thread logging at the same level holds it. The cursors are file-local, so no caller
// of AtomicCompareExchange64 ever shares them and mixing the two is not possible.
//
// Record: the message bytes followed at once by a 20-byte little-endian trailer (index, size, tick,
// seconds, nanoseconds). Either part may break across the end of the ring at any byte.
//
// Readers race with writers by design: a lookup may read bytes that a newer record is copying over
// it, and it reads the cursor halves as two 32-bit loads, apart from the writers' 64-bit exchange.
// The writer stores a trailer's index last, with release stores of its four bytes; the reader loads
// the index first, with acquire loads, and the rest after it, so a reader that sees a record's
// index also sees its message and the rest of its trailer (or newer bytes over them). The index
// bytes, the size bytes a walk reads and the cursor halves are relaxed (or acquire/release) atomic
// accesses.
//
// Accepted race: the message bytes and the trailer's size and stamps are copied with plain memcpy
// (a byte-by-byte atomic copy made a 1 KiB message cost seven times a plain copy). A reader may
// therefore read bytes that a newer writer is overwriting at that moment; the lookup returns what
// the ring holds, which is what the race-free design promised anyway (an overwritten record is
// returned as the ring holds it). Only plain_copy_into_ring and plain_copy_from_ring touch ring
// bytes without atomics; tests/tsan.supp names them.
#include "runtime/log_buffers.h"

#include <atomic>
#include <bit>
#include <cstring>

#include "orlinta/interface.h"
#include "platform/os.h"
#include "runtime/plc_main.h"

static_assert(std::endian::native == std::endian::little,
              "the cursor halves are addressed as low word first");

namespace {
constexpr uint32_t kLevels = orlinta::LOG_LEVELS;
constexpr uint32_t kRingSize = orlinta::LOG_RING_SIZE;
constexpr uint32_t kRingMask = kRingSize - 1;
constexpr uint32_t kTrailerSize = orlinta::LOG_TRAILER_SIZE;
// One record is at most one byte less than the ring.
constexpr uint32_t kMaxMessageSize = orlinta::LOG_MAX_MESSAGE_SIZE;  // 16,363
static_assert(kMaxMessageSize == kRingSize - kTrailerSize - 1);
static_assert(kTrailerSize == 5 * sizeof(uint32_t), "index, size, tick, seconds, nanoseconds");

constexpr char kTooBigText[] = "Logging error : message too big";  // 31 characters + zero byte
static_assert(sizeof(kTooBigText) == 32);

uint8_t LogBuff[kLevels * kRingSize];
// Per level: position (low half) and count (high half), exchanged as one 64-bit word.
alignas(8) int64_t LogCursor[kLevels];

struct Cursor {
  uint32_t position;
  uint32_t count;
};

std::atomic_ref<uint32_t> cursor_half(uint32_t level, int half) {
  return std::atomic_ref<uint32_t>(reinterpret_cast<uint32_t*>(&LogCursor[level])[half]);
}

// Two separate 32-bit loads, as a reader without the lock sees them.
Cursor read_cursor(uint32_t level) {
  Cursor cursor;
  cursor.position = cursor_half(level, 0).load(std::memory_order_relaxed);
  cursor.count = cursor_half(level, 1).load(std::memory_order_relaxed);
  return cursor;
}

int64_t pack(uint32_t position, uint32_t count) {
  return static_cast<int64_t>((static_cast<uint64_t>(count) << 32) | position);
}

uint8_t* ring_of(uint32_t level) { return LogBuff + level * kRingSize; }

template <std::memory_order order>
void store_byte(uint8_t* ring, uint32_t offset, uint8_t value) {
  std::atomic_ref<uint8_t>(ring[offset]).store(value, order);
}

template <std::memory_order order>
uint8_t load_byte(uint8_t* ring, uint32_t offset) {
  return std::atomic_ref<uint8_t>(ring[offset]).load(order);
}

// Copies size bytes (size < kRingSize) to ring offset `offset`, continuing at 0 past the end, with
// one atomic store per byte: used for the trailer index, whose release stores publish the record.
template <std::memory_order order>
void atomic_copy_into_ring(uint8_t* ring, uint32_t offset, const uint8_t* source, uint32_t size) {
  uint32_t first = kRingSize - offset < size ? kRingSize - offset : size;
  for (uint32_t i = 0; i < first; ++i) store_byte<order>(ring, offset + i, source[i]);
  for (uint32_t i = first; i < size; ++i) store_byte<order>(ring, i - first, source[i]);
}

// The same with plain memcpy, for the message and the trailer's size and stamps: the accepted race
// with readers (see the head of this file). Not inlined, so the race suppression finds its name.
__attribute__((noinline)) void plain_copy_into_ring(uint8_t* ring, uint32_t offset,
                                                    const uint8_t* source, uint32_t size) {
  uint32_t first = kRingSize - offset < size ? kRingSize - offset : size;
  memcpy(ring + offset, source, first);
  memcpy(ring, source + first, size - first);
}

// Copies size bytes (size < kRingSize) from ring offset `offset`, continuing at 0 past the end:
// plain memcpy, the reader's side of the accepted race.
__attribute__((noinline)) void plain_copy_from_ring(const uint8_t* ring, uint32_t offset,
                                                    uint8_t* target, uint32_t size) {
  uint32_t first = kRingSize - offset < size ? kRingSize - offset : size;
  memcpy(target, ring + offset, first);
  memcpy(target + first, ring, size - first);
}

void put_u32(uint8_t* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

// A little-endian 32-bit field at any ring offset, lowest byte first, wrapping at any byte.
template <std::memory_order order>
uint32_t load_u32(uint8_t* ring, uint32_t offset) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    value |= uint32_t{load_byte<order>(ring, (offset + i) & kRingMask)} << (8 * i);
  }
  return value;
}

uint32_t get_u32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
         uint32_t{bytes[3]} << 24;
}

// The two trailer fields that a walk looks at.
struct Link {
  uint32_t index;
  uint32_t size;
};

// The index is read first, with acquire loads, and the size after it: a reader that sees the index
// of a record being written also sees what was stored before it (see append).
Link read_link(uint8_t* ring, uint32_t offset) {
  return Link{load_u32<std::memory_order_acquire>(ring, offset),
              load_u32<std::memory_order_relaxed>(ring, offset + 4)};
}

// Appends one record of at most kMaxMessageSize bytes. No allocation, no lock of its own, no
// formatting: one clock reading, one lock-free compare-exchange (repeated only when another writer
// at the level came first) and the copy. No writer ever blocks another.
void append(uint32_t level, const uint8_t* message, uint32_t size) {
  uint8_t trailer[kTrailerSize];
  // Tick and time are taken before the space is reserved, so two writers' index order need not
  // follow their stamps.
  TimeSpec now;
  PLC_GetTime(&now);
  put_u32(trailer + 4, size);
  put_u32(trailer + 8, plc_tick());
  put_u32(trailer + 12, static_cast<uint32_t>(now.tv_sec));
  put_u32(trailer + 16, static_cast<uint32_t>(now.tv_nsec));

  volatile int64_t* word = &LogCursor[level];
  Cursor seen = read_cursor(level);
  for (;;) {
    int64_t expected = pack(seen.position, seen.count);
    int64_t wanted = pack((seen.position + size + kTrailerSize) & kRingMask, seen.count + 1);
    int64_t found = os_compare_exchange64(word, expected, wanted);
    if (found == expected) break;
    // Another writer came first: its result is the freshest (position, count).
    seen.position = static_cast<uint32_t>(static_cast<uint64_t>(found));
    seen.count = static_cast<uint32_t>(static_cast<uint64_t>(found) >> 32);
  }
  put_u32(trailer, seen.count);

  // The message first, then the trailer's size and stamps, its index last: a reader accepts a
  // trailer by its index, and its release stores make everything before them visible with it, so
  // a record whose index a reader sees is never half written.
  uint8_t* ring = ring_of(level);
  uint32_t trailer_offset = (seen.position + size) & kRingMask;
  if (size != 0) plain_copy_into_ring(ring, seen.position, message, size);
  plain_copy_into_ring(ring, (trailer_offset + 4) & kRingMask, trailer + 4, kTrailerSize - 4);
  atomic_copy_into_ring<std::memory_order_release>(ring, trailer_offset, trailer, 4);
}
}  // namespace

// A level of 4 or more (after the cut to 8 bits) has no ring: it is refused with 0 and nothing is
// touched, not even the too-big error at level 0.
ORL_API int LogMessage(uint8_t level, char* buffer, uint32_t size) {
  if (level >= kLevels) return 0;
  if (size > kMaxMessageSize) {
    append(0, reinterpret_cast<const uint8_t*>(kTooBigText), sizeof(kTooBigText));
    return 0;
  }
  append(level, reinterpret_cast<const uint8_t*>(buffer), size);
  return 1;
}

ORL_API uint32_t GetLogCount(uint8_t level) {
  if (level >= kLevels) return 0;  // no ring at this level
  return cursor_half(level, 1).load(std::memory_order_relaxed);
}

ORL_API uint32_t GetLogMessage(uint8_t level, uint32_t message_index, char* buffer,
                               uint32_t max_size, uint32_t* tick, int32_t* tv_sec,
                               int32_t* tv_nsec) {
  if (level >= kLevels) return 0;  // no ring at this level
  Cursor cursor = read_cursor(level);
  if (cursor.position == 0 && cursor.count == 0) return 0;
  // An index not yet logged is never looked up, so bytes left from before a reset, or an older
  // trailer still lying where a record being copied will put its own, cannot answer for it.
  if (cursor.count != 0 && message_index >= cursor.count) return 0;

  uint8_t* ring = ring_of(level);
  uint32_t expected = cursor.count - 1;
  uint32_t offset = (cursor.position - kTrailerSize) & kRingMask;
  Link link;
  for (;;) {
    link = read_link(ring, offset);
    // Bytes that a newer record overwrote may carry any size; a genuine record is never larger
    // than kMaxMessageSize, so such a trailer ends the lookup and nothing past the ring is read.
    if (link.size > kMaxMessageSize) return 0;
    if (link.index != expected || link.index <= message_index) break;
    offset = (offset - kTrailerSize - link.size) & kRingMask;
    expected = link.index - 1;
  }
  // Only the last trailer read decides, whether the walk reached the index asked for or found a
  // trailer without the expected index.
  if (link.index != message_index) return 0;

  uint8_t stamps[12];
  plain_copy_from_ring(ring, (offset + 8) & kRingMask, stamps, sizeof(stamps));
  // Without a buffer nothing is copied, as with a max_size of 0.
  uint32_t length = buffer == nullptr ? 0 : (max_size < link.size ? max_size : link.size);
  if (length != 0) {
    plain_copy_from_ring(ring, (offset - link.size) & kRingMask, reinterpret_cast<uint8_t*>(buffer),
                         length);
  }
  // A caller that does not want a stamp may pass a null pointer for it.
  if (tick) *tick = get_u32(stamps);
  if (tv_sec) *tv_sec = static_cast<int32_t>(get_u32(stamps + 4));
  if (tv_nsec) *tv_nsec = static_cast<int32_t>(get_u32(stamps + 8));
  return link.size;
}

// Plain stores, without the compare-exchange: a message logged while the reset runs may be lost
// from the numbering or keep an index from before the reset.
ORL_API void ResetLogCount(void) {
  for (uint32_t level = 0; level < kLevels; ++level) {
    cursor_half(level, 0).store(0, std::memory_order_relaxed);
    cursor_half(level, 1).store(0, std::memory_order_relaxed);
  }
}
