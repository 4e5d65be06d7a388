// The platform's test hooks: fault injection of the Nth creation or allocation, the test clock and
// the record of timer programmings, as tests of the runtime use them.
#include "platform/testing/test_hooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <utility>

#include "platform/os.h"
#include "tests/support/plc_library.h"

namespace {
os_sem_t sem_record;
os_timer_t timer_record;
os_thread_t thread_record;
uint32_t do_nothing(void*) { return 0; }

struct Creation {
  const char* name;
  std::function<int()> create;
  std::function<void()> release;
};

// The kinds of object whose creation can be made to fail.
std::vector<Creation> creations() {
  return {
      {"semaphore", [] { return os_sem_create(&sem_record, 0, 1); },
       [] { os_sem_close(&sem_record); }},
      {"timer", [] { return os_timer_create(&timer_record); },
       [] { os_timer_close(&timer_record); }},
      {"thread", [] { return os_thread_create(&thread_record, do_nothing, nullptr); },
       [] {
         os_thread_join(&thread_record);
         os_thread_close(&thread_record);
       }},
  };
}

class FaultInjection : public ::testing::TestWithParam<int> {
 protected:
  void TearDown() override {
    orlinta_test_fail_creation(0, 0);
    orlinta_test_fail_allocation(0);
  }
};

// The nth creation from now fails with the chosen code, whatever kind of object it is, and only
// that one; os_last_error reports the code.
TEST_P(FaultInjection, FailsExactlyTheNthCreationWithItsErrorCode) {
  const int nth = GetParam();
  auto kinds = creations();
  orlinta_test_fail_creation(nth, 1455);
  for (int i = 1; i <= 5; ++i) {
    const Creation& kind = kinds[static_cast<size_t>(i) % kinds.size()];
    SCOPED_TRACE(std::string(kind.name) + " creation " + std::to_string(i));
    int result = kind.create();
    if (i == nth) {
      EXPECT_EQ(result, -1455) << "the code, negated";
      EXPECT_EQ(os_last_error(), 1455);
    } else {
      ASSERT_EQ(result, 0);
      kind.release();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Nth, FaultInjection, ::testing::Values(1, 2, 3, 5));

TEST_F(FaultInjection, FailsExactlyTheNthAllocation) {
  orlinta_test_fail_allocation(3);
  for (int i = 1; i <= 5; ++i) {
    void* block = os_alloc(16);
    EXPECT_EQ(block == nullptr, i == 3) << "allocation " << i;
    os_free(block);
  }
}

TEST_F(FaultInjection, ZeroDisablesAPendingFailure) {
  orlinta_test_fail_creation(2, 8);
  orlinta_test_fail_creation(0, 0);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(os_sem_create(&sem_record, 0, 1), 0);
    os_sem_close(&sem_record);
  }
}

class TestClock : public ::testing::Test {
 protected:
  void TearDown() override { orlinta_test_manual_clock(0, 0, 0); }
  static os_wall_time wall() {
    os_wall_time now{};
    os_wall_clock(&now);
    return now;
  }
};

TEST_F(TestClock, WallClockStandsStillUntilMovedAndCarriesPartsOfMilliseconds) {
  orlinta_test_manual_clock(1, 1700000000, 998);
  EXPECT_EQ(wall().seconds, 1700000000);
  EXPECT_EQ(wall().milliseconds, 998);
  orlinta_test_advance_clock(600000);
  EXPECT_EQ(wall().milliseconds, 998);
  orlinta_test_advance_clock(600000);  // 1.2 ms in all
  EXPECT_EQ(wall().milliseconds, 999);
  orlinta_test_advance_clock(800000);  // 2.0 ms in all
  EXPECT_EQ(wall().seconds, 1700000001);
  EXPECT_EQ(wall().milliseconds, 0);
  orlinta_test_set_wall_clock(1234, 5);
  EXPECT_EQ(wall().seconds, 1234);
  EXPECT_EQ(wall().milliseconds, 5);
}

// A new start of the test clock begins with no part of a millisecond left over from before.
TEST_F(TestClock, RestartForgetsTheCarryOfTheLastRun) {
  orlinta_test_manual_clock(1, 100, 0);
  orlinta_test_advance_clock(600000);
  orlinta_test_manual_clock(1, 100, 0);
  orlinta_test_advance_clock(600000);
  EXPECT_EQ(wall().milliseconds, 0);
}

TEST_F(TestClock, OffGivesTheSystemClockBack) {
  orlinta_test_manual_clock(1, 1000, 0);
  orlinta_test_manual_clock(0, 0, 0);
  EXPECT_GT(wall().seconds, 1600000000);
}

// The wait counters count the blocking waits of threads the platform started (the PLC thread):
// semaphore waits with a time-out other than zero, and lock entries that found the lock taken.
// Zero time-out attempts, free locks and every wait of other threads are not counted.
TEST(RuntimeThreadWaits, CountsBlockingWaitsOfPlatformThreadsOnly) {
  static os_sem_t sem;
  static os_lock_t lock;
  ASSERT_EQ(os_sem_create(&sem, 0, 1), 0);
  os_lock_init(&lock);
  static std::atomic<bool> lock_taken_by_test;
  lock_taken_by_test.store(false);
  auto waits = [] {
    int32_t timed = -1, contended = -1;
    orlinta_test_runtime_thread_waits(&timed, &contended);
    return std::pair<int32_t, int32_t>(timed, contended);
  };
  const auto before = waits();

  // The test's own thread: nothing is counted.
  EXPECT_EQ(os_sem_wait(&sem, 1), OS_TIMEOUT);
  EXPECT_EQ(waits(), before);

  static std::atomic<int> step;
  step.store(0);
  ASSERT_EQ(os_thread_create(
                &thread_record,
                [](void*) -> uint32_t {
                  os_sem_wait(&sem, 0);  // an attempt: not counted
                  os_lock_enter(&lock);  // free: not counted
                  os_lock_leave(&lock);
                  step.store(1);
                  os_sem_wait(&sem, 1);  // timed: counted
                  step.store(2);
                  while (!lock_taken_by_test.load()) os_yield();
                  os_lock_enter(&lock);  // taken by the test: counted
                  os_lock_leave(&lock);
                  return 0;
                },
                nullptr),
            0);
  ASSERT_TRUE(orl_test::wait_until([] { return step.load() == 2; }));
  EXPECT_EQ(waits(), std::make_pair(before.first + 1, before.second));
  os_lock_enter(&lock);
  lock_taken_by_test.store(true);
  ASSERT_TRUE(orl_test::wait_until([&] { return waits().second == before.second + 1; }))
      << "the contended entry was not counted";
  os_lock_leave(&lock);
  EXPECT_EQ(os_thread_join(&thread_record), 0);
  os_thread_close(&thread_record);
  EXPECT_EQ(waits(), std::make_pair(before.first + 1, before.second + 1));
  os_lock_delete(&lock);
  os_sem_close(&sem);
}

TEST(TimerSettings, RecordsTheCountAndTheLatestArguments) {
  static os_timer_t timer;
  ASSERT_EQ(os_timer_create(&timer), 0);
  int before = orlinta_test_timer_settings(nullptr, nullptr);
  os_timer_set(&timer, 123400, 7);  // reported as SetWaitableTimer's due time: -1234
  os_timer_set(&timer, 567899, 3);  // whole 100 ns only
  int64_t due = 0;
  int32_t period = 0;
  EXPECT_EQ(orlinta_test_timer_settings(&due, &period), before + 2);
  EXPECT_EQ(due, -5678);
  EXPECT_EQ(period, 3);
  os_timer_close(&timer);
}
}  // namespace
