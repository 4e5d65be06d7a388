// Start and stop times of a library, as a host sees them: from the call of startPLC to the moment
// the first cycle has raised __tick (one period is expected), and the duration of stopPLC (which
// waits for the one last cycle). Each run loads a fresh copy of the library.
// Usage: start_stop LIBRARY PERIOD_MS RUNS; prints one line of JSON.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tests/support/plc_library.h"

namespace {
int64_t now_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s LIBRARY PERIOD_MS RUNS\n", argv[0]);
    return 2;
  }
  const char* name = argv[1];
  const uint64_t period_ns = strtoull(argv[2], nullptr, 10) * 1000000ull;
  const int runs = atoi(argv[3]);
  std::vector<double> start_us, first_cycle_us, stop_us;
  for (int run = 0; run < runs; ++run) {
    orl_test::PlcLibrary lib(name);
    if (!lib.loaded()) return 1;
    const orl_test::PlcExports& api = lib.api();
    *api.common_ticktime__ = period_ns;
    std::atomic_ref<uint32_t> tick(*api.__tick);
    const int64_t start = now_ns();
    if (api.startPLC(0, nullptr) != 0) return 1;
    start_us.push_back(static_cast<double>(now_ns() - start) / 1000.0);
    while (tick.load(std::memory_order_relaxed) == 0) {
      if (now_ns() - start > 5000000000) return 1;  // no cycle within 5 s
    }
    first_cycle_us.push_back(static_cast<double>(now_ns() - start) / 1000.0);
    const int64_t stop = now_ns();
    api.stopPLC();
    stop_us.push_back(static_cast<double>(now_ns() - stop) / 1000.0);
  }
  printf(
      "{\"library\": \"%s\", \"period_ms\": %llu, \"runs\": %d, \"first_cycle_us_median\": %.1f, "
      "\"first_cycle_us_max\": %.1f, \"stop_us_median\": %.1f, \"stop_us_max\": %.1f, "
      "\"start_returns_us_median\": %.1f}\n",
      name, static_cast<unsigned long long>(period_ns / 1000000), runs, median(first_cycle_us),
      *std::max_element(first_cycle_us.begin(), first_cycle_us.end()), median(stop_us),
      *std::max_element(stop_us.begin(), stop_us.end()), median(start_us));
  return 0;
}
