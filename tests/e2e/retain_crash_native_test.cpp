// Crash consistency of the retain store: a child process runs the retaining application and is
// killed with SIGKILL at a random moment, many times in a row, each time restarted in the same
// working directory. Every restart must restore exactly the values of one complete save (the one
// an independent reading of the files left behind predicts), never a mix of two saves, and never
// the defaults once a save has completed.
//
// The child runs its cycles back to back on its main thread with the monotonic clock moved on by
// more than a second before each, so a save is due in every cycle (taken whenever the saver thread
// is free) and most kills land in the file work of a save.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>

#include "tests/runtime/retain_fixture.h"

namespace {
using namespace retain_test;

struct Report {
  Values restored;
  UDINT scratch;
};

[[noreturn]] void run_child(int report_fd) {
  int devnull = open("/dev/null", O_WRONLY);
  if (devnull >= 0) dup2(devnull, STDOUT_FILENO);  // "Retain size" on every start
  void* lib = dlopen(orl_test::library_path("retainplc").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) _exit(10);
  const orl_test::PlcExports api =
      orl_test::bind([lib](const char* name) { return dlsym(lib, name); });
  const auto* instance = static_cast<const PROGRAM0*>(dlsym(lib, "RES0__INSTANCE0"));
  if (!orl_test::missing_exports(api, true).empty() || instance == nullptr) _exit(12);
  static char id[] = "C0FFEE";
  *api.PLC_ID = id;
  api.orlinta_test_manual_clock(1, kEpoch, 0);
  // With the manual clock the cycle timer never fires: the PLC thread waits, and the values read
  // below are exactly what the start restored. The timer is parked far ahead, so moving the clock
  // by seconds below never wakes the PLC thread either.
  if (api.startPLC(0, nullptr) != 0) _exit(11);
  constexpr int64_t kFarNs = int64_t{1} << 60;
  api.PLC_SetTimer(kFarNs, uint64_t{kFarNs});
  const PROGRAM0& program = *instance;
  Report report;
  report.restored.odd = program.ODD.value;
  report.restored.counter = program.COUNTER.value;
  report.restored.twice = program.TWICE.value;
  report.restored.label = program.LABEL.value;
  report.scratch = program.SCRATCH.value;
  if (write(report_fd, &report, sizeof report) != static_cast<ssize_t>(sizeof report)) _exit(13);
  for (;;) {
    api.orlinta_test_advance_clock(2000000000);
    api.PLC_timer_notify();
  }
}

bool read_report(int fd, Report* report) {
  size_t got = 0;
  auto* bytes = reinterpret_cast<char*>(report);
  while (got < sizeof *report) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) return false;  // bounded: a child that never reports fails
    ssize_t n = read(fd, bytes + got, sizeof *report - got);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

TEST(RetainCrash, EveryRestartRestoresOneCompleteSave) {
  WorkDir dir;
  const Bytes hash = our_hash();
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  // Two in five kills come within the first few hundred microseconds, where the first save after
  // a start from the backup runs; the others anywhere in the following cycles.
  std::bernoulli_distribution early_kill(0.4);
  std::uniform_int_distribution<int> early_us(0, 300), late_us(0, 8000);
  // At least kMinTrials, however slowly a loaded machine or a sanitizer runs them; then more while
  // the time allows, up to kTrials.
  constexpr int kMinTrials = 50, kTrials = 200;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);

  int trials = 0, complete = 0, from_backup = 0, defaults_before_first_save = 0;
  int killed_during_save = 0;  // the kill left a save's temporary file behind
  bool saved_once = false;     // a valid file has been seen: a save completed
  UDINT last_counter = 0;
  for (; trials < kTrials && (trials < kMinTrials || std::chrono::steady_clock::now() < deadline);
       ++trials) {
    std::optional<Values> main = accepted_values(kMain, hash);
    std::optional<Values> backup = accepted_values(kBackup, hash);
    std::optional<Values> expected = main ? main : backup;
    if (saved_once) {
      ASSERT_TRUE(expected) << "no valid retain file after kill " << trials << " (seed " << seed
                            << ")";
    }
    saved_once = saved_once || expected.has_value();
    if (trials > 0 && exists("retain_buffer_file.tmp")) ++killed_during_save;

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      run_child(fds[1]);
    }
    close(fds[1]);
    Report report;
    bool reported = read_report(fds[0], &report);
    close(fds[0]);
    int delay_us = early_kill(random) ? early_us(random) : late_us(random);
    if (reported) usleep(static_cast<useconds_t>(delay_us));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(reported) << "child of trial " << trials << " did not report; status " << status;
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

    const Values& restored = report.restored;
    ASSERT_TRUE(consistent(restored)) << "a mix of saves: counter " << restored.counter
                                      << ", label " << label_text(restored.label);
    EXPECT_EQ(report.scratch, 0u);
    if (expected) {
      ASSERT_EQ(restored, *expected) << "trial " << trials << " (seed " << seed << ")";
      ASSERT_NE(restored, defaults());
      ++complete;
      if (!main) ++from_backup;
    } else {
      ASSERT_EQ(restored, defaults()) << "trial " << trials;
      ++defaults_before_first_save;
    }
    ASSERT_GE(restored.counter, last_counter) << "a restart went back behind an earlier one";
    last_counter = restored.counter;
  }
  printf(
      "retain crash test: seed %u, %d kill-and-restart trials, %d restored a complete save "
      "(%d of them from the backup), %d started from defaults before any save had completed, "
      "%d kills left a save's temporary file; final counter %u\n",
      seed, trials, complete, from_backup, defaults_before_first_save, killed_during_save,
      static_cast<unsigned>(last_counter));
  RecordProperty("trials", trials);
  RecordProperty("complete_restores", complete);
  EXPECT_EQ(complete + defaults_before_first_save, trials);
  EXPECT_GT(killed_during_save, 0)
      << "no kill landed inside a save's file work: the test did not reach its point";
}
}  // namespace
