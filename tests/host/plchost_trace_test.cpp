// plchost tracing and forcing real deliverables: the trace lines, the CSV checked against the
// toggle program's rules and the @n timing of the forces, and the timing diagram read back lane
// by lane against the CSV. Needs the debugger's exports in the libraries.
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <sstream>

#include "tests/host/plchost_runner.h"
#include "tests/host/svg_lanes.h"
#include "tests/support/plc_library.h"

namespace {

struct CsvTrace {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  size_t col(const std::string& name) const {
    for (size_t i = 0; i < header.size(); ++i) {
      if (header[i] == name) return i;
    }
    ADD_FAILURE() << "no column " << name;
    return 0;
  }
  uint32_t tick(size_t r) const { return static_cast<uint32_t>(std::stoul(rows[r][0])); }
  bool value(size_t r, const std::string& name) const { return rows[r][col(name)] == "TRUE"; }
  bool forced(size_t r, const std::string& name) const {
    std::istringstream names(rows[r].back());
    std::string forced_name;
    while (names >> forced_name) {
      if (forced_name == name) return true;
    }
    return false;
  }
};

CsvTrace read_csv(const std::string& text) {
  CsvTrace trace;
  std::vector<std::vector<std::string>> rows = orl_test::csv_rows(text);
  if (rows.empty()) return trace;
  trace.header = rows.front();
  trace.rows.assign(rows.begin() + 1, rows.end());
  return trace;
}

class PlchostTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    orl_test::PlcLibrary library("toggleplc");
    ASSERT_TRUE(library.loaded());
    if (!library.symbol("GetDebugData") || !library.symbol("RegisterDebugVariable")) {
      GTEST_SKIP() << "the libraries do not export the debugger yet";
    }
  }
};

// The first row that shows a force registered "@n": plchost registers it while it holds the
// first block of a tick >= n-1, so it is the row right after that one.
size_t first_row_of_force(const CsvTrace& trace, uint32_t n) {
  for (size_t r = 0; r < trace.rows.size(); ++r) {
    if (trace.tick(r) + 1 >= n) return r + 1;
  }
  return trace.rows.size();
}

// When no block of cycles n-1 to m-2 was received (a loaded machine misses blocks), plchost
// registers the change "@n" together with the next one "@m" of the same variable, after a later
// block: the first never reaches a cycle, and plchost notes the late registration.
bool overtaken(const CsvTrace& trace, uint32_t n, uint32_t m, const std::string& err) {
  if (first_row_of_force(trace, n) != first_row_of_force(trace, m)) return false;
  EXPECT_NE(err.find("registered late"), std::string::npos) << err;
  return true;
}

// Over the hand-written toggle application and the one translated from apps/toggle/toggle.st.
class PlchostToggleTrace : public PlchostTrace,
                           public ::testing::WithParamInterface<const char*> {};

TEST_P(PlchostToggleTrace, ScenarioFollowsTheProgramAndTheDiagramShowsIt) {
  std::string dir = orl_test::scratch_dir(std::string("toggle-scenario-") + GetParam());
  orl_test::PlchostRun run =
      orl_test::run_plchost({orl_test::library_path(GetParam()), "--scenario",
                             std::string(ORLINTA_SOURCE_DIR) + "/tests/host/toggle_scenario.txt",
                             "--csv", dir + "/t.csv", "--svg", dir + "/t.svg"});
  ASSERT_FALSE(run.timed_out);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("tick      time_s  MASTER_IN  MASTER_ON  A_IN1"), std::string::npos)
      << run.out;

  CsvTrace trace = read_csv(orl_test::read_file(dir + "/t.csv"));
  ASSERT_EQ(trace.header.front(), "tick");
  // A block that the host has not released by the next cycle is not made (slow builds under the
  // sanitizers miss a few); the checks below skip such gaps, so require the run, not every block.
  ASSERT_GE(trace.rows.size(), 20u) << run.out;
  // --cycles 38 shows cycles 1 to 38 and no block after them; the last may be one of those missed.
  ASSERT_GE(trace.tick(trace.rows.size() - 1), 35u) << run.out;
  ASSERT_LE(trace.tick(trace.rows.size() - 1), 38u) << run.out;

  // The scenario's pulses (TRUE@n, FALSE@m). A pulse whose two changes went in with one late
  // registration never reached a cycle; the program then sees fewer edges than the scenario has.
  struct Pulse {
    uint32_t on, off;
  };
  const Pulse pulses[] = {{4, 6},   {22, 24}, {30, 31}, {8, 10}, {16, 19},
                          {26, 28}, {12, 14}, {17, 20}, {33, 35}};
  bool every_pulse_ran = true;
  for (const Pulse& p : pulses) {
    if (overtaken(trace, p.on, p.off, run.err)) every_pulse_ran = false;
  }

  // Forces: each directive shows from the row right after the block of cycle n-1 on, with the
  // forced value, unless the next one overtook it; MASTER_IN is forced from its first directive
  // to the end.
  const std::pair<uint32_t, bool> master_in[] = {{4, true},   {6, false}, {22, true},
                                                 {24, false}, {30, true}, {31, false}};
  for (size_t i = 0; i < std::size(master_in); ++i) {
    const auto& [n, level] = master_in[i];
    if (level && first_row_of_force(trace, n) == first_row_of_force(trace, master_in[i + 1].first))
      continue;  // overtaken by its release
    size_t r = first_row_of_force(trace, n);
    ASSERT_LT(r, trace.rows.size());
    EXPECT_EQ(trace.value(r, "MASTER_IN"), level) << "MASTER_IN@" << n;
    EXPECT_TRUE(trace.forced(r, "MASTER_IN"));
    if (n == 4) {
      EXPECT_FALSE(trace.forced(r - 1, "MASTER_IN"));
    }
  }
  EXPECT_FALSE(trace.forced(0, "MASTER_IN"));
  EXPECT_FALSE(trace.forced(0, "A_OUT"));

  // The program: MASTER_ON flips on rising edges of MASTER_IN; A_OUT flips on rising edges of
  // A_IN1 OR A_IN2 while MASTER_ON is high and is FALSE while it is low (the reset also holds the
  // edge memory low, so an input already high counts as rising when the master comes on).
  int a_flips = 0;
  bool ignored_edge_seen = false;
  for (size_t r = 1; r < trace.rows.size(); ++r) {
    // Counted across a block not received as well: a loaded machine misses blocks.
    bool on_now = trace.value(r, "MASTER_ON");
    if (trace.value(r, "A_OUT") != trace.value(r - 1, "A_OUT") && on_now) ++a_flips;
    // The A_IN1 pulse while the master is off leaves A_OUT low.
    if (!on_now && trace.value(r, "A_IN1") && !trace.value(r, "A_OUT")) ignored_edge_seen = true;
    if (trace.tick(r) != trace.tick(r - 1) + 1) continue;  // a block not received
    bool master_edge = trace.value(r, "MASTER_IN") && !trace.value(r - 1, "MASTER_IN");
    EXPECT_EQ(trace.value(r, "MASTER_ON"), trace.value(r - 1, "MASTER_ON") != master_edge)
        << "tick " << trace.tick(r);
    bool in = trace.value(r, "A_IN1") || trace.value(r, "A_IN2");
    bool in_before = (trace.value(r - 1, "A_IN1") || trace.value(r - 1, "A_IN2")) &&
                     trace.value(r - 1, "MASTER_ON");
    bool on = trace.value(r, "MASTER_ON");
    bool expected = on ? (trace.value(r - 1, "A_OUT") != (in && !in_before)) : false;
    EXPECT_EQ(trace.value(r, "A_OUT"), expected) << "tick " << trace.tick(r);
  }
  // The flips and the ignored pulse, as the scenario has them when every pulse reached a cycle;
  // the row by row check above holds in any case.
  if (every_pulse_ran) {
    EXPECT_GE(a_flips, 4);
    EXPECT_TRUE(ignored_edge_seen);
  }

  // The diagram, lane by lane against the CSV.
  orl_test::SvgDiagram diagram = orl_test::read_svg(orl_test::read_file(dir + "/t.svg"));
  ASSERT_EQ(diagram.lanes.size(), 5u);
  for (const char* name : {"MASTER_IN", "MASTER_ON", "A_IN1", "A_IN2", "A_OUT"}) {
    const orl_test::SvgLane* lane = diagram.lane(name);
    ASSERT_NE(lane, nullptr) << name;
    for (size_t r = 0; r < trace.rows.size(); ++r) {
      double x = diagram.x_of_tick_middle(trace.tick(r));
      EXPECT_EQ(orl_test::SvgDiagram::level_at(*lane, x), trace.value(r, name) ? 1 : 0)
          << name << " tick " << trace.tick(r);
      EXPECT_EQ(orl_test::SvgDiagram::forced_at(*lane, x), trace.forced(r, name))
          << name << " tick " << trace.tick(r);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Libraries, PlchostToggleTrace,
                         ::testing::Values("toggleplc", "toggleplc_st"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(PlchostTrace, PassThroughCarriesAForcedInputAndRelease) {
  std::string dir = orl_test::scratch_dir("pass");
  orl_test::PlchostRun run =
      orl_test::run_plchost({orl_test::library_path("passplc"), "--trace", "PASS_OUT,FB0.OUT",
                             "--force", "PASS_IN=TRUE@3", "--force", "PASS_IN=RELEASE@6",
                             "--cycles", "10", "--csv", dir + "/p.csv", "--quiet"});
  ASSERT_FALSE(run.timed_out);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out.find("TRUE"), std::string::npos) << "--quiet prints no trace lines";
  CsvTrace trace = read_csv(orl_test::read_file(dir + "/p.csv"));
  ASSERT_EQ(trace.header, (std::vector<std::string>{"tick", "time_s", "PASS_OUT", "FB0.OUT",
                                                    "PASS_IN", "forced"}));
  size_t forced_from = first_row_of_force(trace, 3);
  size_t released_from = first_row_of_force(trace, 6);
  ASSERT_LT(released_from, trace.rows.size());
  // A force overtaken by its release leaves PASS_IN FALSE and no row forced.
  bool force_ran = !overtaken(trace, 3, 6, run.err);
  for (size_t r = 0; r < trace.rows.size(); ++r) {
    bool forced = r >= forced_from && r < released_from;
    EXPECT_EQ(trace.forced(r, "PASS_IN"), forced) << "tick " << trace.tick(r);
    // The input travels through the block within the cycle, and stays TRUE after the release
    // since the program never writes it.
    bool high = force_ran && r >= forced_from;
    EXPECT_EQ(trace.value(r, "PASS_OUT"), high) << "tick " << trace.tick(r);
    EXPECT_EQ(trace.value(r, "PASS_IN"), high) << "tick " << trace.tick(r);
  }
}

}  // namespace

namespace {

// The Python test application: a LOGGER block and a Python evaluation block, driven by forces.
TEST(PlchostLogAndPython, MessagesAndRequestsAppearAsTheyHappen) {
  std::string library = orl_test::library_path("pythonplc");
  if (orl_test::read_file(library).empty()) GTEST_SKIP() << "no pythonplc test application";
  {
    orl_test::PlcLibrary probe("pythonplc");
    if (!probe.symbol("GetDebugData") || !probe.symbol("GetLogMessage") ||
        !probe.symbol("PythonIterator")) {
      GTEST_SKIP() << "the debugger, log or Python bridge is not exported yet";
    }
  }
  std::vector<std::string> scenario = {library,
                                       "--trace",
                                       "EVAL0.REPLY",
                                       "--force",
                                       "LOG0.MESSAGE='hello log'",
                                       "--force",
                                       "LOG0.TRIGGER=TRUE@3",
                                       "--force",
                                       "EVAL0.COMMAND='1+1'",
                                       "--force",
                                       "EVAL0.TRIGGER=TRUE@4",
                                       "--python-reply",
                                       "2",
                                       "--cycles",
                                       "12"};
  orl_test::PlchostRun run = orl_test::run_plchost(scenario);
  ASSERT_FALSE(run.timed_out);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("log L2 INFO #0 tick 3 "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" hello log\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("python request: 1+1 -> reply: 2"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("'2'"), std::string::npos) << "the block received the reply";

  scenario.insert(scenario.end(), {"--log-level", "1"});
  orl_test::PlchostRun quiet = orl_test::run_plchost(scenario);
  ASSERT_EQ(quiet.exit_code, 0) << quiet.err;
  EXPECT_EQ(quiet.out.find("log L2"), std::string::npos) << quiet.out;
}

}  // namespace
