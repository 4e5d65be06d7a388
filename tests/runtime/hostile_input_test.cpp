// Every export called with the worst arguments its contract allows: levels past the four rings,
// sizes 0 and 2^32-1, indexes past the tables and negative as signed, max_size 0 and odd, empty,
// odd, non-hexadecimal and 10,000-character PLC_ID texts, replies of 0 and 10,000 characters,
// timer settings at the ends of their ranges, and calls made before startPLC and after stopPLC.
// One table: each row names the export, the library and the phases it runs in, and checks the
// defined result. Buffers handed over sit between guard bytes that must stay untouched; the
// sanitizer builds see every other stray access.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "iec/standard_blocks.h"
#include "runtime/retain.h"
#include "tests/support/debug_rows.h"
#include "tests/support/plc_library.h"

namespace {
using namespace std::chrono_literals;
using orl_test::PlcLibrary;

enum class Phase { BeforeStart, Running, AfterStop };
const char* phase_name(Phase phase) {
  return phase == Phase::BeforeStart ? "before startPLC"
         : phase == Phase::Running   ? "running"
                                     : "after stopPLC";
}

constexpr uint8_t kGuardByte = 0xA5;
constexpr size_t kGuardSize = 64;

// A buffer of n bytes between two guards.
class Guarded {
 public:
  explicit Guarded(size_t n, uint8_t fill = 0xEE) : bytes_(n + 2 * kGuardSize, kGuardByte) {
    memset(data(), fill, n);
    size_ = n;
  }
  uint8_t* data() { return bytes_.data() + kGuardSize; }
  char* chars() { return reinterpret_cast<char*>(data()); }
  bool guards_intact() const {
    for (size_t i = 0; i < kGuardSize; ++i) {
      if (bytes_[i] != kGuardByte || bytes_[kGuardSize + size_ + i] != kGuardByte) return false;
    }
    return true;
  }
  bool all(uint8_t value) {
    for (size_t i = 0; i < size_; ++i) {
      if (data()[i] != value) return false;
    }
    return true;
  }

 private:
  std::vector<uint8_t> bytes_;
  size_t size_;
};

// A record of type T between two guards, zeroed.
template <typename T>
struct GuardedRecord {
  GuardedRecord() : buffer(sizeof(T), 0) {}
  T& operator*() { return *reinterpret_cast<T*>(buffer.data()); }
  T* operator->() { return reinterpret_cast<T*>(buffer.data()); }
  Guarded buffer;
};

// Runs a call that must return on its own; false (and the thread left behind) if it blocks.
bool returns_within(std::function<void()> call, std::chrono::milliseconds limit = 5s) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([call, done] {
    call();
    done->store(true, std::memory_order_release);
  });
  if (orl_test::wait_until([&] { return done->load(std::memory_order_acquire); }, limit)) {
    thread.join();
    return true;
  }
  thread.detach();
  return false;
}

// A private working directory for the retain files.
class WorkDir {
 public:
  WorkDir() : previous_(std::filesystem::current_path()) {
    dir_ = std::filesystem::temp_directory_path() /
           ("orlinta-hostile-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
  }
  ~WorkDir() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
    std::filesystem::remove_all(dir_, ignored);
  }

 private:
  std::filesystem::path previous_;
  std::filesystem::path dir_;
};

// One library copy in one phase. The manual clock stands still, so cycles run only when a row asks
// for them with cycle().
class Runtime {
 public:
  Runtime(const char* library, Phase phase) : lib_(library), phase_(phase) {}

  bool prepare() {
    if (!lib_.loaded()) return false;
    EXPECT_EQ(orl_test::missing_exports(lib_.api(), true), "");
    lib_.api().orlinta_test_manual_clock(1, 1700000000, 0);
    if (phase_ == Phase::BeforeStart) return true;
    if (!start()) return false;
    if (phase_ == Phase::AfterStop) return stop();
    return true;
  }
  bool start() {
    running_ = lib_.api().startPLC(0, nullptr) == 0;
    return running_;
  }
  bool stop() {
    running_ = false;
    auto stop_plc = lib_.api().stopPLC;
    return returns_within([stop_plc] { stop_plc(); });
  }
  ~Runtime() {
    if (running_) stop();
  }

  const orl_test::PlcExports& api() const { return lib_.api(); }
  const PlcLibrary& lib() const { return lib_; }
  Phase phase() const { return phase_; }
  uint32_t tick() const {
    return std::atomic_ref<uint32_t>(*api().__tick).load(std::memory_order_relaxed);
  }
  // Moves the clock one base period on and waits until the next cycle has begun.
  bool cycle() {
    uint32_t before = tick();
    api().orlinta_test_advance_clock(static_cast<int64_t>(*api().common_ticktime__));
    return orl_test::wait_until([&] { return tick() != before; }, 5s);
  }

 private:
  PlcLibrary lib_;
  Phase phase_;
  bool running_ = false;
};

// The log exports of one library, with the lookups the cases make.
struct Log {
  explicit Log(const Runtime& rt) : api(rt.api()) {}
  const orl_test::PlcExports& api;

  std::vector<uint32_t> counts() const {
    std::vector<uint32_t> all;
    for (uint8_t level = 0; level < 4; ++level) all.push_back(api.GetLogCount(level));
    return all;
  }
  // A lookup into a guarded buffer with preset stamps; whether anything outside the copy moved.
  struct Found {
    uint32_t result;
    bool stamps_written;
    bool guards_intact;
    std::string copied;
    bool rest_untouched;
  };
  Found lookup(uint8_t level, uint32_t index, uint32_t max_size, uint32_t buffer_size) const {
    Guarded buffer(buffer_size);
    uint32_t tick = 0xDEADBEEF;
    int32_t sec = -7, nsec = -9;
    Found found{};
    found.result = api.GetLogMessage(level, index, buffer.chars(), max_size, &tick, &sec, &nsec);
    found.stamps_written = tick != 0xDEADBEEF || sec != -7 || nsec != -9;
    found.guards_intact = buffer.guards_intact();
    size_t copied = std::min<size_t>(max_size, found.result);
    found.copied.assign(buffer.chars(), copied);
    found.rest_untouched = true;
    for (size_t i = copied; i < buffer_size; ++i) {
      if (buffer.data()[i] != 0xEE) found.rest_untouched = false;
    }
    return found;
  }
};

std::string pattern_text(size_t length, const char* alphabet) {
  std::string text;
  size_t n = strlen(alphabet);
  for (size_t i = 0; i < length; ++i) text.push_back(alphabet[i % n]);
  return text;
}

const std::vector<Phase> kAllPhases = {Phase::BeforeStart, Phase::Running, Phase::AfterStop};
const std::vector<Phase> kIdlePhases = {Phase::BeforeStart, Phase::AfterStop};
const std::vector<Phase> kRunning = {Phase::Running};

struct HostileCase {
  const char* what;
  const char* library;
  std::vector<Phase> phases;
  std::function<void(Runtime&)> check;
};

// ---- log rings ----
void levels_without_ring(Runtime& rt) {
  Log log(rt);
  char message[] = "hostile";
  std::vector<uint32_t> before = log.counts();
  for (int level = 4; level <= 255; ++level) {
    SCOPED_TRACE(level);
    EXPECT_EQ(log.api.LogMessage(static_cast<uint8_t>(level), message, 7), 0);
    EXPECT_EQ(log.api.GetLogCount(static_cast<uint8_t>(level)), 0u);
    Log::Found found = log.lookup(static_cast<uint8_t>(level), 0, 64, 64);
    EXPECT_EQ(found.result, 0u);
    EXPECT_FALSE(found.stamps_written);
    EXPECT_TRUE(found.rest_untouched && found.guards_intact);
  }
  EXPECT_EQ(log.counts(), before);  // not even the too-big error was logged
}

void message_sizes_at_the_ends(Runtime& rt) {
  Log log(rt);
  Guarded small(8, 'q');
  uint32_t errors = log.api.GetLogCount(0);
  // 2^32-1, and one past the limit: refused, never read, the error logged at level 0.
  for (uint32_t size : {0xFFFFFFFFu, 0x80000000u, 16364u}) {
    SCOPED_TRACE(size);
    uint32_t at_two = log.api.GetLogCount(2);
    EXPECT_EQ(log.api.LogMessage(2, small.chars(), size), 0);
    EXPECT_EQ(log.api.GetLogCount(2), at_two);
    EXPECT_EQ(log.api.GetLogCount(0), ++errors);
    Log::Found error = log.lookup(0, errors - 1, 64, 64);
    EXPECT_EQ(error.result, 32u);
    EXPECT_EQ(error.copied, std::string("Logging error : message too big", 32));
  }
  EXPECT_TRUE(small.guards_intact());
  // Size 0: logged; found with size 0, which only the stamps tell apart from "not found".
  EXPECT_EQ(log.api.LogMessage(2, small.chars(), 0), 1);
  Log::Found empty = log.lookup(2, log.api.GetLogCount(2) - 1, 64, 64);
  EXPECT_EQ(empty.result, 0u);
  EXPECT_TRUE(empty.stamps_written && empty.rest_untouched && empty.guards_intact);
}

void lookups_at_the_ends(Runtime& rt) {
  Log log(rt);
  std::string message = pattern_text(100, "abcdefghij");
  ASSERT_EQ(log.api.LogMessage(3, message.data(), 100), 1);
  uint32_t newest = log.api.GetLogCount(3) - 1;
  for (uint32_t index : {newest + 1, newest + 2, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(index);
    Log::Found found = log.lookup(3, index, 200, 200);
    EXPECT_EQ(found.result, 0u);
    EXPECT_FALSE(found.stamps_written);
    EXPECT_TRUE(found.rest_untouched && found.guards_intact);
  }
  struct MaxSize {
    uint32_t max_size;
    uint32_t buffer_size;
  };
  // max_size 0 and odd ones copy exactly that much; a huge one copies the message.
  for (MaxSize m : {MaxSize{0, 16}, MaxSize{1, 1}, MaxSize{7, 7}, MaxSize{99, 99},
                    MaxSize{101, 101}, MaxSize{0xFFFFFFFFu, 100}}) {
    SCOPED_TRACE(m.max_size);
    Log::Found found = log.lookup(3, newest, m.max_size, m.buffer_size);
    EXPECT_EQ(found.result, 100u);
    EXPECT_EQ(found.copied, message.substr(0, std::min<uint32_t>(m.max_size, 100)));
    EXPECT_TRUE(found.stamps_written && found.rest_untouched && found.guards_intact);
  }
}

// LOGGER with a message whose length byte lies past the 126 characters (a forced cell may hold
// one) logs no more than the characters, and levels are cut to 8 bits.
void logger_block_with_hostile_cells(Runtime& rt) {
  Log log(rt);
  struct Case {
    int32_t level_input;
    int logged_at;  // -1: refused
  };
  for (Case c : {Case{3, 3}, Case{259, 3}, Case{4, -1}, Case{-1, -1}, Case{200, -1}}) {
    SCOPED_TRACE(c.level_input);
    GuardedRecord<LOGGER> logger;
    rt.api().LOGGER_init__(&*logger, FALSE_VALUE);
    logger->MESSAGE.value.len = 255;
    memset(logger->MESSAGE.value.body, 'm', sizeof logger->MESSAGE.value.body);
    logger->LOG_LEVEL.value = c.level_input;
    logger->TRIGGER.value = TRUE_VALUE;
    std::vector<uint32_t> before = log.counts();
    rt.api().LOGGER_body__(&*logger);
    EXPECT_TRUE(logger.buffer.guards_intact());
    std::vector<uint32_t> after = log.counts();
    if (c.logged_at < 0) {
      EXPECT_EQ(after, before);
      continue;
    }
    ASSERT_EQ(after[c.logged_at], before[c.logged_at] + 1);
    Log::Found found =
        log.lookup(static_cast<uint8_t>(c.logged_at), after[c.logged_at] - 1, 1000, 1000);
    EXPECT_EQ(found.result, 126u);
    EXPECT_EQ(found.copied, std::string(126, 'm'));
  }
}

// ---- debugger ----
// Rows of the application's table (the walk skips code 60, so it is not counted from the walk).
uint32_t table_rows(const Runtime& rt) {
  return rt.api().trace_list && rt.lib().symbol("FBTOGGLE_init__") ? 28 : 30;
}

void registration_past_the_table(Runtime& rt) {
  auto reg = rt.api().RegisterDebugVariable;
  std::vector<orl_test::DebugRow> rows = orl_test::debug_rows(rt.lib());
  std::vector<uint8_t*> bool_flags;  // the flags byte of every BOOL value cell
  for (const auto& row : rows) {
    if (row.type_code == 15) bool_flags.push_back(static_cast<uint8_t*>(row.cell_ptr) + 1);
  }
  std::vector<uint8_t> flags_before;
  for (uint8_t* flags : bool_flags) flags_before.push_back(*flags);
  uint32_t first_past = table_rows(rt);
  auto trace_list = rt.api().trace_list;
  std::vector<uint32_t> list_before(trace_list, trace_list + 8);
  Guarded value(127, 1);
  bool holds_section = rt.phase() == Phase::Running;
  if (holds_section) rt.api().suspendDebug(0);
  rt.api().ResetDebugVariables();
  for (uint32_t idx :
       {first_past, first_past + 1, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
    SCOPED_TRACE(idx);
    EXPECT_EQ(reg(idx, nullptr), 0);
    EXPECT_EQ(reg(idx, value.data()), 0);
  }
  EXPECT_TRUE(value.guards_intact());
  EXPECT_EQ(std::vector<uint32_t>(trace_list, trace_list + 8), list_before);
  for (size_t i = 0; i < bool_flags.size(); ++i) {
    EXPECT_EQ(*bool_flags[i], flags_before[i]) << "BOOL cell " << i;
  }
  if (!holds_section) return;
  // Nothing registered: the next block is empty.
  rt.api().resumeDebug();
  uint32_t tick = 0, size = 99;
  void* buffer = nullptr;
  int result = -1;
  auto get = rt.api().GetDebugData;
  ASSERT_TRUE(rt.cycle());
  ASSERT_TRUE(returns_within([&] { result = get(&tick, &size, &buffer); }));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(size, 0u);
}

// Without the semaphores (before the start, after the stop) nothing waits and nothing is handed
// over.
void hand_over_without_semaphores(Runtime& rt) {
  uint32_t tick = 0, size = 0xAAAA;
  void* buffer = &size;
  int got = -1, waited = -1, suspended = -1, entered = -1;
  EXPECT_TRUE(returns_within([&] {
    got = rt.api().GetDebugData(&tick, &size, &buffer);
    waited = rt.api().WaitDebugData(&tick);
    suspended = rt.api().suspendDebug(0);
    rt.api().resumeDebug();
    entered = rt.api().TryEnterDebugSection();
    rt.api().LeaveDebugSection();
    rt.api().InitiateDebugTransfer();
    rt.api().FreeDebugData();
    rt.api().FreeDebugData();
  }));
  EXPECT_EQ(got, 1);
  EXPECT_EQ(waited, 1);
  EXPECT_EQ(size, 0xAAAAu);
  EXPECT_EQ(buffer, &size);
  EXPECT_EQ(suspended, 0);
  EXPECT_EQ(entered, 0);
}

// An 8-byte reference copy behind a 1-byte one lies unaligned in the force buffer; the program
// reads it through the cell all the same.
void unaligned_force_copy_read_through(Runtime& rt) {
  auto reg = rt.api().RegisterDebugVariable;
  uint8_t one = 1;
  uint64_t value = 0x0102030405060708u;
  rt.api().suspendDebug(0);
  ASSERT_EQ(reg(5, &one), 0);      // R_BOOL: copy at offset 0
  ASSERT_EQ(reg(8, &value), 0);    // R_U64: copy at offset 1
  ASSERT_EQ(reg(26, nullptr), 0);  // SEEN_R_U64: what the program read through R_U64
  rt.api().resumeDebug();
  uint32_t tick = 0, size = 0;
  void* buffer = nullptr;
  int result = -1;
  ASSERT_TRUE(rt.cycle());
  ASSERT_TRUE(returns_within([&] { result = rt.api().GetDebugData(&tick, &size, &buffer); }));
  ASSERT_EQ(result, 0);
  ASSERT_EQ(size, 17u);  // R_BOOL, R_U64 and SEEN_R_U64 are traced
  uint64_t traced, seen;
  memcpy(&traced, static_cast<uint8_t*>(buffer) + 1, sizeof traced);
  memcpy(&seen, static_cast<uint8_t*>(buffer) + 9, sizeof seen);
  EXPECT_EQ(traced, value);
  EXPECT_EQ(seen, value);
}

// ---- Python bridge ----
void python_without_semaphores(Runtime& rt) {
  void* id = &rt;
  char* command = reinterpret_cast<char*>(1);
  int try_lock = -1, lock = -1, unlock = -1, wait = -1, unblock = -1;
  EXPECT_TRUE(returns_within([&] {
    command = rt.api().PythonIterator(nullptr, &id);
    try_lock = rt.api().TryLockPython();
    lock = rt.api().LockPython();
    unlock = rt.api().UnLockPython();
    wait = rt.api().WaitPythonCommands();
    unblock = rt.api().UnBlockPythonCommands();
  }));
  EXPECT_EQ(command, nullptr);
  EXPECT_EQ(id, &rt);
  EXPECT_EQ(try_lock, 0);
  EXPECT_EQ(lock, 2);  // the wait codes hosts have always seen: 2 failed
  EXPECT_EQ(unlock, 0);
  EXPECT_EQ(wait, 2);
  EXPECT_EQ(unblock, 0);
}

// Replies of 10,000 and of 0 characters to a request raised by a record of the test's own.
void python_replies_at_the_ends(Runtime& rt) {
  auto iterator = rt.api().PythonIterator;
  auto lock = rt.api().LockPython;
  auto unlock = rt.api().UnLockPython;
  GuardedRecord<PYTHON_EVAL> record;
  rt.api().PYTHON_EVAL_init__(&*record, FALSE_VALUE);
  auto cycle = [&] {
    rt.api().__retrieve_py_ext();
    rt.api().__PythonEvalFB(0, &*record);
    rt.api().__publish_py_ext();
  };
  auto state = [&] {
    lock();
    UDINT value = record->REQUEST_STATE.value;
    unlock();
    return value;
  };
  std::string long_reply = pattern_text(10000, "0123456789");
  std::string empty_reply;
  for (const std::string* reply : {&long_reply, &empty_reply}) {
    SCOPED_TRACE(reply->size());
    record->COMMAND.value.len = 3;
    memcpy(record->COMMAND.value.body, "1+1", 3);
    record->TRIGGER.value = TRUE_VALUE;
    cycle();  // latched and queued
    char* command = nullptr;
    void* id = nullptr;
    ASSERT_TRUE(returns_within([&] { command = iterator(nullptr, &id); }));
    ASSERT_NE(command, nullptr);
    EXPECT_STREQ(command, "1+1");
    EXPECT_EQ(id, &*record);
    // The reply is delivered, then the call waits for the next command until the stop wakes it.
    std::thread next([&] { iterator(const_cast<char*>(reply->c_str()), &id); });
    bool answered = orl_test::wait_until([&] { return state() == REQ_ANSWERED; }, 5s);
    if (answered) {
      size_t stored = std::min<size_t>(reply->size(), 126);
      EXPECT_EQ(record->EXCHANGE.value.len, stored);
      EXPECT_EQ(std::string(record->EXCHANGE.value.body, stored), reply->substr(0, stored));
    }
    EXPECT_TRUE(answered);
    EXPECT_TRUE(record.buffer.guards_intact());
    record->TRIGGER.value = FALSE_VALUE;
    cycle();  // collected
    EXPECT_EQ(record->REPLY.value.len, std::min<size_t>(reply->size(), 126));
    ASSERT_TRUE(rt.stop());  // wakes the waiting call
    next.join();
    ASSERT_TRUE(rt.start());
  }
}

// ---- retain store ----
void plc_id_texts(Runtime& rt) {
  WorkDir dir;
  auto info = rt.api().retain_info;
  auto plc_id = rt.api().PLC_ID;
  rt.api().config_init__();  // marks the retained cells: retain size 140
  struct Case {
    std::string text;
    bool null;
    std::vector<uint8_t> hash;  // expected identity; empty for a long text (checked by size)
    uint32_t hash_size;
  };
  std::string long_text = pattern_text(10000, "0123456789abcdef");
  for (const Case& c : {Case{"", true, {}, 0}, Case{"", false, {}, 0}, Case{"7", false, {}, 0},
                        Case{"0A1B2", false, {0x0A, 0x1B}, 2}, Case{"ZZ", false, {0}, 1},
                        Case{"zz00gg", false, {0, 0, 0}, 3}, Case{long_text, false, {}, 5000}}) {
    SCOPED_TRACE(c.null ? std::string("null") : c.text.substr(0, 12));
    std::vector<char> text(c.text.begin(), c.text.end());
    text.push_back('\0');
    *plc_id = c.null ? nullptr : text.data();
    rt.api().InitRetain();
    EXPECT_EQ(info->retain_size, 140u);
    EXPECT_EQ(info->hash_size, c.hash_size);
    EXPECT_EQ(info->header_offset, c.hash_size + 8);
    if (!c.hash.empty()) {
      EXPECT_EQ(std::vector<uint8_t>(info->hash, info->hash + info->hash_size), c.hash);
    }
    if (c.hash_size == 5000) {
      EXPECT_EQ(info->hash[0], 0x01);
      EXPECT_EQ(info->hash[7], 0xEF);
      EXPECT_EQ(info->hash[4999], 0xEF);
    }
    EXPECT_EQ(rt.api().CheckRetainBuffer(), 0);  // no file in the directory
    EXPECT_EQ(*rt.api().retain_buffer, nullptr);
    rt.api().CleanupRetain();
    EXPECT_EQ(info->hash, nullptr);
  }
  *plc_id = nullptr;
}

// A 10,000-character identity through a whole start, save and restart.
void long_plc_id_through_a_restart(Runtime& rt) {
  WorkDir dir;
  std::string id = pattern_text(10000, "C0FFEE");
  std::vector<char> text(id.begin(), id.end());
  text.push_back('\0');
  *rt.api().PLC_ID = text.data();
  Log log(rt);
  uint32_t warnings = log.api.GetLogCount(1);
  ASSERT_TRUE(rt.start());
  EXPECT_EQ(log.api.GetLogCount(1), warnings + 2);  // no file yet: why, and the defaults used
  ASSERT_TRUE(rt.stop());                           // the last cycle saves
  ASSERT_TRUE(std::filesystem::exists("retain_buffer_file"));
  EXPECT_EQ(std::filesystem::file_size("retain_buffer_file"), 12u + 5000u + 140u);
  ASSERT_TRUE(rt.start());
  EXPECT_EQ(log.api.GetLogCount(1), warnings + 2);  // accepted: no further warning
  ASSERT_TRUE(rt.stop());
  *rt.api().PLC_ID = nullptr;
}

void retain_calls_out_of_range(Runtime& rt) {
  WorkDir dir;
  Guarded data(16, 0x33);
  EXPECT_EQ(rt.api().Remind(0xFFFFFFFFu, 16, data.data()), 0);
  EXPECT_EQ(rt.api().Remind(0, 0xFFFFFFFFu, data.data()), 0);
  rt.api().Retain(0xFFFFFFFFu, 16, data.data());
  rt.api().Retain(0, 0, data.data());
  EXPECT_TRUE(data.all(0x33) && data.guards_intact());
  EXPECT_FALSE(std::filesystem::exists("retain_buffer_file"));
  EXPECT_EQ(rt.api().RetainSaveNeeded(), 0);  // nothing retained
  EXPECT_EQ(rt.api().CheckRetainFile("no/such/file"), 0);
  EXPECT_EQ(rt.api().CheckFileCRC(nullptr), 0);
  EXPECT_EQ(rt.api().CheckFilehash(), 0);  // nothing open
  auto crc = rt.api().GenerateCRC32Sum;
  EXPECT_EQ(crc(data.data(), 0, 0x12345678u), 0x12345678u);
  EXPECT_EQ(crc("123456789", 9, 0), 0xCBF43926u);
}

// ---- lifecycle, time, atomics, signals ----
void status_with_a_null_record(Runtime& rt) {
  EXPECT_EQ(rt.api().GetCycleStatus(nullptr), 0);
  EXPECT_EQ(rt.api().GetRetainStatus(nullptr), 0);
}

void timer_settings_at_the_ends(Runtime& rt) {
  auto set_timer = rt.api().PLC_SetTimer;
  auto settings = rt.api().orlinta_test_timer_settings;
  struct Case {
    int64_t next;
    uint64_t period;
    int64_t due_100ns;
    int32_t period_ms;
  };
  for (Case c :
       {Case{INT64_MAX, UINT64_MAX, -(INT64_MAX / 100), INT32_MAX},
        Case{INT64_MIN, 0, -(INT64_MIN / 100), 1}, Case{-1, 999999, 0, 1}, Case{99, 1000000, 0, 1},
        Case{2500000, 2500000, -25000, 2}, Case{0, uint64_t{3000000000000000}, 0, INT32_MAX}}) {
    SCOPED_TRACE(c.next);
    set_timer(c.next, c.period);
    int64_t due = 0;
    int32_t period = 0;
    settings(&due, &period);
    EXPECT_EQ(due, c.due_100ns);
    EXPECT_EQ(period, c.period_ms);  // never 0 or negative: the timer stays periodic
  }
  if (rt.phase() != Phase::Running) return;
  // Due at once: the next cycle runs without the clock moving.
  uint32_t before = rt.tick();
  set_timer(0, 1000000);
  EXPECT_TRUE(orl_test::wait_until([&] { return rt.tick() != before; }, 5s));
}

void clock_before_the_epoch(Runtime& rt) {
  rt.api().orlinta_test_manual_clock(1, -1, 500);
  GuardedRecord<TimeSpec> now;
  rt.api().PLC_GetTime(&*now);
  EXPECT_EQ(now->tv_sec, -1);
  EXPECT_EQ(now->tv_nsec, 500000000);
  EXPECT_TRUE(now.buffer.guards_intact());
}

void shutdown_flag_by_phase(Runtime& rt) {
  EXPECT_EQ(rt.api().ForceSaveRetainReq(), rt.phase() == Phase::AfterStop ? 1 : 0);
}

void compare_exchange_at_the_ends(Runtime& rt) {
  auto cas32 = rt.api().AtomicCompareExchange;
  auto cas64 = rt.api().AtomicCompareExchange64;
  GuardedRecord<int64_t> word64;
  *word64 = INT64_MIN;
  EXPECT_EQ(cas64(&*word64, INT64_MAX, 0), INT64_MIN);  // no match: unchanged
  EXPECT_EQ(*word64, INT64_MIN);
  EXPECT_EQ(cas64(&*word64, INT64_MIN, -1), INT64_MIN);
  EXPECT_EQ(*word64, -1);
  GuardedRecord<int32_t> word32;
  *word32 = INT32_MIN;
  EXPECT_EQ(cas32(&*word32, INT32_MIN, INT32_MAX), INT32_MIN);
  EXPECT_EQ(*word32, INT32_MAX);
  EXPECT_TRUE(word64.buffer.guards_intact() && word32.buffer.guards_intact());
}

void signals_with_hostile_names(Runtime& rt) {
  auto create = rt.api().create_RT_to_nRT_signal;
  auto destroy = rt.api().delete_RT_to_nRT_signal;
  auto wait = rt.api().wait_RT_to_nRT_signal;
  auto unblock = rt.api().unblock_RT_to_nRT_signal;
  EXPECT_EQ(wait(nullptr), 2);
  EXPECT_EQ(unblock(nullptr), 0);
  destroy(nullptr);
  std::string name = pattern_text(10000, "signal-");
  for (char* given : {static_cast<char*>(nullptr), name.data()}) {
    void* signal = create(given);
    ASSERT_NE(signal, nullptr);
    EXPECT_EQ(unblock(signal), 0);  // starts signalled; capped at 1
    EXPECT_EQ(wait(signal), 0);
    EXPECT_EQ(unblock(signal), 1);
    destroy(signal);
  }
  // A failed allocation logs the name cut to fit its 255 characters.
  Log log(rt);
  rt.api().orlinta_test_fail_allocation(1);
  EXPECT_EQ(create(name.data()), nullptr);
  Log::Found error = log.lookup(0, log.api.GetLogCount(0) - 1, 400, 400);
  EXPECT_EQ(error.result, 255u);
  EXPECT_EQ(error.copied.substr(0, 51), "Failed allocating memory for RT_to_nRT signal for s");
  rt.api().nRT_reschedule();
}

const std::vector<HostileCase>& hostile_cases() {
  static const std::vector<HostileCase> cases = {
      {"LogMessage/GetLogCount/GetLogMessage at levels 4 to 255", "toggleplc_testing", kAllPhases,
       levels_without_ring},
      {"LogMessage with sizes 0, 16,364, 2^31 and 2^32-1", "toggleplc_testing", kAllPhases,
       message_sizes_at_the_ends},
      {"GetLogMessage past the count and with max_size 0, odd and huge", "passplc_testing",
       kAllPhases, lookups_at_the_ends},
      {"LOGGER_body__ with a length byte of 255 and levels past 3", "toggleplc_testing", kAllPhases,
       logger_block_with_hostile_cells},
      {"RegisterDebugVariable past the table and negative as signed", "toggleplc_testing",
       kAllPhases, registration_past_the_table},
      {"RegisterDebugVariable past the table (debugclasses)", "debugclasses", kRunning,
       registration_past_the_table},
      {"GetDebugData/WaitDebugData/suspendDebug/sections without semaphores", "toggleplc_testing",
       kIdlePhases, hand_over_without_semaphores},
      {"RegisterDebugVariable: unaligned reference copy read through", "debugclasses", kRunning,
       unaligned_force_copy_read_through},
      {"PythonIterator and the Python lock without semaphores", "pythonplc", kIdlePhases,
       python_without_semaphores},
      {"PythonIterator with replies of 10,000 and 0 characters", "passplc_testing", kRunning,
       python_replies_at_the_ends},
      {"InitRetain/CheckRetainBuffer with hostile PLC_ID texts", "retainplc", kIdlePhases,
       plc_id_texts},
      {"startPLC/stopPLC with a 10,000-character PLC_ID",
       "retainplc",
       {Phase::BeforeStart},
       long_plc_id_through_a_restart},
      {"Remind/Retain/CheckRetainFile/CheckFileCRC/CheckFilehash out of range", "toggleplc_testing",
       kAllPhases, retain_calls_out_of_range},
      {"PLC_SetTimer at the ends of its ranges", "toggleplc_testing", kAllPhases,
       timer_settings_at_the_ends},
      {"PLC_GetTime with the clock before the epoch", "toggleplc_testing", kIdlePhases,
       clock_before_the_epoch},
      {"ForceSaveRetainReq by phase", "toggleplc_testing", kAllPhases, shutdown_flag_by_phase},
      {"GetCycleStatus/GetRetainStatus with a null record", "toggleplc_testing", kAllPhases,
       status_with_a_null_record},
      {"AtomicCompareExchange/AtomicCompareExchange64 at the ends",
       "toggleplc_testing",
       {Phase::BeforeStart},
       compare_exchange_at_the_ends},
      {"RT_to_nRT signals with null and 10,000-character names",
       "toggleplc_testing",
       {Phase::BeforeStart},
       signals_with_hostile_names},
  };
  return cases;
}

// One test per (case, phase), so that a failure in one does not hide the others.
struct CaseInPhase {
  size_t case_index;
  Phase phase;
};
void PrintTo(const CaseInPhase& p, std::ostream* out) {
  *out << hostile_cases()[p.case_index].what << " [" << phase_name(p.phase) << "]";
}

std::vector<CaseInPhase> cases_in_phases() {
  std::vector<CaseInPhase> all;
  for (size_t i = 0; i < hostile_cases().size(); ++i) {
    for (Phase phase : hostile_cases()[i].phases) all.push_back({i, phase});
  }
  return all;
}

// A test name from the case's description: its letters and digits, the case number first so that
// names stay unique.
std::string test_name(const CaseInPhase& p) {
  std::string name = std::to_string(p.case_index) + "_";
  bool word_break = false;
  for (char ch : std::string(hostile_cases()[p.case_index].what)) {
    if (std::isalnum(static_cast<unsigned char>(ch))) {
      if (word_break && name.back() != '_') name += '_';
      name += ch;
      word_break = false;
    } else {
      word_break = true;
    }
  }
  const char* phase = p.phase == Phase::BeforeStart ? "BeforeStart"
                      : p.phase == Phase::Running   ? "Running"
                                                    : "AfterStop";
  return name + "__" + phase;
}

class HostileInputTest : public ::testing::TestWithParam<CaseInPhase> {};

TEST_P(HostileInputTest, ExportGetsItsDefinedResultAndTouchesNothingElse) {
  const HostileCase& c = hostile_cases()[GetParam().case_index];
  SCOPED_TRACE(std::string(c.what) + " [" + c.library + ", " + phase_name(GetParam().phase) + "]");
  auto rt = std::make_unique<Runtime>(c.library, GetParam().phase);
  ASSERT_TRUE(rt->prepare());
  c.check(*rt);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileInputTest, ::testing::ValuesIn(cases_in_phases()),
                         [](const auto& info) { return test_name(info.param); });
}  // namespace
