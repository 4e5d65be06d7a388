// Windows only (run under Wine): another process really holds a retain file, through the system's
// sharing rules instead of the file hooks. The last complete save is never lost: a main file held
// without sharing across a restart is kept and moved to the backup name once it is free, a main
// file held for reading stops the saves until it is free, a held backup only keeps its older
// contents while the main file takes every save, a held temporary file fails each save before
// any move. (A read-only backup is left to the file hooks'
// tests: Wine's move replaces a read-only target, which Windows refuses.)
#include <gtest/gtest.h>

#if defined(_WIN32)
#include "tests/runtime/retain_fixture.h"
#include "tests/support/held_file.h"

namespace {
using namespace retain_test;

struct HeldCase {
  const char* name;
  const char* file;   // what the other process holds
  const char* share;  // "none" or "read"
  Values restored;    // at the start while it is held
  bool saves_while_held;
  int reports;          // lines on standard error while it is held
  bool kept_at_backup;  // the main file of before ends at the backup name (it was never read)
};
void PrintTo(const HeldCase& c, std::ostream* out) { *out << c.name; }

constexpr const char* kTemporary = "retain_buffer_file.tmp";
const Values kMainValues = values_after(20);
const Values kBackupValues = values_after(19);

const HeldCase kCases[] = {
    // The move of the unread main file out of the way fails: one report, no save.
    {"MainHeldWithoutSharingAcrossARestart", kMain, "none", kBackupValues, false, 1, true},
    // Neither the backup move nor the move into place can touch it: both are reported.
    {"MainHeldForReading", kMain, "read", kMainValues, false, 2, false},
    {"BackupHeldWithoutSharing", kBackup, "none", kMainValues, true, 1, false},
    // A scanner on a temporary file left by an earlier save: it cannot be deleted (or stays
    // until its holder closes it), so the save fails before any move.
    {"TemporaryHeldByAScanner", kTemporary, "read", kMainValues, false, 1, false},
    {"TemporaryHeldWithoutSharing", kTemporary, "none", kMainValues, false, 1, false},
};

class RetainHeldByProcess : public ::testing::TestWithParam<HeldCase> {};

TEST_P(RetainHeldByProcess, TheLastCompleteSaveIsNeverLost) {
  const HeldCase& c = GetParam();
  WorkDir dir;
  const Bytes main = valid_file(kMainValues), backup = valid_file(kBackupValues);
  write_file(kMain, main);
  write_file(kBackup, backup);
  if (c.file == kTemporary) write_file(kTemporary, {1, 2, 3});
  orl_test::HeldFile holder(c.file, c.share);
  ASSERT_TRUE(holder.holding()) << "the holder process did not start";
  RetainPlc plc;
  ASSERT_NO_FATAL_FAILURE(start_with_our_id(plc));
  EXPECT_EQ(plc.values(), c.restored);
  if (c.restored == kBackupValues) {
    // The start names the file it restored and why it passed over the held one.
    char text[300] = {};
    uint32_t tick = 0;
    int32_t sec = 0, nsec = 0;
    ASSERT_GT(plc.api().GetLogMessage(1, 0, text, sizeof text - 1, &tick, &sec, &nsec), 0u);
    EXPECT_EQ(std::string(text).rfind("Retain restored from retain_buffer_file.bak; "
                                      "retain_buffer_file cannot be opened: ",
                                      0),
              0u)
        << text;
  }

  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) {
    plc.advance_ms(1001);
    plc.cycle();
  }
  std::string reported = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(reported.begin(), reported.end(), '\n'), c.reports) << reported;
  UDINT counter_while_held = plc.values().counter;

  holder.release();
  if (c.saves_while_held) {
    EXPECT_EQ(accepted_values(kMain, our_hash()), plc.values()) << "saved past the held backup";
    EXPECT_EQ(read_file(kBackup), backup) << "the held backup keeps its contents";
  } else {
    // Nothing replaced the main file, nothing moved onto the backup: the save failed before any
    // move.
    EXPECT_EQ(read_file(kMain), main);
    if (!c.kept_at_backup) {
      EXPECT_EQ(read_file(kBackup), backup);
    }
  }
  for (int i = 0; i < 2; ++i) {
    plc.advance_ms(1001);
    plc.cycle();
  }
  plc.stop();
  EXPECT_GT(plc.values().counter, counter_while_held);
  EXPECT_EQ(accepted_values(kMain, our_hash()), plc.values()) << "saves resumed once it was free";
  if (c.kept_at_backup) {
    // The main file the start could not read went to the backup name, whole, and stays there.
    EXPECT_EQ(read_file(kBackup), main);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RetainHeldByProcess, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });
}  // namespace
#endif
