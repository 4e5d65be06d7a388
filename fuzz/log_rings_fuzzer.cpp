// Fuzzes the log rings: the input is a sequence of LogMessage / GetLogMessage / GetLogCount /
// ResetLogCount calls (and stamp changes) with arbitrary levels, sizes, indexes and max_size. Every
// result is compared with a reference model of the rings kept here:
//  - a record list per level (what was logged, in order, with its stamps): every record whose
//    trailer no later record has reached must be found with exactly its size and stamps, and with
//    exactly its bytes while no later record has reached them either;
//  - a byte image of each ring, written as the record layout says, on which the lookup walk runs as
//    the format defines it; the library must give the same answer for every lookup, including the
//    ones that end on overwritten bytes.
// A lookup that finds nothing must write nothing; no call may touch bytes outside its buffers.
#include <cstring>
#include <deque>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "orlinta/interface.h"
#include "platform/testing/test_hooks.h"
#include "runtime/log_buffers.h"
#include "runtime/plc_main.h"

namespace {
using orl_fuzz::check;

constexpr uint32_t kLevels = orlinta::LOG_LEVELS;
constexpr uint32_t kRing = orlinta::LOG_RING_SIZE;
constexpr uint32_t kMask = kRing - 1;
constexpr uint32_t kTrailer = orlinta::LOG_TRAILER_SIZE;
constexpr uint32_t kMaxMessage = orlinta::LOG_MAX_MESSAGE_SIZE;
constexpr char kTooBig[] = "Logging error : message too big";

struct Record {
  uint32_t index;
  std::vector<uint8_t> bytes;
  uint32_t tick;
  int32_t sec;
  int32_t nsec;
  uint64_t end;  // bytes written at the level, this record included, since the last reset
};

struct Level {
  uint8_t ring[kRing];
  uint32_t position = 0;
  uint32_t count = 0;
  uint64_t written = 0;
  std::deque<Record> records;  // since the last reset; older ones than a ring holds are dropped
};

Level model[kLevels];
bool written[kLevels] = {true, true, true, true};  // ring bytes changed since the input began
uint32_t stamp_tick;
int32_t stamp_sec;
uint16_t stamp_ms;

bool same_bytes(const uint8_t* a, const uint8_t* b, size_t n) {
  return n == 0 || memcmp(a, b, n) == 0;
}

// The harness copies with memcpy/memcmp: byte loops here would be traced by the coverage
// instrumentation and slow every run down.
void put_ring(Level& level, uint32_t offset, const uint8_t* bytes, uint32_t size) {
  if (size == 0) return;
  offset &= kMask;
  uint32_t first = kRing - offset < size ? kRing - offset : size;
  memcpy(level.ring + offset, bytes, first);
  if (size > first) memcpy(level.ring, bytes + first, size - first);
}

void get_ring(const Level& level, uint32_t offset, uint8_t* out, uint32_t size) {
  if (size == 0) return;
  offset &= kMask;
  uint32_t first = kRing - offset < size ? kRing - offset : size;
  memcpy(out, level.ring + offset, first);
  if (size > first) memcpy(out + first, level.ring, size - first);
}

uint32_t ring_u32(const Level& level, uint32_t offset) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < 4; ++i) value |= uint32_t{level.ring[(offset + i) & kMask]} << (8 * i);
  return value;
}

void model_append(uint32_t number, const uint8_t* bytes, uint32_t size) {
  Level& level = model[number];
  uint8_t trailer[kTrailer];
  const uint32_t fields[5] = {level.count, size, stamp_tick, static_cast<uint32_t>(stamp_sec),
                              static_cast<uint32_t>(stamp_ms) * 1000000u};
  for (int f = 0; f < 5; ++f) {
    for (int i = 0; i < 4; ++i) trailer[f * 4 + i] = static_cast<uint8_t>(fields[f] >> (8 * i));
  }
  put_ring(level, level.position, bytes, size);
  put_ring(level, level.position + size, trailer, kTrailer);
  written[number] = true;
  level.written += size + kTrailer;
  level.records.push_back(Record{level.count, std::vector<uint8_t>(bytes, bytes + size), stamp_tick,
                                 stamp_sec, static_cast<int32_t>(stamp_ms) * 1000000,
                                 level.written});
  if (level.records.size() > kRing / kTrailer + 1) level.records.pop_front();
  level.position = (level.position + size + kTrailer) & kMask;
  level.count += 1;
}

// LogMessage as the model sees it.
int model_log(uint8_t number, const uint8_t* bytes, uint32_t size) {
  if (number >= kLevels) return 0;  // no ring: refused, nothing touched
  if (size > kMaxMessage) {
    model_append(0, reinterpret_cast<const uint8_t*>(kTooBig), sizeof kTooBig);
    return 0;
  }
  model_append(number, bytes, size);
  return 1;
}

void model_reset() {
  for (Level& level : model) {
    level.position = 0;
    level.count = 0;
    level.written = 0;
    level.records.clear();
  }
}

struct Answer {
  uint32_t result = 0;
  bool found = false;
  std::vector<uint8_t> bytes;  // min(max_size, size) bytes
  uint32_t tick = 0;
  int32_t sec = 0;
  int32_t nsec = 0;
};

// The lookup walk over the byte image, as the record format defines it, with the library's two
// documented choices: an index at or above a non-zero count is not looked up, and a trailer whose
// size no record can have ends the lookup with nothing found.
Answer model_lookup(uint8_t number, uint32_t wanted, uint32_t max_size) {
  Answer answer;
  if (number >= kLevels) return answer;
  const Level& level = model[number];
  if (level.position == 0 && level.count == 0) return answer;
  if (level.count != 0 && wanted >= level.count) return answer;
  uint32_t expected = level.count - 1;
  uint32_t trailer = (level.position - kTrailer) & kMask;
  uint32_t index, size;
  for (;;) {
    index = ring_u32(level, trailer);
    size = ring_u32(level, trailer + 4);
    if (size > kMaxMessage) return answer;
    if (index != expected || index <= wanted) break;
    trailer = (trailer - kTrailer - size) & kMask;
    expected = index - 1;
  }
  if (index != wanted) return answer;
  answer.found = true;
  answer.result = size;
  uint32_t start = (trailer - size) & kMask;
  uint32_t length = max_size < size ? max_size : size;
  answer.bytes.resize(length);
  get_ring(level, start, answer.bytes.data(), length);
  answer.tick = ring_u32(level, trailer + 8);
  answer.sec = static_cast<int32_t>(ring_u32(level, trailer + 12));
  answer.nsec = static_cast<int32_t>(ring_u32(level, trailer + 16));
  return answer;
}

// The record list's own claim about a lookup, where it has one: a record whose trailer no later
// record reached is found whole. Checks the byte-image walk against it.
void check_against_records(uint8_t number, uint32_t wanted, uint32_t max_size,
                           const Answer& answer) {
  if (number >= kLevels) return;
  const Level& level = model[number];
  if (level.records.empty()) return;
  // The records of one reset period carry consecutive indexes.
  uint32_t slot = wanted - level.records.front().index;
  if (slot >= level.records.size()) return;
  {
    const Record& record = level.records[slot];
    uint64_t after = level.written - record.end;  // bytes written by later records
    if (after + kTrailer > kRing) return;         // its trailer is overwritten: no claim
    uint32_t size = static_cast<uint32_t>(record.bytes.size());
    check(answer.found && answer.result == size, "record with intact trailer found", wanted, size);
    check(answer.tick == record.tick && answer.sec == record.sec && answer.nsec == record.nsec,
          "stamps of a found record", wanted);
    if (after + kTrailer + size <= kRing) {
      uint32_t length = max_size < size ? max_size : size;
      check(same_bytes(answer.bytes.data(), record.bytes.data(), length),
            "bytes of an intact record", wanted, length);
    }
    return;
  }
}

constexpr uint8_t kUntouched = 0xEE;
constexpr uint32_t kGuard = 16;

void lookup_and_compare(uint8_t number, uint32_t wanted, uint32_t max_size) {
  Answer expected = model_lookup(number, wanted, max_size);
  check_against_records(number, wanted, max_size, expected);
  // The buffer holds what a lookup can copy at most, plus guard bytes behind it.
  uint32_t capacity = max_size < kRing ? max_size : kRing;
  std::vector<uint8_t> buffer(capacity + kGuard, kUntouched);
  uint32_t tick = 0xDEADBEEF;
  int32_t sec = -7, nsec = -9;
  uint32_t result = GetLogMessage(number, wanted, reinterpret_cast<char*>(buffer.data()), max_size,
                                  &tick, &sec, &nsec);
  check(result == expected.result, "GetLogMessage result", result, expected.result);
  size_t copied = expected.found ? expected.bytes.size() : 0;
  check(same_bytes(buffer.data(), expected.bytes.data(), copied), "copied bytes", wanted);
  static const std::vector<uint8_t> untouched(kRing + kGuard, kUntouched);
  check(same_bytes(buffer.data() + copied, untouched.data(), buffer.size() - copied),
        "byte beyond the copy written", static_cast<long long>(copied));
  if (expected.found) {
    check(tick == expected.tick && sec == expected.sec && nsec == expected.nsec, "stamps", wanted);
  } else {
    check(tick == 0xDEADBEEF && sec == -7 && nsec == -9, "stamps written without a find", wanted);
  }
}

void set_stamps(uint32_t tick, int32_t sec, uint16_t ms) {
  stamp_tick = tick;
  stamp_sec = sec;
  stamp_ms = static_cast<uint16_t>(ms % 1000);
  std::atomic_ref<uint32_t>(__tick).store(stamp_tick);
  orlinta_test_set_wall_clock(stamp_sec, stamp_ms);
}

// Fills every ring that the previous input wrote with known bytes and resets the numbering, so
// that each input starts from the same library state, whatever earlier inputs left in the rings.
void start_input() {
  set_stamps(7, 1700000000, 0);
  static std::vector<uint8_t> zeros(kRing / 2 - kTrailer, 0);
  ResetLogCount();
  model_reset();
  for (uint8_t level = 0; level < kLevels; ++level) {
    if (!written[level]) continue;
    for (int half = 0; half < 2; ++half) {
      check(LogMessage(level, reinterpret_cast<char*>(zeros.data()),
                       static_cast<uint32_t>(zeros.size())) == 1,
            "fill");
      model_log(level, zeros.data(), static_cast<uint32_t>(zeros.size()));
    }
  }
  ResetLogCount();
  model_reset();
  for (bool& level : written) level = false;
}

uint8_t pick_level(orl_fuzz::Input& in) {
  uint8_t raw = in.u8();
  return (raw & 0x80) ? raw : static_cast<uint8_t>(raw & 3);
}

uint32_t pick_size(orl_fuzz::Input& in) {
  uint8_t kind = in.u8() % 8;
  uint16_t raw = in.u16();
  switch (kind) {
    case 0:
      return raw % 64;
    case 1:
    case 2:
    case 3:
      return raw % 2048;
    case 4:
      return raw % kRing;
    case 5:
      return kMaxMessage - 1 + raw % 3;  // both sides of the limit
    case 6:
      return in.u32() | 0x80000000u;
    default:
      return 0;
  }
}

void log_one(orl_fuzz::Input& in) {
  uint8_t level = pick_level(in);
  uint32_t size = pick_size(in);
  uint8_t seed = in.u8();
  if (size > kMaxMessage) {
    // A refused message is never read: a short buffer shows any read of it (ASan).
    std::vector<uint8_t> small(8, seed);
    int result = LogMessage(level, reinterpret_cast<char*>(small.data()), size);
    check(result == model_log(level, small.data(), size), "LogMessage too big", size);
    return;
  }
  std::vector<uint8_t> message(size);
  size_t given = in.take(message.data(), size < 48 ? size : 48);
  for (size_t i = given; i < size; ++i) message[i] = static_cast<uint8_t>(seed + i * 7);
  int result = LogMessage(level, reinterpret_cast<char*>(message.data()), size);
  check(result == model_log(level, message.data(), size), "LogMessage result", level, size);
}

uint32_t pick_index(orl_fuzz::Input& in, uint8_t level) {
  uint32_t count = level < kLevels ? model[level].count : 0;
  switch (in.u8() % 4) {
    case 0:
      return count - 1 - in.u8();
    case 1:
      return in.u32();
    case 2:
      return count + in.u8() % 4;
    default:
      return in.u16();
  }
}

uint32_t pick_max_size(orl_fuzz::Input& in) {
  switch (in.u8() % 5) {
    case 0:
      return in.u32();
    case 1:
      return in.u16() % (kRing + 64);
    case 2:
      return 0;
    case 3:
      return in.u8() | 1u;  // odd
    default:
      return kRing;
  }
}

// Every level's recent indexes, and a few past the count, once the sequence is over.
void sweep() {
  for (uint8_t level = 0; level < kLevels; ++level) {
    uint32_t count = model[level].count;
    // Short copies for most, whole ones for some: the copy is checked everywhere, cheaply.
    for (uint32_t back = 1; back <= count && back <= kRing / kTrailer + 2; ++back) {
      lookup_and_compare(level, count - back, back % 16 == 1 ? kRing : 40);
    }
    lookup_and_compare(level, count, kRing);
    lookup_and_compare(level, 0xFFFFFFFFu, kRing);
  }
  for (int level : {4, 5, 127, 255}) {
    check(GetLogCount(static_cast<uint8_t>(level)) == 0, "count of a level without a ring", level);
  }
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  orlinta_test_manual_clock(1, 1700000000, 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orl_fuzz::Input in(data, size);
  start_input();
  while (!in.empty()) {
    switch (in.u8() % 6) {
      case 0:
      case 1:
        log_one(in);
        break;
      case 2: {
        uint8_t level = pick_level(in);
        uint32_t index = pick_index(in, level);
        lookup_and_compare(level, index, pick_max_size(in));
        break;
      }
      case 3: {
        uint8_t level = in.u8();
        uint32_t expected = level < kLevels ? model[level].count : 0;
        check(GetLogCount(level) == expected, "GetLogCount", level, expected);
        break;
      }
      case 4:
        ResetLogCount();
        model_reset();
        break;
      default: {
        uint32_t tick = in.u32();
        int32_t sec = static_cast<int32_t>(in.u32());
        set_stamps(tick, sec, in.u16());
        break;
      }
    }
  }
  sweep();
  return 0;
}
