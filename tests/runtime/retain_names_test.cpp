// What the saves do with whatever lies at the store's names: the temporary file is always a new
// regular file of this process (a FIFO there cannot block it, a link there is removed, never
// followed); nothing but a regular file at the main name is ever replaced, and something that is
// not a regular file at the backup name is never moved onto; files of another identity are kept
// under names of their own; a backup that could not be read at the start keeps its bytes; a
// working directory removed and created again gets the saves again. Saves resume whenever the
// cause goes away.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/testing/file_hooks.h"
#include "tests/runtime/retain_fixture.h"

namespace {
using namespace retain_test;
namespace fs = std::filesystem;

constexpr const char* kTemporary = "retain_buffer_file.tmp";

class RetainNames : public ::testing::Test {
 protected:
  void start(RetainPlc& plc, const char* id = kPlcId) {
    ASSERT_TRUE(plc.loaded());
    plc.set_id(id);
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(plc.start(), 0);
    ::testing::internal::GetCapturedStdout();
  }
  // One due save; what it reported on standard error.
  static std::string save(RetainPlc& plc) {
    plc.advance_ms(1001);
    ::testing::internal::CaptureStderr();
    plc.cycle();
    return ::testing::internal::GetCapturedStderr();
  }
  static bool main_holds(const RetainPlc& plc) {
    return accepted_values(kMain, our_hash()) == plc.values();
  }
  static std::vector<std::string> logged(const RetainPlc& plc, uint8_t level) {
    std::vector<std::string> texts;
    for (uint32_t i = 0; i < plc.api().GetLogCount(level); ++i) {
      char text[400] = {};
      uint32_t tick = 0;
      int32_t sec = 0, nsec = 0;
      plc.api().GetLogMessage(level, i, text, sizeof text - 1, &tick, &sec, &nsec);
      texts.emplace_back(text);
    }
    return texts;
  }

  WorkDir dir_;
};

#if !defined(_WIN32)
// What a careless host or an attacker who can write the working directory leaves at the temporary
// name before the saves.
enum class AtTemporary { kFifo, kLinkToAFile, kDanglingLink, kOldFile };
struct TemporaryCase {
  const char* name;
  AtTemporary what;
};
void PrintTo(const TemporaryCase& c, std::ostream* out) { *out << c.name; }

class RetainTemporaryName : public RetainNames,
                            public ::testing::WithParamInterface<TemporaryCase> {};

TEST_P(RetainTemporaryName, EverySaveWritesANewRegularFileOfItsOwn) {
  const Bytes victim{'k', 'e', 'e', 'p'};
  write_file("victim", victim);
  switch (GetParam().what) {
    case AtTemporary::kFifo:
      ASSERT_EQ(mkfifo(kTemporary, 0666), 0);
      break;
    case AtTemporary::kLinkToAFile:
      fs::create_symlink(fs::absolute("victim"), kTemporary);
      break;
    case AtTemporary::kDanglingLink:
      fs::create_symlink(fs::absolute("created-through-the-link"), kTemporary);
      break;
    case AtTemporary::kOldFile:
      write_file(kTemporary, valid_file(values_after(99)));
      break;
  }
  RetainPlc plc;
  start(plc);
  plc.advance_ms(1001);
  plc.api().PLC_timer_notify();
  auto pending = plc.lib().fn<int()>("retainplc_save_pending");
  ASSERT_NE(pending, nullptr);
  bool finished = orl_test::wait_until([&] { return pending() == 0; }, std::chrono::seconds(10));
  int reader = -1;
  if (!finished && GetParam().what == AtTemporary::kFifo) {
    // The saver hangs in the open of the FIFO: a reader, kept to the end, lets it and the stop's
    // save go, so that the test fails instead of hanging.
    reader = open(kTemporary, O_RDONLY | O_NONBLOCK);
    plc.settle();
  }
  EXPECT_TRUE(finished) << "the save did not finish";
  EXPECT_TRUE(main_holds(plc));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(kMain))) << "the main file is a new file";
  EXPECT_FALSE(fs::exists(fs::symlink_status(kTemporary))) << "moved into place";
  EXPECT_EQ(read_file("victim"), victim) << "a link's target was written";
  EXPECT_FALSE(fs::exists("created-through-the-link"));
  plc.stop();
  EXPECT_TRUE(main_holds(plc));
  if (reader >= 0) close(reader);
}

INSTANTIATE_TEST_SUITE_P(Cases, RetainTemporaryName,
                         ::testing::Values(TemporaryCase{"Fifo", AtTemporary::kFifo},
                                           TemporaryCase{"LinkToAFile", AtTemporary::kLinkToAFile},
                                           TemporaryCase{"DanglingLink",
                                                         AtTemporary::kDanglingLink},
                                           TemporaryCase{"OldFile", AtTemporary::kOldFile}),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

// A directory at the temporary name is reported and kept; once it is gone the saves resume.
TEST_F(RetainNames, ADirectoryAtTheTemporaryNameFailsTheSavesUntilItIsGone) {
  const Bytes main = valid_file(values_after(20)), backup = valid_file(values_after(19));
  write_file(kMain, main);
  write_file(kBackup, backup);
  fs::create_directories(std::string(kTemporary) + "/inside");
  RetainPlc plc;
  start(plc);
  std::string reported = save(plc);
  EXPECT_EQ(reported.rfind("Failed to create retain file : retain_buffer_file.tmp : ", 0), 0u)
      << reported;
  EXPECT_EQ(save(plc), "") << "reported once for the streak";
  EXPECT_TRUE(fs::is_directory(std::string(kTemporary) + "/inside"));
  EXPECT_EQ(read_file(kMain), main);
  EXPECT_EQ(read_file(kBackup), backup);
  fs::remove_all(kTemporary);
  EXPECT_EQ(save(plc), "");
  EXPECT_TRUE(main_holds(plc));
  EXPECT_EQ(read_file(kBackup), main);
  plc.stop();
}

// Something that is not a regular file at the main name is never replaced: each save fails before
// it writes anything, reported once, the backup stays; once it is gone the saves resume.
enum class NotRegular { kEmptyDirectory, kDirectory, kFifo, kLinkToADirectory };
struct NotRegularCase {
  const char* name;
  NotRegular what;
};
void PrintTo(const NotRegularCase& c, std::ostream* out) { *out << c.name; }

class RetainMainNotRegular : public RetainNames,
                             public ::testing::WithParamInterface<NotRegularCase> {
 protected:
  static void lay(NotRegular what) {
    switch (what) {
      case NotRegular::kEmptyDirectory:
        fs::create_directories(kMain);
        break;
      case NotRegular::kDirectory:
        fs::create_directories(kMain);
        write_file((std::string(kMain) + "/inside").c_str(), {1});
        break;
#if !defined(_WIN32)
      case NotRegular::kFifo:
        ASSERT_EQ(mkfifo(kMain, 0666), 0);
        break;
      case NotRegular::kLinkToADirectory:
        fs::create_directories("elsewhere");
        fs::create_directory_symlink(fs::absolute("elsewhere"), kMain);
        break;
#else
      default:
        break;
#endif
    }
  }
  static fs::file_type type_at_main() { return fs::symlink_status(kMain).type(); }
};

TEST_P(RetainMainNotRegular, IsNeverReplacedAndTheSavesResumeOnceItIsGone) {
  const Bytes backup = valid_file(values_after(5));
  write_file(kBackup, backup);
  ASSERT_NO_FATAL_FAILURE(lay(GetParam().what));
  const fs::file_type laid = type_at_main();
  RetainPlc plc;
  start(plc);
  ASSERT_EQ(plc.values(), values_after(5));
  for (int i = 0; i < 3; ++i) {
    std::string reported = save(plc);
    if (i == 0) {
      EXPECT_EQ(reported,
                "Failed to replace retain file : retain_buffer_file : not a regular file, kept\n");
    } else {
      EXPECT_EQ(reported, "") << "reported once for the streak";
    }
    EXPECT_EQ(type_at_main(), laid);
    EXPECT_EQ(read_file(kBackup), backup);
  }
  EXPECT_FALSE(fs::exists(kTemporary)) << "nothing was written for a save that cannot complete";
  fs::remove_all(kMain);
  EXPECT_EQ(save(plc), "");
  EXPECT_TRUE(main_holds(plc));
  EXPECT_EQ(read_file(kBackup), backup);
  plc.stop();
  EXPECT_TRUE(main_holds(plc));
}

std::vector<NotRegularCase> not_regular_cases() {
  std::vector<NotRegularCase> cases{{"EmptyDirectory", NotRegular::kEmptyDirectory},
                                    {"Directory", NotRegular::kDirectory}};
#if !defined(_WIN32)
  cases.push_back({"Fifo", NotRegular::kFifo});
  cases.push_back({"LinkToADirectory", NotRegular::kLinkToADirectory});
#endif
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, RetainMainNotRegular, ::testing::ValuesIn(not_regular_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A directory at the backup name: the main file is replaced on its own (as with a backup that
// cannot be replaced), reported once with both names; the directory stays.
TEST_F(RetainNames, ADirectoryAtTheBackupNameIsNeverMovedOnto) {
  write_file(kMain, valid_file(values_after(20)));
  fs::create_directories(std::string(kBackup) + "/inside");
  RetainPlc plc;
  start(plc);
  EXPECT_EQ(save(plc),
            "Failed to back up retain file : retain_buffer_file -> retain_buffer_file.bak : not a "
            "regular file at the backup name\n");
  EXPECT_TRUE(main_holds(plc));
  EXPECT_EQ(save(plc), "");
  EXPECT_TRUE(main_holds(plc));
  EXPECT_TRUE(fs::is_directory(std::string(kBackup) + "/inside"));
  plc.stop();
}

// Another program (here: another identity) runs in the directory for two saves and its stop: the
// files of the right program are kept under names of their own, byte for byte, and the log says
// where. The first save still moves the old main file to the backup name, as before.
TEST_F(RetainNames, AnotherIdentityKeepsTheFilesOfTheRightOneUnderNamesOfTheirOwn) {
  const Bytes main = valid_file(values_after(20)), backup = valid_file(values_after(19));
  write_file(kMain, main);
  write_file(kBackup, backup);
  const Bytes other_hash = identity("BEEF01");
  {
    RetainPlc other;
    start(other, "BEEF01");
    EXPECT_EQ(other.values(), defaults());
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 2; ++i) {
      other.advance_ms(1001);
      other.cycle();
    }
    other.stop();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(accepted_values(kMain, other_hash), other.values());
    EXPECT_EQ(logged(other, 1),
              (std::vector<std::string>{
                  "No valid retain file; retain_buffer_file has another identity; "
                  "retain_buffer_file.bak has another identity",
                  "RETAIN memory invalid - defaults used",
                  "Retain file retain_buffer_file.bak has another identity: kept as "
                  "retain_buffer_file.id-C0FFEE.bak",
                  "Retain file retain_buffer_file.bak has another identity: kept as "
                  "retain_buffer_file.id-C0FFEE"}));
  }
  EXPECT_EQ(read_file("retain_buffer_file.id-C0FFEE"), main);
  EXPECT_EQ(read_file("retain_buffer_file.id-C0FFEE.bak"), backup);
  EXPECT_EQ(accepted_values(kBackup, other_hash), values_after(2)) << "its own second save";

  // The right program comes back: its files are where the log said, untouched by its start.
  RetainPlc right;
  start(right);
  EXPECT_EQ(right.values(), defaults());
  right.stop();
  EXPECT_EQ(read_file("retain_buffer_file.id-C0FFEE"), main);
  EXPECT_EQ(read_file("retain_buffer_file.id-C0FFEE.bak"), backup);
}

// A main file that fails the check and a backup that could not be opened at the start: the backup
// may hold the latest save, so no save of the run moves anything onto it, however many there are.
class RetainBackupUnreadAtStart : public RetainNames,
                                  public ::testing::WithParamInterface<int32_t> {};

TEST_P(RetainBackupUnreadAtStart, KeepsItsBytesThroughEverySave) {
  const Bytes backup = valid_file(values_after(19));
  write_file(kMain, with_flipped_byte(valid_file(values_after(20)), 30));
  write_file(kBackup, backup);
#if defined(_WIN32)
  constexpr int32_t kDenied = 5;  // ERROR_ACCESS_DENIED
#else
  constexpr int32_t kDenied = 13;  // EACCES
#endif
  RetainPlc plc;
  ASSERT_TRUE(plc.loaded());
  plc.api().orlinta_test_file_fault(1 << GetParam(), kBackup, 0, 0, kDenied);
  start(plc);
  plc.api().orlinta_test_file_faults_clear();  // readable from here on: the run knows nothing new
  EXPECT_EQ(plc.values(), defaults());
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) {
    plc.advance_ms(1001);
    plc.cycle();
    EXPECT_EQ(read_file(kBackup), backup) << "save " << i;
  }
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(main_holds(plc)) << "the invalid main file was replaced";
  plc.stop();
  EXPECT_EQ(read_file(kBackup), backup);
  EXPECT_TRUE(main_holds(plc));
}

INSTANTIATE_TEST_SUITE_P(FailingCall, RetainBackupUnreadAtStart,
                         ::testing::Values(ORL_FILE_OPEN_STREAM, ORL_FILE_KIND),
                         [](const auto& info) {
                           return info.param == ORL_FILE_KIND ? std::string("Kind")
                                                              : std::string("Open");
                         });

#if !defined(_WIN32)
// The working directory removed and created again under the same path (a deployment that
// recreates it): the saves that fail meanwhile are reported, and they reach the new directory.
// (A Windows process's working directory cannot be removed.)
TEST_F(RetainNames, AWorkingDirectoryCreatedAgainGetsTheSavesAgain) {
  RetainPlc plc;
  start(plc);
  EXPECT_EQ(save(plc), "");
  EXPECT_TRUE(main_holds(plc));
  fs::remove_all(dir_.path());
  std::string reported = save(plc);
  EXPECT_EQ(reported.rfind("Failed to create retain file : retain_buffer_file.tmp : ", 0), 0u)
      << reported;
  fs::create_directories(dir_.path());
  EXPECT_EQ(save(plc), "");
  plc.stop();
  const std::string main_there = (dir_.path() / kMain).string();
  EXPECT_EQ(accepted_values(main_there.c_str(), our_hash()), plc.values());
}
#endif
}  // namespace
