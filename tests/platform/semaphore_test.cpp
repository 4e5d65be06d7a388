// The semaphore of the platform contract: counts and maximum, time-outs, close semantics and the
// guarantee that a closed record never reaches an object created later.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "platform/os.h"
#include "platform/testing/test_hooks.h"
#include "tests/platform/window_gates.h"
#include "tests/support/bounded_call.h"

namespace {
using orl_test::BoundedCall;
using orl_test::let_it_block;

// Takes units with zero time-out until none is left; the number taken.
int drain(os_sem_t* sem) {
  int taken = 0;
  while (os_sem_wait(sem, 0) == 0) ++taken;
  return taken;
}

// The error code a release past the maximum leaves for os_last_error.
#if defined(_WIN32)
constexpr int kTooManyPosts = 298;  // ERROR_TOO_MANY_POSTS
#else
constexpr int kTooManyPosts = EOVERFLOW;
#endif

struct Counts {
  int initial;
  int maximum;
};

class SemaphoreCounts : public ::testing::TestWithParam<Counts> {};

TEST_P(SemaphoreCounts, HoldsAtMostTheMaximumAndRefusesReleasesPastIt) {
  static os_sem_t sem;
  const Counts c = GetParam();
  ASSERT_EQ(os_sem_create(&sem, c.initial, c.maximum), 0);
  EXPECT_EQ(drain(&sem), c.initial);
  EXPECT_EQ(os_sem_wait(&sem, 0), OS_TIMEOUT);
  for (int i = 0; i < c.maximum; ++i) EXPECT_EQ(os_sem_release(&sem), 0) << i;
  EXPECT_EQ(os_sem_release(&sem), -kTooManyPosts) << "a release past the maximum fails";
  EXPECT_EQ(os_last_error(), kTooManyPosts);
  EXPECT_EQ(drain(&sem), c.maximum) << "and changes nothing";
  EXPECT_EQ(os_sem_close(&sem), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, SemaphoreCounts,
                         ::testing::Values(Counts{0, 1}, Counts{1, 1}, Counts{0, 3}, Counts{2, 5}));

TEST(Semaphore, RefusesInvalidCountsWithAnErrorCode) {
  static os_sem_t sem;
  const Counts invalid[] = {{0, 0}, {2, 1}, {-1, 1}};
  for (const Counts& c : invalid) {
    int error = os_sem_create(&sem, c.initial, c.maximum);
    EXPECT_LT(error, 0) << c.initial << "/" << c.maximum;
    EXPECT_EQ(os_last_error(), -error) << "the system code, negated in the result";
    EXPECT_EQ(os_sem_wait(&sem, 0), OS_CLOSED) << "nothing was created";
  }
}

TEST(Semaphore, TimedWaitTimesOutAndInfiniteWaitTakesALaterRelease) {
  static os_sem_t sem;
  ASSERT_EQ(os_sem_create(&sem, 0, 1), 0);
  EXPECT_EQ(os_sem_wait(&sem, 30), OS_TIMEOUT);

  BoundedCall waiter([] { return os_sem_wait(&sem, OS_INFINITE); });
  let_it_block();
  EXPECT_FALSE(waiter.done());
  EXPECT_EQ(os_sem_release(&sem), 0);
  ASSERT_TRUE(waiter.returns_within());
  EXPECT_EQ(waiter.result(), 0);
  EXPECT_EQ(os_sem_wait(&sem, 0), OS_TIMEOUT) << "the waiter took the only unit";
  os_sem_close(&sem);
}

TEST(Semaphore, CloseFailsEveryBlockedWaiter) {
  static os_sem_t sem;
  ASSERT_EQ(os_sem_create(&sem, 0, 1), 0);
  std::vector<std::unique_ptr<BoundedCall>> waiters;
  for (uint32_t timeout : {OS_INFINITE, OS_INFINITE, 60000u}) {
    waiters.push_back(
        std::make_unique<BoundedCall>([timeout] { return os_sem_wait(&sem, timeout); }));
  }
  let_it_block();
  EXPECT_EQ(os_sem_close(&sem), 0);
  for (auto& waiter : waiters) {
    ASSERT_TRUE(waiter->returns_within()) << "a waiter stays blocked on a closed semaphore";
    EXPECT_EQ(waiter->result(), OS_CLOSED);
  }
}

// A unit released just before the close (as stopPLC wakes a thread blocked in GetDebugData) still
// satisfies one waiter that was under way; the others fail.
TEST(Semaphore, UnitReleasedBeforeCloseSatisfiesOneWaiterUnderWay) {
  static os_sem_t sem;
  for (int round = 0; round < 5; ++round) {
    ASSERT_EQ(os_sem_create(&sem, 0, 1), 0);
    std::vector<std::unique_ptr<BoundedCall>> waiters;
    for (int w = 0; w < 3; ++w) {
      waiters.push_back(
          std::make_unique<BoundedCall>([] { return os_sem_wait(&sem, OS_INFINITE); }));
    }
    let_it_block();
    ASSERT_EQ(os_sem_release(&sem), 0);
    ASSERT_EQ(os_sem_close(&sem), 0);
    int satisfied = 0;
    for (auto& waiter : waiters) {
      ASSERT_TRUE(waiter->returns_within());
      if (waiter->result() == 0) {
        ++satisfied;
      } else {
        EXPECT_EQ(waiter->result(), OS_CLOSED);
      }
    }
    EXPECT_EQ(satisfied, 1) << "round " << round;
  }
}

TEST(Semaphore, EveryCallAfterCloseFailsAtOnce) {
  static os_sem_t sem;
  ASSERT_EQ(os_sem_create(&sem, 1, 1), 0);
  ASSERT_EQ(os_sem_close(&sem), 0);
  BoundedCall infinite([] { return os_sem_wait(&sem, OS_INFINITE); });
  ASSERT_TRUE(infinite.returns_within());
  EXPECT_EQ(infinite.result(), OS_CLOSED);
  EXPECT_EQ(os_sem_wait(&sem, 0), OS_CLOSED);
  EXPECT_LT(os_sem_release(&sem), 0);
  EXPECT_LT(os_sem_close(&sem), 0) << "a second close fails";

  static os_sem_t never_created;
  EXPECT_EQ(os_sem_wait(&never_created, 0), OS_CLOSED);
  EXPECT_LT(os_sem_release(&never_created), 0);
}

TEST(Semaphore, RecordWorksAgainAfterCloseAndCreate) {
  static os_sem_t sem;
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(os_sem_create(&sem, 1, 2), 0);
    EXPECT_EQ(os_sem_release(&sem), 0);
    EXPECT_EQ(drain(&sem), 2) << round;
    ASSERT_EQ(os_sem_close(&sem), 0);
  }
}

// Windows hands out the value of a closed handle again; the record of a closed semaphore must not
// take or give units of whatever object now has that value.
TEST(Semaphore, ClosedRecordNeverReachesALaterObject) {
  static os_sem_t closed;
  static os_sem_t later;
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(os_sem_create(&closed, 0, 1), 0);
    ASSERT_EQ(os_sem_close(&closed), 0);
    ASSERT_EQ(os_sem_create(&later, 1, 2), 0);
    EXPECT_EQ(os_sem_wait(&closed, 0), OS_CLOSED);
    EXPECT_LT(os_sem_release(&closed), 0);
    EXPECT_EQ(drain(&later), 1) << "the later object kept its own count, round " << round;
    ASSERT_EQ(os_sem_close(&later), 0);
  }
}

// Creating again in a record whose object was never closed replaces it: its waiters fail, and do
// not take the new object's units.
TEST(Semaphore, CreateOverAnOpenRecordFailsTheOldWaiters) {
  static os_sem_t sem;
  ASSERT_EQ(os_sem_create(&sem, 0, 1), 0);
  BoundedCall waiter([] { return os_sem_wait(&sem, OS_INFINITE); });
  let_it_block();
  ASSERT_EQ(os_sem_create(&sem, 1, 1), 0);
  ASSERT_TRUE(waiter.returns_within());
  EXPECT_EQ(waiter.result(), OS_CLOSED);
  EXPECT_EQ(drain(&sem), 1);
  os_sem_close(&sem);
}

// Close followed at once by a new semaphore in the same record (a stop and a start): the wait that
// was blocked on the closed one fails instead of taking the new one's unit.
TEST(Semaphore, WaitBlockedOnAClosedSemaphoreNeverTakesFromItsSuccessor) {
  static os_sem_t sem;
  for (int round = 0; round < 10; ++round) {
    ASSERT_EQ(os_sem_create(&sem, 0, 1), 0);
    BoundedCall waiter([] { return os_sem_wait(&sem, OS_INFINITE); });
    let_it_block();
    ASSERT_EQ(os_sem_close(&sem), 0);
    ASSERT_EQ(os_sem_create(&sem, 1, 1), 0);
    ASSERT_TRUE(waiter.returns_within());
    EXPECT_EQ(waiter.result(), OS_CLOSED) << "round " << round;
    EXPECT_EQ(drain(&sem), 1) << "round " << round;
    os_sem_close(&sem);
  }
}

// The semaphore as the runtime uses debug_sem: zero time-out attempts from several threads; a
// unit is never held twice.
TEST(Semaphore, ZeroTimeoutAttemptsKeepMutualExclusion) {
  static os_sem_t sem;
  ASSERT_EQ(os_sem_create(&sem, 1, 1), 0);
  std::atomic<int> holders{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> entries{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        if (os_sem_wait(&sem, 0) != 0) continue;
        if (holders.fetch_add(1) != 0) overlaps.fetch_add(1);
        entries.fetch_add(1);
        holders.fetch_sub(1);
        if (os_sem_release(&sem) != 0) overlaps.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_GT(entries.load(), 0);
  EXPECT_EQ(drain(&sem), 1);
  os_sem_close(&sem);
}

#if defined(_WIN32)
// Zero time-out attempts running beside a blocked waiter (as the PLC thread's tries run while a
// host thread waits): on Win32 a release hands its unit to a blocked waiter at once, as a kernel
// semaphore does, so an attempt never takes it and finds nothing afterwards. (The POSIX futex word
// lets an attempt come first; the contract leaves that open.)
TEST(Semaphore, AttemptsNeverTakeAUnitReleasedToABlockedWaiter) {
  static os_sem_t sem;
  static std::atomic<bool> stop;
  static std::atomic<int> taken_by_attempts;
  for (int round = 0; round < 10; ++round) {
    ASSERT_EQ(os_sem_create(&sem, 0, 1), 0);
    stop.store(false);
    taken_by_attempts.store(0);
    BoundedCall waiter([] { return os_sem_wait(&sem, OS_INFINITE); });
    let_it_block();
    BoundedCall attempts([] {
      while (!stop.load()) {
        if (os_sem_wait(&sem, 0) == 0) taken_by_attempts.fetch_add(1);
      }
      return 0;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(os_sem_release(&sem), 0);
    ASSERT_TRUE(waiter.returns_within()) << "round " << round;
    EXPECT_EQ(waiter.result(), 0);
    stop.store(true);
    ASSERT_TRUE(attempts.returns_within());
    EXPECT_EQ(taken_by_attempts.load(), 0) << "round " << round;
    EXPECT_EQ(os_sem_wait(&sem, 0), OS_TIMEOUT);
    os_sem_close(&sem);
  }
}

// Waiter A times out while a release has handed it a unit but not yet posted it (A reads a count
// of 0), waiter B registers, and the post wakes B, as Windows may choose. A must not then wait
// for a unit that never comes: the count shows B's place without a unit, which A takes, and A
// times out. Each step is held in its window, so the interleaving happens every time.
TEST(Semaphore, WaiterThatTimedOutNeverWaitsForAUnitAnotherWaiterTook) {
  static os_sem_t sem;
  ASSERT_EQ(os_sem_create(&sem, 0, 1), 0);
  auto count = [] { return std::atomic_ref<int32_t>(sem.count).load(); };
  auto held = std::make_unique<orl_test::HeldWindows>(
      std::initializer_list<int>{ORL_WINDOW_SEM_RELEASE_HANDED, ORL_WINDOW_SEM_WITHDRAW_AWAITS});
  BoundedCall a([] { return os_sem_wait(&sem, 50); });
  ASSERT_TRUE(orl_test::wait_until([&] { return count() == -1; })) << "A did not register";
  BoundedCall release([] { return os_sem_release(&sem); });
  ASSERT_TRUE(held->reached(ORL_WINDOW_SEM_RELEASE_HANDED));
  ASSERT_TRUE(held->reached(ORL_WINDOW_SEM_WITHDRAW_AWAITS))
      << "A did not time out into the withdrawal";
  BoundedCall b([] { return os_sem_wait(&sem, OS_INFINITE); });
  ASSERT_TRUE(orl_test::wait_until([&] { return count() == -1; })) << "B did not register";
  let_it_block();
  held->open(ORL_WINDOW_SEM_RELEASE_HANDED);
  ASSERT_TRUE(b.returns_within());
  EXPECT_EQ(b.result(), 0);
  held->open(ORL_WINDOW_SEM_WITHDRAW_AWAITS);
  bool a_returned = a.returns_within();
  held.reset();
  ASSERT_TRUE(a_returned) << "A waits for a unit that B took";
  EXPECT_EQ(a.result(), OS_TIMEOUT);
  ASSERT_TRUE(release.returns_within());
  EXPECT_EQ(release.result(), 0);
  EXPECT_EQ(count(), 0) << "nobody is registered any more";
  EXPECT_EQ(os_sem_wait(&sem, 0), OS_TIMEOUT) << "the one unit went to B";
  ASSERT_EQ(os_sem_close(&sem), 0);
  ASSERT_EQ(os_sem_create(&sem, 1, 1), 0) << "the record emptied, so it can be created again";
  EXPECT_EQ(drain(&sem), 1);
  os_sem_close(&sem);
}
#endif

// The maximum counts free units only: units handed to waiters, and waiters that gave up, leave it
// where it was, so once every waiter is gone exactly `maximum` releases succeed again.
TEST(Semaphore, MaximumHoldsAfterUnitsWentToWaitersAndWaitersTimedOut) {
  static os_sem_t sem;
  ASSERT_EQ(os_sem_create(&sem, 0, 2), 0);
  std::vector<std::unique_ptr<BoundedCall>> served;
  for (int w = 0; w < 3; ++w) {
    served.push_back(std::make_unique<BoundedCall>([] { return os_sem_wait(&sem, OS_INFINITE); }));
  }
  std::vector<std::unique_ptr<BoundedCall>> timed_out;
  for (int w = 0; w < 3; ++w) {
    timed_out.push_back(std::make_unique<BoundedCall>([] { return os_sem_wait(&sem, 50); }));
  }
  for (auto& waiter : timed_out) {
    ASSERT_TRUE(waiter->returns_within());
    EXPECT_EQ(waiter->result(), OS_TIMEOUT);
  }
  let_it_block();
  // One unit at a time, each taken before the next release, so every release finds a waiter.
  for (int r = 1; r <= 3; ++r) {
    ASSERT_EQ(os_sem_release(&sem), 0) << r;
    ASSERT_TRUE(orl_test::wait_until([&] {
      int done = 0;
      for (auto& waiter : served) done += waiter->done();
      return done == r;
    })) << r;
  }
  for (auto& waiter : served) EXPECT_EQ(waiter->result(), 0);
  EXPECT_EQ(os_sem_wait(&sem, 0), OS_TIMEOUT);
  EXPECT_EQ(os_sem_release(&sem), 0);
  EXPECT_EQ(os_sem_release(&sem), 0);
  EXPECT_LT(os_sem_release(&sem), 0) << "a release past the maximum fails";
  EXPECT_EQ(drain(&sem), 2);
  EXPECT_EQ(os_sem_wait(&sem, 30), OS_TIMEOUT) << "nothing is left for a blocking wait either";
  os_sem_close(&sem);
}

// Timed waits that time out while releases and attempts run beside them: every unit a release gave
// is taken exactly once or still there at the end, whatever the waits ended with.
TEST(Semaphore, UnitsAreConservedWhileTimedWaitsRaceWithReleases) {
  static os_sem_t sem;
  constexpr int kMaximum = 1000;
  ASSERT_EQ(os_sem_create(&sem, 0, kMaximum), 0);
  static std::atomic<bool> stop;
  static std::atomic<int> taken;
  stop.store(false);
  taken.store(0);
  std::vector<std::unique_ptr<BoundedCall>> takers;
  for (int t = 0; t < 4; ++t) {
    takers.push_back(std::make_unique<BoundedCall>([t] {
      for (uint32_t i = 0; !stop.load(); ++i) {
        uint32_t timeout = t == 0 ? 0 : (i % 3) + 1;  // one thread only attempts
        if (os_sem_wait(&sem, timeout) == 0) taken.fetch_add(1);
      }
      return 0;
    }));
  }
  int released = 0;
  for (int i = 0; i < 3000; ++i) {
    released += os_sem_release(&sem) == 0;
    if (i % 16 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The units left over are taken however late the takers were scheduled.
  EXPECT_TRUE(orl_test::wait_until([] { return taken.load() > 0; })) << "no taker took a unit";
  stop.store(true);
  for (auto& taker : takers) ASSERT_TRUE(taker->returns_within());
  EXPECT_EQ(taken.load() + drain(&sem), released);
  os_sem_close(&sem);
}

// Close while waiters block and a releaser runs, many times: every waiter ends, nothing hangs, and
// each round's record is usable again.
TEST(Semaphore, CloseRacingWithWaitersAndReleasesNeverHangs) {
  static os_sem_t sem;
  for (int round = 0; round < 100; ++round) {
    ASSERT_EQ(os_sem_create(&sem, 0, 1), 0);
    static std::atomic<bool> stop;
    stop.store(false);
    std::vector<std::unique_ptr<BoundedCall>> calls;
    for (int w = 0; w < 3; ++w) {
      calls.push_back(std::make_unique<BoundedCall>([] {
        while (os_sem_wait(&sem, OS_INFINITE) == 0) {
        }
        return OS_CLOSED;
      }));
    }
    calls.push_back(std::make_unique<BoundedCall>([] {
      while (!stop.load()) os_sem_release(&sem);
      return 0;
    }));
    if (round % 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(os_sem_close(&sem), 0);
    stop.store(true);
    for (auto& call : calls) ASSERT_TRUE(call->returns_within()) << "round " << round;
  }
}
}  // namespace
