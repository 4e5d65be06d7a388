// The start of the retaining application: the files it finds decide whether the retained variables
// come back from the main file, from the backup, or keep their defaults with a warning at level 1.
#include <gtest/gtest.h>

#include "tests/runtime/retain_fixture.h"

namespace {
using namespace retain_test;

using GetLogCountFn = uint32_t(uint8_t);
using GetLogMessageFn = uint32_t(uint8_t, uint32_t, char*, uint32_t, uint32_t*, int32_t*, int32_t*);

const Values kMainValues = values_after(41);
const Values kBackupValues = values_after(40);
const char kWarning[38] = "RETAIN memory invalid - defaults used";

enum class Restored { kMain, kBackup, kDefaults };

struct StartCase {
  const char* name;
  std::optional<Bytes> main;
  std::optional<Bytes> backup;
  Restored restored;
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
  return {
      {"ValidMain", main, backup, Restored::kMain},
      {"CorruptMain", with_flipped_byte(main, 50), backup, Restored::kBackup},
      {"TruncatedMain", cut(main, main.size() - 10), backup, Restored::kBackup},
      {"EmptyMain", Bytes{}, backup, Restored::kBackup},
      {"ForeignMain", foreign, backup, Restored::kBackup},
      {"NoFiles", std::nullopt, std::nullopt, Restored::kDefaults},
      {"ForeignFiles", foreign, retain_file(identity("BEEF01"), encode(kBackupValues)),
       Restored::kDefaults},
      {"BothCorrupt", with_flipped_byte(main, 12), cut(backup, 20), Restored::kDefaults},
      {"MainForeignInItsLastByte", last_byte_foreign, backup, Restored::kBackup},
      {"BothForeignInTheirLastByte", last_byte_foreign,
       retain_file(almost_ours, encode(kBackupValues)), Restored::kDefaults},
  };
}

// Puts the case's main and backup files (where it has them) into the working directory.
void lay_files(const StartCase& c) {
  if (c.main) write_file(kMain, *c.main);
  if (c.backup) write_file(kBackup, *c.backup);
}

class RetainStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(RetainStart, RestoresMainOrBackupOrKeepsDefaults) {
  const StartCase& c = GetParam();
  WorkDir dir;
  lay_files(c);
  RetainPlc plc;
  ASSERT_TRUE(plc.loaded());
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

// The warning lives in the log ring: this needs the log's read-back functions in the library.
class RetainWarning : public ::testing::TestWithParam<StartCase> {};

TEST_P(RetainWarning, IsLoggedAtLevelOneExactlyWhenDefaultsAreUsed) {
  const StartCase& c = GetParam();
  WorkDir dir;
  lay_files(c);
  RetainPlc plc;
  ASSERT_TRUE(plc.loaded());
  auto count = plc.lib().fn<GetLogCountFn>("GetLogCount");
  auto message = plc.lib().fn<GetLogMessageFn>("GetLogMessage");
  ASSERT_NE(count, nullptr) << "the library has no log read-back yet";
  ASSERT_NE(message, nullptr) << "the library has no log read-back yet";
  plc.set_id(kPlcId);
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(plc.start(), 0);
  ::testing::internal::GetCapturedStdout();
  plc.stop();
  if (c.restored != Restored::kDefaults) {
    EXPECT_EQ(count(1), 0u);
    return;
  }
  ASSERT_EQ(count(1), 1u);
  char text[64] = {};
  uint32_t tick = 0;
  int32_t sec = 0, nsec = 0;
  ASSERT_EQ(message(1, 0, text, sizeof text, &tick, &sec, &nsec), 38u);
  EXPECT_EQ(memcmp(text, kWarning, 38), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, RetainWarning, ::testing::ValuesIn(start_cases()),
                         [](const auto& info) { return std::string(info.param.name); });
}  // namespace
