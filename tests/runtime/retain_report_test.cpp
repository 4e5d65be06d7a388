// Reports of failing saves: each step of a save made to fail through the file hooks is reported
// once per streak, on standard error and at log level 0 with the same text, naming the file and the
// system's error; the next complete save ends the streak, and the same failure after it is
// reported again. A failure that leaves the save complete (the backup not updated) still saves.
#include <gtest/gtest.h>

#include "platform/testing/file_hooks.h"
#include "tests/runtime/retain_fixture.h"

namespace {
using namespace retain_test;

constexpr const char* kTemporary = "retain_buffer_file.tmp";
#if defined(_WIN32)
constexpr int32_t kRefused = 5;  // ERROR_ACCESS_DENIED
constexpr int32_t kOther = 32;   // ERROR_SHARING_VIOLATION
#else
constexpr int32_t kRefused = 13;  // EACCES
constexpr int32_t kOther = 28;    // ENOSPC
#endif

struct ReportCase {
  const char* name;
  int32_t kind;  // the call that fails
  const char* file;
  const char* report;  // the report up to the system's text for the error
  bool main_updated;   // the new image is at the main name all the same
  bool completes;      // the save counts as completed all the same
};
void PrintTo(const ReportCase& c, std::ostream* out) { *out << c.name; }

const ReportCase kCases[] = {
    {"CreateRefused", ORL_FILE_CREATE, kTemporary,
     "Failed to create retain file : retain_buffer_file.tmp : ", false, false},
    {"WriteFails", ORL_FILE_WRITE, kTemporary,
     "Failed to write retain file : retain_buffer_file.tmp : ", false, false},
    {"SyncFails", ORL_FILE_SYNC, kTemporary,
     "Failed to sync retain file : retain_buffer_file.tmp : ", false, false},
    {"CloseFails", ORL_FILE_CLOSE, kTemporary,
     "Failed to close retain file : retain_buffer_file.tmp : ", false, false},
    {"MoveIntoPlaceRefused", ORL_FILE_REPLACE, kTemporary,
     "Failed to replace retain file : retain_buffer_file.tmp -> retain_buffer_file : ", false,
     false},
    {"BackupRefused", ORL_FILE_REPLACE, kBackup,
     "Failed to back up retain file : retain_buffer_file -> retain_buffer_file.bak : ", true, true},
    {"DirectorySyncFails", ORL_FILE_SYNC_DIRECTORY, ".",
     "Failed to sync retain directory : . : ", true, false},
};

class RetainReport : public ::testing::TestWithParam<ReportCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plc_.loaded());
    write_file(kMain, valid_file(values_after(20)));
    write_file(kBackup, valid_file(values_after(19)));
    plc_.set_id(kPlcId);
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(plc_.start(), 0);
    ::testing::internal::GetCapturedStdout();
  }
  void TearDown() override {
    plc_.api().orlinta_test_file_faults_clear();
    plc_.stop();
  }

  void fail_from_now(int32_t error) {
    plc_.api().orlinta_test_file_fault(1 << GetParam().kind, GetParam().file, 0, 0, error);
  }
  void clear() { plc_.api().orlinta_test_file_faults_clear(); }

  // One due save; what it reported on standard error.
  std::string save() {
    plc_.advance_ms(1001);
    ::testing::internal::CaptureStderr();
    plc_.cycle();
    return ::testing::internal::GetCapturedStderr();
  }

  std::vector<std::string> errors_logged() {
    auto count = plc_.api().GetLogCount;
    auto message = plc_.api().GetLogMessage;
    std::vector<std::string> texts;
    for (uint32_t i = 0; i < count(0); ++i) {
      char text[300] = {};
      uint32_t tick = 0;
      int32_t sec = 0, nsec = 0;
      uint32_t size = message(0, i, text, sizeof text - 1, &tick, &sec, &nsec);
      EXPECT_GT(size, 0u);
      texts.emplace_back(text);
    }
    return texts;
  }

  // The report of this case with this error: its own start, the system's text, the code.
  bool is_report(const std::string& line, int32_t error) const {
    std::string tail = " (error " + std::to_string(error) + ")";
    const std::string head = GetParam().report;
    return line.size() > head.size() + tail.size() && line.rfind(head, 0) == 0 &&
           line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
  }

  bool main_holds_the_latest() const { return accepted_values(kMain, our_hash()) == plc_.values(); }

  WorkDir dir_;
  RetainPlc plc_;
};

TEST_P(RetainReport, OncePerStreakOnStandardErrorAndAtLogLevelZero) {
  const ReportCase& c = GetParam();
  fail_from_now(kRefused);
  std::string first = save();
  ASSERT_EQ(std::count(first.begin(), first.end(), '\n'), 1) << first;
  std::string line = first.substr(0, first.size() - 1);
  EXPECT_TRUE(is_report(line, kRefused)) << line;
  EXPECT_EQ(main_holds_the_latest(), c.main_updated);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(save(), "") << "the streak goes on: no new report";
  EXPECT_EQ(errors_logged(), std::vector<std::string>{line});

  // Another error in the same step is news.
  clear();
  fail_from_now(kOther);
  std::string other = save();
  EXPECT_TRUE(is_report(other.substr(0, other.size() - 1), kOther)) << other;

  // A complete save ends the streak; the same failure after it is reported again.
  clear();
  EXPECT_EQ(save(), "");
  EXPECT_TRUE(main_holds_the_latest());
  fail_from_now(kRefused);
  std::string again = save();
  EXPECT_TRUE(is_report(again.substr(0, again.size() - 1), kRefused)) << again;
  EXPECT_EQ(errors_logged().size(), 3u);
  // Whatever failed, a complete save is at one of the two names.
  EXPECT_TRUE(accepted_values(kMain, our_hash()) || accepted_values(kBackup, our_hash()));
}

// The counts a supervisor reads (GetRetainStatus): each save once, as completed or failed, the last
// save of the stop among them; a new start counts afresh.
TEST_P(RetainReport, TheStatusCountsEachSaveAsCompletedOrFailed) {
  auto counts = [this] {
    RetainStatus status{};
    EXPECT_EQ(plc_.api().GetRetainStatus(&status), 1);
    EXPECT_EQ(status.retain_size, kRetainSize);
    return std::pair{status.saves_completed, status.saves_failed};
  };
  using Counts = std::pair<uint32_t, uint32_t>;
  EXPECT_EQ(counts(), Counts(0, 0));
  fail_from_now(kRefused);
  save();
  save();
  Counts after_failures = GetParam().completes ? Counts(2, 0) : Counts(0, 2);
  EXPECT_EQ(counts(), after_failures);
  clear();
  save();
  EXPECT_EQ(counts(), Counts(after_failures.first + 1, after_failures.second));
  plc_.stop();
  EXPECT_EQ(counts(), Counts(after_failures.first + 2, after_failures.second)) << "the last save";
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(plc_.restart(), 0);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(counts(), Counts(0, 0));
}

INSTANTIATE_TEST_SUITE_P(Steps, RetainReport, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Without its thread the store still saves: the handed image and the last cycle's values are
// written by the stop, and the missing thread is reported.
TEST(RetainSaverThread, AFailedStartIsReportedAndTheStopStillSaves) {
  WorkDir dir;
  RetainPlc plc;
  ASSERT_TRUE(plc.loaded());
  plc.set_id(kPlcId);
  // Creations at the start: four semaphores, the cycle timer, the saver's semaphore, the saver's
  // thread (the seventh), the PLC thread.
  plc.api().orlinta_test_fail_creation(7, kRefused);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(plc.start(), 0);
  std::string reported = ::testing::internal::GetCapturedStderr();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(reported.rfind("Failed to start retain saver thread : ", 0), 0u) << reported;
  EXPECT_NE(reported.find("(error " + std::to_string(kRefused) + "); saves wait for the stop"),
            std::string::npos)
      << reported;
  plc.api().PLC_timer_notify();  // hands its image: nobody writes it yet
  EXPECT_FALSE(exists(kMain));
  plc.advance_ms(1001);
  plc.api().PLC_timer_notify();  // the image is still handed: no snapshot
  plc.stop();
  EXPECT_EQ(accepted_values(kMain, our_hash()), plc.values()) << "the stop saved the last values";
}
}  // namespace
