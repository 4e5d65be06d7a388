// Retain save cycle through the retaining test application: when saves are due, what the two
// files hold through a save, and the read-back at the next start. Cycles run on the test thread
// with the manual clock (the PLC thread waits for a timer parked far ahead), each followed by the
// saver's file work, so every save is deterministic; the last cycle runs on the PLC thread inside
// stopPLC.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "tests/runtime/retain_fixture.h"

namespace {
using namespace retain_test;

// Counter value of the main file, as the next start would read it; 0 when it would reject it.
UDINT saved_counter() {
  auto v = accepted_values(kMain, our_hash());
  return v ? v->counter : 0;
}

class RetainSave : public ::testing::Test {
 protected:
  void start(RetainPlc& plc, int32_t seconds = kEpoch, uint16_t ms = 0) {
    ASSERT_TRUE(plc.loaded());
    plc.set_id(kPlcId);
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(plc.start(seconds, ms), 0);
    start_output_ = ::testing::internal::GetCapturedStdout();
  }
  // A cycle when the monotonic clock stands `ms` milliseconds after the start (never earlier
  // than the previous cycle: that clock cannot go back).
  void cycle_at(RetainPlc& plc, int64_t ms) {
    EXPECT_GE(ms, now_ms_);
    plc.advance_ms(ms - now_ms_);
    now_ms_ = ms;
    plc.cycle();
  }

  WorkDir dir_;
  int64_t now_ms_ = 0;
  std::string start_output_;
};

TEST_F(RetainSave, SavesOncePerSecondOnTheMonotonicClockAndInTheLastCycle) {
  RetainPlc plc;
  start(plc);
  EXPECT_EQ(start_output_, "Retain size 140 \n");
  EXPECT_EQ(plc.values(), defaults());
  struct Step {
    int64_t at_ms;  // monotonic clock of the cycle, after the start
    bool saves;
    bool wall_back = false;  // the wall clock is set back an hour before this cycle
  } steps[] = {
      {0, true},                     // the first cycle after load always saves
      {500, false},  {1000, false},  // exactly one second is not enough
      {1001, true},  {1500, false},       {2001, false},
      {2002, true},  {2500, false, true},  // a wall clock set back delays nothing
      {3002, false}, {3003, true},
  };
  UDINT last_saved = 0;
  for (const Step& step : steps) {
    if (step.wall_back) plc.set_wall_clock(kEpoch - 3600, 0);
    cycle_at(plc, step.at_ms);
    UDINT counter = plc.values().counter;
    if (step.saves) {
      EXPECT_EQ(saved_counter(), counter) << "cycle at " << step.at_ms;
      last_saved = counter;
    } else {
      EXPECT_EQ(saved_counter(), last_saved) << "cycle at " << step.at_ms;
    }
  }
  // Two milliseconds after the last save, the stop's last cycle saves all the same.
  plc.advance_ms(2);
  plc.stop();
  Values at_stop = plc.values();
  EXPECT_EQ(at_stop, values_after(static_cast<UDINT>(std::size(steps) + 1)));
  EXPECT_EQ(accepted_values(kMain, our_hash()), at_stop);

  // A new start restores the values of the last save (the init set them to defaults first), and
  // its first cycle saves only once a second has passed since the save in the last cycle.
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(plc.restart(), 0);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(plc.values(), at_stop);
  EXPECT_EQ(plc.buffer(), nullptr) << "the accepted file is closed after the read-back";
  now_ms_ = 3005;
  cycle_at(plc, 3500);
  EXPECT_EQ(saved_counter(), at_stop.counter);
  cycle_at(plc, 4006);
  EXPECT_EQ(saved_counter(), at_stop.counter + 2);
  plc.stop();
}

TEST_F(RetainSave, ValuesSurviveIntoAFreshlyLoadedLibrary) {
  Values at_stop;
  {
    RetainPlc first;
    start(first);
    for (int i = 0; i < 3; ++i) cycle_at(first, 400 * i);
    first.stop();
    at_stop = first.values();
    EXPECT_EQ(at_stop, values_after(4));
  }
  RetainPlc second;
  start(second);
  EXPECT_EQ(second.values(), at_stop);
  EXPECT_EQ(second.program().SCRATCH.value, 0u) << "an unretained variable starts from its default";
  second.stop();
}

// A rebuild whose identity text differs from ours only in its last digit, so that only the last
// byte of the identity hash differs: it must not take over what we saved.
TEST_F(RetainSave, ARebuildWhoseIdentityDiffersOnlyInItsLastByteStartsFromDefaults) {
  std::string rebuilt_id = kPlcId;
  rebuilt_id.back() = rebuilt_id.back() == 'E' ? 'F' : 'E';
  {
    RetainPlc first;
    start(first);
    for (int i = 0; i < 3; ++i) cycle_at(first, 400 * i);
    first.stop();
    ASSERT_EQ(saved_counter(), values_after(4).counter);
  }
  RetainPlc rebuilt;
  ASSERT_TRUE(rebuilt.loaded());
  rebuilt.set_id(rebuilt_id.c_str());
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(rebuilt.start(), 0);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(rebuilt.values(), defaults());
  rebuilt.stop();
}

std::set<std::string> directory_listing() {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

class RetainNothing : public ::testing::TestWithParam<const char*> {};

TEST_P(RetainNothing, NoFileIsEverCreatedOpenedOrMoved) {
  WorkDir dir;
  Bytes main{1, 2, 3}, backup{4, 5, 6};
  write_file(kMain, main);
  write_file(kBackup, backup);
  RetainPlc plc(GetParam());
  ASSERT_TRUE(plc.loaded());
  plc.set_id(kPlcId);
  for (int run = 0; run < 2; ++run) {
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(plc.start(kEpoch + 10 * run, 0), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Retain size 0 \n");
    EXPECT_EQ(plc.buffer(), nullptr);
    for (int i = 0; i < 3; ++i) {
      plc.advance_ms(2000);
      plc.cycle();
    }
    plc.stop();
  }
  EXPECT_EQ(*plc.api().PLC_shutdown, 1);
  EXPECT_EQ(plc.api().RetainSaveNeeded(), 0) << "not even in the last cycle";
  plc.api().InValidateRetainBuffer();
  uint8_t value = 1;
  plc.api().Retain(0, 1, &value);
  plc.api().ValidateRetainBuffer();
  EXPECT_EQ(read_file(kMain), main);
  EXPECT_EQ(read_file(kBackup), backup);
  EXPECT_EQ(directory_listing(), (std::set<std::string>{kMain, kBackup}));
}

INSTANTIATE_TEST_SUITE_P(Deliverables, RetainNothing,
                         ::testing::Values("passplc_testing", "toggleplc_testing"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(RetainSave, RetainOutsideASaveTouchesNeitherFileNorCrc) {
  RetainPlc plc;
  start(plc);
  auto retain = plc.api().Retain;
  uint32_t& crc = *plc.api().retain_crc;
  uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint32_t before = crc;
  retain(0, sizeof bytes, bytes);
  EXPECT_EQ(crc, before);
  EXPECT_FALSE(exists(kMain));

  cycle_at(plc, 0);  // a save: the file's trailing CRC is the running CRC
  Bytes saved = read_file(kMain);
  ASSERT_EQ(saved.size(), 12 + 3 + kRetainSize);
  EXPECT_EQ(le32(saved, saved.size() - 4), crc);
  before = crc;
  retain(0, sizeof bytes, bytes);
  plc.api().ValidateRetainBuffer();
  EXPECT_EQ(crc, before);
  EXPECT_EQ(read_file(kMain), saved);
  plc.stop();
}

struct Piece {
  uint32_t offset, size;
};
struct PieceOrder {
  const char* name;
  std::vector<Piece> pieces;
  bool valid;
};
void PrintTo(const PieceOrder& c, std::ostream* out) { *out << c.name; }

class RetainPieceOrder : public ::testing::TestWithParam<PieceOrder> {};

// A host that drives a save itself. Pieces that do not cover the data area in order make no
// save: the complete save and its backup stay as they were.
TEST_P(RetainPieceOrder, OnlyAscendingPiecesCoveringTheAreaMakeASave) {
  WorkDir dir;
  const Bytes main = valid_file(values_after(20)), backup = valid_file(values_after(19));
  write_file(kMain, main);
  write_file(kBackup, backup);
  RetainPlc plc;
  ASSERT_NO_FATAL_FAILURE(start_with_our_id(plc));
  Bytes data = encode(values_after(3));
  for (int save = 0; save < 2; ++save) {
    plc.advance_ms(1001);
    plc.api().InValidateRetainBuffer();  // due
    for (const Piece& p : GetParam().pieces) {
      plc.api().Retain(p.offset, p.size, data.data() + p.offset);
    }
    ::testing::internal::CaptureStderr();
    plc.api().ValidateRetainBuffer();
    plc.settle();
    std::string reported = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(reported.rfind("Retain save dropped", 0) == 0, !GetParam().valid && save == 0)
        << reported;
  }
  if (GetParam().valid) {
    EXPECT_EQ(accepted_values(kMain, our_hash()), values_after(3));
  } else {
    EXPECT_EQ(read_file(kMain), main);
    EXPECT_EQ(read_file(kBackup), backup);
  }
  plc.stop();
}

INSTANTIATE_TEST_SUITE_P(
    Orders, RetainPieceOrder,
    ::testing::Values(PieceOrder{"Ascending", {{0, 1}, {1, 4}, {5, 8}, {13, 127}}, true},
                      PieceOrder{"Descending", {{13, 127}, {5, 8}, {1, 4}, {0, 1}}, false},
                      PieceOrder{"Gap", {{0, 1}, {5, 8}, {13, 127}}, false},
                      PieceOrder{"Twice", {{0, 1}, {0, 1}, {1, 4}, {5, 8}, {13, 127}}, false},
                      PieceOrder{"PartOfTheArea", {{0, 1}, {1, 4}}, false},
                      PieceOrder{"None", {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RetainSave, AForeignIdentityStartsFromDefaultsAndItsFirstSaveMovesTheOldFile) {
  Bytes foreign_main = retain_file(identity("BEEF01"), encode(values_after(9)));
  write_file(kMain, foreign_main);
  write_file(kBackup, retain_file(identity("BEEF01"), encode(values_after(8))));
  RetainPlc plc;
  start(plc);
  EXPECT_EQ(plc.values(), defaults());
  cycle_at(plc, 0);
  // Neither file was valid for this identity, so the old main file simply becomes the backup.
  EXPECT_EQ(read_file(kBackup), foreign_main);
  EXPECT_EQ(accepted_values(kMain, our_hash()), values_after(1));
  plc.stop();
}

TEST_F(RetainSave, TheBackupIsAlwaysTheMainFileAsItStoodWhenTheLatestSaveBegan) {
  write_file(kMain, valid_file(values_after(20)));
  write_file(kBackup, valid_file(values_after(3)));  // stale: from a much older save
  RetainPlc plc;
  start(plc);
  ASSERT_EQ(plc.values(), values_after(20));
  for (int64_t at : {0, 1001, 2002, 3003}) {
    Bytes main_before = read_file(kMain);
    cycle_at(plc, at);
    EXPECT_EQ(read_file(kBackup), main_before) << "save at " << at;
    EXPECT_EQ(saved_counter(), plc.values().counter);
  }
  plc.stop();
}

TEST_F(RetainSave, AMainFileNotKnownValidNeverReplacesAValidBackup) {
  Bytes backup = valid_file(values_after(5));
  write_file(kMain, with_flipped_byte(valid_file(values_after(6)), 30));
  write_file(kBackup, backup);
  RetainPlc plc;
  start(plc);
  ASSERT_EQ(plc.values(), values_after(5));

  // The first snapshot begins and is never handed over, as when the process dies in the cycle.
  plc.api().InValidateRetainBuffer();
  uint8_t odd = 1;
  plc.api().Retain(0, 1, &odd);
  plc.settle();
  EXPECT_EQ(read_file(kBackup), backup);
  EXPECT_EQ(accepted_values(kMain, our_hash()), std::nullopt);
  {
    // What a start at this moment finds: the initialisation alone, with no cycle to save.
    RetainPlc restarted;
    ASSERT_TRUE(restarted.loaded());
    restarted.set_id(kPlcId);
    ::testing::internal::CaptureStdout();
    restarted.api().__init(0, nullptr);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(restarted.values(), values_after(5));
    restarted.api().CleanupRetain();
  }

  // The same run goes on: its next save starts the snapshot over and replaces the invalid main
  // file instead of moving it onto the backup.
  cycle_at(plc, 1001);
  EXPECT_EQ(read_file(kBackup), backup);
  EXPECT_EQ(saved_counter(), 6u);
  Bytes sealed = read_file(kMain);
  cycle_at(plc, 2002);  // now the main file is valid, and it becomes the backup
  EXPECT_EQ(read_file(kBackup), sealed);
  EXPECT_EQ(saved_counter(), 7u);
  plc.stop();
}

}  // namespace
