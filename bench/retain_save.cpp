// Cost of the retain store in the scan cycle and on the saver thread, with the retaining test
// application (140 retained bytes) in a directory on the disk that holds the working directory's
// temporary files. The cycle timer is parked and the manual clock drives the one-second rule:
//   ordinary cycle  PLC_timer_notify on this thread, no save due
//   save cycle      the same with a save due: the snapshot into the image buffer and the hand-over
//   save            from the hand-over to the end of the saver's file work (write, sync, moves,
//                   directory sync), polled from this thread every few microseconds
// Prints the median, p99 and maximum of each in microseconds. Usage: retain_save [saves] [fifo]
// With "fifo" this thread runs under SCHED_FIFO (as a real-time PLC thread would) and the saver
// thread under the default policy, so the saver that the hand-over wakes cannot take the processor
// in the middle of the cycle.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/plc_library.h"

namespace {
using Clock = std::chrono::steady_clock;

double us_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

void print_row(const char* name, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) { return samples[static_cast<size_t>(q * (samples.size() - 1))]; };
  printf("%-16s %8zu %10.2f %10.2f %10.2f\n", name, samples.size(), at(0.5), at(0.99),
         samples.back());
}
}  // namespace

int main(int argc, char** argv) {
  int saves = argc > 1 ? atoi(argv[1]) : 1000;
  bool fifo = argc > 2 && std::string(argv[2]) == "fifo";

  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("orlinta-retain-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::current_path(dir);
  {
    orl_test::PlcLibrary lib("retainplc");
    if (!lib.loaded()) return 1;
    const orl_test::PlcExports& api = lib.api();
    static char id[] = "C0FFEE";
    *api.PLC_ID = id;
    api.orlinta_test_manual_clock(1, 1700000000, 0);
    if (api.startPLC(0, nullptr) != 0) return 1;
    if (fifo) {  // after the start: the runtime's threads keep the default policy
      sched_param param{};
      param.sched_priority = 10;
      if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0) {
        fprintf(stderr, "SCHED_FIFO refused\n");
        return 1;
      }
    }
    constexpr int64_t kFarNs = int64_t{1} << 60;
    api.PLC_SetTimer(kFarNs, uint64_t{kFarNs});
    auto cycle = api.PLC_timer_notify;
    auto advance = api.orlinta_test_advance_clock;
    auto pending = lib.fn<int()>("retainplc_save_pending");  // the application's own export
    std::vector<double> ordinary, save_cycles, save_times;
    for (int i = 0; i < saves + 10; ++i) {
      for (int k = 0; k < 20; ++k) {
        auto start = Clock::now();
        cycle();
        if (i >= 10) ordinary.push_back(us_since(start));
      }
      advance(1001000000);  // the next cycle has a save due
      auto start = Clock::now();
      cycle();
      double cycle_us = us_since(start);
      // Polled with short sleeps: a real-time thread that spins is throttled by the kernel.
      while (pending() != 0) std::this_thread::sleep_for(std::chrono::microseconds(5));
      double save_us = us_since(start);
      if (i >= 10) {  // the first ones warm the caches and bind the symbols
        save_cycles.push_back(cycle_us);
        save_times.push_back(save_us);
      }
    }
    api.stopPLC();
    printf("%-16s %8s %10s %10s %10s\n", "us", "count", "median", "p99", "max");
    print_row("ordinary cycle", ordinary);
    print_row("save cycle", save_cycles);
    print_row("save (saver)", save_times);
  }
  fs::current_path(fs::temp_directory_path());
  fs::remove_all(dir);
  return 0;
}
