// Four writers at one log level, all at once for a fixed time: the total rate, one writer's call
// time distribution (every call timed) and the voluntary context switches of the writers, for
// LogMessage of a loaded library and for two baselines in this program that write the same records
// into a ring of their own:
//   former    the reservation through the library's exported AtomicCompareExchange64 (its lock,
//             Atomic64CS), as the log reserved its space before it went lock-free;
//   lockfree  a shared 64-bit cursor advanced by a std::atomic compare-exchange, a plain copy.
// Prints one JSON line per variant.
//
// usage: log_contention [--seconds S] [--writers N] [--size BYTES]
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "orlinta/interface.h"
#include "tests/support/plc_library.h"

namespace {
constexpr uint32_t kRingSize = orlinta::LOG_RING_SIZE;
constexpr uint32_t kRingMask = kRingSize - 1;
constexpr uint32_t kTrailerSize = orlinta::LOG_TRAILER_SIZE;

int64_t monotonic_ns() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

struct Library {
  orl_test::PlcLibrary lib{"toggleplc"};
  // Copied out of the binding: each call is one load of this record's member and an indirect call.
  decltype(orl_test::PlcExports::LogMessage) log = lib.api().LogMessage;
  decltype(orl_test::PlcExports::AtomicCompareExchange64) cas64 = lib.api().AtomicCompareExchange64;
  decltype(orl_test::PlcExports::PLC_GetTime) get_time = lib.api().PLC_GetTime;
  bool ready() const { return lib.loaded() && log && cas64 && get_time; }
};

// The baselines' ring and cursor (position low, count high), shared by their writers.
uint8_t ring[kRingSize];
alignas(64) volatile int64_t former_cursor;
alignas(64) std::atomic<uint64_t> lockfree_cursor;

void copy_into_ring(uint32_t offset, const uint8_t* source, uint32_t size) {
  uint32_t first = kRingSize - offset < size ? kRingSize - offset : size;
  memcpy(ring + offset, source, first);
  memcpy(ring, source + first, size - first);
}

// One record the way the log writes it, after its reservation at `position` with index `count`.
void write_record(uint32_t position, uint32_t count, const uint8_t* message, uint32_t size,
                  const TimeSpec& now) {
  uint8_t trailer[kTrailerSize];
  memcpy(trailer, &count, 4);
  memcpy(trailer + 4, &size, 4);
  memset(trailer + 8, 0, 4);
  memcpy(trailer + 12, &now, 8);
  copy_into_ring(position, message, size);
  copy_into_ring((position + size) & kRingMask, trailer, kTrailerSize);
}

uint64_t next_cursor(uint64_t seen, uint32_t size) {
  uint32_t position = static_cast<uint32_t>(seen);
  uint32_t count = static_cast<uint32_t>(seen >> 32);
  return (uint64_t{count + 1} << 32) | ((position + size + kTrailerSize) & kRingMask);
}

enum class Variant { kLogMessage, kFormer, kLockFree };

void one_call(Library& library, Variant variant, uint8_t* message, uint32_t size) {
  switch (variant) {
    case Variant::kLogMessage:
      library.log(2, reinterpret_cast<char*>(message), size);
      return;
    case Variant::kFormer: {
      TimeSpec now;
      library.get_time(&now);
      int64_t seen = former_cursor;  // a plain read, as the log read its cursor halves
      for (;;) {
        int64_t wanted = static_cast<int64_t>(next_cursor(static_cast<uint64_t>(seen), size));
        int64_t found = library.cas64(&former_cursor, seen, wanted);
        if (found == seen) break;
        seen = found;
      }
      write_record(static_cast<uint32_t>(seen), static_cast<uint32_t>(seen >> 32), message, size,
                   now);
      return;
    }
    case Variant::kLockFree: {
      TimeSpec now;
      library.get_time(&now);
      uint64_t seen = lockfree_cursor.load(std::memory_order_relaxed);
      while (!lockfree_cursor.compare_exchange_weak(seen, next_cursor(seen, size))) {
      }
      write_record(static_cast<uint32_t>(seen), static_cast<uint32_t>(seen >> 32), message, size,
                   now);
      return;
    }
  }
}

struct WriterResult {
  uint64_t calls = 0;
  long voluntary_switches = 0;
  std::vector<int64_t> call_ns;  // writer 0 only
};

void writer(Library& library, Variant variant, uint32_t size, bool timed, int64_t end_ns,
            const std::atomic<bool>& go, WriterResult* result) {
  std::vector<uint8_t> message(size, 'm');
  if (timed) result->call_ns.reserve(40000000);
  while (!go.load(std::memory_order_acquire)) {
  }
  rusage before;
  getrusage(RUSAGE_THREAD, &before);
  uint64_t calls = 0;
  for (;;) {
    if ((calls & 255) == 0 && monotonic_ns() >= end_ns) break;
    if (timed && result->call_ns.size() < result->call_ns.capacity()) {
      int64_t start = monotonic_ns();
      one_call(library, variant, message.data(), size);
      result->call_ns.push_back(monotonic_ns() - start);
    } else {
      one_call(library, variant, message.data(), size);
    }
    ++calls;
  }
  rusage after;
  getrusage(RUSAGE_THREAD, &after);
  result->calls = calls;
  result->voluntary_switches = after.ru_nvcsw - before.ru_nvcsw;
}

double percentile(std::vector<int64_t>& sorted, double q) {
  if (sorted.empty()) return 0;
  size_t index = static_cast<size_t>(std::ceil(q * static_cast<double>(sorted.size()))) - 1;
  return static_cast<double>(sorted[std::min(index, sorted.size() - 1)]);
}

void run(Library& library, Variant variant, const char* name, int writers, uint32_t size,
         double seconds) {
  std::vector<WriterResult> results(static_cast<size_t>(writers));
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  int64_t start = monotonic_ns() + 50000000;  // the threads are all waiting by then
  int64_t end = start + static_cast<int64_t>(seconds * 1e9);
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back(writer, std::ref(library), variant, size, w == 0, end, std::cref(go),
                         &results[static_cast<size_t>(w)]);
  }
  while (monotonic_ns() < start) {
  }
  go.store(true, std::memory_order_release);
  for (auto& t : threads) t.join();
  int64_t elapsed = monotonic_ns() - start;
  uint64_t calls = 0;
  long switches = 0;
  for (const WriterResult& r : results) {
    calls += r.calls;
    switches += r.voluntary_switches;
  }
  std::vector<int64_t>& times = results[0].call_ns;
  std::sort(times.begin(), times.end());
  printf(
      "{\"variant\": \"%s\", \"writers\": %d, \"size\": %u, \"calls_per_s\": %.0f, "
      "\"one_writer_p50_ns\": %.0f, \"one_writer_p99_ns\": %.0f, \"one_writer_max_ns\": %.0f, "
      "\"voluntary_switches\": %ld, \"calls\": %llu}\n",
      name, writers, size, static_cast<double>(calls) * 1e9 / static_cast<double>(elapsed),
      percentile(times, 0.50), percentile(times, 0.99), times.empty() ? 0.0 : times.back() * 1.0,
      switches, static_cast<unsigned long long>(calls));
  fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
  double seconds = 1.0;
  int writers = 4;
  uint32_t size = 16;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string arg = argv[i];
    if (arg == "--seconds") {
      seconds = atof(argv[i + 1]);
    } else if (arg == "--writers") {
      writers = atoi(argv[i + 1]);
    } else if (arg == "--size") {
      size = static_cast<uint32_t>(atoi(argv[i + 1]));
    }
  }
  Library library;
  if (!library.ready()) {
    fprintf(stderr, "cannot load toggleplc with its log exports\n");
    return 1;
  }
  run(library, Variant::kLogMessage, "LogMessage", writers, size, seconds);
  run(library, Variant::kFormer, "former", writers, size, seconds);
  run(library, Variant::kLockFree, "lockfree", writers, size, seconds);
  run(library, Variant::kLogMessage, "LogMessage-alone", 1, size, seconds);
  return 0;
}
