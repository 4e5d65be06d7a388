// Soak: a library runs at a 1 ms period for a bounded time (SOAK_SECONDS) while every kind of host
// thread works on it at once, then it is stopped and restarted a few hundred times with host
// threads blocked in GetDebugData and PythonIterator.
//
// Load phase, all at once: four writers log at one level and a reader looks their messages up; a
// debug thread loops on GetDebugData/FreeDebugData; a control thread suspends, registers a random
// selection with forces and resumes; a Python thread serves PythonIterator; a sync thread calls
// align_tick (when the library exports it). Checked: every trace block has the size of the
// selection it was collected for; every message found is intact; at quiet points every message
// still within the ring is found, at consecutive indexes, in each writer's order, and the count is
// the number logged; in the restarts every stop returns and wakes every waiter. The sanitizer
// builds add their own checks on every access.
//
// Late copies (see tests/support/late_log_copies.h): a torn or missing record is accepted only
// where a writer held up between its reservation and its copy can have hit it.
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
#include <string>
#include <thread>
#include <vector>

#include "orlinta/interface.h"
#include "tests/support/debug_rows.h"
#include "tests/support/late_log_copies.h"
#include "tests/support/plc_library.h"

#ifndef ORLINTA_SOAK_SECONDS
#define ORLINTA_SOAK_SECONDS 10
#endif

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint8_t kLevel = 3;  // no block of the test applications logs here
constexpr int kWriters = 4;
constexpr uint32_t kRing = orlinta::LOG_RING_SIZE;
constexpr uint32_t kTrailer = orlinta::LOG_TRAILER_SIZE;
constexpr uint32_t kLargestRecord = 8 + 149 + kTrailer;  // see message_size
constexpr uint32_t kMostRecordsInRing = kRing / (8 + kTrailer);
constexpr auto kBound = 10s;  // a call that should return at once and has not by then hangs

double soak_seconds() {
  const char* text = std::getenv("SOAK_SECONDS");
  double seconds = text ? std::atof(text) : ORLINTA_SOAK_SECONDS;
  return seconds > 0 ? seconds : ORLINTA_SOAK_SECONDS;
}

// ---- messages: writer, sequence number and size, and bytes derived from them ----
uint32_t message_size(int writer, uint32_t seq) { return 8 + (writer * 7 + seq * 13) % 150; }

std::vector<uint8_t> message_bytes(int writer, uint32_t seq) {
  uint32_t size = message_size(writer, seq);
  std::vector<uint8_t> bytes(size);
  bytes[0] = static_cast<uint8_t>(writer);
  for (int i = 0; i < 4; ++i) bytes[1 + i] = static_cast<uint8_t>(seq >> (8 * i));
  for (uint32_t i = 5; i < size; ++i) bytes[i] = static_cast<uint8_t>(writer * 31 + seq * 17 + i);
  return bytes;
}

// The writer and sequence number of a message that is exactly one of ours, or false.
bool parse_message(const uint8_t* bytes, uint32_t size, int* writer, uint32_t* seq) {
  if (size < 5 || bytes[0] >= kWriters) return false;
  *writer = bytes[0];
  *seq = uint32_t{bytes[1]} | uint32_t{bytes[2]} << 8 | uint32_t{bytes[3]} << 16 |
         uint32_t{bytes[4]} << 24;
  return size == message_size(*writer, *seq) &&
         memcmp(bytes, message_bytes(*writer, *seq).data(), size) == 0;
}

// A call that must return; runs it on a thread of its own and reports whether it did in time.
class BoundedCall {
 public:
  template <typename F>
  explicit BoundedCall(F call) {
    thread_ = std::thread([this, call] {
      call();
      done_.store(true, std::memory_order_release);
    });
  }
  ~BoundedCall() {
    if (thread_.joinable()) thread_.join();
  }
  bool finished_within(std::chrono::milliseconds limit) {
    return orl_test::wait_until([this] { return done_.load(std::memory_order_acquire); }, limit);
  }

 private:
  std::thread thread_;
  std::atomic<bool> done_{false};
};

struct Counts {
  std::atomic<uint64_t> logged{0}, lookups{0}, verified{0}, sweeps{0}, swept{0};
  std::atomic<uint64_t> blocks{0}, selections{0}, forces{0}, commands{0}, aligns{0};
  std::atomic<uint64_t> restarts{0}, stop_wakes{0};
  std::atomic<uint64_t> lapped_calls{0}, late_overwritten{0};
  std::atomic<int64_t> slowest_stop_us{0};
};

class Soak {
 public:
  explicit Soak(const std::string& library) : name_(library), lib_(library) {}

  bool load() {
    if (!lib_.loaded()) return false;
    rows_ = orl_test::debug_rows(lib_);
    *lib_.api().common_ticktime__ = 1000000;  // 1 ms
    return lib_.api().startPLC && lib_.api().stopPLC && lib_.api().LogMessage &&
           lib_.api().GetLogCount && lib_.api().GetLogMessage && lib_.api().RegisterDebugVariable &&
           lib_.api().ResetDebugVariables && lib_.api().suspendDebug && lib_.api().resumeDebug &&
           lib_.api().GetDebugData && lib_.api().FreeDebugData && lib_.api().PythonIterator &&
           !rows_.empty();
  }

  // align_tick may be missing: the sync thread is then skipped.
  bool has_align_tick() const { return lib_.api().align_tick != nullptr; }
  Counts& counts() { return counts_; }
  uint32_t tick() const {
    return std::atomic_ref<uint32_t>(*lib_.api().__tick).load(std::memory_order_relaxed);
  }

  // ---- load phase ----
  void run_load(double seconds) {
    ASSERT_EQ(lib_.api().startPLC(0, nullptr), 0);
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(seconds));
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) threads.emplace_back([this, w] { writer(w); });
    threads.emplace_back([this, end] { reader(end); });
    threads.emplace_back([this] { debug_reader(); });
    threads.emplace_back([this, end] { controller(end); });
    threads.emplace_back([this] { python_host(); });
    if (lib_.api().align_tick) threads.emplace_back([this, end] { synchroniser(end); });
    while (Clock::now() < end && !::testing::Test::HasFailure()) std::this_thread::sleep_for(20ms);
    stopping_.store(true);
    // The writers, the controller and the synchroniser end on their own; the reader after its
    // last sweep; the debug and Python threads when the stop wakes them.
    std::this_thread::sleep_for(50ms);
    timed_stop();
    for (auto& thread : threads) thread.join();
    final_log_sweep();
  }

  // ---- restart phase ----
  void run_restarts(double seconds, int most) {
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(seconds));
    std::mt19937 random(7);
    for (int i = 0; i < most && Clock::now() < end && !::testing::Test::HasFailure(); ++i) {
      ASSERT_EQ(lib_.api().startPLC(0, nullptr), 0);
      bool debugging = i % 2 == 0;  // odd rounds: no blocks at all, the debug thread only waits
      if (debugging) {
        register_selection(random);
      } else {
        lib_.api().suspendDebug(1);
      }
      std::atomic<int> last_result{-1};
      std::atomic<uint32_t> last_size{0xFFFFFFFF};
      std::atomic<bool> bad_block{false};
      std::atomic<bool> waiting{false};
      BoundedCall debug_waiter([&] {
        for (;;) {
          uint32_t tick = 0, size = 0;
          void* buffer = nullptr;
          waiting.store(true);
          int result = lib_.api().GetDebugData(&tick, &size, &buffer);
          last_result.store(result);
          if (result != 0) return;  // the semaphores are closed
          last_size.store(size);
          if (size != 0 && !size_expected(tick, size)) bad_block.store(true);
          lib_.api().FreeDebugData();
        }
      });
      BoundedCall python_waiter([&] {
        void* id = nullptr;
        while (lib_.api().PythonIterator(nullptr, &id) != nullptr) {
        }
      });
      uint32_t started = tick();
      orl_test::wait_until([&] { return tick() - started >= 2 && waiting.load(); }, 2s);
      std::this_thread::sleep_for(2ms);  // into the wait itself
      timed_stop();
      EXPECT_TRUE(debug_waiter.finished_within(kBound)) << "GetDebugData not woken by the stop";
      EXPECT_TRUE(python_waiter.finished_within(kBound)) << "PythonIterator not woken";
      EXPECT_FALSE(bad_block.load());
      // The stop wakes a waiting debug thread with an empty block; one that was between blocks
      // finds the semaphores closed.
      EXPECT_TRUE(last_size.load() == 0 || last_result.load() == 1);
      if (!debugging) {
        EXPECT_EQ(last_size.load(), 0u)
            << "round " << i << " result " << last_result.load();  // no block but the stop's
      }
      counts_.stop_wakes += 2;
      counts_.restarts += 1;
    }
  }

 private:
  void timed_stop() {
    auto begin = Clock::now();
    BoundedCall stop([this] { lib_.api().stopPLC(); });
    ASSERT_TRUE(stop.finished_within(kBound)) << "stopPLC did not return";
    int64_t us =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - begin).count();
    int64_t slowest = counts_.slowest_stop_us.load();
    while (us > slowest && !counts_.slowest_stop_us.compare_exchange_weak(slowest, us)) {
    }
  }

  // ---- log ----
  void writer(int w) {
    writer_loop(w);
    exited_.fetch_add(1);
  }

  void writer_loop(int w) {
    uint32_t seq = 0;
    while (!stopping_.load()) {
      if (pause_.load()) {
        paused_.fetch_add(1);
        while (pause_.load()) std::this_thread::sleep_for(100us);
        paused_.fetch_sub(1);
        continue;
      }
      std::vector<uint8_t> bytes = message_bytes(w, seq);
      uint32_t before = lib_.api().GetLogCount(kLevel);
      late_copies_.begin_call(w, before);
      if (lib_.api().LogMessage(kLevel, reinterpret_cast<char*>(bytes.data()),
                                static_cast<uint32_t>(bytes.size())) != 1) {
        ADD_FAILURE() << "LogMessage refused a message";
        return;
      }
      uint32_t after = lib_.api().GetLogCount(kLevel);
      if (late_copies_.end_call(w, before, after)) counts_.lapped_calls += 1;
      ++seq;
      written_[w].store(seq);
      counts_.logged += 1;
      std::this_thread::sleep_for(50us);
    }
  }

  bool late_copy_may_have_hit(uint32_t index) {
    return late_copies_.may_have_hit(index, lib_.api().GetLogCount(kLevel));
  }

  struct Found {
    bool found;
    int writer;
    uint32_t seq;
    uint32_t size;
    bool intact;
  };

  Found look_up(uint32_t index) {
    std::vector<uint8_t> buffer(kRing);
    uint32_t tick;
    int32_t sec, nsec;
    uint32_t size = lib_.api().GetLogMessage(kLevel, index, reinterpret_cast<char*>(buffer.data()),
                                             kRing, &tick, &sec, &nsec);
    counts_.lookups += 1;
    Found found{size != 0, -1, 0, size, false};
    if (found.found) found.intact = parse_message(buffer.data(), size, &found.writer, &found.seq);
    return found;
  }

  // While the writers run: the newest messages that are found must be whole, unless so much was
  // logged during the lookup that the record may have been overwritten under it.
  void reader(Clock::time_point end) {
    auto next_sweep = Clock::now() + 200ms;
    while (!stopping_.load() && Clock::now() < end) {
      uint32_t count = lib_.api().GetLogCount(kLevel);
      for (uint32_t back = 1; back <= 16 && back <= count; ++back) {
        Found found = look_up(count - back);
        if (!found.found) continue;
        if (lib_.api().GetLogCount(kLevel) - count > 40)
          break;  // the ring may have moved past this record
        if (!found.intact && late_copy_may_have_hit(count - back)) {
          counts_.late_overwritten += 1;
          continue;
        }
        EXPECT_TRUE(found.intact) << "torn message at index " << count - back;
        if (found.intact) counts_.verified += 1;
      }
      if (Clock::now() >= next_sweep) {
        quiet_sweep();
        next_sweep = Clock::now() + 200ms;
      }
    }
  }

  // With the writers paused: every message within the ring is found, whole, at consecutive
  // indexes, each writer's in its own order, and the count is what was logged.
  void quiet_sweep() {
    pause_.store(true);
    bool quiet =
        orl_test::wait_until([&] { return paused_.load() + exited_.load() == kWriters; }, kBound);
    EXPECT_TRUE(quiet) << "writers did not pause";
    if (quiet) sweep_ring();
    pause_.store(false);
  }

  void sweep_ring() {
    uint64_t logged = 0;
    for (auto& w : written_) logged += w.load();
    uint32_t count = lib_.api().GetLogCount(kLevel);
    EXPECT_EQ(count, static_cast<uint32_t>(logged));
    uint32_t used = 0;
    uint32_t later_seq[kWriters];
    bool seen[kWriters] = {};
    for (uint32_t back = 1; back <= count; ++back) {
      Found found = look_up(count - back);
      if (!found.found) {
        if (late_copy_may_have_hit(count - back)) {
          counts_.late_overwritten += 1;  // its trailer was overwritten: nothing older is found
          break;
        }
        // Only the record whose trailer the newest ones overwrote may be missing.
        EXPECT_GT(used + kTrailer, kRing) << "lost index " << count - back;
        break;
      }
      used += found.size + kTrailer;
      if (used > kRing) break;  // partly overwritten: returned as the ring holds it
      if (!found.intact && late_copy_may_have_hit(count - back)) {
        counts_.late_overwritten += 1;
        for (bool& writer_seen : seen) writer_seen = false;  // order checks start again below it
        continue;
      }
      EXPECT_TRUE(found.intact) << "index " << count - back;
      if (!found.intact) break;
      if (seen[found.writer]) {
        EXPECT_EQ(found.seq + 1, later_seq[found.writer]) << "writer order at " << count - back;
      }
      seen[found.writer] = true;
      later_seq[found.writer] = found.seq;
      counts_.swept += 1;
    }
    counts_.sweeps += 1;
  }

  void final_log_sweep() { sweep_ring(); }

  // ---- debugger ----
  uint32_t value_size(uint32_t code) const { return orlinta::value_size_of_code(code); }

  // A random selection; strings are traced only when they are forced in it (length 5), so that
  // every block size is known. In the Python application the round-trip probe is kept switched on
  // by a force, and only cells without strings are traced.
  void register_selection(std::mt19937& random) {
    lib_.api().suspendDebug(0);
    uint32_t held_tick = tick();
    lib_.api().ResetDebugVariables();
    uint32_t expected = 0;
    uint32_t copies = 0;  // bytes of force-buffer copies: kept below its 1,024
    uint32_t entries = random() % 40;
    bool python = name_ == "pythonplc";
    if (python) {
      uint8_t on = 1;
      EXPECT_EQ(lib_.api().RegisterDebugVariable(63, &on), 0);  // RT_ENABLE
      expected += 1;
      counts_.forces += 1;
    }
    for (uint32_t i = 0; i < entries; ++i) {
      uint32_t row = random() % static_cast<uint32_t>(rows_.size());
      uint32_t code = rows_[row].type_code;
      bool is_string = code < 60 && code % 20 == 16;
      bool force = !python && (is_string || random() % 3 == 0);
      if (python && is_string) continue;
      bool reference = code >= 20 && code < 60;
      if (force && reference) {
        if (copies + value_size(code) > 1000) continue;
        copies += value_size(code);
      }
      uint8_t value[127] = {};
      value[0] = is_string ? 5 : static_cast<uint8_t>(random() & 1);
      if (is_string) memcpy(value + 1, "forcd", 5);
      uint32_t index = table_index(row);
      EXPECT_EQ(lib_.api().RegisterDebugVariable(index, force ? value : nullptr), 0);
      expected += is_string ? 6 : value_size(code);
      if (force) counts_.forces += 1;
    }
    {
      std::lock_guard<std::mutex> guard(history_mutex_);
      history_.push_back({held_tick, expected});
      if (history_.size() > 4096) history_.erase(history_.begin(), history_.begin() + 2048);
    }
    counts_.selections += 1;
    lib_.api().resumeDebug();
  }

  // The walk skips rows of code 60: map a visited row back to its debug index.
  uint32_t table_index(uint32_t visited) const {
    // Only the debugger test application has a skipped row (index 28, code 60).
    return name_ == "debugclasses" && visited >= 28 ? visited + 1 : visited;
  }

  // The selection a block of this tick was collected for. No publication runs while the section
  // is held, so a block of a later tick than the one read while a selection was registered has
  // that selection or a newer one; the cycle of that very tick may publish before or after the
  // change, and has either.
  bool size_expected(uint32_t tick, uint32_t size) {
    std::lock_guard<std::mutex> guard(history_mutex_);
    for (auto it = history_.rbegin(); it != history_.rend(); ++it) {
      if (it->held_tick == tick && it->size == size) return true;
      if (it->held_tick < tick) return it->size == size;
    }
    return size == 0;  // before any selection
  }

  void debug_reader() {
    for (;;) {
      uint32_t tick = 0, size = 0;
      void* buffer = nullptr;
      if (lib_.api().GetDebugData(&tick, &size, &buffer) != 0) return;
      if (stopping_.load() && size == 0) {
        lib_.api().FreeDebugData();
        continue;  // the stop's empty block; the next call finds the semaphores closed
      }
      EXPECT_TRUE(size_expected(tick, size)) << "block of tick " << tick << " has size " << size;
      counts_.blocks += 1;
      lib_.api().FreeDebugData();
    }
  }

  void controller(Clock::time_point end) {
    std::mt19937 random(11);
    while (!stopping_.load() && Clock::now() < end) {
      register_selection(random);
      std::this_thread::sleep_for(std::chrono::microseconds(500 + random() % 3000));
    }
  }

  // ---- Python and sync ----
  void python_host() {
    std::string reply;
    bool have_reply = false;
    uint64_t served = 0;
    for (;;) {
      void* id = nullptr;
      char* command = lib_.api().PythonIterator(have_reply ? reply.data() : nullptr, &id);
      if (command == nullptr) return;
      counts_.commands += 1;
      // Replies of every length, from none to 10,000 characters.
      switch (served++ % 4) {
        case 0:
          have_reply = false;
          break;
        case 1:
          reply = "ok";
          have_reply = true;
          break;
        case 2:
          reply.assign(10000, 'r');
          have_reply = true;
          break;
        default:
          reply.clear();
          have_reply = true;
          break;
      }
    }
  }

  void synchroniser(Clock::time_point end) {
    while (!stopping_.load() && Clock::now() < end) {
      for (int i = 0; i < 4; ++i) {
        lib_.api().align_tick(-1);
        counts_.aligns += 1;
        std::this_thread::sleep_for(5ms);
      }
      for (int i = 0; i < 20 && !stopping_.load(); ++i) {
        lib_.api().align_tick(50);
        counts_.aligns += 1;
        std::this_thread::sleep_for(5ms);
      }
    }
  }

  struct Selection {
    uint32_t held_tick;
    uint32_t size;
  };

  std::string name_;
  orl_test::PlcLibrary lib_;
  std::vector<orl_test::DebugRow> rows_;

  Counts counts_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> pause_{false};
  std::atomic<int> paused_{0};
  std::atomic<int> exited_{0};
  std::atomic<uint32_t> written_[kWriters] = {};
  orl_test::LateLogCopies late_copies_{kLargestRecord, kWriters};
  std::mutex history_mutex_;
  std::vector<Selection> history_;
};

class SoakTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SoakTest, LoadThenRestarts) {
  Soak soak(GetParam());
  ASSERT_TRUE(soak.load());
  double seconds = soak_seconds();
  if (!soak.has_align_tick()) {
    printf("note: %s does not export align_tick; the sync thread is skipped\n", GetParam());
  }
  soak.run_load(seconds * 0.75);
  if (HasFailure()) return;
  soak.run_restarts(seconds * 0.25, 300);
  Counts& c = soak.counts();
  printf(
      "soak %s: %.0f s; logged %llu, lookups %llu, verified %llu, quiet sweeps %llu (%llu "
      "messages), blocks %llu, selections %llu (forces %llu), Python commands %llu, align_tick "
      "%llu; restarts %llu, waiters woken %llu, slowest stop %.1f ms; writer calls the ring may "
      "have come round in %llu, lookups that met a record a late copy may have hit %llu\n",
      GetParam(), seconds, (unsigned long long)c.logged.load(),
      (unsigned long long)c.lookups.load(), (unsigned long long)c.verified.load(),
      (unsigned long long)c.sweeps.load(), (unsigned long long)c.swept.load(),
      (unsigned long long)c.blocks.load(), (unsigned long long)c.selections.load(),
      (unsigned long long)c.forces.load(), (unsigned long long)c.commands.load(),
      (unsigned long long)c.aligns.load(), (unsigned long long)c.restarts.load(),
      (unsigned long long)c.stop_wakes.load(), c.slowest_stop_us.load() / 1000.0,
      (unsigned long long)c.lapped_calls.load(), (unsigned long long)c.late_overwritten.load());
  fflush(stdout);
  EXPECT_GT(c.blocks.load(), 0u);
  EXPECT_GT(c.sweeps.load(), 0u);
  EXPECT_GE(c.restarts.load(), 1u);
  if (std::string(GetParam()) == "pythonplc") {
    EXPECT_GT(c.commands.load(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Libraries, SoakTest,
                         ::testing::Values("toggleplc", "debugclasses", "pythonplc"));
}  // namespace
