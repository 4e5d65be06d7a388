// Live check of align_tick on the native build. An outside periodic source (a thread on its own
// absolute CLOCK_MONOTONIC schedule) raises sync events; a host thread calls align_tick at every
// event: -1 for the first events (calibration), then the wanted lead in percent. The probe
// application (libprobeplc.so) stamps the start of every PLC cycle; afterwards the tool finds, for
// every aligned sync event, the cycle start nearest to the wanted position and prints the phase
// error (measured lead minus wanted lead) after the alignment has settled. The event time is the
// source thread's wake-up, the moment the host learns of the event; "displaced" counts events with
// no cycle within a quarter tick of the wanted position (the source's largest lateness is shown,
// since a sync event delivered late moves the aligned cycle past the next event, where the next
// alignment replaces its schedule).
//
// usage: tick_align_live [--sync-ms 100,30] [--tick-ms 20] [--percent 10] [--calibration 10]
//                        [--events 100] [--settle 20] [--verbose]
#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "bench/command_line.h"
#include "bench/probe_library.h"
#include "tests/support/plc_library.h"

namespace {
int64_t monotonic_ns() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

struct Options {
  std::vector<int> sync_ms = {100, 30};
  int tick_ms = 20;
  int percent = 10;
  int calibration = 10;  // events counted by calibration calls (align_tick(-1))
  int events = 100;      // aligning calls after them
  int settle = 20;       // aligned events left out of the figures
  bool verbose = false;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool has_value = i + 1 < argc;
    if (arg == "--verbose") {
      o.verbose = true;
    } else if (arg == "--sync-ms" && has_value) {
      o.sync_ms = parse_list(argv[++i]);
    } else if (arg == "--tick-ms" && has_value) {
      o.tick_ms = atoi(argv[++i]);
    } else if (arg == "--percent" && has_value) {
      o.percent = atoi(argv[++i]);
    } else if (arg == "--calibration" && has_value) {
      o.calibration = atoi(argv[++i]);
    } else if (arg == "--events" && has_value) {
      o.events = atoi(argv[++i]);
    } else if (arg == "--settle" && has_value) {
      o.settle = atoi(argv[++i]);
    } else {
      fprintf(stderr,
              "usage: %s [--sync-ms 100,30] [--tick-ms 20] [--percent 10] [--calibration 10] "
              "[--events 100] [--settle 20] [--verbose]\n",
              argv[0]);
      exit(2);
    }
  }
  o.calibration = std::max(1, o.calibration);
  o.settle = std::clamp(o.settle, 0, std::max(0, o.events - 1));
  return o;
}

// The lead the alignment aims at: percent of the tick period corrected to the sync period
// (Nticks >= 1), or percent of the sync period when it is shorter than a tick.
double wanted_lead_ns(int64_t sync_ns, int64_t tick_ns, int percent) {
  int64_t nticks = sync_ns / tick_ns;
  if (nticks > 0) {
    double corrected = static_cast<double>(tick_ns) +
                       static_cast<double>(sync_ns % tick_ns) / static_cast<double>(nticks);
    return percent * corrected / 100.0;
  }
  return percent * static_cast<double>(sync_ns) / 100.0;
}

struct Result {
  int sync_ms;
  double lead_ms;
  double mean_error_us, median_error_us, mean_abs_error_us, max_abs_error_us;
  int measured;
  int displaced;  // events without a cycle within a quarter tick of the wanted position
  double source_late_max_us;
  int last_period_ms;
  int64_t last_due_100ns;
};

bool run(const Options& o, int sync_ms, Result* result) {
  ProbeLibrary probe;
  orl_test::PlcLibrary& lib = probe.lib;
  auto start_plc = probe.start_plc;
  auto stop_plc = probe.stop_plc;
  auto align_tick = lib.api().align_tick;
  auto timer_settings = lib.api().orlinta_test_timer_settings;
  auto tick_period = probe.tick_period;
  auto stamps = probe.stamps;
  auto count = probe.count;
  auto capacity = probe.capacity;
  if (!probe.ready() || !align_tick || !timer_settings) {
    fprintf(stderr, "probeplc lacks an expected export\n");
    return false;
  }
  const int64_t tick_ns = int64_t{o.tick_ms} * 1000000;
  const int64_t sync_ns = int64_t{sync_ms} * 1000000;
  *tick_period = static_cast<uint64_t>(tick_ns);
  if (start_plc(0, nullptr) != 0) {
    fprintf(stderr, "startPLC failed\n");
    return false;
  }
  // Let a few cycles run so that __CURRENT_TIME holds a cycle start.
  std::this_thread::sleep_for(std::chrono::milliseconds(3 * o.tick_ms + 5));

  const int total = o.calibration + o.events;
  std::vector<int64_t> events(static_cast<size_t>(total));
  std::vector<int> results(static_cast<size_t>(total));
  std::vector<int64_t> calls(static_cast<size_t>(total));
  std::vector<int64_t> deadlines(static_cast<size_t>(total));
  std::counting_semaphore<> raised(0);
  std::thread source([&] {
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    int64_t deadline = monotonic_ns() + sync_ns;
    for (int k = 0; k < total; ++k, deadline += sync_ns) {
      timespec wake{static_cast<time_t>(deadline / 1000000000),
                    static_cast<long>(deadline % 1000000000)};
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) != 0) {
      }
      events[static_cast<size_t>(k)] = monotonic_ns();
      deadlines[static_cast<size_t>(k)] = deadline;
      raised.release();
    }
  });
  std::thread host([&] {
    for (int k = 0; k < total; ++k) {
      raised.acquire();
      calls[static_cast<size_t>(k)] = monotonic_ns();
      results[static_cast<size_t>(k)] = align_tick(k < o.calibration ? -1 : o.percent);
    }
  });
  source.join();
  host.join();
  int64_t due = 0;
  int32_t period = 0;
  timer_settings(&due, &period);
  // One more sync period, so that the cycles before the last event are all stamped.
  std::this_thread::sleep_for(std::chrono::milliseconds(sync_ms + o.tick_ms));
  stop_plc();

  uint32_t n = std::min(*count, *capacity);
  std::vector<int64_t> starts(stamps, stamps + n);
  const double lead = wanted_lead_ns(sync_ns, tick_ns, o.percent);
  double sum = 0, sum_abs = 0, max_abs = 0, source_late_max = 0;
  int measured = 0, displaced = 0;
  std::vector<double> errors;
  for (int k = o.calibration; k < total; ++k) {
    // Phase error at event k: the cycle start nearest to the wanted position before it.
    double target = static_cast<double>(events[static_cast<size_t>(k)]) - lead;
    auto it = std::lower_bound(starts.begin(), starts.end(), static_cast<int64_t>(target));
    double best = 1e18;
    for (auto c : {it, it == starts.begin() ? it : it - 1}) {
      if (c == starts.end()) continue;
      // (event - start) - lead: measured lead minus wanted lead; > 0 when the cycle came early.
      double error = target - static_cast<double>(*c);
      if (std::fabs(error) < std::fabs(best)) best = error;
    }
    int aligned = k - o.calibration;
    if (o.verbose) {
      int64_t event = events[static_cast<size_t>(k)];
      printf(
          "  sync %d ms event %3d (aligned %3d): source late %.1f us, call +%.1f us, result %d, "
          "error %+9.1f us;"
          " cycles (ms from event):",
          sync_ms, k, aligned, (event - deadlines[static_cast<size_t>(k)]) / 1000.0,
          (calls[static_cast<size_t>(k)] - event) / 1000.0, results[static_cast<size_t>(k)],
          best / 1000.0);
      for (int64_t start : starts) {
        if (start > event - sync_ns && start <= event + sync_ns / 2) {
          printf(" %+.3f", (start - event) / 1e6);
        }
      }
      printf("\n");
    }
    if (aligned < o.settle) continue;
    double error_us = best / 1000.0;
    errors.push_back(error_us);
    if (std::fabs(error_us) * 1000 > tick_ns / 4.0) ++displaced;
    source_late_max =
        std::max(source_late_max,
                 (events[static_cast<size_t>(k)] - deadlines[static_cast<size_t>(k)]) / 1000.0);
    sum += error_us;
    sum_abs += std::fabs(error_us);
    max_abs = std::max(max_abs, std::fabs(error_us));
    ++measured;
  }
  for (int k = 0; k < o.calibration; ++k) {
    if (results[static_cast<size_t>(k)] != k) {
      fprintf(stderr, "calibration call %d returned %d\n", k, results[static_cast<size_t>(k)]);
    }
  }
  std::sort(errors.begin(), errors.end());
  *result = Result{sync_ms,
                   lead / 1e6,
                   measured ? sum / measured : 0,
                   measured ? errors[errors.size() / 2] : 0,
                   measured ? sum_abs / measured : 0,
                   max_abs,
                   measured,
                   displaced,
                   source_late_max,
                   period,
                   due};
  return true;
}
}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  std::vector<Result> results;
  for (int sync_ms : o.sync_ms) {
    printf("sync %d ms: %d calibration events, %d aligned events ...\n", sync_ms, o.calibration,
           o.events);
    fflush(stdout);
    Result r{};
    if (!run(o, sync_ms, &r)) return 1;
    results.push_back(r);
  }
  printf(
      "\nTick alignment, T = %d ms, lead %d %%, %u cores; phase error = measured lead - wanted "
      "lead, over the aligned events after the first %d\n",
      o.tick_ms, o.percent, std::thread::hardware_concurrency(), o.settle);
  printf("%-8s %8s %7s %10s %10s %11s %11s %10s %12s %16s\n", "sync", "lead ms", "events",
         "mean us", "median us", "mean|e| us", "max|e| us", "displaced", "src late us",
         "last timer");
  for (const Result& r : results) {
    printf("%5d ms %8.3f %7d %+10.1f %+10.1f %11.1f %11.1f %10d %12.1f %9lld,%3d ms\n", r.sync_ms,
           r.lead_ms, r.measured, r.mean_error_us, r.median_error_us, r.mean_abs_error_us,
           r.max_abs_error_us, r.displaced, r.source_late_max_us,
           static_cast<long long>(r.last_due_100ns), r.last_period_ms);
  }
  return 0;
}
