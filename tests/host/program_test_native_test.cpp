// plchost --test: test files run on virtual time. The toggle scenario on virtual time against a
// real-time run of it, cycle by cycle; failing expectations and the cycle they report; test files
// that are refused with FILE:LINE:COL before any case runs; the conditions on typed values.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <regex>
#include <sstream>

#include "host/plchost/deliverable.h"
#include "host/plchost/options.h"
#include "host/plchost/program_test/case_runner.h"
#include "host/plchost/program_test/test_file.h"
#include "host/plchost/program_test/virtual_plc.h"
#include "host/plchost/trace_plan.h"
#include "tests/host/plchost_runner.h"
#include "tests/support/plc_library.h"

namespace {

using plchost::TestFile;

std::string toggle_library() { return orl_test::library_path("toggleplc"); }

// One CSV row of a real-time run: the values by column and the forced names.
struct CsvRow {
  std::vector<std::string> values;
  std::string forced;
};

std::map<uint32_t, CsvRow> read_csv_rows(const std::string& text, size_t columns) {
  std::map<uint32_t, CsvRow> rows;
  std::vector<std::vector<std::string>> lines = orl_test::csv_rows(text);
  for (size_t i = 1; i < lines.size(); ++i) {  // after the header
    const std::vector<std::string>& fields = lines[i];
    if (fields.size() != columns + 3) continue;
    CsvRow row{{fields.begin() + 2, fields.begin() + 2 + static_cast<long>(columns)},
               fields.back()};
    rows[static_cast<uint32_t>(std::stoul(fields[0]))] = row;
  }
  return rows;
}

std::string forced_names(const plchost::TraceRow& row,
                         const std::vector<plchost::Variable>& columns) {
  std::string names;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (row.forced[i]) names += (names.empty() ? "" : " ") + columns[i].name;
  }
  return names;
}

// The schedule a real-time run followed. A host that missed the block before a change registers
// it late and says so ("changes for cycle N registered late, after the block of cycle T"): that
// change, with every other one due up to cycle T + 1, took effect in cycle T + 1. (Under
// ThreadSanitizer most runs do: the program's first read of a forced cell stalls the PLC thread
// while the accepted race is matched against the suppressions, the next cycle follows at once,
// and its block finds the previous one still held.)
std::vector<plchost::ForceChange> changes_as_registered(std::vector<plchost::ForceChange> changes,
                                                        const std::string& notes) {
  const std::regex late(
      "changes for cycle ([0-9]+) registered late, after the block of cycle "
      "([0-9]+)");
  for (std::sregex_iterator it(notes.begin(), notes.end(), late), end; it != end; ++it) {
    uint32_t due = static_cast<uint32_t>(std::stoul((*it)[1]));
    uint32_t took_effect = static_cast<uint32_t>(std::stoul((*it)[2])) + 1;
    for (plchost::ForceChange& change : changes) {
      if (change.cycle >= due && change.cycle <= took_effect) change.cycle = took_effect;
    }
  }
  return changes;
}

TEST(VirtualTime, TheToggleScenarioGivesTheValuesOfARealTimeRunCycleByCycle) {
  const std::string scenario = std::string(ORLINTA_SOURCE_DIR) + "/tests/host/toggle_scenario.txt";
  plchost::Options options;
  std::string error;
  const char* argv[] = {"plchost", "lib", "--scenario", scenario.c_str()};
  ASSERT_TRUE(plchost::parse_command_line(4, argv, &options, &error)) << error;
  plchost::VariableList list;
  ASSERT_TRUE(list.load(plchost::variable_list_path(toggle_library()), &error)) << error;
  plchost::TestCase test;
  test.name = "toggle scenario";
  test.cycles = static_cast<uint32_t>(options.cycles);
  ASSERT_TRUE(plchost::build_trace_plan(options, list, test.cycles, &test.plan, &error)) << error;

  std::string dir = orl_test::scratch_dir("virtual-vs-real");
  orl_test::PlchostRun run = orl_test::run_plchost(
      {toggle_library(), "--scenario", scenario, "--quiet", "--csv", dir + "/real.csv"});
  ASSERT_FALSE(run.timed_out);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::map<uint32_t, CsvRow> real =
      read_csv_rows(orl_test::read_file(dir + "/real.csv"), test.plan.columns.size());
  // A real-time host may miss a block; every block it has must show the virtual values.
  ASSERT_GE(real.size(), 20u);

  // The same changes on virtual time, in the cycles in which the real run registered them.
  test.plan.changes = changes_as_registered(test.plan.changes, run.err);
  plchost::Deliverable library;
  ASSERT_TRUE(library.open(toggle_library(), &error)) << error;
  plchost::VirtualPlc plc;
  ASSERT_TRUE(plc.attach(library, &error)) << error;
  std::vector<plchost::TraceRow> virtual_rows;
  plchost::CaseResult result =
      plchost::run_case(&plc, test, 20000000, "0011",
                        [&](const plchost::TraceRow& row) { virtual_rows.push_back(row); });
  plc.finish();
  ASSERT_TRUE(result.passed);
  ASSERT_EQ(virtual_rows.size(), 38u);
  for (const plchost::TraceRow& row : virtual_rows) {
    auto found = real.find(row.tick);
    if (found == real.end()) continue;
    EXPECT_EQ(found->second.values, row.values) << "cycle " << row.tick << "\n" << run.err;
    EXPECT_EQ(found->second.forced, forced_names(row, test.plan.columns))
        << "cycle " << row.tick << "\n"
        << run.err;
  }
}

// A test file of the toggle application run through plchost, in a folder of its own.
struct TestFileRun {
  orl_test::PlchostRun run;
  std::string dir;
};

TestFileRun run_test_file(const std::string& name, const std::string& text,
                          std::vector<std::string> extra = {}) {
  std::string dir = orl_test::scratch_dir("program-test-" + name);
  orl_test::write_file(dir + "/" + name + ".test", text);
  std::vector<std::string> args = {toggle_library(), "--test", name + ".test"};
  args.insert(args.end(), extra.begin(), extra.end());
  return {orl_test::run_plchost(args, 60, dir), dir};
}

TEST(ProgramTest, AFailingExpectationReportsItsCycleTimeAndTheTracedValues) {
  struct Case {
    const char* expectation;
    const char* reported;
  };
  // MASTER_IN is forced TRUE from cycle 4: MASTER_ON rises in cycle 4.
  const Case cases[] = {
      {"expect MASTER_ON @3", "t.test:3:3: expect MASTER_ON @3: false at cycle 3 (0.060 s);"},
      {"always NOT MASTER_ON", "t.test:3:3: always NOT MASTER_ON: false at cycle 4 (0.080 s);"},
      {"always A_OUT = FALSE from @5",
       "t.test:3:3: always A_OUT = FALSE from @5: false at cycle 8 (0.160 s);"},
      {"expect NOT A_OUT within 60ms from @9",
       "t.test:3:3: expect NOT A_OUT within 60ms from @9: never true in cycles 9 to 12 (0.240 s);"},
  };
  for (const Case& c : cases) {
    std::string text = std::string("case flips\n  force MASTER_IN=TRUE@4\n  ") + c.expectation +
                       "\n  force A_IN1=TRUE@8\n  force A_IN1=FALSE@9\n  cycles 20\nend\n" +
                       "case passes\n  expect MASTER_ON = FALSE @2\nend\n";
    TestFileRun t = run_test_file("t", text, {"--junit", "report.xml"});
    ASSERT_FALSE(t.run.timed_out);
    EXPECT_EQ(t.run.exit_code, 1) << c.expectation << "\n" << t.run.out << t.run.err;
    EXPECT_NE(t.run.out.find("FAILED  t.test: flips: " + std::string(c.reported)),
              std::string::npos)
        << t.run.out;
    EXPECT_NE(t.run.out.find("passed  t.test: passes (2 cycles)"), std::string::npos) << t.run.out;
    EXPECT_NE(t.run.out.find("\n1 passed, 1 failed\n"), std::string::npos) << t.run.out;
    std::string junit = orl_test::read_file(t.dir + "/report.xml");
    EXPECT_NE(junit.find("<testsuites name=\"plchost\" tests=\"2\" failures=\"1\">"),
              std::string::npos)
        << junit;
    EXPECT_NE(junit.find("<testcase name=\"passes\" classname=\"t.test\""), std::string::npos);
    EXPECT_NE(junit.find("<failure message=\"" + std::string(c.reported).substr(0, 9)),
              std::string::npos)
        << junit;
    // The failed case as waveforms, also past the failure: A_IN1 (wire C) falls in cycle 9.
    std::string vcd = orl_test::read_file(t.dir + "/t-flips.vcd");
    EXPECT_NE(vcd.find("$var wire 1 C A_IN1 $end"), std::string::npos) << vcd;
    EXPECT_NE(vcd.find("#180000000\n0C\n"), std::string::npos) << vcd;
    EXPECT_NE(t.run.out.find("the case as waveforms: t-flips.vcd"), std::string::npos);
  }
}

TEST(ProgramTest, TheFailedLineNamesTheValuesAndWhichAreForced) {
  TestFileRun t = run_test_file(
      "values", "case c\n  trace A_IN1,B_OUT\n  force A_IN1=TRUE@2\n  expect B_OUT @2\nend\n");
  EXPECT_EQ(t.run.exit_code, 1);
  EXPECT_NE(t.run.out.find("false at cycle 2 (0.040 s); A_IN1=TRUE* B_OUT=FALSE (* forced)"),
            std::string::npos)
      << t.run.out;
}

TEST(ProgramTest, EveryCaseStartsFromTheInitialValuesOrFromTheStateItGives) {
  // The first case leaves MASTER_ON high; the second must find it low again. The third starts
  // with the master toggle's output set, as a restored state: MASTER_ON is high from cycle 1.
  TestFileRun t = run_test_file("fresh",
                                "case one\n  force MASTER_IN=TRUE@1\n  expect MASTER_ON @5\nend\n"
                                "case two\n  expect NOT MASTER_ON @1\n  always NOT MASTER_ON\n"
                                "  cycles 5\nend\n"
                                "case three\n  retain TOGGLE_MASTER.OUT=TRUE\n"
                                "  force A_IN1=TRUE@2\n  always MASTER_ON\n  expect A_OUT @2\n"
                                "  cycles 5\nend\n"
                                "case four\n  expect NOT MASTER_ON @1\nend\n");
  EXPECT_EQ(t.run.exit_code, 0) << t.run.out << t.run.err;
  EXPECT_NE(t.run.out.find("4 passed, 0 failed"), std::string::npos) << t.run.out;
}

TEST(ProgramTest, ABadTestFileIsRefusedWithItsPlaceBeforeAnyCaseRuns) {
  struct Case {
    const char* line;
    const char* error;
  };
  const Case cases[] = {
      {"  expect MASTER_OM @2", "bad.test:3:10: unknown variable 'MASTER_OM'"},
      {"  expect (MASTER_ON AND A_OUT @2", "bad.test:3:31: ')' expected"},
      {"  expect MASTER_ON", "bad.test:3:19: say when: expect CONDITION @CYCLE"},
      {"  expect MASTER_ON @0", "bad.test:3:20: cycles count from 1"},
      {"  expect MASTER_ON < TRUE @2", "bad.test:3:20: a BOOL compares only with = and <>"},
      {"  expect MASTER_ON = maybe @2", "bad.test:3:22: 'maybe' is neither a value of type BOOL"},
      {"  expect MASTER_ON == TRUE @2", "bad.test:3:20: this is no comparison"},
      {"  expect MASTER_ON @2 extra", "bad.test:3:23: 'extra' is not expected here"},
      {"  expect MASTER_ON within 2 parsecs", "bad.test:3:27: within wants a span of time"},
      {"  force MASTER_IN=maybe@2", "bad.test:3:9: --force MASTER_IN=maybe@2: 'maybe' is not"},
      {"  cycles many", "bad.test:3:10: --cycles wants a whole number"},
      {"  expect MASTER_ON @40",
       "bad.test:3:3: cycle 40 comes after the last cycle of the case (30)"},
      {"  jump 3", "bad.test:3:3: 'jump' is not a test file line"},
      {"end", "bad.test:4:3: 'expect' belongs inside a case"},
      {"  period 10", "bad.test:3:3: 'period' comes before the first case"},
      {"  retain MASTER_ON=2", "bad.test:3:20: '2' is not a value of type BOOL"},
  };
  for (const Case& c : cases) {
    // A good file first: it must not run either.
    std::string dir = orl_test::scratch_dir("program-test-bad");
    orl_test::write_file(dir + "/good.test", "case fine\n  expect NOT MASTER_ON @1\nend\n");
    orl_test::write_file(dir + "/bad.test", std::string("case broken\n  cycles 30\n") + c.line +
                                                "\n  expect MASTER_ON = FALSE @1\nend\n");
    orl_test::PlchostRun run =
        orl_test::run_plchost({toggle_library(), "--test", "good.test", "bad.test"}, 60, dir);
    EXPECT_EQ(run.exit_code, 2) << c.line;
    EXPECT_EQ(run.err.find("plchost: error: " + std::string(c.error)), 0u) << c.line << "\n"
                                                                           << run.err;
    EXPECT_EQ(run.out, "") << c.line;
  }
}

TEST(ProgramTest, TheCommandLineKeepsTestsApartFromALiveRun) {
  const std::vector<std::vector<std::string>> refused = {
      {toggle_library(), "--test", "a.test", "--trace", "A_OUT"},
      {toggle_library(), "--test", "a.test", "--cycles", "5"},
      {toggle_library(), "--junit", "r.xml"},
      {toggle_library(), "--test"},
  };
  for (const auto& args : refused) {
    orl_test::PlchostRun run = orl_test::run_plchost(args, 60);
    EXPECT_EQ(run.exit_code, 2) << args[2] << "\n" << run.err;
  }
  orl_test::PlchostRun missing =
      orl_test::run_plchost({toggle_library(), "--test", "no-such.test"});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_NE(missing.err.find("cannot read the test file no-such.test"), std::string::npos);
}

// Conditions over a list of typed variables, evaluated on values held in a table.
class Conditions : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(
        list_.parse("index,name,type\n0,S,SINT\n1,U,UDINT\n2,R,REAL\n3,T,STRING\n"
                    "4,B,BOOL\n5,D,TIME\n6,L,LINT\n",
                    "vars", &error))
        << error;
  }
  void set(uint32_t index, const void* value, size_t size) {
    values_[index].assign(128, 0);
    std::memcpy(values_[index].data(), value, size);
  }
  bool holds(const std::string& text) {
    std::vector<plchost::Token> tokens;
    int bad = 0;
    EXPECT_TRUE(plchost::tokenize_line(text, 1, &tokens, &bad)) << text;
    plchost::Condition condition;
    size_t next = 0;
    std::string error;
    EXPECT_TRUE(plchost::parse_condition(tokens, &next, list_, &condition, &error))
        << text << ": " << error;
    EXPECT_EQ(next, tokens.size()) << text;
    return plchost::evaluate(condition, [this](uint32_t index) { return values_[index].data(); });
  }
  plchost::VariableList list_;
  std::map<uint32_t, std::vector<uint8_t>> values_;
};

TEST_F(Conditions, CompareTypedValuesExactly) {
  int8_t s = -3;
  uint32_t u = 4000000000u;
  float r = 2.5f;
  uint8_t t[] = {3, 'a', 'b', 'c'};
  uint8_t b = 1;
  int32_t d[] = {2, 500000000};    // 2.5 s
  int64_t l = 9007199254740993LL;  // 2^53 + 1: not a double
  set(0, &s, 1);
  set(1, &u, 4);
  set(2, &r, 4);
  set(3, t, sizeof t);
  set(4, &b, 1);
  set(5, d, sizeof d);
  set(6, &l, 8);
  const struct {
    const char* text;
    bool holds;
  } cases[] = {
      {"S = -3", true},
      {"S < 0", true},
      {"S > U", false},
      {"U > S", true},
      {"U = 4000000000", true},
      {"U >= 16#EE6B2800", true},
      {"R ~= 2.4 +- 0.2", true},
      {"R ~= 2.4 +- 0.05", false},
      {"R > 2", true},
      {"T = 'abc'", true},
      {"T <> abc", false},
      {"B", true},
      {"NOT B OR S = -3", true},
      {"B AND (S > 0 OR U < 5)", false},
      {"B XOR B", false},
      {"D = T#2.5s", true},
      {"D > 2s", true},
      {"D <= T#2s", false},
      {"L = 9007199254740993", true},
      {"L > 9007199254740992", true},
      {"S = S", true},
  };
  for (const auto& c : cases) EXPECT_EQ(holds(c.text), c.holds) << c.text;
}

TEST_F(Conditions, ReportTheColumnOfWhatIsWrong) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"S", "1: S is a SINT: compare it"},
      {"S = 300", "5: '300' is neither a value of type SINT nor a variable"},
      {"S = T", "5: S (SINT) and T (STRING) cannot be compared"},
      {"R ~= 1", "7: ~= wants its tolerance"},
      {"S ~= 1 +- 0.1", "3: ~= compares REAL and LREAL values; S is a SINT"},
      {"R ~= 1 +- -1", "11: the tolerance of '~=' is a number from 0"},
      {"B AND", "6: a condition is missing here"},
      {"NOT (B", "7: ')' expected"},
      {"((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("
       "(((((((((((B",
       "101: the condition nests too deeply"},
  };
  for (const auto& c : cases) {
    std::vector<plchost::Token> tokens;
    int bad = 0;
    ASSERT_TRUE(plchost::tokenize_line(c.text, 1, &tokens, &bad));
    plchost::Condition condition;
    size_t next = 0;
    std::string error;
    EXPECT_FALSE(plchost::parse_condition(tokens, &next, list_, &condition, &error)) << c.text;
    EXPECT_EQ(error.find(c.error), 0u) << c.text << ": " << error;
  }
}

}  // namespace

namespace {

// tests/programs/covered.st over 10 cycles, counted by hand: N runs 1 to 10, so the IF is taken
// in cycles 3, 6 and 9, the CASE arms 1..2 twice, 5 once and the ELSE 7 times, the FOR body twice
// a cycle, the WHILE body never (nor the branches of the IF in it), and the block call returns
// every cycle.
const char* const kCoveredCounts[] = {
    "       10:    9:  N := N + 1;\n",
    "       10:   10:  IF N MOD 3 = 0 THEN\nbranch  0 taken 3\nbranch  1 taken 7\n",
    "        3:   11:    HITS := HITS + 1;\n",
    "        -:   12:  END_IF;\n",
    "       10:   13:  CASE N OF\nbranch  0 taken 2\nbranch  1 taken 1\nbranch  2 taken 7\n",
    "        2:   14:    1..2: K := 1;\n",
    "        1:   15:    5: K := 2;\n",
    "        7:   17:    K := 0;\n",
    "       10:   19:  FOR K := 1 TO 2 DO\nbranch  0 taken 20\nbranch  1 taken 10\n",
    "       20:   20:    HITS := HITS + 0;\n",
    "       10:   22:  WHILE FALSE DO\nbranch  0 taken 0\nbranch  1 taken 10\n",
    "    #####:   23:    N := 0;\n",
    "    #####:   24:    IF N > 0 THEN K := 1; END_IF;\nbranch  0 never executed\n"
    "branch  1 never executed\n",
    "       10:   26:  EDGE(CLK := N > 4);\ncall    0 returned 10\n",
};

TEST(Coverage, CountsMatchAHandCountedProgram) {
  std::string source = std::string(ORLINTA_SOURCE_DIR) + "/tests/programs/covered.st";
  std::string dir = orl_test::scratch_dir("coverage");
  // The second case fails: its recording runs it again, which must not count twice.
  orl_test::write_file(dir + "/c.test",
                       "case ten cycles\n  expect N = 10 @10\nend\n"
                       "case fails at once\n  expect N = 5 @1\nend\n");
  orl_test::PlchostRun run =
      orl_test::run_plchost({orl_test::library_path("covered"), "--test", "c.test"}, 60, dir);
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("coverage: " + source +
                         ": 11 of 13 lines run, 8 of 11 branches taken; report in covered.st.gcov"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find(source + ":23: never run:     N := 0;\n" + source +
                         ":24: never run:     IF N > 0 THEN K := 1; END_IF;\n1 passed, 1 failed\n"),
            std::string::npos)
      << run.out;
  std::string gcov = orl_test::read_file(dir + "/covered.st.gcov");
  EXPECT_EQ(gcov.find("        -:    0:Source:" + source + "\n        -:    0:Runs:2\n"), 0u)
      << gcov;
  // Case one ran 10 cycles, case two stopped after its first: 11 passes of the first line.
  EXPECT_NE(gcov.find("       11:    9:  N := N + 1;\n"), std::string::npos) << gcov;

  // The counts of one case alone, line by line.
  orl_test::write_file(dir + "/c.test", "case ten cycles\n  expect N = 10 @10\nend\n");
  run = orl_test::run_plchost({orl_test::library_path("covered"), "--test", "c.test"}, 60, dir);
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  gcov = orl_test::read_file(dir + "/covered.st.gcov");
  for (const char* expected : kCoveredCounts) {
    EXPECT_NE(gcov.find(expected), std::string::npos) << expected << "\n" << gcov;
  }
}

TEST(Coverage, TheDeliverablesCarryNoCounters) {
  for (const char* name : {"toggleplc", "passplc", "toggleplc_st", "passplc_st"}) {
    orl_test::PlcLibrary library(name);
    ASSERT_TRUE(library.loaded()) << name;
    EXPECT_EQ(library.symbol("orlinta_coverage"), nullptr) << name;
  }
  TestFileRun t = run_test_file("plain", "case c\n  expect NOT MASTER_ON @1\nend\n");
  EXPECT_EQ(t.run.exit_code, 0);
  EXPECT_EQ(t.run.out.find("coverage:"), std::string::npos) << t.run.out;
}

}  // namespace
