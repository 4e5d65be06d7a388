// The lock-free 64-bit compare-exchange of the platform contract, and the test hook that counts
// blocked lock entries of the threads the platform starts (the PLC thread's "never waits" checks
// rely on it).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/os.h"
#include "platform/testing/test_hooks.h"
#include "tests/support/bounded_call.h"

namespace {
struct Exchange64Case {
  int64_t word;
  int64_t exchange;
  int64_t comparand;
  int64_t word_after;
};

class CompareExchange64 : public ::testing::TestWithParam<Exchange64Case> {};

TEST_P(CompareExchange64, ReturnsThePreviousValueAndExchangesOnlyWhenBothHalvesMatch) {
  const Exchange64Case c = GetParam();
  alignas(8) volatile int64_t word = c.word;
  EXPECT_EQ(os_compare_exchange64(&word, c.comparand, c.exchange), c.word);
  EXPECT_EQ(word, c.word_after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompareExchange64,
    ::testing::Values(Exchange64Case{5, 9, 5, 9},
                      // only the high half differs, then only the low half
                      Exchange64Case{0x0000000100000005, 9, 0x0000000200000005, 0x0000000100000005},
                      Exchange64Case{0x0000000100000005, 9, 0x0000000100000006, 0x0000000100000005},
                      Exchange64Case{-1, 0, -1, 0},
                      Exchange64Case{INT64_MIN, INT64_MAX, INT64_MIN, INT64_MAX}));

// Increments that carry from the low half into the high one: a compare-exchange done as two
// separate halves would lose or tear some of them.
TEST(CompareExchange64Threads, LosesNoIncrementAcrossTheHalves) {
  alignas(8) static volatile int64_t word;
  constexpr int64_t kStart = 0xFFFFFFFF - 40000;  // the carry happens in the middle of the run
  word = kStart;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 20000; ++i) {
        int64_t seen = os_compare_exchange64(&word, 0, 0);
        int64_t found;
        while ((found = os_compare_exchange64(&word, seen, seen + 1)) != seen) seen = found;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(word, kStart + 4 * 20000);
}

#if !defined(_WIN32)
// The POSIX lock counts entries that found it taken, on platform-started threads only.
os_lock_t held_lock;
uint32_t enter_and_leave(void*) {
  os_lock_enter(&held_lock);
  os_lock_leave(&held_lock);
  return 0;
}

TEST(RuntimeThreadWaits, CountsABlockedLockEntryOfAPlatformThreadOnly) {
  os_lock_init(&held_lock);
  int32_t before = -1, after = -1;
  orlinta_test_runtime_thread_waits(nullptr, &before);
  os_lock_enter(&held_lock);
  std::thread host_thread([] { enter_and_leave(nullptr); });  // not counted: not the platform's
  static os_thread_t thread;
  ASSERT_EQ(os_thread_create(&thread, enter_and_leave, nullptr), 0);
  ASSERT_TRUE(orl_test::wait_until([&] {
    orlinta_test_runtime_thread_waits(nullptr, &after);
    return after > before;
  }));
  os_lock_leave(&held_lock);
  host_thread.join();
  orl_test::BoundedCall join([] { return os_thread_join(&thread); });
  ASSERT_TRUE(join.returns_within());
  os_thread_close(&thread);
  orlinta_test_runtime_thread_waits(nullptr, &after);
  EXPECT_EQ(after - before, 1);
  os_lock_delete(&held_lock);
}
#endif
}  // namespace
