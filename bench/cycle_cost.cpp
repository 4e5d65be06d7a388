// Instructions per scan cycle, counted by callgrind (run: valgrind --tool=callgrind
// --collect-atstart=no bench/cycle_cost CASE N). Each phase runs N times between two client
// requests and is dumped under its own name; the timer wait is never part of a phase, since the
// library runs with a period of an hour and the phases call the cycle directly.
//   passplc-off      cycle: PLC_timer_notify of passplc, debugging off; body: config_run__ alone
//   toggle-28        toggleplc, the 28 rows traced
//   toggle-1024      toggleplc, 1,024 traced BOOLs (the 28 rows over and over)
//   forces-8x128     debugclasses, 128 write-through forces of 8 bytes (the force buffer's 1,024
//                    bytes), each also traced
//   forces-4x256     debugclasses, 256 write-through forces of 4 bytes
//   array-250, array-500, array-1000
//                    arrayplc, that many elements of its ARRAY[0..9999] OF INT traced (the
//                    collection stays linear in the number of elements)
//   passplc-loop     the PLC thread's whole loop at a 1 ms period, timer wait path included: run
//                    with --toggle-collect=PlcLoop instead of the client requests; prints the
//                    number of cycles that the loop ran
//   toggle-body      the toggle program alone (config_run__): "hand" the hand-written application,
//                    "st" the one translated from toggle.st; the inputs change every cycle
//   pass-body        the pass-through program alone (config_run__): "hand" and "st" likewise
// Phases of the traced cases: "cycle" (with the selection), "idle" (debugging on, nothing
// selected) and "baseline": a loop that copies the same bytes by index from a table of locations
// (and, for forces, first writes the same bytes through a table of targets), one move per entry.
#include <valgrind/callgrind.h>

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
constexpr uint32_t kRows = 4096;
uint8_t sources[kRows * 8];
uint8_t targets[kRows * 8];
uint8_t block[orlinta::TRACE_BUFFER_SIZE];
uint8_t force_copies[orlinta::FORCE_BUFFER_SIZE];

struct Runtime {
  explicit Runtime(const char* name) : lib(name) {
    if (!lib.loaded()) {
      fprintf(stderr, "cannot load %s\n", name);
      exit(1);
    }
    *api().common_ticktime__ = 3600ull * 1000000000ull;  // no cycle of its own
    if (api().startPLC(0, nullptr) != 0) exit(1);
    notify = api().PLC_timer_notify;
    take_block = api().GetDebugData;
    free_block = api().FreeDebugData;
    run_config = api().config_run__;
  }
  ~Runtime() { api().stopPLC(); }

  const orl_test::PlcExports& api() const { return lib.api(); }

  // Selects `count` entries of row `row_of(i)`, forced to `value` when it is not null.
  template <typename RowOf>
  void select(int count, RowOf row_of, void* value) {
    auto reg = api().RegisterDebugVariable;
    api().suspendDebug(0);
    api().ResetDebugVariables();
    for (int i = 0; i < count; ++i) {
      if (reg(row_of(i), value) != 0) {
        fprintf(stderr, "registration %d refused\n", i);
        exit(1);
      }
    }
    api().resumeDebug();
  }

  orl_test::PlcLibrary lib;
  // The host's side of a traced cycle, outside the count: the block the cycle signalled is taken
  // through the hand-over (the signal is pending, so the wait returns at once) and released, so
  // that the next cycle finds the trace buffer free and collects again.
  void hand_over_block() {
    uint32_t tick = 0;
    uint32_t size = 0;
    void* buffer = nullptr;
    if (take_block(&tick, &size, &buffer) != 0) {
      fprintf(stderr, "no block handed over\n");
      exit(1);
    }
    free_block();
  }

  // The exports the phases call, copied out of the binding: a phase's call is one load of a member
  // of this record and an indirect call.
  decltype(orl_test::PlcExports::PLC_timer_notify) notify = nullptr;
  decltype(orl_test::PlcExports::GetDebugData) take_block = nullptr;
  decltype(orl_test::PlcExports::FreeDebugData) free_block = nullptr;
  decltype(orl_test::PlcExports::config_run__) run_config = nullptr;
};

// One phase: N repetitions of `work` counted and dumped as `name`.
template <typename Work>
void phase(const char* name, long n, Work work) {
  CALLGRIND_ZERO_STATS;
  CALLGRIND_TOGGLE_COLLECT;
  for (long i = 0; i < n; ++i) work();
  CALLGRIND_TOGGLE_COLLECT;
  CALLGRIND_DUMP_STATS_AT(name);
}

// A traced phase: N cycles counted, each followed by the host's hand-over of its block, which is
// not part of the cycle and so not counted.
void traced_phase(const char* name, long n, Runtime& runtime) {
  CALLGRIND_ZERO_STATS;
  for (long i = 0; i < n; ++i) {
    CALLGRIND_TOGGLE_COLLECT;
    runtime.notify();
    CALLGRIND_TOGGLE_COLLECT;
    runtime.hand_over_block();
  }
  CALLGRIND_DUMP_STATS_AT(name);
}

// One value of 1, 2, 4 or 8 bytes as a single move (a fixed-size memcpy is one load and one store).
inline void move_value(uint8_t* to, const uint8_t* from, uint8_t size) {
  switch (size) {
    case 1:
      *to = *from;
      break;
    case 2:
      memcpy(to, from, 2);
      break;
    case 4:
      memcpy(to, from, 4);
      break;
    default:
      memcpy(to, from, 8);
      break;
  }
}

// The minimal collection pass: the same number of entries and bytes, copied by index.
__attribute__((noinline)) void copy_by_index(const uint32_t* list, int count,
                                             const uint8_t* const* location, const uint8_t* size) {
  uint8_t* out = block;
  for (int i = 0; i < count; ++i) {
    const uint32_t row = list[i];
    move_value(out, location[row], size[row]);
    out += size[row];
  }
  asm volatile("" ::: "memory");
}

// The minimal apply pass: each entry's copy written to its row's target, in list order.
__attribute__((noinline)) void write_by_index(const uint32_t* list, int count,
                                              uint8_t* const* target, const uint8_t* size) {
  const uint8_t* in = force_copies;
  for (int i = 0; i < count; ++i) {
    const uint32_t row = list[i];
    move_value(target[row], in, size[row]);
    in += size[row];
  }
  asm volatile("" ::: "memory");
}

struct Table {
  std::vector<uint32_t> list;
  std::vector<const uint8_t*> location;
  std::vector<uint8_t*> target;
  std::vector<uint8_t> size;
  Table(int count, uint32_t rows, uint8_t bytes) : location(rows), target(rows), size(rows, bytes) {
    for (int i = 0; i < count; ++i) list.push_back(static_cast<uint32_t>(i) % rows);
    for (uint32_t r = 0; r < rows; ++r) {
      location[r] = sources + r * 8;
      target[r] = targets + r * 8;
    }
  }
};

void traced_case(const char* library, int count, uint32_t rows, long n, uint8_t bytes = 1) {
  Runtime runtime(library);
  runtime.select(
      0, [](int) { return 0u; }, nullptr);
  traced_phase("idle", n, runtime);
  runtime.select(
      count, [&](int i) { return static_cast<uint32_t>(i) % rows; }, nullptr);
  traced_phase("cycle", n, runtime);
  Table table(count, rows, bytes);
  phase("baseline", n,
        [&] { copy_by_index(table.list.data(), count, table.location.data(), table.size.data()); });
}

void forces_case(uint32_t row, uint8_t bytes, int count, long n) {
  Runtime runtime("debugclasses");
  runtime.select(
      0, [](int) { return 0u; }, nullptr);
  traced_phase("idle", n, runtime);
  uint64_t value = 0x0102030405060708ull;
  runtime.select(
      count, [&](int) { return row; }, &value);
  traced_phase("cycle", n, runtime);
  Table table(count, 1, bytes);
  phase("baseline", n, [&] {
    write_by_index(table.list.data(), count, table.target.data(), table.size.data());
    copy_by_index(table.list.data(), count, table.location.data(), table.size.data());
  });
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s CASE [N]\n", argv[0]);
    return 2;
  }
  const std::string which = argv[1];
  const long n = argc > 2 ? atol(argv[2]) : 1000;
  if (which == "passplc-off") {
    Runtime runtime("passplc");
    unsigned long tick = 0;
    phase("cycle", n, [&] { runtime.notify(); });
    phase("body", n, [&] { runtime.run_config(++tick); });
  } else if (which == "passplc-loop") {
    // n cycles' worth of time at 1 ms; the count printed is what the loop really ran (under
    // valgrind some periods are missed), including the last cycle of stopPLC.
    orl_test::PlcLibrary lib("passplc");
    const orl_test::PlcExports& api = lib.api();
    uint32_t* tick = api.__tick;
    uint64_t* period = api.common_ticktime__;
    if (!tick || !period) return 1;
    *period = 1000000;
    const uint32_t before = *tick;
    if (api.startPLC(0, nullptr) != 0) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(n));
    api.stopPLC();
    printf("cycles %u\n", *tick - before);
  } else if (which == "toggle-28") {
    traced_case("toggleplc", 28, 28, n);
  } else if (which == "toggle-1024") {
    traced_case("toggleplc", 1024, 28, n);
  } else if (which.rfind("array-", 0) == 0) {
    // The first rows of arrayplc are the 10,000 INT elements of its array.
    traced_case("arrayplc", atoi(which.c_str() + 6), 10000, n, 2);
  } else if (which == "toggle-body") {
    for (const char* name : {"toggleplc", "toggleplc_st"}) {
      Runtime runtime(name);
      uint8_t* cells = runtime.lib.var<uint8_t>("RES0__INSTANCE0");
      unsigned long tick = 0;
      phase(std::string(name) == "toggleplc" ? "hand" : "st", n, [&] {
        ++tick;
        cells[0] = (tick >> 2) & 1;  // MASTER_IN
        cells[4] = (tick >> 1) & 1;  // A_IN1
        cells[10] = tick & 1;        // B_IN
        runtime.run_config(tick);
      });
    }
  } else if (which == "pass-body") {
    for (const char* name : {"passplc", "passplc_st"}) {
      Runtime runtime(name);
      unsigned long tick = 0;
      phase(std::string(name) == "passplc" ? "hand" : "st", n, [&] { runtime.run_config(++tick); });
    }
  } else if (which == "forces-8x128") {
    forces_case(13, 8, 128, n);  // W_U64
  } else if (which == "forces-4x256") {
    forces_case(12, 4, 256, n);  // W_U32
  } else {
    fprintf(stderr, "unknown case %s\n", which.c_str());
    return 2;
  }
  return 0;
}
