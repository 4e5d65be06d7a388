// The start of the retaining application: the files it finds decide whether the retained variables
// come back from the main file, from the backup, or keep their defaults with a warning at level 1;
// the log tells which file was restored and why the others were passed over.
#include <gtest/gtest.h>

#include "platform/testing/file_hooks.h"
#include "tests/runtime/retain_fixture.h"

namespace {
using namespace retain_test;

const Values kMainValues = values_after(41);
const Values kBackupValues = values_after(40);
const char kWarning[38] = "RETAIN memory invalid - defaults used";

enum class Restored { kMain, kBackup, kDefaults };

// What opening a file that another process holds gives: a sharing violation on Windows; the
// closest POSIX code is a refused access.
#if defined(_WIN32)
constexpr int32_t kHeldError = 32;  // ERROR_SHARING_VIOLATION
#else
constexpr int32_t kHeldError = 13;  // EACCES
#endif

struct StartCase {
  const char* name;
  std::optional<Bytes> main;
  std::optional<Bytes> backup;
  Restored restored;
  std::vector<std::string> level1;  // the start's messages at log level 1, in order
  std::string level2;               // and at level 2 ("" for none)
  bool main_is_directory = false;
  bool main_unopenable = false;  // opening it fails as when another process holds it
};
void PrintTo(const StartCase& c, std::ostream* out) { *out << c.name; }

std::vector<StartCase> start_cases() {
  Bytes main = valid_file(kMainValues);
  Bytes backup = valid_file(kBackupValues);
  Bytes foreign = retain_file(identity("BEEF01"), encode(kMainValues));
  // A rebuilt application whose identity differs from ours only in its last byte.
  Bytes almost_ours = our_hash();
  almost_ours.back() ^= 0x01;
  Bytes last_byte_foreign = retain_file(almost_ours, encode(kMainValues));
  const std::string from_backup = "Retain restored from retain_buffer_file.bak; ";
  const std::string none = "No valid retain file; ";
  const std::string defaults_used = kWarning;
  StartCase directory{"MainIsDirectory",
                      std::nullopt,
                      backup,
                      Restored::kBackup,
                      {from_backup + "retain_buffer_file not a regular file"},
                      ""};
  directory.main_is_directory = true;
  StartCase held{"MainHeldByAnotherProcess",
                 main,
                 backup,
                 Restored::kBackup,
                 // the system's text for the error lies between the two parts
                 {from_backup + "retain_buffer_file cannot be opened: *(error " +
                  std::to_string(kHeldError) + "), kept"},
                 ""};
  held.main_unopenable = true;
  StartCase held_alone{"MainHeldNoBackup",
                       main,
                       std::nullopt,
                       Restored::kDefaults,
                       {none + "retain_buffer_file cannot be opened: *(error " +
                            std::to_string(kHeldError) + "), kept; retain_buffer_file.bak missing",
                        defaults_used},
                       ""};
  held_alone.main_unopenable = true;
  return {
      {"ValidMain", main, backup, Restored::kMain, {}, "Retain restored from retain_buffer_file"},
      {"CorruptMain",
       with_flipped_byte(main, 50),
       backup,
       Restored::kBackup,
       {from_backup + "retain_buffer_file fails the CRC test"},
       ""},
      {"TruncatedMain",
       cut(main, main.size() - 10),
       backup,
       Restored::kBackup,
       {from_backup + "retain_buffer_file fails the CRC test"},
       ""},
      {"EmptyMain",
       Bytes{},
       backup,
       Restored::kBackup,
       {from_backup + "retain_buffer_file fails the CRC test"},
       ""},
      {"ForeignMain",
       foreign,
       backup,
       Restored::kBackup,
       {from_backup + "retain_buffer_file has another identity"},
       ""},
      {"NoMain",
       std::nullopt,
       backup,
       Restored::kBackup,
       {from_backup + "retain_buffer_file missing"},
       ""},
      directory,
      held,
      {"NoFiles",
       std::nullopt,
       std::nullopt,
       Restored::kDefaults,
       {none + "retain_buffer_file missing; retain_buffer_file.bak missing", defaults_used},
       ""},
      {"ForeignFiles",
       foreign,
       retain_file(identity("BEEF01"), encode(kBackupValues)),
       Restored::kDefaults,
       {none + "retain_buffer_file has another identity; retain_buffer_file.bak has another "
               "identity",
        defaults_used},
       ""},
      {"BothCorrupt",
       with_flipped_byte(main, 12),
       cut(backup, 20),
       Restored::kDefaults,
       {none + "retain_buffer_file fails the CRC test; retain_buffer_file.bak fails the CRC test",
        defaults_used},
       ""},
      held_alone,
      {"MainForeignInItsLastByte",
       last_byte_foreign,
       backup,
       Restored::kBackup,
       {from_backup + "retain_buffer_file has another identity"},
       ""},
      {"BothForeignInTheirLastByte",
       last_byte_foreign,
       retain_file(almost_ours, encode(kBackupValues)),
       Restored::kDefaults,
       {none + "retain_buffer_file has another identity; retain_buffer_file.bak has another "
               "identity",
        defaults_used},
       ""},
  };
}

// Puts the case's main and backup files (where it has them) into the working directory, and the
// lock on the main file into the library's file hooks.
void lay_files(const StartCase& c, const RetainPlc& plc) {
  if (c.main) write_file(kMain, *c.main);
  if (c.main_is_directory) std::filesystem::create_directories(std::string(kMain) + "/inside");
  if (c.backup) write_file(kBackup, *c.backup);
  if (c.main_unopenable) {
    plc.api().orlinta_test_file_fault(1 << ORL_FILE_OPEN_STREAM, kMain, 0, 0, kHeldError);
  }
}

// A logged message matches an expectation; a '*' in it stands for any text.
bool matches(const std::string& message, const std::string& expected) {
  size_t star = expected.find('*');
  if (star == std::string::npos) return message == expected;
  std::string head = expected.substr(0, star), tail = expected.substr(star + 1);
  return message.size() >= head.size() + tail.size() && message.rfind(head, 0) == 0 &&
         message.compare(message.size() - tail.size(), tail.size(), tail) == 0;
}

class RetainStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(RetainStart, RestoresMainOrBackupOrKeepsDefaults) {
  const StartCase& c = GetParam();
  WorkDir dir;
  RetainPlc plc;
  ASSERT_TRUE(plc.loaded());
  lay_files(c, plc);
  plc.set_id(kPlcId);
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(plc.start(), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Retain size 140 \n");
  Values expected = c.restored == Restored::kMain     ? kMainValues
                    : c.restored == Restored::kBackup ? kBackupValues
                                                      : defaults();
  EXPECT_EQ(plc.values(), expected);
  EXPECT_EQ(plc.buffer(), nullptr);
  plc.stop();
}

INSTANTIATE_TEST_SUITE_P(Files, RetainStart, ::testing::ValuesIn(start_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The start's messages at log levels 1 and 2, exactly the case's; with a retain size of 0 the
// start logs nothing about the store.
class RetainStartLog : public ::testing::TestWithParam<StartCase> {};

std::vector<std::string> messages(const RetainPlc& plc, uint8_t level) {
  auto count = plc.api().GetLogCount;
  auto message = plc.api().GetLogMessage;
  std::vector<std::string> texts;
  for (uint32_t i = 0; i < count(level); ++i) {
    char text[400] = {};
    uint32_t tick = 0;
    int32_t sec = 0, nsec = 0;
    uint32_t size = message(level, i, text, sizeof text - 1, &tick, &sec, &nsec);
    EXPECT_GT(size, 0u);
    EXPECT_EQ(text[size - 1], '\0') << "logged with its terminating zero";
    texts.emplace_back(text);
  }
  return texts;
}

TEST_P(RetainStartLog, NamesTheRestoredFileAndWhyTheOthersWerePassedOver) {
  const StartCase& c = GetParam();
  WorkDir dir;
  RetainPlc plc;
  ASSERT_TRUE(plc.loaded());
  lay_files(c, plc);
  plc.set_id(kPlcId);
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(plc.start(), 0);
  ::testing::internal::GetCapturedStdout();
  std::vector<std::string> level1 = messages(plc, 1), level2 = messages(plc, 2);
  EXPECT_EQ(messages(plc, 0), std::vector<std::string>{}) << "a start is no failure";
  plc.api().orlinta_test_file_faults_clear();
  plc.stop();
  ASSERT_EQ(level1.size(), c.level1.size()) << ::testing::PrintToString(level1);
  for (size_t i = 0; i < level1.size(); ++i) {
    EXPECT_TRUE(matches(level1[i], c.level1[i])) << level1[i] << "\n  expected " << c.level1[i];
  }
  EXPECT_EQ(level2,
            c.level2.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.level2});
  // The warning of a start from defaults keeps its exact 38 bytes.
  if (c.restored == Restored::kDefaults) {
    EXPECT_EQ(level1.back().size() + 1, 38u);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, RetainStartLog, ::testing::ValuesIn(start_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RetainStartLog, NothingRetainedLogsNothing) {
  WorkDir dir;
  RetainPlc plc("passplc_testing");
  ASSERT_TRUE(plc.loaded());
  plc.set_id(kPlcId);
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(plc.start(), 0);
  ::testing::internal::GetCapturedStdout();
  plc.stop();
  for (uint8_t level = 0; level < 3; ++level) EXPECT_EQ(messages(plc, level).size(), 0u);
}
}  // namespace

namespace {
// A valid file of this identity whose data area is shorter than the application's (written by an
// earlier version that retained less): the values wholly inside it come back, the one that runs
// into the trailing CRC keeps its initial value.
TEST(RetainStart, AValueNotWhollyInTheFileKeepsItsInitialValue) {
  WorkDir dir;
  Bytes data = encode(values_after(9));
  // ODD, COUNTER and TWICE whole; LABEL two bytes short, so that reading it whole would take two
  // of the CRC bytes as data
  data.resize(13 + 125);
  write_file(kMain, retain_file(our_hash(), data));
  RetainPlc plc;
  ASSERT_NO_FATAL_FAILURE(start_with_our_id(plc));
  Values expected = values_after(9);
  expected.label = defaults().label;
  EXPECT_EQ(plc.values(), expected);
  plc.stop();
}
}  // namespace
