// What a start does when the system refuses the real-time opt-in: in a child process without the
// privilege (no real-time priority allowed by its limits, and, when the tests run as root, a user
// without capabilities) the start goes on at the default policy, the cycle runs, and the refusal is
// said once at log level 1 and on standard error. And --lock-memory locks the process's pages where
// it is allowed.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/os.h"
#include "tests/support/plc_library.h"

namespace {
using orl_test::PlcLibrary;

// The level-1 log messages that contain part.
int level1_with(const orl_test::PlcExports& plc, const char* part) {
  int found = 0;
  for (uint32_t i = 0; i < plc.GetLogCount(1); ++i) {
    char text[256] = {};
    if (plc.GetLogMessage(1, i, text, sizeof text - 1, nullptr, nullptr, nullptr) != 0 &&
        strstr(text, part) != nullptr) {
      ++found;
    }
  }
  return found;
}

// Child process only: ends it with a code that names the first failed check.
void check_or_exit(bool ok, int code) {
  if (!ok) _exit(code);
}

void drop_realtime_privilege() {
  rlimit none{0, 0};
  check_or_exit(setrlimit(RLIMIT_RTPRIO, &none) == 0, 90);
  if (geteuid() == 0) check_or_exit(setresuid(65534, 65534, 65534) == 0, 91);
}

long locked_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmLck:", 0) == 0) return atol(line.c_str() + 6);
  }
  return -1;
}

void refused_start_child(const orl_test::PlcExports& plc) {
  drop_realtime_privilege();
  char host[] = "host", realtime[] = "--realtime=20";
  char* argv[] = {host, realtime, nullptr};
  check_or_exit(plc.startPLC(2, argv) == 0, 2);
  int policy = -1;
  sched_param param{};
  pthread_getschedparam(static_cast<pthread_t>(plc.PLC_thread->id), &policy, &param);
  check_or_exit(policy == SCHED_OTHER, 3);
  uint32_t first = std::atomic_ref<uint32_t>(*plc.__tick).load();
  check_or_exit(orl_test::wait_until(
                    [&] { return std::atomic_ref<uint32_t>(*plc.__tick).load() > first + 3; }),
                4);
  check_or_exit(level1_with(plc, "Real-time priority refused (error 1)") == 1, 5);
  plc.stopPLC();
  _exit(0);
}

TEST(RealtimeRefusalDeathTest, RefusedPolicyStartsAtTheDefaultAndSaysSoOnce) {
  GTEST_FLAG_SET(death_test_style, "fast");
  PlcLibrary lib("passplc_testing");  // loaded here: the child may not read the build tree
  ASSERT_TRUE(lib.loaded());
  const orl_test::PlcExports& plc = lib.api();
  ASSERT_EQ(orl_test::missing_exports(plc, true), "");
  *plc.common_ticktime__ = 1000000;
  EXPECT_EXIT(
      refused_start_child(plc), ::testing::ExitedWithCode(0),
      "Real-time priority refused \\(error 1\\): the PLC thread runs at the default priority");
}

void lock_memory_child(const orl_test::PlcExports& plc) {
  check_or_exit(locked_kib() == 0, 2);
  char host[] = "host", lock[] = "--lock-memory";
  char* argv[] = {host, lock, nullptr};
  check_or_exit(plc.startPLC(2, argv) == 0, 3);
  bool refused = level1_with(plc, "Memory locking refused") == 1;
  check_or_exit(refused != (locked_kib() > 0), 4);
  plc.stopPLC();
  if (refused) fprintf(stderr, "Memory locking refused\n");
  fprintf(stderr, "checked\n");
  _exit(0);
}

TEST(RealtimeRefusalDeathTest, LockMemoryLocksThePagesOrSaysWhyNot) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' runtime turns mlockall into a call that locks nothing";
#endif
  GTEST_FLAG_SET(death_test_style, "fast");
  PlcLibrary lib("passplc_testing");
  ASSERT_TRUE(lib.loaded());
  const orl_test::PlcExports& plc = lib.api();
  ASSERT_EQ(orl_test::missing_exports(plc, true), "");
  *plc.common_ticktime__ = 3600ull * 1000000000ull;
  EXPECT_EXIT(lock_memory_child(plc), ::testing::ExitedWithCode(0), "checked");
}
}  // namespace
