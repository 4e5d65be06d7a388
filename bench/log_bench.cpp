// Cost of logging and of looking up the oldest record, measured on the exported functions of a
// loaded library, beside baselines in this program: a clock reading plus a plain copy of the same
// bytes into a ring (for four writers into one shared ring through a lock-free cursor), and a plain
// walk over the same trailers.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "orlinta/interface.h"
#include "tests/support/plc_library.h"

namespace {
constexpr uint32_t kRingSize = orlinta::LOG_RING_SIZE;
constexpr uint32_t kRingMask = kRingSize - 1;
constexpr uint32_t kTrailerSize = orlinta::LOG_TRAILER_SIZE;
constexpr uint32_t kEmptyRecordsInRing = orlinta::LOG_MOST_RECORDS;  // 819

struct Log {
  orl_test::PlcLibrary lib{"toggleplc"};
  // Copied out of the binding: each timed call is one load of this record's member and an
  // indirect call.
  decltype(orl_test::PlcExports::LogMessage) log = lib.api().LogMessage;
  decltype(orl_test::PlcExports::GetLogCount) count = lib.api().GetLogCount;
  decltype(orl_test::PlcExports::GetLogMessage) get = lib.api().GetLogMessage;
  decltype(orl_test::PlcExports::ResetLogCount) reset = lib.api().ResetLogCount;
  decltype(orl_test::PlcExports::PLC_GetTime) get_time = lib.api().PLC_GetTime;
};

Log& library() {
  static Log log;
  return log;
}

void BM_LogMessage(benchmark::State& state) {
  Log& log = library();
  std::vector<char> message(static_cast<size_t>(state.range(0)), 'm');
  for (auto _ : state) {
    benchmark::DoNotOptimize(log.log(2, message.data(), static_cast<uint32_t>(message.size())));
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LogMessage)->Arg(16)->Arg(64)->Arg(1024);
BENCHMARK(BM_LogMessage)->Arg(16)->Arg(64)->Arg(1024)->Threads(4)->UseRealTime();

// What a record costs without the reservation and the index's release stores: one clock reading and
// a plain copy of the message and a 20-byte trailer into a ring, wrapping at the end.
void BM_ClockAndCopyBaseline(benchmark::State& state) {
  Log& log = library();
  static thread_local std::vector<uint8_t> ring(kRingSize);
  std::vector<uint8_t> message(static_cast<size_t>(state.range(0)), 'm');
  uint32_t position = 0;
  auto copy = [&](const uint8_t* source, uint32_t size) {
    uint32_t first = kRingSize - position < size ? kRingSize - position : size;
    memcpy(ring.data() + position, source, first);
    memcpy(ring.data(), source + first, size - first);
    position = (position + size) & kRingMask;
  };
  for (auto _ : state) {
    TimeSpec now;
    log.get_time(&now);
    uint8_t trailer[kTrailerSize] = {};
    memcpy(trailer + 12, &now, sizeof(now));
    copy(message.data(), static_cast<uint32_t>(message.size()));
    copy(trailer, kTrailerSize);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ClockAndCopyBaseline)->Arg(16)->Arg(64)->Arg(1024);

// The baseline of four writers at one level: one shared ring and one shared 64-bit cursor
// (position, count) advanced by a lock-free compare-exchange, then a clock reading and a plain copy
// of the message and the trailer, as the log does without its release stores.
uint8_t shared_ring[kRingSize];
alignas(64) std::atomic<uint64_t> shared_cursor{0};

void BM_SharedCursorBaseline(benchmark::State& state) {
  Log& log = library();
  std::vector<uint8_t> message(static_cast<size_t>(state.range(0)), 'm');
  const uint32_t size = static_cast<uint32_t>(message.size());
  auto copy = [&](uint32_t position, const uint8_t* source, uint32_t length) {
    uint32_t first = kRingSize - position < length ? kRingSize - position : length;
    memcpy(shared_ring + position, source, first);
    memcpy(shared_ring, source + first, length - first);
  };
  for (auto _ : state) {
    TimeSpec now;
    log.get_time(&now);
    uint64_t seen = shared_cursor.load(std::memory_order_relaxed);
    uint64_t wanted;
    do {
      uint32_t position = static_cast<uint32_t>(seen);
      uint32_t count = static_cast<uint32_t>(seen >> 32);
      wanted = (uint64_t{count + 1} << 32) | ((position + size + kTrailerSize) & kRingMask);
    } while (!shared_cursor.compare_exchange_weak(seen, wanted));
    uint8_t trailer[kTrailerSize] = {};
    memcpy(trailer + 12, &now, sizeof(now));
    copy(static_cast<uint32_t>(seen), message.data(), size);
    copy((static_cast<uint32_t>(seen) + size) & kRingMask, trailer, kTrailerSize);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SharedCursorBaseline)->Arg(16)->Arg(64)->Arg(1024)->Threads(4)->UseRealTime();

// The oldest record of a ring full of empty records: the lookup walks all 819 trailers.
void BM_GetOldestOfFullRing(benchmark::State& state) {
  Log& log = library();
  log.reset();
  for (uint32_t n = 0; n < kEmptyRecordsInRing; ++n) log.log(3, nullptr, 0);
  char buffer[16];
  uint32_t tick;
  int32_t seconds, nanoseconds;
  uint32_t oldest = log.count(3) - kEmptyRecordsInRing;
  uint32_t found_tick = 0xFFFFFFFF;
  for (auto _ : state) {
    log.get(3, oldest, buffer, sizeof(buffer), &tick, &seconds, &nanoseconds);
    benchmark::DoNotOptimize(found_tick = tick);
  }
  if (found_tick == 0xFFFFFFFF) state.SkipWithError("the oldest record was not found");
  state.SetItemsProcessed(state.iterations() * kEmptyRecordsInRing);  // trailers read
}
BENCHMARK(BM_GetOldestOfFullRing);

// The same walk over the same 819 trailers in a plain array, with plain byte reads.
void BM_PlainTrailerWalkBaseline(benchmark::State& state) {
  std::vector<uint8_t> ring(kRingSize, 0);
  auto put = [&](uint32_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i)
      ring[(offset + i) & kRingMask] = static_cast<uint8_t>(value >> 8 * i);
  };
  auto get = [&](uint32_t offset) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= uint32_t{ring[(offset + i) & kRingMask]} << 8 * i;
    return value;
  };
  for (uint32_t n = 0; n < kEmptyRecordsInRing; ++n) {
    put(n * kTrailerSize, n);
    put(n * kTrailerSize + 4, 0);
  }
  uint32_t position = kEmptyRecordsInRing * kTrailerSize;
  for (auto _ : state) {
    uint32_t offset = (position - kTrailerSize) & kRingMask;
    uint32_t expected = kEmptyRecordsInRing - 1;
    uint32_t index, size;
    for (;;) {
      index = get(offset);
      size = get(offset + 4);
      if (index != expected || index <= 0) break;
      offset = (offset - kTrailerSize - size) & kRingMask;
      expected = index - 1;
    }
    benchmark::DoNotOptimize(index);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kEmptyRecordsInRing);
}
BENCHMARK(BM_PlainTrailerWalkBaseline);
}  // namespace

BENCHMARK_MAIN();
