// Threads, the lock, the 32-bit compare-exchange and the wall clock of the platform contract.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <thread>
#include <vector>

#include "platform/os.h"
#include "tests/support/bounded_call.h"

namespace {
using orl_test::BoundedCall;

std::atomic<int> routine_runs{0};
// Adds the int behind the argument, so that int must outlive the thread. The 7 returned here does
// not show up in the join, which gives 0 on success.
uint32_t count_run(void* arg) {
  routine_runs.fetch_add(*static_cast<int*>(arg));
  return 7;
}

TEST(Thread, RunsTheRoutineWithItsArgumentAndJoinsAndCloses) {
  // Static storage lets the captureless lambda below reach the record, which all three rounds
  // reuse after closing it.
  static os_thread_t thread;
  static int increment = 3;
  routine_runs.store(0);
  for (int round = 1; round <= 3; ++round) {
    ASSERT_EQ(os_thread_create(&thread, count_run, &increment), 0);
    BoundedCall join([] { return os_thread_join(&thread); });
    ASSERT_TRUE(join.returns_within());
    EXPECT_EQ(join.result(), 0);
    EXPECT_EQ(routine_runs.load(), 3 * round) << "join returns after the routine ran";
    EXPECT_EQ(os_thread_close(&thread), 0);
    EXPECT_EQ(os_thread_join(&thread), OS_CLOSED) << "a closed record joins nothing";
    EXPECT_LT(os_thread_close(&thread), 0);
  }
}

TEST(Lock, KeepsIncrementsOfSeveralThreadsApart) {
  static os_lock_t lock;
  os_lock_init(&lock);
  int64_t counter = 0;  // plain: only the lock keeps the threads apart
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        os_lock_enter(&lock);
        int64_t seen = counter;
        // Giving up the processor between the read and the write of every 64th increment makes an
        // overlap likely: if two threads got in together, both would store the same seen + 1 and
        // the total would fall short of 80000.
        if (i % 64 == 0) os_yield();
        counter = seen + 1;
        os_lock_leave(&lock);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 4 * 20000);
  os_lock_delete(&lock);
}

// The fields list exchange before comparand, while the call takes the comparand first. In {5, 9,
// 4, 5} the comparand 4 differs from the word 5, so the call returns 5 and the word stays 5.
struct ExchangeCase {
  int32_t word;
  int32_t exchange;
  int32_t comparand;
  int32_t word_after;
};

class CompareExchange : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(CompareExchange, ReturnsThePreviousValueAndExchangesOnlyOnAMatch) {
  const ExchangeCase c = GetParam();
  volatile int32_t word = c.word;
  EXPECT_EQ(os_compare_exchange32(&word, c.comparand, c.exchange), c.word);
  EXPECT_EQ(word, c.word_after);
}

INSTANTIATE_TEST_SUITE_P(Cases, CompareExchange,
                         ::testing::Values(ExchangeCase{5, 9, 5, 9}, ExchangeCase{5, 9, 4, 5},
                                           ExchangeCase{-1, 0, -1, 0},
                                           ExchangeCase{INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX},
                                           ExchangeCase{0, 1, INT32_MIN, 0}));

TEST(CompareExchangeThreads, LosesNoIncrement) {
  static volatile int32_t word;
  word = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 20000; ++i) {
        // Swapping 0 for 0 leaves the word's value as it is, whether or not it matches.
        int32_t seen = os_compare_exchange32(&word, 0, 0);  // a read that is a full barrier
        // The store happens only if the word still equals seen. With seen 41 and the word already
        // 42, the call returns 42, nothing is written, and the loop reads again before retrying.
        while (os_compare_exchange32(&word, seen, seen + 1) != seen) {
          seen = os_compare_exchange32(&word, 0, 0);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(word, 4 * 20000);
}

TEST(WallClock, ReadsSecondsSinceTheEpochAndMilliseconds) {
  os_wall_time now{};
  os_wall_clock(&now);
  int64_t system_now = static_cast<int64_t>(std::time(nullptr));
  // The two clocks are read one after the other and time() gives whole seconds, so a second may
  // turn between them.
  EXPECT_LE(std::abs(now.seconds - system_now), 2);
  EXPECT_LT(now.milliseconds, 1000);
}
}  // namespace
