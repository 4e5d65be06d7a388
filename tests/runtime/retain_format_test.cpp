// Retain file format and identity: the CRC-32, the identity hash built from PLC_ID, and the
// start-up check that takes the main file, else the backup, else nothing.
#include <gtest/gtest.h>

#include <random>

#include "tests/runtime/retain_fixture.h"

namespace {
using namespace retain_test;

// The third argument is the finished CRC of the bytes that came before, not a raw register value.
// Zero bytes must therefore hand it back unchanged, even with a null pointer, and a long buffer
// can be summed in pieces by feeding one result into the next call.
TEST(RetainCrc, MatchesTheStandardCrc32AndContinues) {
  RetainPlc plc;
  ASSERT_TRUE(plc.loaded());
  auto crc = plc.api().GenerateCRC32Sum;
  const char* check = "123456789";
  EXPECT_EQ(crc(check, 9, 0), 0xCBF43926u);
  EXPECT_EQ(crc(nullptr, 0, 0), 0u);
  EXPECT_EQ(crc(nullptr, 0, 0x12345678u), 0x12345678u);
  // From 0xFFFFFFFF the register starts at 0, so one byte 1 yields the complement of entry 1.
  uint8_t one = 1;
  EXPECT_EQ(crc(&one, 1, 0xFFFFFFFFu), ~0x77073096u);

  // A fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(7);
  for (uint32_t size : {1u, 3u, 64u, 1000u}) {
    Bytes data(size);
    for (auto& b : data) b = static_cast<uint8_t>(random());
    uint32_t whole = crc(data.data(), size, 0);
    EXPECT_EQ(whole, reference_crc32(data)) << size;
    // The sizes 1, 3, 64 and 1000 split at 0, 1, 21 and 333. With size 1 the first piece is empty,
    // so the chained call must start exactly as a fresh one would.
    uint32_t split = size / 3;
    EXPECT_EQ(crc(data.data() + split, size - split, crc(data.data(), split, 0)), whole) << size;
    // The bytes followed by their own CRC, least significant byte first, leave the residue.
    append_le32(data, whole);
    EXPECT_EQ(crc(data.data(), static_cast<uint32_t>(data.size()), 0), 0x2144DF1Cu) << size;
  }
}

// A PLC_ID text (null allowed) and the identity bytes expected from it, two characters to a byte.
struct IdentityCase {
  const char* plc_id;
  Bytes hash;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. The null test is
// needed because a std::string must not be built from a null pointer.
void PrintTo(const IdentityCase& c, std::ostream* out) {
  *out << (c.plc_id ? '"' + std::string(c.plc_id) + '"' : std::string("null"));
}

class RetainIdentity : public ::testing::TestWithParam<IdentityCase> {};

// Runs InitRetain alone, without starting a PLC thread, and compares the identity and header facts
// it leaves in the info structure with values computed by the fixture.
TEST_P(RetainIdentity, HashHeaderAndHeaderCrcFollowPlcId) {
  const IdentityCase& c = GetParam();
  RetainPlc plc;
  ASSERT_TRUE(plc.loaded());
  plc.api().config_init__();
  plc.set_id(c.plc_id);
  ::testing::internal::CaptureStdout();
  plc.api().InitRetain();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Retain size 140 \n");

  const RetainInfo& info = plc.info();
  EXPECT_EQ(info.retain_size, kRetainSize);
  ASSERT_EQ(info.hash_size, c.hash.size());
  EXPECT_EQ(info.header_offset, c.hash.size() + 8);
  // Must abort the test rather than just record a failure: the next line reads through the hash
  // pointer. Null is tolerated only with an empty hash, where the range has no bytes.
  ASSERT_TRUE(c.hash.empty() || info.hash != nullptr);
  EXPECT_EQ(Bytes(info.hash, info.hash + info.hash_size), c.hash);
  // With no data, file_body yields just the header: stored size, hash size, hash. For "C0FFEE"
  // that is 11 bytes, 8C 00 00 00 03 00 00 00 C0 FF EE, since 140 is 0x8C.
  EXPECT_EQ(info.header_crc, reference_crc32(file_body(c.hash, {}, kRetainSize)));
  plc.api().CleanupRetain();
  EXPECT_EQ(plc.info().hash, nullptr);
}

// A last character without a partner is dropped ("0A1B2" gives 0A 1B, "A" gives nothing) and
// letter case does not matter. A pair without a leading digit counts as 00, while "1Z" gives 01,
// not 10. Bad pairs still take up a byte, so "ffZZ10" keeps three.
INSTANTIATE_TEST_SUITE_P(
    PlcIds, RetainIdentity,
    ::testing::Values(IdentityCase{nullptr, {}}, IdentityCase{"", {}}, IdentityCase{"A", {}},
                      IdentityCase{"0A1B2", {0x0A, 0x1B}}, IdentityCase{"aBcD", {0xAB, 0xCD}},
                      IdentityCase{"ABCD", {0xAB, 0xCD}}, IdentityCase{"ZZ", {0x00}},
                      IdentityCase{"00", {0x00}}, IdentityCase{"1Z", {0x01}},
                      IdentityCase{"C0FFEE", {0xC0, 0xFF, 0xEE}},
                      IdentityCase{"ffZZ10", {0xFF, 0x00, 0x10}}));

// A file that passes the CRC test but ends inside the header of a runtime whose identity is
// "ABCD": the first hash byte is in the file and the CRC's first byte happens to equal the second.
Bytes crc_valid_file_ending_in_header() {
  // The stored size serves only as a free value to vary until the CRC comes out with the wanted
  // low byte, which takes about 256 tries on average.
  for (uint32_t stored_size = 0;; ++stored_size) {
    Bytes file;
    append_le32(file, stored_size);
    append_le32(file, 2);
    file.push_back(0xAB);
    uint32_t crc = reference_crc32(file);
    // append_le32 writes the low byte first, so it lands at offset 9, where the second hash byte
    // belongs. A reader that compared the hash without checking the length would see AB CD and
    // take the file.
    if ((crc & 0xFF) != 0xCD) continue;
    append_le32(file, crc);
    return file;  // 13 bytes; the header alone is 10 and the CRC needs 4 more
  }
}

enum class Taken { kMain, kBackup, kNone };

// One start-up situation: what lies under the two file names, the identity of the runtime, and
// which file the check must choose.
struct CheckCase {
  const char* name;
  std::optional<Bytes> main;  // nothing: no main file
  std::optional<Bytes> backup;
  Taken taken;
  const char* plc_id = kPlcId;
  // Used with an empty `main`, since one name cannot be both a file and a directory.
  bool main_is_directory = false;
};

void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

// The two sets differ in counter, doubled value and label, so the decoded data alone tells which
// file was taken.
const Values kMainValues = values_after(7);
const Values kBackupValues = values_after(5);

Bytes longer(Bytes data, size_t size) {
  data.resize(size, 0x5A);
  return data;
}

std::vector<CheckCase> check_cases() {
  Bytes main = valid_file(kMainValues);
  Bytes backup = valid_file(kBackupValues);
  Bytes abcd_backup = retain_file(identity("ABCD"), encode(kBackupValues));
  return {
      {"ValidMainValidBackup", main, backup, Taken::kMain},
      {"ValidMainOnly", main, std::nullopt, Taken::kMain},
      // Written by a runtime with a larger data area: accepted, the values read from its start.
      {"MainSizeFieldDiffers", retain_file(our_hash(), longer(encode(kMainValues), 150), 150),
       backup, Taken::kMain},
      // A sound CRC over a file that is not the length its header gives (a save that did not
      // cover the data area, as older runtimes wrote): not a complete save.
      {"MainShorterThanItsHeaderSays", retain_file(our_hash(), encode(kMainValues), 200), backup,
       Taken::kBackup},
      {"MainLongerThanItsHeaderSays", retain_file(our_hash(), encode(kMainValues), 99), backup,
       Taken::kBackup},
      {"CorruptDataByte", with_flipped_byte(main, 40), backup, Taken::kBackup},
      {"CorruptHeaderByte", with_flipped_byte(main, 0), backup, Taken::kBackup},
      {"MainWithoutCrc", cut(main, main.size() - 4), backup, Taken::kBackup},
      {"MainCutInData", cut(main, 60), backup, Taken::kBackup},
      {"EmptyMain", Bytes{}, backup, Taken::kBackup},
      {"ForeignMain", retain_file(identity("BEEF01"), encode(kMainValues)), backup, Taken::kBackup},
      {"MainWithFewerDigits", retain_file(identity("C0FF"), encode(kMainValues)), backup,
       Taken::kBackup},
      {"MainWithMoreDigits", retain_file(identity("C0FFEE00"), encode(kMainValues)), backup,
       Taken::kBackup},
      {"NoMain", std::nullopt, backup, Taken::kBackup},
      {"MainIsDirectory", std::nullopt, backup, Taken::kBackup, kPlcId, true},
      {"CrcValidButEndsInHeader", crc_valid_file_ending_in_header(), abcd_backup, Taken::kBackup,
       "ABCD"},
      {"BothCorrupt", with_flipped_byte(main, 20), with_flipped_byte(backup, 30), Taken::kNone},
      {"CorruptMainForeignBackup", Bytes{1, 2, 3},
       retain_file(identity("BEEF01"), encode(kBackupValues)), Taken::kNone},
      {"NoFiles", std::nullopt, std::nullopt, Taken::kNone},
      {"EmptyIdFileForEmptyId", retain_file({}, encode(kMainValues)), std::nullopt, Taken::kMain,
       ""},
      {"EmptyIdFileForNullId", retain_file({}, encode(kMainValues)), std::nullopt, Taken::kMain,
       nullptr},
      {"EmptyIdFileForOneCharacterId", retain_file({}, encode(kMainValues)), std::nullopt,
       Taken::kMain, "7"},
      {"EmptyIdFileForLongerId", retain_file({}, encode(kMainValues)), std::nullopt, Taken::kNone},
      {"LowerCaseDigitsSameIdentity", retain_file(identity("c0ffee"), encode(kMainValues)),
       std::nullopt, Taken::kMain},
      {"NonHexPairsEqualZero", retain_file(identity("00"), encode(kMainValues)), std::nullopt,
       Taken::kMain, "ZZ"},
  };
}

class RetainStartupCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(RetainStartupCheck, TakesMainThenBackup) {
  const CheckCase& c = GetParam();
  // Declared before the PLC object, so the directory is removed only after the library object is
  // gone.
  WorkDir dir;
  if (c.main) write_file(kMain, *c.main);
  // The inner directory makes the main name a directory that is not empty.
  if (c.main_is_directory) std::filesystem::create_directories(std::string(kMain) + "/inside");
  if (c.backup) write_file(kBackup, *c.backup);

  RetainPlc plc;
  ASSERT_TRUE(plc.loaded());
  plc.api().config_init__();
  plc.set_id(c.plc_id);
  ::testing::internal::CaptureStdout();
  plc.api().InitRetain();
  ::testing::internal::GetCapturedStdout();
  int accepted = plc.api().CheckRetainBuffer();
  EXPECT_EQ(accepted, c.taken == Taken::kNone ? 0 : 1);
  if (c.taken == Taken::kNone) {
    EXPECT_EQ(plc.buffer(), nullptr);
  } else {
    // Remind reads from this stream, so the test stops here if the check left none open.
    ASSERT_NE(plc.buffer(), nullptr);
    Bytes data(kRetainSize);
    ASSERT_EQ(plc.api().Remind(0, kRetainSize, data.data()), 1);
    EXPECT_EQ(decode(data.data()), c.taken == Taken::kMain ? kMainValues : kBackupValues);
  }
  // The check only reads: both files are as they were.
  if (c.main) {
    EXPECT_EQ(read_file(kMain), *c.main);
  }
  if (c.backup) {
    EXPECT_EQ(read_file(kBackup), *c.backup);
  }
  plc.api().CleanupRetain();
  // An accepted file stays open after the check, and the test has to close it. Clearing the
  // pointer afterwards keeps the library from holding a closed stream.
  if (plc.buffer() != nullptr) fclose(plc.buffer());
  plc.buffer() = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Files, RetainStartupCheck, ::testing::ValuesIn(check_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Both files are far too short to be valid, so a result of 1 with no open stream shows that their
// contents played no part.
TEST(RetainStartupCheck, NothingRetainedAcceptsWithoutOpeningAnyFile) {
  WorkDir dir;
  write_file(kMain, {1, 2, 3});
  write_file(kBackup, {4, 5, 6});
  RetainPlc plc("passplc_testing");
  ASSERT_TRUE(plc.loaded());
  plc.api().config_init__();
  plc.set_id(kPlcId);
  ::testing::internal::CaptureStdout();
  plc.api().InitRetain();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Retain size 0 \n");
  EXPECT_EQ(plc.api().CheckRetainBuffer(), 1);
  EXPECT_EQ(plc.buffer(), nullptr);
  plc.api().CleanupRetain();
}

// The main file is valid for this identity and would normally be accepted, so the refusal comes
// from the missing hash alone.
TEST(RetainStartupCheck, FailedHashAllocationFailsTheCheckAndSavesNothing) {
  WorkDir dir;
  Bytes main = valid_file(kMainValues);
  write_file(kMain, main);
  RetainPlc plc;
  ASSERT_TRUE(plc.loaded());
  plc.api().config_init__();
  plc.set_id(kPlcId);
  // Armed after config_init__ and set_id, directly before InitRetain, so that the failure hits the
  // hash allocation.
  plc.api().orlinta_test_fail_allocation(1);
  ::testing::internal::CaptureStdout();
  plc.api().InitRetain();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(plc.info().hash, nullptr);
  EXPECT_EQ(plc.api().CheckRetainBuffer(), 0);
  EXPECT_EQ(plc.buffer(), nullptr);
  // The first save of the loaded library is due, but without the identity it writes nothing.
  plc.api().InValidateRetainBuffer();
  uint8_t value = 1;
  plc.api().Retain(0, 1, &value);
  plc.api().ValidateRetainBuffer();
  // Byte-for-byte equality and the absent backup show that the main file was neither rewritten nor
  // moved aside.
  EXPECT_EQ(read_file(kMain), main);
  EXPECT_FALSE(exists(kBackup));
  plc.api().CleanupRetain();
}

// CheckFileCRC starts at the stream's current position, not at the beginning. The case with three
// extra leading bytes passes only because the stream is placed behind them first.
TEST(RetainFileCrc, TestsTheRestOfTheStream) {
  RetainPlc plc;
  ASSERT_TRUE(plc.loaded());
  auto check = plc.api().CheckFileCRC;
  Bytes good = valid_file(kMainValues);
  struct Case {
    const char* name;
    Bytes content;
    long skip;
    int expected;
  } cases[] = {
      {"whole valid file", good, 0, 1},
      {"valid tail after three bytes",
       [&] {
         Bytes b{9, 9, 9};
         b.insert(b.end(), good.begin(), good.end());
         return b;
       }(),
       3, 1},
      {"last four bytes not the CRC", with_flipped_byte(good, good.size() - 1), 0, 0},
      {"without the CRC", cut(good, good.size() - 4), 0, 0},
      {"empty", {}, 0, 0},
  };
  for (const Case& c : cases) {
    FILE* file = tmpfile();
    ASSERT_NE(file, nullptr);
    if (!c.content.empty()) fwrite(c.content.data(), 1, c.content.size(), file);
    // Also required for a skip of 0: a stream open for update must be repositioned between writing
    // and reading.
    fseek(file, c.skip, SEEK_SET);
    EXPECT_EQ(check(file), c.expected) << c.name;
    fclose(file);
  }
  EXPECT_EQ(check(nullptr), 0);
}

// Offsets given to Remind count from the start of the data area, not of the file, and an item is
// read whole or refused.
TEST(RetainRemind, ReadsWholeItemsFromTheAcceptedFileOnly) {
  WorkDir dir;
  write_file(kMain, valid_file(kMainValues));
  RetainPlc plc;
  ASSERT_TRUE(plc.loaded());
  auto remind = plc.api().Remind;
  uint8_t data[kRetainSize + 8] = {};
  // No file open yet: nothing is read.
  EXPECT_EQ(remind(0, 4, data), 0);

  plc.api().config_init__();
  plc.set_id(kPlcId);
  ::testing::internal::CaptureStdout();
  plc.api().InitRetain();
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(plc.api().CheckRetainBuffer(), 1);
  // COUNTER follows the one-byte ODD, so it sits at data offset 1, which is file offset 12 behind
  // the 11-byte header.
  EXPECT_EQ(remind(1, 4, data), 1);
  UDINT counter;
  memcpy(&counter, data, 4);
  EXPECT_EQ(counter, kMainValues.counter);
  EXPECT_EQ(remind(0, 0, data), 0);                // a size of 0 reads no item
  EXPECT_EQ(remind(kRetainSize, 8, data), 0);      // runs past the end of the file
  // These four bytes do exist in the file, at offsets 151 to 154, so the end of the file alone
  // would not stop this read; the limit is the data size of 140.
  EXPECT_EQ(remind(kRetainSize, 4, data), 0);      // the CRC bytes are not data
  EXPECT_EQ(remind(kRetainSize - 1, 2, data), 0);  // half of it past the data area
  // 136 + 4 is exactly 140: an item may end at the limit but not pass it.
  EXPECT_EQ(remind(kRetainSize - 4, 4, data), 1);  // the last bytes of the data area
  plc.api().CleanupRetain();
  fclose(plc.buffer());
  plc.buffer() = nullptr;
}
}  // namespace
