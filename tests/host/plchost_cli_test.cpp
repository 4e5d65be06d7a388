// plchost driven from its command line: help, the overview of a library, a plain run, and every
// kind of bad input, each a one-line error with a non-zero exit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/host/plchost_runner.h"
#include "tests/support/plc_library.h"

namespace {

using orl_test::run_plchost;

// The toggleplc library, given to plchost as its first argument. Each run is judged by its exit
// code and by text searched for in its two outputs, once it is known not to have timed out.
std::string toggle() { return orl_test::library_path("toggleplc"); }

// Counts newline characters, so a last line without one does not count: "a\nb" gives 1 and an
// empty text gives 0.
size_t line_count(const std::string& text) {
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

TEST(PlchostCli, HelpExplainsEveryOptionWithAnExample) {
  orl_test::PlchostRun run = run_plchost({"--help"});
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 0);
  for (const char* option :
       {"--cycles",    "--seconds", "--plc-id",       "--trace",          "--force",
        "--scenario",  "--csv",     "--svg",          "--quiet",          "--vars",
        "--log-level", "--python",  "--python-reply", "RELEASE@",         "Example:",
        "Ctrl-C",      "--vcd",     "--period",       "force NAME VALUE", "retain"}) {
    EXPECT_NE(run.out.find(option), std::string::npos) << option;
  }
}

TEST(PlchostCli, LibraryAloneRunsBrieflyAndListsItsVariables) {
  orl_test::PlchostRun run = run_plchost({toggle()});
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("28 variables"), std::string::npos) << run.out;
  // Indexes start at 0, so the last of the 28 variables is 27. The blanks in front are part of the
  // match and pin the padding of the index column.
  EXPECT_NE(run.out.find("     27  TOGGLE_MASTER.OUT"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("cycles ran"), std::string::npos);
  EXPECT_NE(run.out.find("--trace MASTER_IN,MASTER_ON"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("--force MASTER_IN=TRUE@5"), std::string::npos) << run.out;
}

TEST(PlchostCli, RunsTheGivenCyclesAndStops) {
  orl_test::PlchostRun run = run_plchost({toggle(), "--cycles", "15", "--plc-id", "0a1b"});
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // It stops once cycle 15 has run; stopping adds the runtime's final cycle. How many more run
  // before the stop depends on how late the host's threads are scheduled (it waits up to a second
  // for the last block), so no upper count is asserted: the run ending on its own is the check.
  size_t at = run.out.find(" cycles ran");
  ASSERT_NE(at, std::string::npos) << run.out;
  // In "x 16 cycles ran", at is 4, the blank behind the number. Searching back from 3 finds the
  // blank at 1, so start is 2 and the two characters taken are "16". This needs the fatal check
  // above, as npos would make the slice meaningless.
  size_t start = run.out.rfind(' ', at - 1) + 1;
  int ran = std::stoi(run.out.substr(start, at - start));
  // The 15 cycles asked for and the final one added by stopping make 16 the least that can be
  // right.
  EXPECT_GE(ran, 16);
  EXPECT_EQ(run.err.find("PLC_ID"), std::string::npos) << run.err;
}

TEST(PlchostCli, BadInputGetsOneLineAndANonZeroExit) {
  std::string dir = orl_test::scratch_dir("bad-input");
  orl_test::write_file(dir + "/notes.txt", "not a library\n");
  orl_test::write_file(dir + "/bad.txt", "trace A_OUT\nwhatever 3\n");
  // Built from a length, because a zero byte would end a C string literal early.
  std::string elf(64, '\0');
  // The literal is split because a hex escape takes in all the hex digits that follow it, and the
  // E of ELF is one.
  elf.replace(0, 4,
              "\x7f"
              "ELF");
  elf[4] = 1;
  elf[16] = 3;
  elf[18] = 40;  // a 32-bit ARM library: no plchost build here runs it
  orl_test::write_file(dir + "/arm.so", elf);
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* expected;
  };
  // Exit code 1 goes with a library or variable list that cannot be used, 2 with a fault in the
  // command line or scenario. The numbers in the cases matter: a force at cycle 3 cannot follow
  // one at 5, and one at cycle 50 would never come in a run of 20.
  const Case cases[] = {
    {{dir + "/missing.so"}, 1, "no such library"},
    {{dir + "/notes.txt"}, 1, "not a shared library"},
#if defined(_WIN32)
    {{dir + "/arm.so"}, 1, "Linux shared library"},
#else
    {{dir + "/arm.so"}, 1, "wrong architecture"},
#endif
    {{toggle(), "--trace", "A_OTU"}, 2, "unknown variable 'A_OTU' (did you mean A_OUT?)"},
    {{toggle(), "--force", "MASTER_IN=maybe"}, 2, "is not a value of type BOOL"},
    {{toggle(), "--force", "MASTER_IN=TRUE@5", "--force", "MASTER_IN=FALSE@3"}, 2, "is not after"},
    {{toggle(), "--force", "MASTER_IN=TRUE@0"}, 2, "cycles count from 1"},
    {{toggle(), "--force", "MASTER_IN=TRUE@50", "--cycles", "20"}, 2, "after the last cycle"},
    {{toggle(), "--cycles", "lots"}, 2, "--cycles wants"},
    {{toggle(), "--bogus"}, 2, "unknown option"},
    {{toggle(), "--csv", dir + "/t.csv"}, 2, "--csv, --svg and --vcd write the trace"},
    {{toggle(), "--scenario", dir + "/bad.txt"}, 2, "bad.txt:2: 'whatever'"},
    {{toggle(), "--scenario", dir + "/none.txt"}, 2, "cannot read the scenario file"},
    {{toggle(), "--trace", "A_OUT", "--vars", dir + "/none.csv"},
     1,
     "cannot read the variable list"},
    {{}, 2, "no library given"},
  };
  for (const Case& c : cases) {
    orl_test::PlchostRun run = run_plchost(c.args);
    // The last case has no arguments, and back() on an empty vector is undefined.
    std::string shown = c.args.empty() ? "(none)" : c.args.back();
    ASSERT_FALSE(run.timed_out) << shown;
    EXPECT_EQ(run.exit_code, c.exit_code) << shown << "\n" << run.err;
    EXPECT_NE(run.err.find(c.expected), std::string::npos) << shown << "\n" << run.err;
    EXPECT_NE(run.err.find("plchost: error: "), std::string::npos) << run.err;
    // Counting starts at the error's prefix, so text before it is ignored. Exactly one newline
    // means that the message is ended and nothing comes after it.
    EXPECT_EQ(line_count(run.err.substr(run.err.find("plchost: error: "))), 1u) << run.err;
    EXPECT_EQ(run.out.find("cycles ran"), std::string::npos) << shown << ": it must not run";
  }
}

TEST(PlchostCli, PlcIdThatIsNotHexIsWarnedAndStillRuns) {
  // Two ways to fail: xyz1 has an even length but letters that are not hex, while abc is all hex
  // digits but leaves one without a partner.
  for (const char* id : {"xyz1", "abc"}) {
    orl_test::PlchostRun run = run_plchost({toggle(), "--cycles", "3", "--plc-id", id});
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(
        run.err.find("plchost: warning: PLC_ID '" + std::string(id) + "' is not pairs of hex"),
        std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("cycles ran"), std::string::npos);
  }
}

}  // namespace
