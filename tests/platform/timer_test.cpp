// The periodic timer of the platform contract. Its schedule is checked on the test clock, which
// stands still until the test moves it; real time is used only for bounds that cannot fail on a
// slow machine.
#include <gtest/gtest.h>
#if defined(_WIN32)
#include <windows.h>
#endif

#include <chrono>
#include <thread>

#include "platform/os.h"
#include "platform/testing/test_hooks.h"
#include "tests/platform/window_gates.h"
#include "tests/support/bounded_call.h"

namespace {
using orl_test::BoundedCall;
using orl_test::let_it_block;
using orl_test::wait_until;

constexpr int64_t kMs = 1000000;  // nanoseconds
constexpr int64_t kHour = 3600 * 1000 * kMs;

class TimerOnTestClock : public ::testing::Test {
 protected:
  void SetUp() override {
    orlinta_test_manual_clock(1, 1700000000, 0);
    ASSERT_EQ(os_timer_create(&timer), 0);
  }
  void TearDown() override {
    os_timer_close(&timer);
    orlinta_test_manual_clock(0, 0, 0);
  }
  // Starts a wait and checks that it stays blocked while the clock stands still.
  static std::unique_ptr<BoundedCall> blocked_wait() {
    auto call = std::make_unique<BoundedCall>([] { return os_timer_wait(&timer); });
    let_it_block();
    EXPECT_FALSE(call->done()) << "the timer expired before its time";
    return call;
  }
  static void expect_expiry(BoundedCall& call) {
    ASSERT_TRUE(call.returns_within()) << "the timer did not expire when due";
    EXPECT_EQ(call.result(), 0);
  }
  static os_timer_t timer;
};
os_timer_t TimerOnTestClock::timer;

TEST_F(TimerOnTestClock, FirstExpiryComesAfterTheRelativeDueTime) {
  ASSERT_EQ(os_timer_set(&timer, 10 * kMs, 5), 0);
  auto wait = blocked_wait();
  orlinta_test_advance_clock(10 * kMs - 1);
  let_it_block();
  EXPECT_FALSE(wait->done()) << "1 ns before the due time";
  orlinta_test_advance_clock(1);
  expect_expiry(*wait);
}

// Every wait is answered late by a varying amount; expiries stay on the absolute schedule
// k x period, so the ones answered at once (lateness 0) would never come if the period were
// counted from the late wake-up.
TEST_F(TimerOnTestClock, PeriodicExpiriesKeepAnAbsoluteSchedule) {
  constexpr int64_t period = 5 * kMs;
  ASSERT_EQ(os_timer_set(&timer, 5 * kMs, 5), 0);
  static std::atomic<int> expiries;
  expiries.store(0);
  BoundedCall waiter([] {
    while (os_timer_wait(&timer) == 0) expiries.fetch_add(1);
    return 0;
  });
  int64_t clock = 0;
  for (int k = 1; k <= 200; ++k) {
    int64_t late = k % 2 ? period * 9 / 10 : 0;
    orlinta_test_advance_clock(k * period + late - clock);
    clock = k * period + late;
    ASSERT_TRUE(wait_until([k] { return expiries.load() == k; })) << "expiry " << k;
  }
  let_it_block();
  EXPECT_EQ(expiries.load(), 200) << "one expiry per period";
  os_timer_close(&timer);
  ASSERT_TRUE(waiter.returns_within());
}

TEST_F(TimerOnTestClock, MissedPeriodsLeaveOnePendingExpiry) {
  ASSERT_EQ(os_timer_set(&timer, 4 * kMs, 4), 0);
  orlinta_test_advance_clock(4 * kMs * 10 + kMs);  // ten periods with nobody waiting
  BoundedCall first([] { return os_timer_wait(&timer); });
  expect_expiry(first);
  auto second = blocked_wait();
  orlinta_test_advance_clock(4 * kMs - kMs);  // the 11th period ends at 44 ms
  expect_expiry(*second);
}

TEST_F(TimerOnTestClock, ReprogrammingReplacesTheSchedule) {
  ASSERT_EQ(os_timer_set(&timer, 10 * kMs, 10), 0);
  auto wait = blocked_wait();
  orlinta_test_advance_clock(5 * kMs);
  ASSERT_EQ(os_timer_set(&timer, 20 * kMs, 3), 0);  // from 5 ms: first at 25 ms, then +3
  orlinta_test_advance_clock(5 * kMs);
  let_it_block();
  EXPECT_FALSE(wait->done()) << "the old schedule expired at 10 ms";
  orlinta_test_advance_clock(15 * kMs);
  expect_expiry(*wait);
  auto next = blocked_wait();
  orlinta_test_advance_clock(3 * kMs);
  expect_expiry(*next);
}

TEST_F(TimerOnTestClock, DueTimeOfZeroExpiresAtOnceAndPeriodZeroOnlyOnce) {
  ASSERT_EQ(os_timer_set(&timer, 0, 0), 0);
  BoundedCall first([] { return os_timer_wait(&timer); });
  expect_expiry(first);
  auto second = blocked_wait();
  orlinta_test_advance_clock(3600000 * kMs);
  let_it_block();
  EXPECT_FALSE(second->done());
}

// The early wait sleeps to a margin before the due time and spins from there, but expires no
// sooner than the plain wait: on the test clock, every nanosecond before the due time is still a
// blocked wait, whether the wait sleeps or spins.
TEST_F(TimerOnTestClock, EarlyWaitExpiresNotBeforeTheDueTime) {
  ASSERT_EQ(os_timer_set(&timer, 10 * kMs, 0), 0);
  BoundedCall wait([] { return os_timer_wait_early(&timer, 5 * kMs, nullptr); });
  let_it_block();
  EXPECT_FALSE(wait.done());
  orlinta_test_advance_clock(6 * kMs);  // inside the margin: spinning
  let_it_block();
  EXPECT_FALSE(wait.done()) << "the spin ended before the due time";
  orlinta_test_advance_clock(4 * kMs - 1);
  let_it_block();
  EXPECT_FALSE(wait.done()) << "1 ns before the due time";
  orlinta_test_advance_clock(1);
  ASSERT_TRUE(wait.returns_within());
  EXPECT_EQ(wait.result(), 0);
}

// A margin longer than the time left: the early wait spins from its start. A re-programming ends
// the spin at once (an expiry now, or a sleep toward a schedule beyond the margin), and so does a
// close; without that the spin would last an hour.
TEST(TimerEarlyWait, ReprogrammingToNowEndsTheSpin) {
  static os_timer_t timer;
  ASSERT_EQ(os_timer_create(&timer), 0);
  ASSERT_EQ(os_timer_set(&timer, kHour, 0), 0);
  BoundedCall wait([] { return os_timer_wait_early(&timer, 2 * kHour, nullptr); });
  let_it_block();
  ASSERT_EQ(os_timer_set(&timer, kMs, 0), 0);
  ASSERT_TRUE(wait.returns_within()) << "the spin did not see the new schedule";
  EXPECT_EQ(wait.result(), 0);
  os_timer_close(&timer);
}

TEST(TimerEarlyWait, ReprogrammingFartherThanTheMarginEndsTheSpinWithoutAnExpiry) {
  static os_timer_t timer;
  ASSERT_EQ(os_timer_create(&timer), 0);
  ASSERT_EQ(os_timer_set(&timer, 200 * kMs, 0), 0);
  BoundedCall wait([] { return os_timer_wait_early(&timer, 10000 * kMs, nullptr); });
  let_it_block();
  ASSERT_EQ(os_timer_set(&timer, kHour, 0), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // past the old due time
  EXPECT_FALSE(wait.done()) << "the spin ended at the replaced due time";
  ASSERT_EQ(os_timer_close(&timer), 0);
  ASSERT_TRUE(wait.returns_within());
  EXPECT_EQ(wait.result(), OS_CLOSED);
}

TEST(TimerEarlyWait, CloseEndsTheSpin) {
  static os_timer_t timer;
  ASSERT_EQ(os_timer_create(&timer), 0);
  ASSERT_EQ(os_timer_set(&timer, kHour, 1), 0);
  BoundedCall wait([] { return os_timer_wait_early(&timer, 2 * kHour, nullptr); });
  let_it_block();
  ASSERT_EQ(os_timer_close(&timer), 0);
  ASSERT_TRUE(wait.returns_within()) << "a spin outlived the close";
  EXPECT_EQ(wait.result(), OS_CLOSED);
}

// The sleep toward the early target is reported, and the periodic schedule is the plain wait's.
TEST(TimerEarlyWait, ReportsTheSleepAndKeepsThePeriod) {
  static os_timer_t timer;
  ASSERT_EQ(os_timer_create(&timer), 0);
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(os_timer_set(&timer, 200 * kMs, 2), 0);
  static int64_t overrun = -2;
  BoundedCall first([] { return os_timer_wait_early(&timer, 100 * kMs, &overrun); });
  ASSERT_TRUE(first.returns_within());
  EXPECT_EQ(first.result(), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(195));
  EXPECT_GE(overrun, 0) << "the sleep toward due - margin was not reported";
  BoundedCall more([] {
    for (int i = 0; i < 20; ++i) {
      if (os_timer_wait_early(&timer, kMs, nullptr) != 0) return OS_CLOSED;
    }
    return 0;
  });
  ASSERT_TRUE(more.returns_within());
  EXPECT_EQ(more.result(), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(195 + 19 * 2));
  os_timer_close(&timer);
}

TEST(Timer, ExpiresNotBeforeItsDueTimeAndThenPeriodically) {
  static os_timer_t timer;
  ASSERT_EQ(os_timer_create(&timer), 0);
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(os_timer_set(&timer, 50 * kMs, 2), 0);
  BoundedCall first([] { return os_timer_wait(&timer); });
  ASSERT_TRUE(first.returns_within());
  EXPECT_EQ(first.result(), 0);
  // Generous: clocks may disagree by about a millisecond.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
  BoundedCall more([] {
    for (int i = 0; i < 20; ++i) {
      if (os_timer_wait(&timer) != 0) return OS_CLOSED;
    }
    return 0;
  });
  ASSERT_TRUE(more.returns_within());
  EXPECT_EQ(more.result(), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45 + 19 * 2));
  os_timer_close(&timer);
}

TEST(Timer, ReprogrammingToNowWakesAWaiterOfAFarSchedule) {
  static os_timer_t timer;
  ASSERT_EQ(os_timer_create(&timer), 0);
  ASSERT_EQ(os_timer_set(&timer, kHour, 0), 0);
  BoundedCall wait([] { return os_timer_wait(&timer); });
  let_it_block();
  ASSERT_EQ(os_timer_set(&timer, kMs, 0), 0);
  ASSERT_TRUE(wait.returns_within());
  EXPECT_EQ(wait.result(), 0);
  os_timer_close(&timer);
}

// A wait blocked on the timer ends with failure when the timer is closed, whatever the timer is
// doing: never armed, armed far ahead, or expiring every millisecond.
struct Schedule {
  const char* name;
  bool armed;
  int64_t delay_ns;
  int32_t period_ms;
};
void PrintTo(const Schedule& s, std::ostream* out) { *out << s.name; }

class TimerClose : public ::testing::TestWithParam<Schedule> {};

TEST_P(TimerClose, EndsABlockedWaitWithFailureAndFailsEveryLaterCall) {
  static os_timer_t timer;
  const Schedule s = GetParam();
  ASSERT_EQ(os_timer_create(&timer), 0);
  if (s.armed) {
    ASSERT_EQ(os_timer_set(&timer, s.delay_ns, s.period_ms), 0);
  }
  BoundedCall loop([] {
    while (os_timer_wait(&timer) == 0) {
    }
    return OS_CLOSED;
  });
  let_it_block();
  ASSERT_EQ(os_timer_close(&timer), 0);
  ASSERT_TRUE(loop.returns_within()) << "a wait stays blocked on a closed timer";

  BoundedCall later([] { return os_timer_wait(&timer); });
  ASSERT_TRUE(later.returns_within());
  EXPECT_EQ(later.result(), OS_CLOSED);
  EXPECT_LT(os_timer_set(&timer, kMs, 1), 0);
  EXPECT_LT(os_timer_close(&timer), 0);
}

INSTANTIATE_TEST_SUITE_P(Schedules, TimerClose,
                         ::testing::Values(Schedule{"unarmed", false, 0, 0},
                                           Schedule{"far", true, kHour, 0},
                                           Schedule{"every_ms", true, kMs, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A programming that passed its use check before the close (as align_tick or PLC_SetTimer may
// while stopPLC closes the timer) arms its own far schedule after the close's wake-up: the wait
// that was inside the record must still end with failure, not at the programmed due time.
TEST(Timer, CloseDuringAProgrammingStillEndsTheWait) {
  static os_timer_t timer;
  ASSERT_EQ(os_timer_create(&timer), 0);
  auto held = std::make_unique<orl_test::HeldWindows>(
      std::initializer_list<int>{ORL_WINDOW_TIMER_WAIT_ENTERED, ORL_WINDOW_TIMER_SET_ENTERED});
  BoundedCall wait([] { return os_timer_wait(&timer); });
  ASSERT_TRUE(held->reached(ORL_WINDOW_TIMER_WAIT_ENTERED));
  BoundedCall set([] { return os_timer_set(&timer, kHour, 0); });
  ASSERT_TRUE(held->reached(ORL_WINDOW_TIMER_SET_ENTERED));
  ASSERT_EQ(os_timer_close(&timer), 0);
#if defined(_WIN32)
  // On Windows, SetWaitableTimer also clears an expiry that is pending, so the programming
  // removes the close's wake-up even when it has already fallen due. Wine keeps a pending expiry
  // of an auto-reset timer; taking it here gives the programming the state it meets on Windows.
  // (The handle is still open: both threads are inside the record.)
  ASSERT_TRUE(orl_test::wait_until([] { return WaitForSingleObject(timer.handle, 0) == 0; }))
      << "the close did not wake the timer";
#endif
  held->open(ORL_WINDOW_TIMER_SET_ENTERED);
  ASSERT_TRUE(set.returns_within());
  held->open(ORL_WINDOW_TIMER_WAIT_ENTERED);
  bool ended = wait.returns_within();
  held.reset();
  ASSERT_TRUE(ended) << "the wait sleeps until the programmed due time";
  EXPECT_EQ(wait.result(), OS_CLOSED);
  ASSERT_EQ(os_timer_create(&timer), 0) << "the record emptied";
  os_timer_close(&timer);
}

// Close followed at once by a new timer in the same record (a stop and a start): the wait that
// was blocked on the closed timer fails instead of carrying on with the new one.
TEST(Timer, WaitBlockedOnAClosedTimerNeverContinuesOnItsSuccessor) {
  static os_timer_t timer;
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(os_timer_create(&timer), 0);
    BoundedCall wait([] { return os_timer_wait(&timer); });
    let_it_block();
    ASSERT_EQ(os_timer_close(&timer), 0);
    ASSERT_EQ(os_timer_create(&timer), 0);
    ASSERT_EQ(os_timer_set(&timer, kMs, 1), 0);
    ASSERT_TRUE(wait.returns_within());
    EXPECT_EQ(wait.result(), OS_CLOSED) << "round " << round;
    os_timer_close(&timer);
  }
}

TEST(Timer, ClosedTimerNeverReachesALaterObject) {
  static os_timer_t closed;
  static os_sem_t later;
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(os_timer_create(&closed), 0);
    ASSERT_EQ(os_timer_close(&closed), 0);
    ASSERT_EQ(os_sem_create(&later, 1, 1), 0);  // may get the closed timer's handle value
    BoundedCall wait([] { return os_timer_wait(&closed); });
    ASSERT_TRUE(wait.returns_within());
    EXPECT_EQ(wait.result(), OS_CLOSED);
    EXPECT_EQ(os_sem_wait(&later, 0), 0) << "the later object kept its unit";
    os_sem_close(&later);
  }
}

TEST(Timer, StartAndCloseRoundsNeverHang) {
  static os_timer_t timer;
  for (int round = 0; round < 100; ++round) {
    ASSERT_EQ(os_timer_create(&timer), 0);
    ASSERT_EQ(os_timer_set(&timer, (round % 3) * kMs, 1), 0);
    BoundedCall loop([] {
      int expiries = 0;
      while (os_timer_wait(&timer) == 0) ++expiries;
      return expiries;
    });
    if (round % 2) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(os_timer_close(&timer), 0);
    ASSERT_TRUE(loop.returns_within()) << "round " << round;
  }
}
}  // namespace
