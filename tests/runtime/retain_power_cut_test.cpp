// Power cuts at every step of the retain store's file work. A run of the retaining application
// (start-up check, saves, the stop's save) is recorded call by call through the platform's file
// hooks; at every step the model of retain_power_cut.h builds each state a power cut could leave
// there, and the library's start-up check runs on it. Once one save has completed, every such
// state must restore a complete save, and never one older than the latest completed save. From each
// of those states a recovery run (start, save, stop) is recorded and cut at every step in turn.
//
// The same runs with a file made unopenable or unmovable from a chosen step on, as another
// process's lock, a read-only file, a scanner holding a new file or a full disk does: the last
// complete save is never lost, neither at a power cut nor once the lock is gone.
#include "tests/runtime/retain_power_cut.h"

#include <gtest/gtest.h>

namespace {
using namespace retain_test;

constexpr const char* kTemporary = "retain_buffer_file.tmp";

#if defined(_WIN32)
constexpr int32_t kLocked = 32;         // ERROR_SHARING_VIOLATION
constexpr int32_t kReadOnly = 5;        // ERROR_ACCESS_DENIED
constexpr int32_t kDiskFull = 112;      // ERROR_DISK_FULL
constexpr int32_t kDeviceError = 1117;  // ERROR_IO_DEVICE
#else
constexpr int32_t kLocked = 13;      // EACCES
constexpr int32_t kReadOnly = 1;     // EPERM
constexpr int32_t kDiskFull = 28;    // ENOSPC
constexpr int32_t kDeviceError = 5;  // EIO
#endif

// Changes the working directory for a scope.
class InDirectory {
 public:
  explicit InDirectory(const std::filesystem::path& dir)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
  }
  ~InDirectory() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

// A save known complete once this many file calls of its run were made.
struct CompletedSave {
  size_t after_calls;
  UDINT counter;
};

struct RecordedRun {
  std::vector<FileCall> calls;
  std::vector<CompletedSave> saves;
};

// The counter of the save a start would restore from these files, by an independent reading that
// follows the check of the two files; 0 for none.
UDINT restorable_counter(const DiskState& state) {
  for (const char* name : {kMain, kBackup}) {
    auto found = state.find(name);
    if (found == state.end()) continue;
    Bytes file = found->second;
    Bytes hash = our_hash();
    size_t header = 8 + hash.size();
    if (file.size() != header + kRetainSize + 4 || reference_crc32(file) != 0x2144DF1Cu) continue;
    if (le32(file, 4) != hash.size() || !std::equal(hash.begin(), hash.end(), file.begin() + 8)) {
      continue;
    }
    return decode(file.data() + header).counter;
  }
  return 0;
}

// The start-up check of the library on a laid state, with a cache: the same files always restore
// the same values.
class StartUpCheck {
 public:
  explicit StartUpCheck(std::filesystem::path dir) : dir_(std::move(dir)) {
    EXPECT_TRUE(lib_.loaded());
    lib_.set_id(kPlcId);
  }

  Values restore(const DiskState& state) {
    auto cached = cache_.find(state);
    if (cached != cache_.end()) return cached->second;
    InDirectory in(dir_);
    lay_state(state);
    ::testing::internal::CaptureStdout();  // "Retain size" at every start
    lib_.api().__init(0, nullptr);
    ::testing::internal::GetCapturedStdout();
    Values restored = lib_.values();
    lib_.api().CleanupRetain();
    // A reader that follows the check of the two files finds the same save.
    UDINT expected = restorable_counter(state);
    EXPECT_EQ(restored, expected != 0 ? values_after(expected) : defaults());
    cache_[state] = restored;
    ++checks_;
    return restored;
  }
  int checks() const { return checks_; }

 private:
  std::filesystem::path dir_;
  RetainPlc lib_;
  std::map<DiskState, Values> cache_;
  int checks_ = 0;
};

// Runs the library in the working directory: the start (on a fresh manual clock, or with the clock
// going on from the library's previous run), `cycles` cycles a little over a second apart, the
// stop. Every file call is recorded; a save counts as completed once the main file holds
// its values after the saver finished it (a failed save leaves them elsewhere or nowhere).
RecordedRun record_run(RetainPlc& plc, int cycles, bool fresh_clock, UDINT counter_offset = 0) {
  RecordedRun run;
  auto calls_so_far = [&] {
    return static_cast<size_t>(plc.api().orlinta_test_file_event_count());
  };
  auto note_save = [&](UDINT counter) {
    if (accepted_values(kMain, our_hash()) == values_after(counter)) {
      run.saves.push_back({calls_so_far(), counter});
    }
  };
  plc.api().orlinta_test_file_record(1);
  // The start's line and the failure reports of the locked runs stay out of the test's output.
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  int started = fresh_clock ? plc.start() : plc.restart();
  // Moves the counter on (the PLC thread is parked): this run's saves then never equal an earlier
  // run's byte for byte, so a lost save cannot be mistaken for one written again.
  plc.program().COUNTER.value += counter_offset;
  for (int i = 0; i < cycles; ++i) {
    plc.advance_ms(1001);
    plc.cycle();
    note_save(plc.values().counter);
  }
  plc.stop();
  note_save(plc.values().counter);
  ::testing::internal::GetCapturedStderr();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(started, 0);
  run.calls = recorded_calls(plc);
  plc.api().orlinta_test_file_record(0);
  return run;
}

struct Tally {
  int points = 0;
  int states = 0;
  int restored_complete = 0;
};

// The counters of the complete saves at the two names.
std::set<UDINT> complete_saves(const DiskState& state) {
  std::set<UDINT> counters;
  for (const char* name : {kMain, kBackup}) {
    auto found = state.find(name);
    if (found == state.end()) continue;
    DiskState alone{{kMain, found->second}};
    if (UDINT counter = restorable_counter(alone)) counters.insert(counter);
  }
  return counters;
}

// A complete save of another identity: it must never be lost, whatever our saves do.
bool foreign_save(const Bytes& file) {
  return file.size() >= 12 && reference_crc32(file) == 0x2144DF1Cu &&
         file.size() == 12 + size_t{le32(file, 0)} + le32(file, 4) &&
         restorable_counter({{kMain, file}}) == 0;
}

bool holds_bytes(const DiskState& state, const Bytes& bytes) {
  return std::any_of(state.begin(), state.end(),
                     [&](const auto& entry) { return entry.second == bytes; });
}

// What a power cut must leave.
enum class Keeps {
  // a complete save no older than the latest completed one (or the initial files' save)
  kLatestRestored,
  // a complete save, and the latest completed save itself still at one of the names: after a start
  // that could not read the main file, that file waits at the backup name while the run's own
  // saves take the main name
  kLatestKept,
};

// Cuts the power at every step of a recorded run that started from `initial`; returns the distinct
// states seen, for the recovery runs.
std::set<DiskState> cut_at_every_step(const DiskState& initial, const RecordedRun& run,
                                      StartUpCheck& check, Tally& tally, const std::string& what,
                                      Keeps keeps = Keeps::kLatestRestored,
                                      UDINT completed_before = 0) {
  PowerCutModel model(initial);
  std::set<DiskState> seen;
  UDINT completed = std::max(restorable_counter(initial), completed_before);
  UDINT completed_in_run = 0;
  size_t next_save = 0;
  for (size_t step = 0; step <= run.calls.size(); ++step) {
    while (next_save < run.saves.size() && run.saves[next_save].after_calls <= step) {
      completed_in_run = std::max(completed_in_run, run.saves[next_save].counter);
      completed = std::max(completed, run.saves[next_save++].counter);
    }
    ++tally.points;
    for (const DiskState& state : model.power_cut_states()) {
      ++tally.states;
      Values restored = check.restore(state);
      EXPECT_TRUE(consistent(restored)) << what << ", step " << step;
      if (completed != 0) {
        EXPECT_NE(restored, defaults())
            << what << ": no complete save after a cut at step " << step;
        bool latest_there = restored.counter >= completed;
        if (keeps == Keeps::kLatestKept) {
          latest_there = complete_saves(state).count(completed_before) != 0 &&
                         restored.counter >= completed_in_run;
        }
        EXPECT_TRUE(latest_there) << what << ": a cut at step " << step
                                  << " lost the save of counter " << completed << " (restored "
                                  << restored.counter << ")";
        if (restored != defaults() && latest_there) ++tally.restored_complete;
      }
      for (const auto& [name, bytes] : initial) {
        EXPECT_TRUE(!foreign_save(bytes) || holds_bytes(state, bytes))
            << what << ": a cut at step " << step << " lost the file of another identity at "
            << name;
      }
      seen.insert(state);
    }
    if (step < run.calls.size()) model.apply(run.calls[step]);
  }
  // The record and the files left on the disk agree.
  EXPECT_EQ(model.current(), disk_now()) << what;
  return seen;
}

struct Situation {
  const char* name;
  DiskState files;
};
void PrintTo(const Situation& s, std::ostream* out) { *out << s.name; }

std::vector<Situation> situations() {
  Bytes main = valid_file(values_after(20)), backup = valid_file(values_after(19));
  Bytes foreign = retain_file(identity("BEEF01"), encode(values_after(7)));
  return {
      {"NoFiles", {}},
      {"ValidMainAndBackup", {{kMain, main}, {kBackup, backup}}},
      {"CorruptMainValidBackup", {{kMain, with_flipped_byte(main, 40)}, {kBackup, backup}}},
      {"TruncatedMainValidBackup", {{kMain, cut(main, 50)}, {kBackup, backup}}},
      {"BackupOnly", {{kBackup, backup}}},
      {"ForeignFiles", {{kMain, foreign}, {kBackup, foreign}}},
      {"LeftoverTemporary",
       {{kMain, main}, {kBackup, backup}, {kTemporary, valid_file(values_after(21))}}},
  };
}

class RetainPowerCut : public ::testing::TestWithParam<Situation> {};

TEST_P(RetainPowerCut, EveryStepOfSavesAndStartsLeavesACompleteSave) {
  WorkDir dir;
  const std::filesystem::path run_dir = dir.path() / "run", check_dir = dir.path() / "check",
                              recovery_dir = dir.path() / "recovery";
  StartUpCheck check(check_dir);
  Tally tally;
  std::set<DiskState> cut_states;
  {
    InDirectory in(run_dir);
    lay_state(GetParam().files);
    RetainPlc plc;
    ASSERT_TRUE(plc.loaded());
    plc.set_id(kPlcId);
    RecordedRun run = record_run(plc, 3, true);
    EXPECT_EQ(run.saves.size(), 4u) << "three saves in the run and the stop's";
    cut_states = cut_at_every_step(GetParam().files, run, check, tally, "run");
  }
  // A start after each of those power cuts, with its first save and the stop's, cut again at
  // every step: the save that start restored is never lost.
  RetainPlc recovery;
  ASSERT_TRUE(recovery.loaded());
  recovery.set_id(kPlcId);
  int recoveries = 0;
  for (const DiskState& state : cut_states) {
    InDirectory in(recovery_dir);
    lay_state(state);
    RecordedRun run = record_run(recovery, 1, recoveries++ == 0);
    cut_at_every_step(state, run, check, tally, "recovery " + std::to_string(recoveries));
    if (HasFailure()) break;
  }
  EXPECT_GT(tally.restored_complete, 0);
  printf(
      "%s: %d steps, %d power-cut states (%d distinct checks), %d recovery runs; every state "
      "after a completed save restored a complete save\n",
      GetParam().name, tally.points, tally.states, check.checks(), recoveries);
}

INSTANTIATE_TEST_SUITE_P(Situations, RetainPowerCut, ::testing::ValuesIn(situations()),
                         [](const auto& info) { return std::string(info.param.name); });

// A file another process holds, a read-only file, a scanner on the new file, a full disk, a failing
// device: from one step of the runs on, calls of these kinds on that file fail.
struct Lock {
  const char* name;
  int32_t kinds;
  const char* file;
  int32_t error;
};

constexpr int32_t bit(int32_t kind) { return 1 << kind; }

const Lock kLocks[] = {
    // Held without sharing: it can neither be opened nor moved, nor be replaced.
    {"MainHeldWithoutSharing", bit(ORL_FILE_OPEN_STREAM) | bit(ORL_FILE_REPLACE), kMain, kLocked},
    // Held with read sharing (a backup tool, an editor): readable, but not movable.
    {"MainHeldForReading", bit(ORL_FILE_REPLACE), kMain, kLocked},
    {"BackupReadOnly", bit(ORL_FILE_REPLACE), kBackup, kReadOnly},
    {"BackupHeldWithoutSharing", bit(ORL_FILE_OPEN_STREAM) | bit(ORL_FILE_REPLACE), kBackup,
     kLocked},
    {"TemporaryHeldByAScanner", bit(ORL_FILE_CREATE) | bit(ORL_FILE_REPLACE), kTemporary, kLocked},
    {"DiskFull", bit(ORL_FILE_WRITE), kTemporary, kDiskFull},
    {"SyncFails", bit(ORL_FILE_SYNC), kTemporary, kDeviceError},
};

struct LockCase {
  Lock lock;
  int32_t for_calls;  // 0: held to the end of both runs
};
void PrintTo(const LockCase& c, std::ostream* out) { *out << c.lock.name << "/" << c.for_calls; }

std::vector<LockCase> lock_cases() {
  std::vector<LockCase> cases;
  for (const Lock& lock : kLocks) {
    cases.push_back({lock, 0});
    cases.push_back({lock, 12});  // released after about one save, while the run goes on
  }
  return cases;
}

class RetainLockedFile : public ::testing::TestWithParam<LockCase> {};

TEST_P(RetainLockedFile, TheLastCompleteSaveIsNeverLost) {
  const Lock& lock = GetParam().lock;
  WorkDir dir;
  const std::filesystem::path check_dir = dir.path() / "check";
  StartUpCheck check(check_dir);
  Tally tally;
  // The calls of two runs without any lock: the lock comes at each of them in turn.
  std::vector<FileCall> unlocked;
  {
    InDirectory in(dir.path() / "unlocked");
    RetainPlc plc;
    ASSERT_TRUE(plc.loaded());
    plc.set_id(kPlcId);
    unlocked = record_run(plc, 3, true).calls;
    std::vector<FileCall> second = record_run(plc, 3, false).calls;
    unlocked.insert(unlocked.end(), second.begin(), second.end());
  }
  const size_t total_calls = unlocked.size();
  ASSERT_GT(total_calls, 20u);
  int failed_saves = 0, refused_calls = 0, positions = 0;
  for (size_t from = 0; from < total_calls && !HasFailure(); ++from) {
    // No lock refuses a look at a name: a lock from such a call is the lock from the next one.
    // (Skipping them also keeps the library loads of a test program within what Wine gives a
    // 32-bit process.)
    if (unlocked[from].kind == ORL_FILE_KIND) continue;
    ++positions;
    InDirectory in(dir.path() / ("locked-" + std::to_string(from)));
    RetainPlc plc;
    ASSERT_TRUE(plc.loaded());
    plc.set_id(kPlcId);
    plc.api().orlinta_test_file_fault(lock.kinds, lock.file, static_cast<int32_t>(from),
                                      GetParam().for_calls, lock.error);
    std::string what = std::string(lock.name) + " from call " + std::to_string(from);
    RecordedRun first = record_run(plc, 3, true);
    UDINT completed = first.saves.empty() ? 0 : first.saves.back().counter;
    cut_at_every_step({}, first, check, tally, what + ", first run");
    DiskState before_second = disk_now();
    // A start that could not read the main file restores the backup or the defaults: the files
    // must keep the latest complete save, which may then wait at the backup name.
    RecordedRun second = record_run(plc, 3, false, 1000);
    bool main_unread_at_start =
        second.calls.size() > 1 &&
        std::any_of(second.calls.begin(), second.calls.begin() + 2,
                    [](const FileCall& call) { return call.path == kMain && call.result != 0; });
    Keeps keeps = main_unread_at_start ? Keeps::kLatestKept : Keeps::kLatestRestored;
    cut_at_every_step(before_second, second, check, tally, what + ", second run", keeps, completed);
    const UDINT completed_first = completed;
    for (const CompletedSave& save : second.saves) completed = std::max(completed, save.counter);
    failed_saves += 8 - static_cast<int>(first.saves.size() + second.saves.size());
    for (const RecordedRun* run : {&first, &second}) {
      for (const FileCall& call : run->calls) refused_calls += call.result != 0 ? 1 : 0;
    }
    // Once the lock is gone a start restores a complete save, and the latest one is still there.
    plc.api().orlinta_test_file_faults_clear();
    std::set<UDINT> kept = complete_saves(disk_now());
    if (completed != 0) {
      ASSERT_FALSE(kept.empty()) << what;
      if (keeps == Keeps::kLatestRestored) {
        EXPECT_GE(restorable_counter(disk_now()), completed) << what;
      } else {
        EXPECT_EQ(kept.count(completed_first), 1u) << what << ": the unread main file was lost";
      }
    }
    UDINT restorable = restorable_counter(disk_now());
    ::testing::internal::CaptureStdout();
    int restarted = plc.restart();
    Values restored = plc.values();
    plc.stop();
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(restarted, 0);
    EXPECT_EQ(restored, restorable != 0 ? values_after(restorable) : defaults()) << what;
  }
  EXPECT_GT(refused_calls, 0) << "the lock never refused a call: the test missed its point";
  printf(
      "%s for %d calls: locked from each of %d of %zu calls, %d calls refused, %d saves failed, "
      "%d power-cut states (%d distinct checks); the last complete save was never lost\n",
      lock.name, GetParam().for_calls, positions, total_calls, refused_calls, failed_saves,
      tally.states, check.checks());
}

INSTANTIATE_TEST_SUITE_P(Locks, RetainLockedFile, ::testing::ValuesIn(lock_cases()),
                         [](const auto& info) {
                           return std::string(info.param.lock.name) +
                                  (info.param.for_calls == 0 ? "HeldToTheEnd" : "ReleasedMidRun");
                         });
}  // namespace
