// The log rings seen from one thread: record layout and stamps, the size limit, lookups that find
// nothing, truncated copies, wrap-around at the end of the ring and overwriting of old records.
#include <gtest/gtest.h>

#include "tests/runtime/log_fixture.h"

namespace {
using orl_log_test::Bytes;
using orl_log_test::kMaxMessageSize;
using orl_log_test::kRingSize;
using orl_log_test::kTrailerSize;
using orl_log_test::LogLibrary;
using orl_log_test::pattern;
using orl_log_test::trailer_bytes;

constexpr int32_t kSeconds = 1700000000;

class LogRingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(log.ready());
    log.set_time(kSeconds, 250);
    log.set_tick(41);
  }

  // Logs `message` stamped with tick and kSeconds + milliseconds; expects it accepted.
  void log_stamped(uint8_t level, const Bytes& message, uint32_t tick, uint16_t milliseconds) {
    log.set_tick(tick);
    log.set_time(kSeconds, milliseconds);
    ASSERT_EQ(log.log(level, message), 1);
  }

  // Expects message `index` of `level` to come back as `bytes` with the given stamps.
  void expect_message(uint8_t level, uint32_t index, const Bytes& bytes, uint32_t tick,
                      uint16_t milliseconds) {
    auto found = log.get(level, index);
    ASSERT_EQ(found.result, bytes.size()) << "index " << index;
    EXPECT_EQ(found.copied(static_cast<uint32_t>(bytes.size())), bytes) << "index " << index;
    EXPECT_EQ(found.buffer[bytes.size()], orl_log_test::kUntouchedByte) << "no terminator added";
    EXPECT_EQ(found.tick, tick);
    EXPECT_EQ(found.tv_sec, kSeconds);
    EXPECT_EQ(found.tv_nsec, milliseconds * 1000000);
  }

  void expect_not_found(uint8_t level, uint32_t index) {
    auto found = log.get(level, index, 64);
    EXPECT_EQ(found.result, 0u) << "index " << index;
    EXPECT_TRUE(found.untouched()) << "index " << index;
  }

  LogLibrary log;
};

TEST_F(LogRingTest, EachLevelKeepsItsOwnMessagesStampedWithTickAndTime) {
  for (uint8_t level = 0; level < 4; ++level) {
    for (uint32_t n = 0; n <= level; ++n) {
      log_stamped(level, pattern(10 + level * 3 + n, level * 10 + n), 100 * level + n,
                  static_cast<uint16_t>(level * 100 + n));
    }
  }
  for (uint8_t level = 0; level < 4; ++level) {
    EXPECT_EQ(log.count(level), level + 1u);
    for (uint32_t n = 0; n <= level; ++n) {
      expect_message(level, n, pattern(10 + level * 3 + n, level * 10 + n), 100 * level + n,
                     static_cast<uint16_t>(level * 100 + n));
    }
    expect_not_found(level, level + 1u);
  }
}

TEST_F(LogRingTest, NothingIsFoundBeforeTheFirstMessageNorAfterAReset) {
  for (uint8_t level = 0; level < 4; ++level) {
    EXPECT_EQ(log.count(level), 0u);
    for (uint32_t index : {0u, 1u, 0xFFFFFFFFu}) expect_not_found(level, index);
  }
  for (uint8_t level = 0; level < 4; ++level) {
    for (uint32_t n = 0; n < 5; ++n) ASSERT_EQ(log.log(level, pattern(30, n)), 1);
  }
  log.reset();
  for (uint8_t level = 0; level < 4; ++level) {
    EXPECT_EQ(log.count(level), 0u);
    for (uint32_t index : {0u, 1u, 4u, 5u}) expect_not_found(level, index);
  }
  // Numbering starts again at 0.
  log_stamped(2, pattern(7, 99), 5, 6);
  EXPECT_EQ(log.count(2), 1u);
  expect_message(2, 0, pattern(7, 99), 5, 6);
  expect_not_found(2, 1);
  EXPECT_EQ(log.count(1), 0u);
}

TEST_F(LogRingTest, IndexesAtOrAboveTheCountAreNeverFound) {
  for (uint32_t n = 0; n < 3; ++n) ASSERT_EQ(log.log(1, pattern(12, n)), 1);
  for (uint32_t index : {3u, 4u, 1000u, 0xFFFFFFFFu}) expect_not_found(1, index);
}

TEST_F(LogRingTest, LevelsOfFourOrMoreAreRefusedAndTouchNothing) {
  Bytes message = pattern(16, 3);
  for (int level : {4, 5, 128, 255}) {
    SCOPED_TRACE(level);
    EXPECT_EQ(log.log(static_cast<uint8_t>(level), message), 0);
    // Refused before the size check: no error record either.
    EXPECT_EQ(log.log_raw(static_cast<uint8_t>(level), "x", kMaxMessageSize + 1), 0);
    EXPECT_EQ(log.count(static_cast<uint8_t>(level)), 0u);
    expect_not_found(static_cast<uint8_t>(level), 0);
  }
  for (uint8_t level = 0; level < 4; ++level) EXPECT_EQ(log.count(level), 0u);
}

struct SizeLimitCase {
  uint8_t level;
  uint32_t refused_size;
};

class LogSizeLimitTest : public LogRingTest, public ::testing::WithParamInterface<SizeLimitCase> {};

TEST_P(LogSizeLimitTest, TheLongestMessageIsKeptAndALongerOneBecomesAnErrorAtLevelZero) {
  const SizeLimitCase& c = GetParam();
  Bytes longest = pattern(kMaxMessageSize, 5);
  log_stamped(c.level, longest, 7, 8);
  expect_message(c.level, 0, longest, 7, 8);

  uint32_t level_count = log.count(c.level);
  uint32_t errors_before = log.count(0);
  log.set_tick(9);
  // The refused message is never read, so a short buffer stands for any size.
  EXPECT_EQ(log.log_raw(c.level, "abc", c.refused_size), 0);
  if (c.level != 0) {
    EXPECT_EQ(log.count(c.level), level_count);
  }
  ASSERT_EQ(log.count(0), errors_before + 1);

  const char text[] = "Logging error : message too big";
  Bytes error(text, text + sizeof(text));  // with its zero byte
  ASSERT_EQ(error.size(), 32u);
  expect_message(0, errors_before, error, 9, 8);
  // The record before the error (the longest message, when at level 0) is still intact after it.
  if (c.level == 0) {
    auto found = log.get(0, 0);
    EXPECT_EQ(found.result, kMaxMessageSize);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, LogSizeLimitTest,
                         ::testing::Values(SizeLimitCase{2, kMaxMessageSize + 1},
                                           SizeLimitCase{0, kMaxMessageSize + 1},
                                           SizeLimitCase{3, 0xFFFFFFFFu},
                                           SizeLimitCase{1, kRingSize}));

TEST_F(LogRingTest, EmptyMessagesStoreTheirStampsAndTakeTwentyBytes) {
  log_stamped(3, pattern(10, 1), 1, 1);
  log_stamped(3, Bytes(), 77, 123);
  log_stamped(3, pattern(5, 2), 3, 3);
  EXPECT_EQ(log.count(3), 3u);
  auto empty = log.get(3, 1);
  EXPECT_EQ(empty.result, 0u);
  EXPECT_EQ(empty.tick, 77u);
  EXPECT_EQ(empty.tv_sec, kSeconds);
  EXPECT_EQ(empty.tv_nsec, 123000000);
  EXPECT_EQ(empty.buffer[0], orl_log_test::kUntouchedByte);
  // The walk steps over the empty record to the one before it.
  expect_message(3, 0, pattern(10, 1), 1, 1);

  // 819 empty records fill 16,380 bytes; the 820th reaches 16 bytes over the first one's trailer.
  log.reset();
  for (uint32_t n = 0; n < 819; ++n) log_stamped(1, Bytes(), n, 0);
  auto first = log.get(1, 0);
  EXPECT_EQ(first.result, 0u);
  EXPECT_EQ(first.tick, 0u) << "found";
  // What is left of that trailer now reads as index 0 with the newest record's tick as its size:
  // a size above the limit is no genuine record, and nothing outside the ring is read for it.
  log_stamped(1, Bytes(), 20000, 0);
  auto overwritten = log.get(1, 0, 20000);
  EXPECT_EQ(overwritten.result, 0u);
  EXPECT_TRUE(overwritten.untouched());
  EXPECT_EQ(log.get(1, 1).tick, 1u) << "the second one is still found";
  EXPECT_EQ(log.get(1, 819).tick, 20000u);
}

class LogMaxSizeTest : public LogRingTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(LogMaxSizeTest, CopiesAtMostMaxSizeBytesAndReturnsTheFullSize) {
  uint32_t max_size = GetParam();
  Bytes message = pattern(100, 4);
  log_stamped(2, message, 12, 13);
  auto found = log.get(2, 0, max_size);
  EXPECT_EQ(found.result, 100u);
  uint32_t copied = max_size < 100 ? max_size : 100;
  EXPECT_EQ(found.copied(copied), Bytes(message.begin(), message.begin() + copied));
  for (size_t i = copied; i < found.buffer.size(); ++i) {
    ASSERT_EQ(found.buffer[i], orl_log_test::kUntouchedByte) << "byte " << i;
  }
  EXPECT_EQ(found.tick, 12u);
  EXPECT_EQ(found.tv_nsec, 13000000);
}

INSTANTIATE_TEST_SUITE_P(MaxSizes, LogMaxSizeTest, ::testing::Values(0u, 1u, 99u, 100u, 1000u));

// A null buffer copies nothing, whatever max_size says: the call answers as for max_size 0, with
// the message's size and its stamps.
TEST_F(LogRingTest, NullBufferCopiesNothingAndAnswersAsForMaxSizeZero) {
  log_stamped(2, pattern(100, 4), 12, 13);
  auto get = log.library().api().GetLogMessage;
  ASSERT_NE(get, nullptr);
  for (uint32_t max_size : {0u, 1u, 100u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(max_size);
    uint32_t tick = 0;
    int32_t seconds = 0, nanoseconds = 0;
    EXPECT_EQ(get(2, 0, nullptr, max_size, &tick, &seconds, &nanoseconds), 100u);
    EXPECT_EQ(tick, 12u);
    EXPECT_EQ(seconds, kSeconds);
    EXPECT_EQ(nanoseconds, 13000000);
  }
}

// A filler record brings the position to `position`; the message logged there runs across the end
// of the ring and over the filler's first bytes, which then show the end of the message and its
// trailer exactly as they lie in the ring.
struct WrapCase {
  const char* name;
  uint32_t position;
  uint32_t size;
};

class LogWrapTest : public LogRingTest, public ::testing::WithParamInterface<WrapCase> {};

TEST_P(LogWrapTest, AMessageOrTrailerAcrossTheEndOfTheRingComesBackWhole) {
  const WrapCase& c = GetParam();
  Bytes filler = pattern(c.position - kTrailerSize, 8);
  log_stamped(0, filler, 1, 1);
  Bytes message = pattern(c.size, 9);
  log_stamped(0, message, 2, 2);
  expect_message(0, 1, message, 2, 2);

  // The record's bytes past the end of the ring land at offset 0, over the filler's start.
  Bytes record = message;
  Bytes trailer = trailer_bytes(1, c.size, 2, kSeconds, 2000000);
  record.insert(record.end(), trailer.begin(), trailer.end());
  uint32_t spilled = c.position + c.size + kTrailerSize - kRingSize;
  ASSERT_LT(spilled, record.size());
  Bytes expected_filler = filler;
  std::copy(record.end() - spilled, record.end(), expected_filler.begin());
  expect_message(0, 0, expected_filler, 1, 1);

  // The next record starts right after the split one, which is still found through it.
  Bytes next = pattern(10, 10);
  log_stamped(0, next, 3, 3);
  expect_message(0, 2, next, 3, 3);
  expect_message(0, 1, message, 2, 2);
}

INSTANTIATE_TEST_SUITE_P(Splits, LogWrapTest,
                         ::testing::Values(WrapCase{"MessageSplit", 16370, 30},
                                           WrapCase{"TrailerSplit", 16320, 50},
                                           WrapCase{"TrailerSplitAfterOneByte", 16383, 0},
                                           WrapCase{"TrailerStartsAtZero", 16374, 10}),
                         [](const ::testing::TestParamInfo<WrapCase>& info) {
                           return info.param.name;
                         });

TEST_F(LogRingTest, HundredByteMessagesOverwriteTheOldestRecordsByteForByte) {
  // 120 bytes a record: after 137 messages, message 136 ends 56 bytes past the end of the ring.
  auto stamp_ms = [](uint32_t n) { return static_cast<uint16_t>(n % 1000); };
  for (uint32_t n = 0; n < 137; ++n) log_stamped(2, pattern(100, n), 1000 + n, stamp_ms(n));
  EXPECT_EQ(log.count(2), 137u);

  Bytes newest = pattern(100, 136);
  Bytes expected_oldest = pattern(100, 0);
  std::copy(newest.end() - 36, newest.end(), expected_oldest.begin());
  Bytes trailer_136 = trailer_bytes(136, 100, 1136, kSeconds, stamp_ms(136) * 1000000);
  std::copy(trailer_136.begin(), trailer_136.end(), expected_oldest.begin() + 36);
  expect_message(2, 0, expected_oldest, 1000, stamp_ms(0));
  for (uint32_t n = 1; n < 137; ++n) expect_message(2, n, pattern(100, n), 1000 + n, stamp_ms(n));

  log_stamped(2, pattern(100, 137), 1137, stamp_ms(137));
  EXPECT_EQ(log.count(2), 138u);
  expect_not_found(2, 0);
  Bytes message_137 = pattern(100, 137);
  Bytes expected_second = pattern(100, 1);
  std::copy(message_137.end() - 36, message_137.end(), expected_second.begin());
  Bytes trailer_137 = trailer_bytes(137, 100, 1137, kSeconds, stamp_ms(137) * 1000000);
  std::copy(trailer_137.begin(), trailer_137.end(), expected_second.begin() + 36);
  expect_message(2, 1, expected_second, 1001, stamp_ms(1));
  for (uint32_t n = 2; n < 138; ++n) expect_message(2, n, pattern(100, n), 1000 + n, stamp_ms(n));
}

TEST_F(LogRingTest, TheCountKeepsRisingWhileOnlyTheNewestRecordsAreFound) {
  // 1,000 records of 40 bytes: the newest 409 fill 16,360 bytes; of message 590 the last 4 bytes
  // and the trailer survive, its first 16 bytes are the end of message 999's trailer.
  for (uint32_t n = 0; n < 1000; ++n) log_stamped(1, pattern(20, n), n, 0);
  EXPECT_EQ(log.count(1), 1000u);
  for (uint32_t n = 0; n < 590; ++n) expect_not_found(1, n);
  Bytes partly = pattern(20, 590);
  Bytes trailer_999 = trailer_bytes(999, 20, 999, kSeconds, 0);
  std::copy(trailer_999.begin() + 4, trailer_999.end(), partly.begin());
  expect_message(1, 590, partly, 590, 0);
  for (uint32_t n = 591; n < 1000; ++n) expect_message(1, n, pattern(20, n), n, 0);
}

TEST_F(LogRingTest, TheWalkStopsAtTheFirstTrailerWithoutTheExpectedIndex) {
  // Message bytes are free to look like trailers. Record 0 (empty, offset 0) is followed by a
  // record that ends exactly at the end of the ring and by one whose message lies over record 0's
  // trailer and reads there as index 7 with size 100; 100 bytes further back, inside the middle
  // record, lies a forged trailer for index 0. A walk that passed the wrong index would take it.
  log_stamped(1, Bytes(), 1, 1);
  uint32_t middle_size = kRingSize - 2 * kTrailerSize;  // 16,344
  Bytes middle = pattern(middle_size, 2);
  Bytes forged_zero = trailer_bytes(0, 4, 0xABCD, 5, 6);
  uint32_t forged_zero_offset = kRingSize - 120;  // ring offset 16,264
  std::copy(forged_zero.begin(), forged_zero.end(),
            middle.begin() + (forged_zero_offset - kTrailerSize));
  log_stamped(1, middle, 2, 2);
  Bytes over_first = trailer_bytes(7, 100, 0, 0, 0);
  over_first.resize(40, 0x33);
  log_stamped(1, over_first, 3, 3);

  expect_not_found(1, 0);
  expect_message(1, 2, over_first, 3, 3);
  // The middle record's first 40 bytes now hold the end of the newest record.
  Bytes newest_record = over_first;
  Bytes newest_trailer = trailer_bytes(2, 40, 3, kSeconds, 3000000);
  newest_record.insert(newest_record.end(), newest_trailer.begin(), newest_trailer.end());
  std::copy(newest_record.begin() + kTrailerSize, newest_record.end(), middle.begin());
  expect_message(1, 1, middle, 2, 2);
}

TEST_F(LogRingTest, TheLoggedBufferMayBeReusedAtOnce) {
  Bytes message = pattern(24, 1);
  ASSERT_EQ(log.log(1, message), 1);
  Bytes original = message;
  std::fill(message.begin(), message.end(), 0);
  auto found = log.get(1, 0);
  ASSERT_EQ(found.result, 24u);
  EXPECT_EQ(found.copied(24), original);
}

}  // namespace
