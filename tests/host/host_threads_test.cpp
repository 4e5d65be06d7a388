// plchost's thread ranks and its hand-over signal (host/plchost/host_os.h): a thread ranked below
// the PLC thread runs below what a thread started plainly from the main thread gets (as the PLC
// thread is), a second lowering changes nothing, and the signal lets one wait through per set.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "host/plchost/host_os.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace plchost {
namespace {

// How the calling thread is scheduled: the policy and the nice value (POSIX), the relative priority
// and whether boosts are off (Windows).
struct Rank {
  int level = 0;
  int nice_or_priority = 0;
  bool operator==(const Rank& other) const {
    return level == other.level && nice_or_priority == other.nice_or_priority;
  }
};

Rank rank_of_this_thread() {
  Rank rank;
#if defined(_WIN32)
  BOOL boost_off = FALSE;
  GetThreadPriorityBoost(GetCurrentThread(), &boost_off);
  rank.level = boost_off ? 1 : 0;
  rank.nice_or_priority = GetThreadPriority(GetCurrentThread());
#else
  sched_param param{};
  pthread_getschedparam(pthread_self(), &rank.level, &param);
  rank.nice_or_priority = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
#endif
  return rank;
}

struct Seen {
  Rank first;
  Rank again;  // after a second lowering
};

void note_rank(void* arg) {
  auto* seen = static_cast<Seen*>(arg);
  seen->first = rank_of_this_thread();
  rank_current_thread_below_plc();
  seen->again = rank_of_this_thread();
}

Rank started_with(ThreadRank rank, Rank* again) {
  Seen seen;
  HostThread thread;
  EXPECT_TRUE(thread.start(note_rank, &seen, rank));
  EXPECT_TRUE(thread.join_for(10000));
  *again = seen.again;
  return seen.first;
}

TEST(HostThreads, AThreadRankedBelowThePlcRunsBelowAPlainOne) {
  Rank lowered_again;
  Rank lowered = started_with(ThreadRank::kBelowPlc, &lowered_again);
  Rank plain_lowered;
  Rank plain = started_with(ThreadRank::kDefault, &plain_lowered);
#if defined(_WIN32)
  EXPECT_EQ(plain.nice_or_priority, GetThreadPriority(GetCurrentThread()));
  EXPECT_EQ(lowered.nice_or_priority, THREAD_PRIORITY_BELOW_NORMAL);
  // Wine keeps no boost setting (its GetThreadPriorityBoost always says boosts are on).
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  bool wine = ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  if (!wine) {
    EXPECT_EQ(lowered.level, 1) << "boosts on";
  }
#else
  int main_nice = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
  EXPECT_EQ(plain.level, SCHED_OTHER);
  EXPECT_EQ(plain.nice_or_priority, main_nice);
  EXPECT_EQ(lowered.level, SCHED_BATCH);
  EXPECT_EQ(lowered.nice_or_priority, std::min(main_nice + 10, 19));
#endif
  EXPECT_EQ(lowered_again, lowered) << "a second lowering changes nothing";
  EXPECT_EQ(plain_lowered, lowered) << "a thread lowers itself as a ranked start does";
}

TEST(HostThreads, ASignalLetsOneWaitThroughPerSet) {
  HostSignal signal;
  EXPECT_FALSE(signal.wait_for(0));
  signal.set();
  signal.set();  // kept once
  EXPECT_TRUE(signal.wait_for(0));
  EXPECT_FALSE(signal.wait_for(10));
  // A set from another thread ends a wait under way.
  struct Pair {
    HostSignal* signal;
    std::atomic<bool> woken{false};
  } pair{&signal};
  HostThread waiter;
  ASSERT_TRUE(waiter.start(
      [](void* arg) {
        auto* p = static_cast<Pair*>(arg);
        p->woken.store(p->signal->wait_for(60000));
      },
      &pair));
  sleep_ms(20);
  signal.set();
  ASSERT_TRUE(waiter.join_for(30000)) << "the wait did not end at the set";
  EXPECT_TRUE(pair.woken.load());
}

}  // namespace
}  // namespace plchost
