// plchost on Linux only: Ctrl-C (SIGINT) in the middle of a run, and libraries that are not
// working deliverables (fixtures built beside the tests).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/host/plchost_runner.h"
#include "tests/support/plc_library.h"

namespace {

// Runs plchost against fixture libraries that fail in set ways, and interrupts a real run with
// SIGINT. The fixtures' directory comes from a macro defined by the build. The interrupt tests go
// through interrupt_run, which forks plchost with its output sent to files, polls those files for
// a sign of progress, signals the child and collects its exit code. Exit code 130 then shows that
// plchost handled the signal and ended by itself.
std::string fixture(const char* name) {
  return std::string(ORLINTA_HOST_FIXTURE_DIR) + "/lib" + name + ".so";
}

TEST(PlchostNative, LibrariesThatAreNotWorkingDeliverables) {
  orl_test::PlchostRun missing = orl_test::run_plchost({fixture("host_fixture_nostart")});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("is not an Orlinta deliverable: it does not export startPLC, stopPLC"),
            std::string::npos)
      << missing.err;

  // The reason the runtime logged must be part of the error line itself, next to the result code.
  orl_test::PlchostRun failing =
      orl_test::run_plchost({fixture("host_fixture_failstart"), "--cycles", "5"});
  EXPECT_EQ(failing.exit_code, 1);
  EXPECT_NE(failing.err.find("startPLC failed (result 1): startPLC CreateSemaphore python_sem "
                             "error: 24"),
            std::string::npos)
      << failing.err;
  // What the runtime printed still reaches standard output.
  EXPECT_NE(failing.out.find("startPLC CreateSemaphore python_sem error: 24"), std::string::npos);
  EXPECT_EQ(failing.out.find("cycles ran"), std::string::npos);
}

// A message counted before it is written shows once it is written, not as the zeros that the
// ring held where it belongs.
TEST(PlchostNative, AMessageCountedBeforeItIsWrittenShowsWhenWritten) {
  // The message belongs to tick 3, so 40 cycles leave ample time for the late write to be picked
  // up.
  orl_test::PlchostRun run = orl_test::run_plchost(
      {fixture("host_fixture_latelog"), "--cycles", "40", "--log-level", "2"});
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("log L2 INFO #0 tick 3 "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" written late\n"), std::string::npos) << run.out;
  // An entry shown while still zeroed would carry tick 0.
  EXPECT_EQ(run.out.find("tick 0 "), std::string::npos) << run.out;
}

// Starts plchost with output to files, sends SIGINT once `ready` shows up in its output (or after
// the limit), and waits for it to end (bounded).
struct Interrupted {
  // Stays -1 unless the process exits by itself.
  int exit_code = -1;
  std::string out;
  std::string err;
};

Interrupted interrupt_run(const std::vector<std::string>& args, const std::string& ready) {
  std::string dir = orl_test::scratch_dir("sigint-run");
  std::string out_path = dir + "/out.txt";
  std::string err_path = dir + "/err.txt";
  std::string program = orl_test::plchost_path();
  // execv takes pointers to writable characters, so the arguments are copied. The copies must not
  // change after their addresses go into argv, which has to end with a null pointer. All of this
  // is built before the fork, so the child allocates nothing.
  std::vector<std::string> copies = args;
  std::vector<char*> argv{program.data()};
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = fork();
  if (child == 0) {
    // Files instead of pipes: the parent can read them while the child runs, and the child can
    // never block on a full pipe.
    dup2(open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    dup2(open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    execv(program.c_str(), argv.data());
    // Reached only if execv fails. _exit skips the exit handlers and the flush of buffers
    // inherited from the test process.
    _exit(127);
  }
  if (ready.empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // nothing is printed before
  } else {
    orl_test::wait_until(
        [&] { return orl_test::read_file(out_path).find(ready) != std::string::npos; },
        std::chrono::seconds(30));
  }
  kill(child, SIGINT);
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child still runs and its pid once it has ended, so
  // the wait can be bounded.
  bool ended = orl_test::wait_until([&] { return waitpid(child, &status, WNOHANG) == child; },
                                    std::chrono::seconds(30));
  if (!ended) {
    // SIGKILL cannot be caught, so the blocking wait after it ends, and it leaves no zombie
    // behind.
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  Interrupted result;
  // A child that SIGINT itself terminates has not exited in this sense and gives -1, so it cannot
  // be mistaken for one that returned 130.
  result.exit_code = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = orl_test::read_file(out_path);
  result.err = orl_test::read_file(err_path);
  return result;
}

TEST(PlchostNative, CtrlCStopsCleanlyAndStillWritesTheFiles) {
  orl_test::PlcLibrary library("toggleplc");
  ASSERT_TRUE(library.loaded());
  // Without this export the traced run is not tried. The plain run has no line to wait for, hence
  // the empty ready text.
  if (!library.symbol("GetDebugData")) {
    Interrupted plain =
        interrupt_run({orl_test::library_path("toggleplc"), "--seconds", "120"}, "");
    EXPECT_EQ(plain.exit_code, 130) << plain.err;
    EXPECT_NE(plain.out.find("cycles ran"), std::string::npos) << plain.out;
    GTEST_SKIP() << "the libraries do not export the debugger yet; checked the plain run only";
  }
  std::string dir = orl_test::scratch_dir("sigint");
  // Waits for the console row of tick 10, by when the force at cycle 3 has taken place. The 120
  // seconds are far longer than the 30-second wait, so the run cannot end before the signal.
  Interrupted run = interrupt_run(
      {orl_test::library_path("toggleplc"), "--trace", "MASTER_ON", "--force", "MASTER_IN=TRUE@3",
       "--seconds", "120", "--csv", dir + "/t.csv", "--svg", dir + "/t.svg"},
      "      10  ");
  EXPECT_EQ(run.exit_code, 130) << run.err;
  EXPECT_NE(run.err.find("interrupted after cycle"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("cycles ran"), std::string::npos) << run.out;
  std::string csv = orl_test::read_file(dir + "/t.csv");
  // MASTER_IN has a column although only MASTER_ON is traced, because a forced variable is
  // recorded too.
  EXPECT_EQ(csv.rfind("tick,time_s,MASTER_ON,MASTER_IN,forced\n", 0), 0u) << csv;
  // The row seen on the console before the signal must also have reached the file.
  EXPECT_NE(csv.find("\n10,"), std::string::npos) << csv;
  EXPECT_NE(orl_test::read_file(dir + "/t.svg").find("data-name=\"MASTER_ON\""), std::string::npos);
}

}  // namespace
