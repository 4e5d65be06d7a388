// Several writers at one level while a reader looks messages up. In each round the writers log
// concurrently while the reader checks every message it finds that is still within the ring; once
// the round's writers are done, every message of the round must be found intact, under consecutive
// indexes, each writer's messages in the order it logged them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "tests/runtime/log_fixture.h"

namespace {
using orl_log_test::Bytes;
using orl_log_test::kRingSize;
using orl_log_test::kTrailerSize;
using orl_log_test::LogLibrary;

constexpr uint8_t kLevel = 2;
constexpr uint32_t kWriters = 4;
constexpr uint32_t kPerRound = 25;  // messages per writer and round
constexpr uint32_t kRounds = 100;
constexpr uint32_t kMaxSize = 120;
// Messages that surely lie wholly in the ring: the newest this many, whatever their sizes.
constexpr uint32_t kSurelyInRing = kRingSize / (kMaxSize + kTrailerSize);
static_assert(kWriters * kPerRound <= kSurelyInRing, "a round must fit in the ring");
// Indexes start far above every size and stamp in a trailer, so no stray bytes read as one.
constexpr uint32_t kIndexBase = 70000;
constexpr uint32_t kTick = 0x5A5A;
constexpr int32_t kSeconds = 1700000000;

uint32_t size_of(uint32_t writer, uint32_t sequence) {
  return 8 + (writer * 31 + sequence * 17) % (kMaxSize - 7);
}

// Every byte has its top bit set, so message bytes never read as a small index or size.
Bytes message_of(uint32_t writer, uint32_t sequence) {
  Bytes bytes(size_of(writer, sequence));
  uint8_t header[8] = {
      static_cast<uint8_t>(0x80 | writer),
      static_cast<uint8_t>(0x80 | (sequence & 0x7F)),
      static_cast<uint8_t>(0x80 | ((sequence >> 7) & 0x7F)),
      static_cast<uint8_t>(0x80 | ((sequence >> 14) & 0x7F)),
      0xA5,
      0xA5,
      0xA5,
      0xA5,
  };
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = i < 8 ? header[i] : static_cast<uint8_t>(0x80 | (writer * 13 + sequence * 7 + i));
  }
  return bytes;
}

struct Decoded {
  bool intact;
  uint32_t writer;
  uint32_t sequence;
};

// Tells whose message a lookup returned and whether it came back exactly as logged.
Decoded decode(const orl_log_test::Lookup& found) {
  Decoded d{false, 0, 0};
  if (found.result < 8) return d;
  d.writer = found.buffer[0] & 0x7F;
  d.sequence =
      (found.buffer[1] & 0x7F) | (found.buffer[2] & 0x7F) << 7 | (found.buffer[3] & 0x7F) << 14;
  if (d.writer >= kWriters) return d;
  Bytes expected = message_of(d.writer, d.sequence);
  d.intact = found.result == expected.size() &&
             found.copied(static_cast<uint32_t>(expected.size())) == expected &&
             found.tick == kTick && found.tv_sec == kSeconds && found.tv_nsec == 0;
  return d;
}

TEST(LogConcurrencyTest, WritersAtOneLevelGetDisjointSpaceAndConsecutiveIndexes) {
  LogLibrary log;
  ASSERT_TRUE(log.ready());
  log.set_time(kSeconds, 0);
  log.set_tick(kTick);
  for (uint32_t n = 0; n < kIndexBase; ++n) ASSERT_EQ(log.log(kLevel, Bytes()), 1);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  auto late = [&] { return std::chrono::steady_clock::now() > deadline; };
  std::atomic<int> released_round{-1};
  std::atomic<uint32_t> finished{0};  // writer rounds done
  std::atomic<uint32_t> refused{0};
  std::atomic<bool> abandon{false};

  std::vector<std::thread> writers;
  for (uint32_t w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (uint32_t round = 0; round < kRounds; ++round) {
        while (released_round.load(std::memory_order_acquire) < static_cast<int>(round)) {
          if (abandon.load() || late()) return;
          std::this_thread::yield();
        }
        for (uint32_t m = 0; m < kPerRound; ++m) {
          if (log.log(kLevel, message_of(w, round * kPerRound + m)) != 1) refused.fetch_add(1);
        }
        finished.fetch_add(1, std::memory_order_release);
      }
    });
  }

  uint64_t checked_while_writing = 0;
  uint64_t damaged_while_writing = 0;
  bool rounds_complete = true;
  // A failed assertion leaves this lambda only, so the writers are always joined below.
  auto run_rounds = [&] {
    for (uint32_t round = 0; round < kRounds; ++round) {
      released_round.store(static_cast<int>(round), std::memory_order_release);
      uint32_t back = 0;
      while (finished.load(std::memory_order_acquire) < (round + 1) * kWriters) {
        if (late()) break;
        uint32_t count = log.count(kLevel);
        uint32_t index = count - 1 - back;
        back = (back + 1) % kSurelyInRing;
        auto found = log.get(kLevel, index, 256);
        if (found.result == 0) continue;  // a record being copied hides the older ones
        // Within the ring while it was read: no more newer space was reserved than the ring holds.
        if (log.count(kLevel) - index > kSurelyInRing) continue;
        ++checked_while_writing;
        if (!decode(found).intact) ++damaged_while_writing;
      }
      if (finished.load() < (round + 1) * kWriters) {
        rounds_complete = false;
        break;
      }

      // Quiet: the newest records that fit the ring are all found, consecutive and intact.
      uint32_t count = log.count(kLevel);
      ASSERT_EQ(count, kIndexBase + (round + 1) * kWriters * kPerRound);
      std::map<uint32_t, uint32_t> next_sequence;  // per writer, walking from the oldest
      for (uint32_t w = 0; w < kWriters; ++w) next_sequence[w] = round * kPerRound;
      for (uint32_t index = count - kWriters * kPerRound; index < count; ++index) {
        auto found = log.get(kLevel, index, 256);
        Decoded d = decode(found);
        ASSERT_TRUE(d.intact) << "round " << round << " index " << index << " size "
                              << found.result;
        // Each writer's messages come in its own order, none missing, none twice.
        ASSERT_EQ(d.sequence, next_sequence[d.writer])
            << "writer " << d.writer << " index " << index;
        ++next_sequence[d.writer];
      }
      for (uint32_t w = 0; w < kWriters; ++w) {
        EXPECT_EQ(next_sequence[w], (round + 1) * kPerRound) << "writer " << w;
      }
    }
  };
  run_rounds();
  abandon.store(true);
  for (auto& writer : writers) writer.join();  // each gives up by the deadline at the latest

  EXPECT_TRUE(rounds_complete) << "writers did not finish in time";
  EXPECT_EQ(refused.load(), 0u);
  EXPECT_EQ(damaged_while_writing, 0u) << "of " << checked_while_writing << " checked";
  RecordProperty("checked_while_writing", static_cast<int>(checked_while_writing));
}

}  // namespace
