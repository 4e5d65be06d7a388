// The whole host protocol at once, in random order and with random timing: two lifecycle threads
// start and stop (also at the same moment), a control thread suspends, resumes and changes the
// trace and force selection, a debug thread receives and releases blocks (with stray releases
// among them), a Python thread serves the requests, a sync thread calibrates and aligns the cycle
// (also with leads far out of range), and log writers and a reader use the log. The run is seeded;
// every failure names the seed (ORLINTA_STRESS_SEED repeats a run, ORLINTA_STRESS_SECONDS sets its
// length).
//
// Checked are invariants, not a model of the runtime: no call stays inside the library beyond a
// generous bound (the test aborts with the seed rather than hang); every stop that stopped a run
// came with exactly one last cycle; __tick moves after every start and never stands still for long
// while a run is left alone; every block has the size of one of the selections and carries its
// forced values, unless the force was lost to the program's own assignment (docs/debugger.md,
// known limits; see lose_forces below); block ticks never go back; every command is its block's own
// and every reply the program collects is the one made for it; every log message found is intact,
// unless the ring may have come round over it during the lookup or a writer's late copy can have
// hit it (see tests/support/late_log_copies.h). The sanitizer builds add their own checks.
//
// The threads keep to the calling order that hosts are held to: the control, debug, Python and
// sync threads make their calls while no start is under way (a start takes the test's gate
// exclusively, with a time limit), so that no registration and no hand-over overlaps the
// initialisation of a fresh run. Stops are never held back: they are what wakes the waiting calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/apps/protocolprobe/program0.h"
#include "tests/support/late_log_copies.h"
#include "tests/support/plc_library.h"

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kCallBound = 20s;  // no call may stay inside the library longer
// A run left alone this long without a cycle has stalled (at a 1 ms period; no alignment that the
// sync thread can make programs more than a few periods).
constexpr auto kStallBound = 2500ms;
constexpr uint8_t kLogLevel = 3;

double stress_seconds() {
  const char* text = std::getenv("ORLINTA_STRESS_SECONDS");
  double seconds = text ? std::atof(text) : 5.0;
  return seconds > 0 ? seconds : 5.0;
}

uint32_t stress_seed() {
  const char* text = std::getenv("ORLINTA_STRESS_SEED");
  if (text) return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
  return std::random_device{}();
}

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// The library's exports the threads use: the listed ones, and the probe application's own.
struct Api {
  explicit Api(const orl_test::PlcLibrary& lib)
      : plc(lib.api()),
        program(lib.var<PROGRAM0>("RES0__INSTANCE0")),
        shutdown_cycles(lib.var<uint32_t>("probe_shutdown_cycles")),
        wrong_replies(lib.var<uint32_t>("probe_wrong_replies")) {}

  bool complete() const {
    return orl_test::missing_exports(plc, false).empty() && program && shutdown_cycles &&
           wrong_replies;
  }
  uint32_t current_tick() const { return std::atomic_ref<uint32_t>(*plc.__tick).load(); }
  uint32_t load(uint32_t* word) const {
    return std::atomic_ref<uint32_t>(*word).load(std::memory_order_acquire);
  }

  const orl_test::PlcExports& plc;
  PROGRAM0* program;
  uint32_t* shutdown_cycles;
  uint32_t* wrong_replies;
};

// The selections the control thread registers, each with a block size of its own, so that a block
// tells which selection it was collected for. A forced variable comes first, so the block starts
// with its forced value.
constexpr uint32_t CYCLES = 0, FLAG_IN = 1, FLAG_OUT = 2, WORD = 3, DWORD_IN = 4, DWORD_OUT = 5;
struct Selection {
  std::vector<uint32_t> traced;            // in registration order; the first may be forced
  std::vector<uint8_t> forced_first = {};  // value of the first variable, empty: traced only
  uint32_t block_size;
};
const std::vector<Selection>& selections() {
  static const std::vector<Selection> all = {
      {{}, {}, 0},
      {{FLAG_IN, FLAG_OUT}, {1}, 2},
      {{CYCLES, WORD, WORD}, {}, 8},
      {{DWORD_IN, DWORD_OUT, FLAG_IN}, {0xA5, 0x5A, 0xC3, 0x3C}, 9},
      {{WORD, CYCLES, FLAG_OUT, FLAG_IN, DWORD_OUT}, {0x34, 0x12}, 12},
  };
  return all;
}

// Log messages: writer, sequence number and size, and bytes derived from them.
uint32_t message_size(uint32_t writer, uint32_t seq) { return 9 + (writer * 7 + seq * 13) % 120; }
constexpr uint32_t kLargestRecord = 9 + 119 + orlinta::LOG_TRAILER_SIZE;  // see message_size
constexpr int kLogWriters = 2;
std::vector<uint8_t> message_bytes(uint32_t writer, uint32_t seq) {
  std::vector<uint8_t> bytes(message_size(writer, seq));
  bytes[0] = static_cast<uint8_t>(writer);
  for (int i = 0; i < 4; ++i) bytes[1 + i] = static_cast<uint8_t>(seq >> (8 * i));
  for (size_t i = 5; i < bytes.size(); ++i) {
    bytes[i] = static_cast<uint8_t>(writer * 31 + seq * 17 + i);
  }
  return bytes;
}

// One slot per thread for the watchdog: the call it is inside of, and since when.
struct CallSlot {
  std::atomic<const char*> name{nullptr};
  std::atomic<int64_t> since{0};
};
class InCall {
 public:
  InCall(CallSlot& slot, const char* name) : slot_(slot) {
    slot_.name.store(name);
    slot_.since.store(now_ns());
  }
  ~InCall() { slot_.since.store(0); }

 private:
  CallSlot& slot_;
};

// Ends the test program when a call has not returned within the bound: a hung call cannot be
// recovered from.
template <size_t N>
void abort_on_hung_call(CallSlot (&slots)[N], uint32_t seed) {
  int64_t now = now_ns();
  for (CallSlot& slot : slots) {
    int64_t since = slot.since.load();
    if (since != 0 && now - since > std::chrono::nanoseconds(kCallBound).count()) {
      fprintf(stderr, "protocol stress: %s has not returned for %lld s (seed %u)\n",
              slot.name.load(), static_cast<long long>(kCallBound.count()), seed);
      fflush(stderr);
      std::abort();
    }
  }
}

// The control thread's rounds without a selection: debugging off (7), on without a suspension
// (8), or a suspension handed straight back (9).
void switch_debugging(const orl_test::PlcExports& plc, uint32_t action) {
  if (action == 7) {
    plc.suspendDebug(1);
  } else if (action == 8) {
    plc.resumeDebug();
  } else {
    plc.suspendDebug(0);
    plc.resumeDebug();
  }
}

class ProtocolStress {
 public:
  ProtocolStress(const orl_test::PlcLibrary& lib, uint32_t seed) : api_(lib), seed_(seed) {}

  bool ready() const { return api_.complete(); }

  void run(double seconds) {
    *api_.plc.common_ticktime__ =
        1000000;  // 1 ms: many cycles, and many chances to meet a host call
    lifecycle_call([&] { record_start(api_.plc.startPLC(0, nullptr)); });
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    std::vector<std::thread> threads;
    for (uint32_t i = 0; i < 2; ++i) threads.emplace_back([this, i] { lifecycle_thread(i); });
    threads.emplace_back([this] { control_thread(); });
    threads.emplace_back([this] { debug_thread(); });
    threads.emplace_back([this] { python_thread(); });
    threads.emplace_back([this] { sync_thread(); });
    for (uint32_t i = 0; i < kLogWriters; ++i) threads.emplace_back([this, i] { log_writer(i); });
    threads.emplace_back([this] { log_reader(); });

    watch_until([&] { return Clock::now() >= until; });
    finishing_.store(true);
    // Lifecycle threads end at their next turn; the last stop wakes every waiting call.
    watch_until([&] { return lifecycle_done_.load() == 2; });
    lifecycle_call([&] { record_stop(api_.plc.stopPLC()); });
    watch_until([&] { return threads_done_.load() == static_cast<int>(threads.size()) - 2; });
    for (auto& t : threads) t.join();
    note_lost_force();
    judge_blocks_lacking_forces();
  }

  // The findings, each naming the seed.
  std::vector<std::string> violations() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return violations_;
  }
  uint32_t starts() const { return starts_.load(); }
  uint32_t stops() const { return stops_.load(); }
  uint32_t blocks() const { return blocks_.load(); }
  uint32_t commands() const { return commands_.load(); }
  uint32_t torn_accepted() const { return torn_accepted_.load(); }
  uint32_t lost_accepted() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return lost_accepted_;
  }
  uint32_t shutdown_cycles() const { return api_.load(api_.shutdown_cycles); }
  uint32_t wrong_replies() const { return api_.load(api_.wrong_replies); }

 private:
  void violation(const std::string& what) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (violations_.size() < 20)
      violations_.push_back(what + " (seed " + std::to_string(seed_) + ")");
  }

  // Watches every slot until done(): a call that does not return within the bound ends the test
  // program, since a hung call cannot be recovered from. Also watches for a stalled cycle.
  template <typename Done>
  void watch_until(Done done) {
    while (!done()) {
      abort_on_hung_call(slots_, seed_);
      watch_cycle();
      std::this_thread::sleep_for(10ms);
    }
  }

  // While a run is left alone (no start or stop call under way or made meanwhile), the cycle must
  // keep coming.
  void watch_cycle() {
    uint32_t events = lifecycle_events_.load();
    bool quiet = lifecycle_calls_in_progress_.load() == 0 && events == quiet_events_ &&
                 starts_.load() > stops_.load();
    uint32_t tick = api_.current_tick();
    auto now = Clock::now();
    if (!quiet || tick != quiet_tick_) {
      quiet_events_ = events;
      quiet_tick_ = tick;
      quiet_since_ = now;
      return;
    }
    if (now - quiet_since_ > kStallBound) {
      violation("no cycle for " + std::to_string(kStallBound.count()) + " ms in a running runtime");
      quiet_since_ = now;
    }
  }

  template <typename Call>
  void lifecycle_call(Call call) {
    lifecycle_calls_in_progress_.fetch_add(1);
    lifecycle_events_.fetch_add(1);
    call();
    lifecycle_events_.fetch_add(1);
    lifecycle_calls_in_progress_.fetch_sub(1);
  }
  void record_start(int result) {
    if (result == 0) starts_.fetch_add(1);
  }
  void record_stop(int result) {
    if (result == 0) return;
    uint32_t stopped = stops_.fetch_add(1) + 1;
    // Every stop that returned has had its last cycle.
    if (api_.load(api_.shutdown_cycles) < stopped)
      violation("a stop returned before its last cycle");
  }

  // Tries the gate for a while. Polled with try_lock: a timed lock goes through a call that not
  // every ThreadSanitizer runtime intercepts, which would hide the ordering it gives.
  bool lock_gate_for_a_start(std::unique_lock<std::shared_mutex>& gate) {
    auto until = Clock::now() + 50ms;
    while (!gate.try_lock()) {
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // Sleeps up to max_ms, in slices, so that the end of the run is not held up.
  void pause(std::mt19937& random, int max_ms) {
    auto until = Clock::now() + std::chrono::microseconds(random() % (max_ms * 1000 + 1));
    while (Clock::now() < until && !finishing_.load()) {
      std::this_thread::sleep_for(std::min<Clock::duration>(until - Clock::now(), 10ms));
    }
  }

  // Starts and stops at random: mostly short runs and pauses, now and then a long one, so that
  // runs are also left alone for a while.
  void lifecycle_thread(uint32_t index) {
    std::mt19937 random(seed_ + 1 + index);
    CallSlot& slot = slots_[index];
    while (!finishing_.load()) {
      pause(random, random() % 8 == 0 ? 3000 : 10);
      if (finishing_.load()) break;
      if (random() % 2 == 0) {
        std::unique_lock<std::shared_mutex> gate(gate_, std::defer_lock);
        if (!lock_gate_for_a_start(gate)) continue;  // a service call waits in a running run
        note_lost_force();                           // the start's reset ends the selection
        uint32_t before = api_.current_tick();
        int result = -1;
        lifecycle_call([&] {
          InCall in(slot, "startPLC");
          result = api_.plc.startPLC(0, nullptr);
          record_start(result);
        });
        gate.unlock();
        if (result == 0 && !orl_test::wait_until([&] { return api_.current_tick() != before; },
                                                 std::chrono::seconds(10))) {
          violation("__tick did not move after a start");
        }
      } else if (random() % 3 != 0) {
        lifecycle_call([&] {
          InCall in(slot, "stopPLC");
          record_stop(api_.plc.stopPLC());
        });
      } else {
        // Two stops at the same moment, this thread's and a helper's.
        std::atomic<bool> go{false};
        std::thread helper([&] {
          while (!go.load()) std::this_thread::yield();
          lifecycle_call([&] {
            InCall in(slots_[9 + index], "stopPLC (second caller)");
            record_stop(api_.plc.stopPLC());
          });
        });
        lifecycle_call([&] {
          go.store(true);
          InCall in(slot, "stopPLC");
          record_stop(api_.plc.stopPLC());
        });
        helper.join();
      }
    }
    lifecycle_done_.fetch_add(1);
  }

  // Suspends, changes the selection and resumes; now and then switches debugging off, or resumes
  // without a suspension.
  void control_thread() {
    std::mt19937 random(seed_ + 11);
    CallSlot& slot = slots_[2];
    while (!finishing_.load()) {
      pause(random, 5);
      std::shared_lock<std::shared_mutex> gate(gate_);
      uint32_t action = random() % 10;
      InCall in(slot, "debug control");
      if (action < 7) {
        const Selection& selection = selections()[random() % selections().size()];
        api_.plc.suspendDebug(0);
        note_lost_force();
        api_.plc.ResetDebugVariables();
        for (size_t i = 0; i < selection.traced.size(); ++i) {
          bool force = i == 0 && !selection.forced_first.empty();
          std::vector<uint8_t> value = selection.forced_first;
          int result =
              api_.plc.RegisterDebugVariable(selection.traced[i], force ? value.data() : nullptr);
          if (result != 0) violation("registration failed with " + std::to_string(result));
        }
        api_.plc.resumeDebug();
      } else {
        switch_debugging(api_.plc, action);
      }
    }
    threads_done_.fetch_add(1);
  }

  // A value-class force registered while the program is between its test of the flag and its
  // store to that cell is overwritten by the store; the cell then stays forced at the program's
  // value until the next reset (docs/debugger.md, known limits). Of the forced variables only WORD
  // is assigned by the program. Called while no registration and no reset runs, before the one
  // that ends the current selection: every block of the selection was collected before, and a force
  // lost before its collection still stands in the cell, flag set, since neither side writes a
  // forced cell meanwhile.
  void note_lost_force() {
    const Cell<UINT>& word = api_.program->WORD;
    if ((std::atomic_ref<const uint8_t>(word.flags).load() & FLAG_FORCED) == 0) return;
    std::vector<uint8_t> value = read_forced_cell(word);
    std::lock_guard<std::mutex> guard(mutex_);
    if (value != selections()[4].forced_first) lost_forces_.push_back(value);
  }
  // A plain read beside the program's plain stores to the cell, like the registration's own write
  // (tests/tsan.supp lists both): the program tests the flag with a plain read, so the sanitizer
  // sees no order between its earlier stores and this read.
  static std::vector<uint8_t> read_forced_cell(const Cell<UINT>& cell) {
    std::vector<uint8_t> value(sizeof cell.value);
    memcpy(value.data(), &cell.value, value.size());
    return value;
  }

  // A block lacking its forced value is a fault unless the force was lost as above: its first
  // bytes must then be a value that a cell was found forced at.
  void judge_blocks_lacking_forces() {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const auto& [size, value] : blocks_lacking_) {
      if (std::find(lost_forces_.begin(), lost_forces_.end(), value) != lost_forces_.end()) {
        ++lost_accepted_;
        continue;
      }
      if (violations_.size() < 20) {
        violations_.push_back("a block of size " + std::to_string(size) +
                              " lacks its forced value (seed " + std::to_string(seed_) + ")");
      }
    }
  }

  void check_block(uint32_t size, const uint8_t* bytes) {
    for (const Selection& selection : selections()) {
      if (selection.block_size != size) continue;
      const std::vector<uint8_t>& forced = selection.forced_first;
      if (!forced.empty() && memcmp(bytes, forced.data(), forced.size()) != 0) {
        std::lock_guard<std::mutex> guard(mutex_);
        blocks_lacking_.push_back({size, std::vector<uint8_t>(bytes, bytes + forced.size())});
      }
      return;
    }
    violation("a block of size " + std::to_string(size) + " matches no selection");
  }

  // Receives blocks, checks them and releases them, with a stray release now and then.
  void debug_thread() {
    std::mt19937 random(seed_ + 12);
    CallSlot& slot = slots_[3];
    uint32_t last_tick = 0;
    while (!finishing_.load() || lifecycle_done_.load() < 2) {
      std::shared_lock<std::shared_mutex> gate(gate_);
      uint32_t tick = 0, size = 0;
      void* buffer = nullptr;
      int result;
      {
        InCall in(slot, "GetDebugData");
        result = api_.plc.GetDebugData(&tick, &size, &buffer);
      }
      if (result != 0) {
        gate.unlock();
        if (finishing_.load() && lifecycle_done_.load() == 2) break;
        std::this_thread::sleep_for(1ms);
        continue;
      }
      blocks_.fetch_add(1);
      if (buffer != api_.plc.trace_buffer) violation("a block outside the trace buffer");
      if (tick < last_tick) violation("a block tick went back");
      last_tick = tick;
      if (size > 4095) {
        violation("a block of " + std::to_string(size) + " bytes");
      } else {
        check_block(size, static_cast<const uint8_t*>(buffer));
      }
      if (random() % 4 == 0) pause(random, 2);
      api_.plc.FreeDebugData();
      if (random() % 8 == 0) api_.plc.FreeDebugData();  // a stray release: frees nothing
    }
    threads_done_.fetch_add(1);
  }

  // Serves the requests of one run at a time: a loop from a null reply until a call returns null,
  // then waits for the next run.
  void python_thread() {
    std::mt19937 random(seed_ + 13);
    CallSlot& slot = slots_[4];
    PROGRAM0* p = api_.program;
    uint32_t served_run = 0;
    while (!finishing_.load() || lifecycle_done_.load() < 2) {
      uint32_t run = starts_.load();
      if (run == served_run) {
        std::this_thread::sleep_for(1ms);
        if (finishing_.load() && lifecycle_done_.load() == 2) break;
        continue;
      }
      std::shared_lock<std::shared_mutex> gate(gate_);
      served_run = run;
      std::string reply;
      bool have_reply = false;
      for (;;) {
        void* id = nullptr;
        char* command;
        {
          InCall in(slot, "PythonIterator");
          command = api_.plc.PythonIterator(have_reply ? reply.data() : nullptr, &id);
        }
        if (command == nullptr) break;
        commands_.fetch_add(1);
        const char* expected = id == &p->EVAL0   ? "cmd0"
                               : id == &p->EVAL1 ? "cmd1"
                               : id == &p->POLL0 ? "poll"
                                                 : nullptr;
        if (expected == nullptr || strcmp(command, expected) != 0) {
          violation(std::string("command \"") + command + "\" from a block it is not");
        }
        reply = std::string("r:") + command;
        have_reply = true;
        if (random() % 4 == 0) pause(random, 2);
      }
    }
    threads_done_.fetch_add(1);
  }

  // Calibrates and aligns at random, with leads in and far out of range.
  void sync_thread() {
    std::mt19937 random(seed_ + 14);
    CallSlot& slot = slots_[5];
    const int leads[] = {0, 10, 50, 99, 100, 250, 1000, 100000, 2147483647};
    while (!finishing_.load()) {
      pause(random, 4);
      std::shared_lock<std::shared_mutex> gate(gate_);
      if (starts_.load() == stops_.load()) continue;  // not running: nothing to align
      int lead = random() % 3 == 0 ? -1 : leads[random() % (sizeof leads / sizeof leads[0])];
      InCall in(slot, "align_tick");
      api_.plc.align_tick(lead);
    }
    threads_done_.fetch_add(1);
  }

  void log_writer(uint32_t writer) {
    CallSlot& slot = slots_[6 + writer];
    for (uint32_t seq = 0; !finishing_.load(); ++seq) {
      std::vector<uint8_t> bytes = message_bytes(writer, seq);
      {
        InCall in(slot, "LogMessage");
        uint32_t before = api_.plc.GetLogCount(kLogLevel);
        late_copies_.begin_call(static_cast<int>(writer), before);
        api_.plc.LogMessage(kLogLevel, reinterpret_cast<char*>(bytes.data()),
                            static_cast<uint32_t>(bytes.size()));
        late_copies_.end_call(static_cast<int>(writer), before, api_.plc.GetLogCount(kLogLevel));
      }
      if (seq % 16 == 0) std::this_thread::sleep_for(1ms);
    }
    threads_done_.fetch_add(1);
  }

  // Looks messages up at random; whatever it finds must be a whole message of one writer.
  void log_reader() {
    std::mt19937 random(seed_ + 15);
    CallSlot& slot = slots_[8];
    std::vector<uint8_t> buffer(256);
    while (!finishing_.load()) {
      if (random() % 32 == 0) std::this_thread::sleep_for(1ms);
      InCall in(slot, "GetLogMessage");
      uint32_t count = api_.plc.GetLogCount(kLogLevel);
      if (count == 0) continue;
      uint32_t index = count - 1 - random() % (count < 64 ? count : 64);
      uint32_t tick = 0;
      int32_t seconds = 0, nanoseconds = 0;
      bool no_buffer = random() % 16 == 0;
      uint32_t size = api_.plc.GetLogMessage(
          kLogLevel, index, no_buffer ? nullptr : reinterpret_cast<char*>(buffer.data()),
          static_cast<uint32_t>(buffer.size()), &tick, &seconds, &nanoseconds);
      if (size == 0 || no_buffer) continue;
      uint32_t writer = buffer[0];
      uint32_t seq = 0;
      for (int i = 0; i < 4; ++i) seq |= uint32_t{buffer[1 + i]} << (8 * i);
      bool intact =
          writer < kLogWriters && size == message_size(writer, seq) &&
          std::vector<uint8_t>(buffer.begin(), buffer.begin() + size) == message_bytes(writer, seq);
      if (intact) continue;
      uint32_t now = api_.plc.GetLogCount(kLogLevel);
      if (late_copies_.ring_may_have_come_round(index, now) ||
          late_copies_.may_have_hit(index, now)) {
        torn_accepted_.fetch_add(1);
        continue;
      }
      violation("log message " + std::to_string(index) + " is not whole");
    }
    threads_done_.fetch_add(1);
  }

  Api api_;
  const uint32_t seed_;
  std::shared_mutex gate_;  // exclusive for a start, shared for every other host call
  CallSlot slots_[11];
  std::atomic<bool> finishing_{false};
  std::atomic<int> lifecycle_done_{0};
  std::atomic<int> threads_done_{0};
  std::atomic<uint32_t> starts_{0};  // starts that returned 0
  std::atomic<uint32_t> stops_{0};   // stops that stopped a run (nonzero result)
  std::atomic<uint32_t> lifecycle_events_{0};
  std::atomic<int> lifecycle_calls_in_progress_{0};
  std::atomic<uint32_t> blocks_{0};
  std::atomic<uint32_t> commands_{0};
  std::atomic<uint32_t> torn_accepted_{0};
  orl_test::LateLogCopies late_copies_{kLargestRecord, kLogWriters};
  // watch_cycle's window, main thread only.
  uint32_t quiet_events_ = 0;
  uint32_t quiet_tick_ = 0;
  Clock::time_point quiet_since_ = Clock::now();
  mutable std::mutex mutex_;
  std::vector<std::string> violations_;
  // Under mutex_: the first bytes of every block that lacked its forced value, with its size; the
  // values a forced cell was found holding instead of its force; the blocks so accepted.
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> blocks_lacking_;
  std::vector<std::vector<uint8_t>> lost_forces_;
  uint32_t lost_accepted_ = 0;
};

// Runs one seeded stress on a fresh copy of the probe application and reports what it found; then
// the case's own checks and figures.
template <typename Stress, typename Checks>
void run_stress(const char* what, Checks checks) {
  const uint32_t seed = stress_seed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (ORLINTA_STRESS_SEED repeats it)");
  fprintf(stderr, "%s seed %u\n", what, seed);  // also in the log of a run that crashes
  orl_test::PlcLibrary lib("protocolprobe");
  ASSERT_TRUE(lib.loaded());
  Stress stress(lib, seed);
  ASSERT_TRUE(stress.ready());
  ::testing::internal::CaptureStdout();  // start banners and the failed timer programmings
  stress.run(stress_seconds());
  ::testing::internal::GetCapturedStdout();
  for (const std::string& v : stress.violations()) ADD_FAILURE() << v;
  EXPECT_GE(stress.starts(), 1u);
  checks(stress, seed);
}

TEST(ProtocolStress, RandomHostCallsKeepEveryInvariant) {
  run_stress<ProtocolStress>("protocol stress", [](const ProtocolStress& stress, uint32_t seed) {
    EXPECT_EQ(stress.stops(), stress.starts()) << "every run was stopped exactly once";
    EXPECT_EQ(stress.shutdown_cycles(), stress.stops()) << "one last cycle per stop";
    EXPECT_EQ(stress.wrong_replies(), 0u) << "a block collected a reply that was not its own";
    printf(
        "protocol stress, seed %u: %u runs, %u blocks, %u commands, %u torn log records where the "
        "ring or a late copy came over them, %u blocks whose force the program's assignment "
        "overwrote\n",
        seed, stress.starts(), stress.blocks(), stress.commands(), stress.torn_accepted(),
        stress.lost_accepted());
  });
}

// The host calls that hosts do make beside a start or a stop, from four threads without any gate
// between them: a lifecycle thread starts and stops; a control thread suspends and resumes (and,
// as the calling order wants, registers only while it holds the section of a running runtime); a
// debug thread receives and releases blocks; a service thread aligns, re-programs the timer with
// the cycle's own period, reads the cycle statistics and logs. Checked: no call hangs; every stop
// had its last cycle; after a stop the statistics read as stopped, whatever the service thread
// did; a run left alone gets a block once the control thread has handed the section back (also
// when its suspension overlapped the start); every block has a selection's size; block ticks
// never go back.
class OverlapStress {
 public:
  OverlapStress(const orl_test::PlcLibrary& lib, uint32_t seed) : api_(lib), seed_(seed) {}
  bool ready() const { return api_.complete(); }

  void run(double seconds) {
    *api_.plc.common_ticktime__ = 1000000;
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    std::thread threads[] = {
        std::thread([this] { lifecycle_thread(); }), std::thread([this] { control_thread(); }),
        std::thread([this] { debug_thread(); }), std::thread([this] { service_thread(); })};
    while (!lifecycle_done_.load()) {
      if (Clock::now() >= until) finishing_.store(true);
      abort_on_hung_call(slots_, seed_);
      std::this_thread::sleep_for(10ms);
    }
    // The lifecycle thread has stopped the last run: every waiting call is woken.
    while (threads_done_.load() < 3) {
      abort_on_hung_call(slots_, seed_);
      std::this_thread::sleep_for(10ms);
    }
    for (auto& t : threads) t.join();
  }

  std::vector<std::string> violations() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return violations_;
  }
  uint32_t starts() const { return starts_; }
  uint32_t checked_runs() const { return checked_runs_; }
  uint32_t blocks() const { return blocks_.load(); }
  uint32_t shutdown_cycles() const { return api_.load(api_.shutdown_cycles); }

 private:
  void violation(const std::string& what) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (violations_.size() < 20) {
      violations_.push_back(what + " (seed " + std::to_string(seed_) + ")");
    }
  }
  void pause_up_to(std::mt19937& random, int max_us) {
    std::this_thread::sleep_for(std::chrono::microseconds(random() % (max_us + 1)));
  }

  void start_run(std::mt19937& random) {
    // Stopped since the last stop, whatever the service thread called meanwhile.
    CycleStatus status{};
    api_.plc.GetCycleStatus(&status);
    if (status.running != 0) {
      violation("the statistics read as running while stopped (cycles " +
                std::to_string(status.cycles) + ", " + std::to_string(status.since_start_ms) +
                " ms since the start, run " + std::to_string(starts_) + ")");
    }
    int result;
    {
      std::unique_lock<std::shared_mutex> registering(registration_);
      InCall in(slots_[0], "startPLC");
      result = api_.plc.startPLC(0, nullptr);
      run_.fetch_add(1);
      running_.store(result == 0);
    }
    if (result != 0) {
      violation("startPLC failed");
      return;
    }
    ++starts_;
    if (random() % 3 != 0) return;
    // Left alone: the control thread's next round hands the section back, and a block comes.
    ++checked_runs_;
    uint32_t before = blocks_.load();
    if (!orl_test::wait_until([&] { return blocks_.load() > before; }, 10s)) {
      violation("no block for 10 s in a run left alone");
    }
  }

  void stop_run() {
    {
      std::unique_lock<std::shared_mutex> registering(registration_);
      running_.store(false);
    }
    InCall in(slots_[0], "stopPLC");
    if (api_.plc.stopPLC() == 0) violation("a stop of a running runtime stopped nothing");
    ++stops_;
    if (api_.load(api_.shutdown_cycles) != stops_) violation("a stop without its last cycle");
  }

  void lifecycle_thread() {
    std::mt19937 random(seed_ + 21);
    bool running = false;
    while (!finishing_.load()) {
      pause_up_to(random, random() % 8 == 0 ? 200000 : 3000);
      if (running) {
        stop_run();
      } else {
        start_run(random);
      }
      running = !running;
    }
    if (running) stop_run();
    lifecycle_done_.store(true);
  }

  void control_thread() {
    std::mt19937 random(seed_ + 22);
    while (!lifecycle_done_.load()) {
      pause_up_to(random, 2000);
      uint32_t action = random() % 10;
      InCall in(slots_[1], "debug control");
      if (action < 7) {
        const Selection& selection = selections()[random() % selections().size()];
        // The section is held when the suspension was made within one run that still goes on
        // (one that overlapped a start or a stop may have found no section to take): only then
        // does the calling order allow a registration.
        uint32_t run = run_.load();
        bool running = running_.load();
        api_.plc.suspendDebug(0);
        {
          std::shared_lock<std::shared_mutex> registering(registration_);
          if (running && running_.load() && run_.load() == run) register_selection(selection);
        }
        api_.plc.resumeDebug();
      } else {
        switch_debugging(api_.plc, action);
      }
    }
    threads_done_.fetch_add(1);
  }

  void register_selection(const Selection& selection) {
    api_.plc.ResetDebugVariables();
    for (uint32_t index : selection.traced) {
      int result = api_.plc.RegisterDebugVariable(index, nullptr);
      if (result != 0) violation("registration failed with " + std::to_string(result));
    }
  }

  void debug_thread() {
    uint32_t last_tick = 0;
    while (!lifecycle_done_.load()) {
      uint32_t tick = 0, size = 0;
      void* buffer = nullptr;
      int result;
      {
        InCall in(slots_[2], "GetDebugData");
        result = api_.plc.GetDebugData(&tick, &size, &buffer);
      }
      if (result != 0) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      blocks_.fetch_add(1);
      if (tick < last_tick) violation("a block tick went back");
      last_tick = tick;
      bool known = std::any_of(selections().begin(), selections().end(),
                               [&](const Selection& s) { return s.block_size == size; });
      if (!known) violation("a block of size " + std::to_string(size) + " matches no selection");
      api_.plc.FreeDebugData();
    }
    threads_done_.fetch_add(1);
  }

  void service_thread() {
    std::mt19937 random(seed_ + 23);
    uint32_t seq = 0;
    while (!lifecycle_done_.load()) {
      pause_up_to(random, 2000);
      InCall in(slots_[3], "service");
      switch (random() % 4) {
        case 0:
          api_.plc.align_tick(random() % 2 == 0 ? -1 : static_cast<int>(random() % 100));
          break;
        case 1:
          api_.plc.PLC_SetTimer(1000000, 1000000);  // the cycle's own period
          break;
        case 2: {
          CycleStatus status{};
          api_.plc.GetCycleStatus(&status);
          break;
        }
        default: {
          std::vector<uint8_t> bytes = message_bytes(0, seq++);
          api_.plc.LogMessage(kLogLevel, reinterpret_cast<char*>(bytes.data()),
                              static_cast<uint32_t>(bytes.size()));
        }
      }
    }
    threads_done_.fetch_add(1);
  }

  Api api_;
  const uint32_t seed_;
  CallSlot slots_[4];
  // Exclusive around a start and the end of a run, shared while the control thread registers:
  // registration keeps to the calling order, every other call overlaps starts and stops.
  std::shared_mutex registration_;
  std::atomic<bool> running_{false};
  std::atomic<uint32_t> run_{0};  // counts starts, under registration_ held exclusively
  std::atomic<bool> finishing_{false};
  std::atomic<bool> lifecycle_done_{false};
  std::atomic<int> threads_done_{0};
  std::atomic<uint32_t> blocks_{0};
  uint32_t starts_ = 0, stops_ = 0, checked_runs_ = 0;  // lifecycle thread; read after the join
  mutable std::mutex mutex_;
  std::vector<std::string> violations_;
};

TEST(ProtocolStress, HostCallsOverlappingStartAndStopKeepEveryInvariant) {
  run_stress<OverlapStress>("overlap stress", [](const OverlapStress& stress, uint32_t seed) {
    EXPECT_EQ(stress.shutdown_cycles(), stress.starts()) << "one last cycle per run";
    printf("overlap stress, seed %u: %u runs (%u left alone and checked), %u blocks\n", seed,
           stress.starts(), stress.checked_runs(), stress.blocks());
  });
}
}  // namespace
