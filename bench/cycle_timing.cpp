// Cycle timing of the native runtime against the best a default-priority thread gets on this
// machine. For each period (20 ms, 1 ms) and load (idle; two CPU-bound threads) it runs, side by
// side in the same interval:
//  - the probe application (libprobeplc_release.so), whose program body stamps the monotonic time
//  of every
//    cycle, started with common_ticktime__ set to the period;
//  - a bare reference loop: clock_nanosleep to an absolute CLOCK_MONOTONIC deadline with a timer
//    slack of 1 ns, the same period, skipping missed deadlines the way the cycle timer does.
// It prints for both the mean period (drift), the lateness of cycle starts against the absolute
// schedule (p50, p99, max), missed periods and the ratio runtime/reference, and draws the
// lateness histograms of both into an SVG file.
//
// The runtime's real-time opt-in and the placement are options, so that bench/run can set it
// beside cyclictest: --realtime PRIO starts the runtime with "--realtime=PRIO --lock-memory",
// --cpu N with "--cpu=N", and the CPU-bound threads of the loaded case are then pinned on CPU N
// (two of them, and two more on each CPU of --load-cpus, where a tool run beside it measures).
// --loads idle|loaded|both picks the cases, --no-reference leaves the reference loop out, --json
// adds one JSON line per case. --spin-margin passes the runtime's early wake on. --library picks
// the probe: probeplc_release (default; built as the deliverables are) or the test-only probeplc.
//
// usage: cycle_timing [--seconds S] [--full] [--svg PATH] [--periods-ms 20,1] [--realtime PRIO]
//                     [--cpu N] [--load-cpus A,B] [--loads both] [--no-reference] [--json]
//                     [--library probeplc_release|probeplc] [--spin-margin US|auto]
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/command_line.h"
#include "bench/probe_library.h"
#include "platform/os.h"
#include "tests/support/plc_library.h"

namespace {
int64_t monotonic_ns() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

timespec to_timespec(int64_t ns) {
  timespec t;
  t.tv_sec = static_cast<time_t>(ns / 1000000000);
  t.tv_nsec = static_cast<long>(ns % 1000000000);
  return t;
}

struct Options {
  double seconds = 10;
  std::string svg_path = "cycle_timing.svg";
  std::vector<int> periods_ms = {20, 1};
  int realtime_priority = 0;  // 0: the default policy
  int cpu = -1;               // the PLC thread's CPU and the load's; -1: anywhere
  std::vector<int> load_cpus;
  bool idle = true, loaded = true;
  bool reference = true;
  bool json = false;
  std::string library = "probeplc_release";
  std::string spin_margin;  // the runtime's --spin-margin=VALUE; empty: none
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        fprintf(stderr, "%s needs a value\n", arg.c_str());
        exit(2);
      }
      return argv[++i];
    };
    if (arg == "--seconds") {
      options.seconds = atof(value().c_str());
    } else if (arg == "--full") {
      options.seconds = 30;
    } else if (arg == "--svg") {
      options.svg_path = value();
    } else if (arg == "--periods-ms") {
      options.periods_ms = parse_list(value());
    } else if (arg == "--realtime") {
      options.realtime_priority = atoi(value().c_str());
    } else if (arg == "--cpu") {
      options.cpu = atoi(value().c_str());
    } else if (arg == "--load-cpus") {
      options.load_cpus = parse_list(value());
    } else if (arg == "--loads") {
      std::string loads = value();
      options.idle = loads != "loaded";
      options.loaded = loads != "idle";
    } else if (arg == "--no-reference") {
      options.reference = false;
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "--library") {
      options.library = value();
    } else if (arg == "--spin-margin") {
      options.spin_margin = value();
    } else {
      fprintf(stderr,
              "usage: %s [--seconds S] [--full] [--svg PATH] [--periods-ms 20,1] [--realtime "
              "PRIO] [--cpu N] [--load-cpus A,B] [--loads idle|loaded|both] [--no-reference] "
              "[--json] [--library probeplc_release|probeplc] [--spin-margin US|auto]\n",
              argv[0]);
      exit(2);
    }
  }
  return options;
}

// Cycle starts of one source, measured against its absolute schedule: the schedule points are
// schedule_point + k * period for every integer k. Both sources follow the cycle timer's rule: a
// cycle serves the first schedule point after the previous cycle began (a wake-up later than a
// whole period skips the points it missed), so each start is charged to that point and its
// lateness may exceed a period.
struct Series {
  std::vector<int64_t> starts_ns;
  int64_t schedule_point_ns = 0;
};

struct Stats {
  size_t cycles = 0;
  double mean_period_ns = 0;  // between cycle starts, missed points included
  double drift_percent = 0;   // of the mean period against T
  double p50_us = 0, p99_us = 0, max_us = 0;
  int64_t missed = 0;  // schedule points without a cycle of their own
  std::vector<double> lateness_us;
};

Stats analyse(const Series& series, int64_t period_ns) {
  Stats stats;
  const auto& starts = series.starts_ns;
  stats.cycles = starts.size();
  if (starts.size() < 2) return stats;
  stats.mean_period_ns =
      static_cast<double>(starts.back() - starts.front()) / static_cast<double>(starts.size() - 1);
  stats.drift_percent = (stats.mean_period_ns - period_ns) / period_ns * 100.0;
  auto point_at_or_before = [&](int64_t t) {
    int64_t since = t - series.schedule_point_ns;
    return since >= 0 ? since / period_ns : -((-since + period_ns - 1) / period_ns);
  };
  int64_t first_point = point_at_or_before(starts.front());
  int64_t point = first_point;
  for (size_t i = 0; i < starts.size(); ++i) {
    if (i > 0) {
      int64_t served = point_at_or_before(starts[i - 1]) + 1;
      stats.missed += served - point - 1;
      point = served;
    }
    int64_t due = series.schedule_point_ns + point * period_ns;
    stats.lateness_us.push_back(static_cast<double>(starts[i] - due) / 1000.0);
  }
  std::vector<double> sorted = stats.lateness_us;
  std::sort(sorted.begin(), sorted.end());
  auto at = [&](double q) {
    size_t index = static_cast<size_t>(std::ceil(q * static_cast<double>(sorted.size()))) - 1;
    return sorted[std::min(index, sorted.size() - 1)];
  };
  stats.p50_us = at(0.50);
  stats.p99_us = at(0.99);
  stats.max_us = sorted.back();
  return stats;
}

// The reference: the tightest periodic loop a default-priority thread can run.
void reference_loop(int64_t period_ns, int64_t deadline, const std::atomic<bool>& stop,
                    Series* out) {
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  int64_t now = monotonic_ns();
  if (deadline <= now) deadline += ((now - deadline) / period_ns + 1) * period_ns;
  out->schedule_point_ns = deadline;
  while (!stop.load(std::memory_order_relaxed)) {
    timespec wake = to_timespec(deadline);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) != 0) {
    }
    now = monotonic_ns();
    out->starts_ns.push_back(now);
    // Like the cycle timer: a late wake-up skips the deadlines already passed.
    int64_t missed = (now - deadline) / period_ns;
    deadline += (missed + 1) * period_ns;
  }
}

void busy_loop(const std::atomic<bool>& stop, int cpu) {
  if (cpu >= 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
  }
  volatile uint64_t x = 1;
  while (!stop.load(std::memory_order_relaxed)) x = x * 6364136223846793005u + 1;
}

struct Scenario {
  int period_ms;
  bool loaded;
  Stats runtime, reference;
};

bool run_scenario(Scenario* scenario, const Options& options) {
  const double seconds = options.seconds;
  int64_t period_ns = int64_t{scenario->period_ms} * 1000000;
  ProbeLibrary probe(options.library.c_str());
  orl_test::PlcLibrary& lib = probe.lib;
  auto start_plc = probe.start_plc;
  auto stop_plc = probe.stop_plc;
  auto tick_period = probe.tick_period;
  auto stamps = probe.stamps;
  auto count = probe.count;
  auto capacity = probe.capacity;
  // The cycle timer's record (platform/posix/os_types.h): its due time, monotonic ns.
  auto timer = lib.api().PLC_timer;
  if (!probe.ready() || !timer) {
    fprintf(stderr, "%s lacks an expected export\n", options.library.c_str());
    return false;
  }
  *tick_period = static_cast<uint64_t>(period_ns);

  std::atomic<bool> stop_load{false}, stop_reference{false};
  std::vector<std::thread> load;
  if (scenario->loaded) {
    std::vector<int> cpus = {options.cpu};
    cpus.insert(cpus.end(), options.load_cpus.begin(), options.load_cpus.end());
    for (int cpu : cpus) {
      for (int i = 0; i < 2; ++i) load.emplace_back(busy_loop, std::cref(stop_load), cpu);
    }
  }
  // The start arguments of the opt-in; without them the runtime runs as every host starts it.
  std::vector<std::string> texts = {"cycle_timing"};
  if (options.realtime_priority > 0) {
    texts.push_back("--realtime=" + std::to_string(options.realtime_priority));
    texts.push_back("--lock-memory");
  }
  if (options.cpu >= 0) texts.push_back("--cpu=" + std::to_string(options.cpu));
  if (!options.spin_margin.empty()) texts.push_back("--spin-margin=" + options.spin_margin);
  std::vector<char*> start_argv;
  for (std::string& text : texts) start_argv.push_back(text.data());
  start_argv.push_back(nullptr);
  if (start_plc(static_cast<int>(texts.size()), start_argv.data()) != 0) {
    fprintf(stderr, "startPLC failed\n");
    stop_load = true;
    for (auto& t : load) t.join();
    return false;
  }
  // The first due time of the cycle timer fixes the runtime's whole schedule (it is never
  // re-programmed here). Read straight after the start: the PLC thread writes the record only at
  // an expiry, the first of which is a whole period away (TSan, which sees no ordering between
  // this read and that later write, reports it; the tool accepts that).
  int64_t first_due = std::atomic_ref<int64_t>(timer->next_due_ns).load(std::memory_order_relaxed);
  // The reference runs half a period out of phase with the cycle timer, so that the two never
  // wake at the same instant and compete for the same timer interrupt.
  Series reference;
  reference.starts_ns.reserve(static_cast<size_t>(seconds * 1e9 / period_ns) + 1000);
  std::thread reference_thread;
  if (options.reference) {
    reference_thread = std::thread(reference_loop, period_ns, first_due + period_ns / 2,
                                   std::cref(stop_reference), &reference);
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  Series runtime;
  runtime.schedule_point_ns = first_due;
  uint32_t cycles_before_stop = std::atomic_ref<uint32_t>(*count).load(std::memory_order_acquire);
  stop_plc();
  stop_reference = true;
  if (reference_thread.joinable()) reference_thread.join();
  stop_load = true;
  for (auto& t : load) t.join();

  // Only the cycles the timer started: the last one, run by stopPLC, is off the schedule.
  uint32_t n = std::min(cycles_before_stop, *capacity);
  runtime.starts_ns.assign(stamps, stamps + n);
  scenario->runtime = analyse(runtime, period_ns);
  scenario->reference = analyse(reference, period_ns);
  return true;
}

double ratio(double a, double b) { return b > 0 ? a / b : 0; }

void print_table(const std::vector<Scenario>& scenarios, double seconds) {
  unsigned cores = std::thread::hardware_concurrency();
  printf("\nCycle timing, %.0f s per scenario, %u cores; lateness against the absolute schedule\n",
         seconds, cores);
  printf("%-7s %-5s %-9s %7s %14s %10s %9s %9s %9s %7s\n", "period", "load", "source", "cycles",
         "mean period", "drift %", "p50 us", "p99 us", "max us", "missed");
  for (const Scenario& s : scenarios) {
    const int sources = s.reference.cycles > 0 ? 2 : 1;  // the reference may be left out
    for (int which = 0; which < sources; ++which) {
      const Stats& st = which == 0 ? s.runtime : s.reference;
      printf("%4d ms %-5s %-9s %7zu %11.4f ms %+10.5f %9.1f %9.1f %9.1f %7lld\n", s.period_ms,
             s.loaded ? "2 cpu" : "idle", which == 0 ? "runtime" : "reference", st.cycles,
             st.mean_period_ns / 1e6, st.drift_percent, st.p50_us, st.p99_us, st.max_us,
             static_cast<long long>(st.missed));
    }
    if (sources == 1) continue;
    printf("%4d ms %-5s %-9s %7s %14s %10s %9.2f %9.2f %9.2f\n", s.period_ms,
           s.loaded ? "2 cpu" : "idle", "ratio", "", "", "",
           ratio(s.runtime.p50_us, s.reference.p50_us), ratio(s.runtime.p99_us, s.reference.p99_us),
           ratio(s.runtime.max_us, s.reference.max_us));
  }
}

// One panel per scenario: lateness histograms of runtime (blue) and reference (orange) on a
// logarithmic lateness axis from 1 us to the larger maximum (stalls of milliseconds and the
// tens-of-microseconds body both stay visible), log count scale.
void write_svg(const std::vector<Scenario>& scenarios, const std::string& path) {
  FILE* out = fopen(path.c_str(), "w");
  if (!out) {
    fprintf(stderr, "cannot write %s\n", path.c_str());
    return;
  }
  const int panel_w = 520, panel_h = 260, margin = 50, bins = 60;
  const int columns = 2;
  int rows = static_cast<int>((scenarios.size() + columns - 1) / columns);
  int width = columns * (panel_w + margin) + margin, height = rows * (panel_h + 2 * margin) + 20;
  fprintf(out,
          "<svg xmlns='http://www.w3.org/2000/svg' width='%d' height='%d' "
          "font-family='sans-serif' font-size='11'>\n<rect width='100%%' height='100%%' "
          "fill='white'/>\n",
          width, height);
  for (size_t i = 0; i < scenarios.size(); ++i) {
    const Scenario& s = scenarios[i];
    int x0 = margin + static_cast<int>(i % columns) * (panel_w + margin);
    int y0 = margin + static_cast<int>(i / columns) * (panel_h + 2 * margin);
    double decades = std::ceil(std::log10(std::max({100.0, s.runtime.max_us, s.reference.max_us})));
    double bin_w = decades / bins;  // in decades
    std::vector<int> counts[2] = {std::vector<int>(bins + 1), std::vector<int>(bins + 1)};
    int peak = 1;
    for (int which = 0; which < 2; ++which) {
      const Stats& st = which == 0 ? s.runtime : s.reference;
      for (double late : st.lateness_us) {
        int bin = std::min(bins, static_cast<int>(std::log10(std::max(late, 1.0)) / bin_w));
        peak = std::max(peak, ++counts[which][std::max(0, bin)]);
      }
    }
    double log_peak = std::log10(peak + 1.0);
    fprintf(out,
            "<text x='%d' y='%d' font-size='13'>%d ms, %s: lateness of cycle starts, us (log), "
            "log count</text>\n",
            x0, y0 - 10, s.period_ms, s.loaded ? "two CPU-bound threads" : "idle");
    fprintf(out, "<rect x='%d' y='%d' width='%d' height='%d' fill='none' stroke='#888'/>\n", x0, y0,
            panel_w, panel_h);
    double column_w = static_cast<double>(panel_w) / (bins + 1);
    const char* colours[2] = {"#1f77b4", "#ff7f0e"};
    for (int which = 0; which < 2; ++which) {
      for (int b = 0; b <= bins; ++b) {
        if (counts[which][b] == 0) continue;
        double h = std::log10(counts[which][b] + 1.0) / log_peak * panel_h;
        fprintf(out,
                "<rect x='%.1f' y='%.1f' width='%.1f' height='%.1f' fill='%s' "
                "fill-opacity='0.55'/>\n",
                x0 + b * column_w, y0 + panel_h - h, column_w, h, colours[which]);
      }
    }
    for (int decade = 0; decade <= static_cast<int>(decades); ++decade) {
      fprintf(out, "<text x='%.1f' y='%d' text-anchor='middle'>%.0f</text>\n",
              x0 + decade / bin_w * column_w, y0 + panel_h + 14, std::pow(10.0, decade));
    }
    fprintf(out,
            "<text x='%d' y='%d' fill='%s'>runtime p99 %.1f max %.1f</text>"
            "<text x='%d' y='%d' fill='%s'>reference p99 %.1f max %.1f</text>\n",
            x0 + 8, y0 + 16, colours[0], s.runtime.p99_us, s.runtime.max_us, x0 + 8, y0 + 30,
            colours[1], s.reference.p99_us, s.reference.max_us);
  }
  fprintf(out, "</svg>\n");
  fclose(out);
  printf("\nhistogram: %s\n", path.c_str());
}
}  // namespace

int main(int argc, char** argv) {
  Options options = parse(argc, argv);
  std::vector<Scenario> scenarios;
  for (int period : options.periods_ms) {
    for (bool loaded : {false, true}) {
      if (!(loaded ? options.loaded : options.idle)) continue;
      Scenario scenario{period, loaded, {}, {}};
      printf("running %d ms, %s, %.0f s ...\n", period, loaded ? "two CPU-bound threads" : "idle",
             options.seconds);
      fflush(stdout);
      if (!run_scenario(&scenario, options)) return 1;
      scenarios.push_back(scenario);
    }
  }
  print_table(scenarios, options.seconds);
  if (options.json) {
    for (const Scenario& s : scenarios) {
      const Stats& r = s.runtime;
      printf(
          "{\"period_ms\": %d, \"loaded\": %s, \"cycles\": %zu, \"drift_percent\": %.5f, "
          "\"p50_us\": %.2f, \"p99_us\": %.2f, \"max_us\": %.2f, \"missed\": %lld}\n",
          s.period_ms, s.loaded ? "true" : "false", r.cycles, r.drift_percent, r.p50_us, r.p99_us,
          r.max_us, static_cast<long long>(r.missed));
    }
  }
  write_svg(scenarios, options.svg_path);
  return 0;
}
