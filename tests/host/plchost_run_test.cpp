// plchost through its process, for a run that is watched and recorded: errors found before the
// run begins, the length of the run and the cycle's time in the files, the period, the VCD file
// read back against the CSV, and the default identity that keeps two applications' retain files
// apart.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>

#include "host/plchost/value_types.h"
#include "tests/host/plchost_runner.h"
#include "tests/support/plc_library.h"

namespace {

using orl_test::run_plchost;

std::string toggle() { return orl_test::library_path("toggleplc"); }

using orl_test::csv_rows;

// "0.020" for tick 1 at 20 ms: the cycle's time is the tick times the period.
std::string seconds_of(uint32_t tick, uint32_t period_ms) {
  uint64_t ms = static_cast<uint64_t>(tick) * period_ms;
  char text[32];
  snprintf(text, sizeof text, "%llu.%03llu", static_cast<unsigned long long>(ms / 1000),
           static_cast<unsigned long long>(ms % 1000));
  return text;
}

TEST(PlchostRun, ErrorsComeBeforeTheRun) {
  std::string dir = orl_test::scratch_dir("before-run");
  orl_test::write_file(dir + "/unknown.txt",
                       "cycles 5\n# the name below is misspelt\n"
                       "trace MASTER_ON,A_OTU\n");
  orl_test::write_file(dir + "/force.txt", "trace MASTER_ON\n\nforce A_IN9=TRUE@3\n");
  std::string toggle_list =
      orl_test::read_file(orl_test::library_path("toggleplc")
                              .substr(0, orl_test::library_path("toggleplc").rfind('/') + 1) +
                          "toggleplc.vars.csv");
  ASSERT_NE(toggle_list.find("0,MASTER_IN,BOOL"), std::string::npos) << toggle_list;
  std::string retyped = toggle_list;
  retyped.replace(retyped.find("0,MASTER_IN,BOOL"), 16, "0,MASTER_IN,INT");
  orl_test::write_file(dir + "/retyped.csv", retyped);
  std::string pass_list =
      orl_test::read_file(orl_test::library_path("passplc").substr(
                              0, orl_test::library_path("passplc").rfind('/') + 1) +
                          "passplc.vars.csv");
  orl_test::write_file(dir + "/pass.csv", pass_list);
  std::string missing_dir = dir + "/no/such/dir";
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string expected;
  };
  const Case cases[] = {
      {{toggle(), "--trace", "A_OUT", "--csv", missing_dir + "/t.csv"},
       2,
       "cannot write " + missing_dir + "/t.csv"},
      {{toggle(), "--trace", "A_OUT", "--svg", missing_dir + "/t.svg"},
       2,
       "cannot write " + missing_dir + "/t.svg"},
      {{toggle(), "--trace", "A_OUT", "--vcd", missing_dir + "/t.vcd"},
       2,
       "cannot write " + missing_dir + "/t.vcd"},
      {{toggle(), "--cycles", "3", "--vars", dir + "/none.csv"},
       1,
       "cannot read the variable list " + dir + "/none.csv"},
      {{toggle(), "--scenario", dir}, 2, "the scenario " + dir + " is not a file"},
      {{toggle(), "--cycles", "5", "--seconds", "1"}, 2, "--cycles and --seconds both given"},
      {{toggle(), "--seconds", "1", "--scenario", dir + "/unknown.txt"},
       2,
       "--cycles and --seconds both given"},
      {{toggle(), "--scenario", dir + "/unknown.txt"},
       2,
       dir + "/unknown.txt:3: --trace: unknown variable 'A_OTU' (did you mean A_OUT?)"},
      {{toggle(), "--scenario", dir + "/force.txt"},
       2,
       dir + "/force.txt:3: --force A_IN9=TRUE@3: unknown variable 'A_IN9'"},
      {{toggle(), "--trace", "A_OUT", "--vars", dir + "/pass.csv"},
       1,
       "lists 6 variables, but the library's debug table has 28"},
      {{toggle(), "--cycles", "2", "--vars", dir + "/retyped.csv"},
       1,
       "MASTER_IN (index 0) is listed as INT, but the library's debug table has type code 15"},
      {{toggle(), "--period", "0"}, 2, "--period wants the cycle period in milliseconds"},
  };
  for (const Case& c : cases) {
    orl_test::PlchostRun run = run_plchost(c.args);
    std::string shown = c.args.back();
    ASSERT_FALSE(run.timed_out) << shown;
    EXPECT_EQ(run.exit_code, c.exit_code) << shown << "\n" << run.err;
    EXPECT_NE(run.err.find("plchost: error: "), std::string::npos) << shown << "\n" << run.err;
    EXPECT_NE(run.err.find(c.expected), std::string::npos) << shown << "\n" << run.err;
    // Nothing ran: the library was never started.
    EXPECT_EQ(run.out.find("Retain size"), std::string::npos) << shown << "\n" << run.out;
    EXPECT_EQ(run.out.find("cycles ran"), std::string::npos) << shown;
  }
  // An unwritable file leaves no other file behind half made either: the CSV that could be
  // created is there, with its header only.
  orl_test::PlchostRun late = run_plchost(
      {toggle(), "--trace", "A_OUT", "--csv", dir + "/ok.csv", "--svg", missing_dir + "/t.svg"});
  EXPECT_EQ(late.exit_code, 2);
  EXPECT_EQ(orl_test::read_file(dir + "/ok.csv"), "tick,time_s,A_OUT,forced\n");
}

// --cycles N shows cycles 1 to N and no more; each row's time is its tick times the period, also
// for a period set with --period.
TEST(PlchostRun, CyclesShownAndTheirTimes) {
  struct Case {
    std::vector<std::string> extra;
    uint32_t cycles;
    uint32_t period_ms;
  };
  const Case cases[] = {{{}, 7, 20}, {{"--period", "10"}, 12, 10}, {{"--period", "5"}, 9, 5}};
  for (const Case& c : cases) {
    std::string dir = orl_test::scratch_dir("cycles");
    std::vector<std::string> args = {toggle(),
                                     "--trace",
                                     "MASTER_ON",
                                     "--force",
                                     "MASTER_IN=TRUE@3",
                                     "--cycles",
                                     std::to_string(c.cycles),
                                     "--csv",
                                     dir + "/t.csv"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    orl_test::PlchostRun run = run_plchost(args);
    ASSERT_FALSE(run.timed_out);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    auto rows = csv_rows(orl_test::read_file(dir + "/t.csv"));
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0],
              (std::vector<std::string>{"tick", "time_s", "MASTER_ON", "MASTER_IN", "forced"}));
    uint32_t lines = 0;
    for (size_t r = 1; r < rows.size(); ++r) {
      uint32_t tick = static_cast<uint32_t>(std::stoul(rows[r][0]));
      EXPECT_LE(tick, c.cycles) << "a block after cycle " << c.cycles << " is shown";
      EXPECT_EQ(rows[r][1], seconds_of(tick, c.period_ms)) << "tick " << tick;
    }
    // The console shows the same blocks: one line each, after the header.
    std::istringstream out(run.out);
    std::string line;
    while (std::getline(out, line)) {
      if (line.size() > 8 && line.find_first_not_of(' ') < 8 && isdigit(line[7])) ++lines;
    }
    EXPECT_EQ(lines, rows.size() - 1) << run.out;
  }
}

struct VcdWire {
  std::string name;
  std::string kind;
  int width;
};

// The $var declarations of a VCD file by identifier, read up to $enddefinitions.
std::map<std::string, VcdWire> vcd_declarations(std::istream& in) {
  std::map<std::string, VcdWire> wires;
  std::string line;
  while (std::getline(in, line) && line != "$enddefinitions $end") {
    std::istringstream words(line);
    std::string var, kind, width, id, name;
    if (words >> var >> kind >> width >> id >> name && var == "$var") {
      wires[id] = {name, kind, std::stoi(width)};
    }
  }
  return wires;
}

// The value changes after the declarations, replayed: the state (name -> value text) at each
// time stamp, the last time stamp, and the first line that is not a well-formed value change
// for its wire (a vector with its digits, a real with its number) in *fault.
using VcdStates = std::map<int64_t, std::map<std::string, std::string>>;
void replay_vcd_changes(std::istream& in, const std::map<std::string, VcdWire>& wires,
                        VcdStates* at, int64_t* time, std::string* fault) {
  static const std::regex scalar("^([01xz])([A-Za-z0-9]+)$");
  static const std::regex vector("^b([01xz]+) ([A-Za-z0-9]+)$");
  static const std::regex real("^r(\\S+) ([A-Za-z0-9]+)$");
  std::map<std::string, std::string> state;
  std::string line;
  while (std::getline(in, line) && fault->empty()) {
    if (line.empty() || line[0] == '$') continue;
    if (line[0] == '#') {
      if (*time >= 0) (*at)[*time] = state;
      *time = std::stoll(line.substr(1));
      continue;
    }
    std::smatch match;
    bool ok = false;
    const VcdWire* wire = nullptr;
    for (const std::regex* form : {&scalar, &vector, &real}) {
      if (!std::regex_match(line, match, *form) || !wires.count(match[2])) continue;
      wire = &wires.at(match[2]);
      ok = form == &scalar ? wire->width == 1
           : form == &vector
               ? wire->kind == "wire" && static_cast<int>(match[1].length()) <= wire->width
               : wire->kind == "real";
      break;
    }
    if (!ok) {
      *fault = "not a VCD value change for its wire: '" + line + "'";
      return;
    }
    state[wire->name] = match[1];
  }
  if (*time >= 0) (*at)[*time] = state;
}

// The VCD file holds the same values at the same cycle times as the CSV of the same run.
TEST(PlchostRun, VcdMatchesTheCsv) {
  std::string dir = orl_test::scratch_dir("vcd");
  orl_test::PlchostRun run =
      run_plchost({toggle(), "--trace", "MASTER_IN,MASTER_ON,A_OUT", "--force", "MASTER_IN=TRUE@3",
                   "--force", "A_IN1=TRUE@5", "--force", "A_IN1=FALSE@7", "--force", "A_IN1=TRUE@9",
                   "--cycles", "12", "--csv", dir + "/t.csv", "--vcd", dir + "/t.vcd", "--quiet"});
  ASSERT_FALSE(run.timed_out);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::string vcd = orl_test::read_file(dir + "/t.vcd");
  ASSERT_NE(vcd.find("$timescale 1 ns $end"), std::string::npos) << vcd;
  // Declarations: id -> name.
  std::map<std::string, std::string> names;
  std::istringstream in(vcd);
  std::string line;
  for (const auto& [id, wire] : vcd_declarations(in)) {
    EXPECT_EQ(wire.kind, "wire") << wire.name;
    EXPECT_EQ(wire.width, 1) << wire.name;
    names[id] = wire.name;
  }
  ASSERT_EQ(names.size(), 8u) << vcd;  // four variables, each with NAME.forced
  // Replay the changes: the state at each time.
  std::map<int64_t, std::map<std::string, char>> at;
  std::map<std::string, char> state;
  int64_t time = -1;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '$') continue;
    if (line[0] == '#') {
      if (time >= 0) at[time] = state;
      time = std::stoll(line.substr(1));
      continue;
    }
    ASSERT_TRUE(names.count(line.substr(1))) << line;
    state[names[line.substr(1)]] = line[0];
  }
  if (time >= 0) at[time] = state;
  auto rows = csv_rows(orl_test::read_file(dir + "/t.csv"));
  ASSERT_GE(rows.size(), 6u);
  const std::vector<std::string>& header = rows[0];
  for (size_t r = 1; r < rows.size(); ++r) {
    int64_t t = std::stoll(rows[r][0]) * 20000000LL;
    auto found = at.upper_bound(t);
    ASSERT_NE(found, at.begin()) << "no VCD state by tick " << rows[r][0];
    const auto& values = std::prev(found)->second;
    for (size_t c = 2; c + 1 < header.size(); ++c) {
      EXPECT_EQ(values.at(header[c]), rows[r][c] == "TRUE" ? '1' : '0')
          << header[c] << " tick " << rows[r][0];
      bool forced = (" " + rows[r].back() + " ").find(" " + header[c] + " ") != std::string::npos;
      EXPECT_EQ(values.at(header[c] + ".forced"), forced ? '1' : '0')
          << header[c] << " tick " << rows[r][0];
    }
  }
}

// Every VCD change line of a run over the numeric types is well formed (a vector has its digits, a
// real its number), replays to the CSV's value at each block, and the dump ends at the time of
// the last block, not at its last change.
TEST(PlchostRun, VcdOfEveryNumericTypeIsValidAndEndsAtTheLastBlock) {
  std::string dir = orl_test::scratch_dir("vcd-types");
  const std::vector<std::string> traced = {"V_SINT", "V_INT",   "V_UDINT", "V_WORD",
                                           "V_REAL", "V_LREAL", "V_TIME",  "V_BOOL"};
  std::vector<std::string> args = {orl_test::library_path("basetypes"), "--trace"};
  std::string names;
  for (const std::string& name : traced) names += (names.empty() ? "" : ",") + name;
  args.push_back(names);
  for (const char* force :
       {"V_SINT=-3@2", "V_SINT=0@4", "V_INT=-1@3", "V_INT=0@5", "V_UDINT=16#FFFFFFFF@2",
        "V_UDINT=0@3", "V_WORD=16#00F0@2", "V_WORD=0@4", "V_REAL=2.5@2", "V_REAL=0@4",
        "V_LREAL=-1e300@3", "V_TIME=T#1s500ms@2", "V_TIME=T#0s@5", "V_BOOL=TRUE@2"}) {
    args.push_back("--force");
    args.push_back(force);
  }
  for (const char* more : {"--cycles", "9", "--quiet"}) args.push_back(more);
  args.insert(args.end(), {"--csv", dir + "/t.csv", "--vcd", dir + "/t.vcd"});
  orl_test::PlchostRun run = run_plchost(args);
  ASSERT_FALSE(run.timed_out);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::string vcd = orl_test::read_file(dir + "/t.vcd");
  std::istringstream in(vcd);
  std::string line;
  std::map<std::string, VcdWire> wires = vcd_declarations(in);
  ASSERT_EQ(wires.size(), 2 * traced.size()) << vcd;
  VcdStates at;
  int64_t time = -1;
  std::string fault;
  replay_vcd_changes(in, wires, &at, &time, &fault);
  ASSERT_TRUE(fault.empty()) << fault;
  // A host that is late misses blocks (the debugger keeps the newest), so the run's rows may be
  // fewer than its cycles: each row that came is checked against the VCD at its own tick.
  auto rows = csv_rows(orl_test::read_file(dir + "/t.csv"));
  ASSERT_GE(rows.size(), 2u) << run.out;
  EXPECT_EQ(time, std::stoll(rows.back()[0]) * 20000000LL) << "the dump ends at the last block";
  const std::vector<std::string>& header = rows[0];
  bool saw_zero_vector = false;
  for (size_t r = 1; r < rows.size(); ++r) {
    const auto& values = std::prev(at.upper_bound(std::stoll(rows[r][0]) * 20000000LL))->second;
    for (size_t c = 2; c + 1 < header.size(); ++c) {
      const plchost::ValueType& type =
          *plchost::find_value_type(header[c] == "V_BOOL" ? "BOOL" : header[c].substr(2));
      const std::string& shown = values.at(header[c]);
      double expected = 0;
      if (type.kind == plchost::ValueKind::kBool) {
        EXPECT_EQ(shown, rows[r][c] == "TRUE" ? "1" : "0") << header[c] << " row " << r;
        continue;
      }
      ASSERT_TRUE(plchost::numeric_value(type, rows[r][c], &expected)) << rows[r][c];
      double got = 0;
      if (type.kind == plchost::ValueKind::kReal || type.kind == plchost::ValueKind::kTime) {
        got = std::stod(shown);
      } else {
        uint64_t bits = std::stoull(shown, nullptr, 2);
        int width = static_cast<int>(type.size * 8);
        bool negative = type.kind == plchost::ValueKind::kSigned && (bits >> (width - 1) & 1);
        got = negative ? static_cast<double>(static_cast<int64_t>(bits | (~0ULL << width)))
                       : static_cast<double>(bits);
        saw_zero_vector = saw_zero_vector || bits == 0;
      }
      EXPECT_DOUBLE_EQ(got, expected) << header[c] << " row " << r << " '" << shown << "'";
    }
  }
  EXPECT_TRUE(saw_zero_vector) << "the run must show a vector at 0";
}

// Without --plc-id, the identity stands for the retained variables' names and types: a rebuilt
// library (another file, the same list) keeps the retained values, a list whose retained variables
// differ starts from the defaults ("RETAIN memory invalid", logged at level 1 as a WARNING), and a
// list that does not say which variables are retained falls back to the library file.
TEST(PlchostRun, DefaultIdentityIsTheRetainedVariablesLayout) {
  std::string dir = orl_test::scratch_dir("identity");
  std::string first = orl_test::library_path("retainplc");
  std::string list =
      orl_test::read_file(first.substr(0, first.find_last_of("/\\") + 1) + "retainplc.vars.csv");
  ASSERT_NE(list.find("retain"), std::string::npos) << list;
  auto copy = [&](const std::string& stem, const std::string& vars) {
#if defined(_WIN32)
    std::string path = dir + "/" + stem + ".dll";
#else
    std::string path = dir + "/lib" + stem + ".so";
#endif
    orl_test::write_file(path, orl_test::read_file(first) + "x");  // another file, loads alike
    orl_test::write_file(dir + "/" + stem + ".vars.csv", vars);
    return path;
  };
  std::string rebuilt = copy("rebuiltplc", list);
  std::string changed_list = list;
  changed_list.replace(changed_list.find("LABEL,STRING,1"), 14, "LABEL,STRING,");
  std::string changed = copy("changedplc", changed_list);
  std::string three_columns =
      "index,name,type\n0,ODD,BOOL\n1,SCRATCH,UDINT\n2,COUNTER,UDINT\n"
      "3,TWICE,ULINT\n4,LABEL,STRING\n";
  std::string unmarked = copy("unmarkedplc", three_columns);
  struct Step {
    std::string library;
    bool refused;
  };
  const Step steps[] = {{first, true},     {first, false},   {rebuilt, false}, {first, false},
                        {changed, true},   {changed, false}, {first, true},    {unmarked, true},
                        {unmarked, false}, {rebuilt, true}};
  for (const Step& step : steps) {
    orl_test::PlchostRun run = run_plchost({step.library, "--cycles", "3"}, 120, dir);
    ASSERT_FALSE(run.timed_out);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    bool warned = run.out.find("log L1 WARNING #0 tick 0 ") != std::string::npos &&
                  run.out.find("RETAIN memory invalid - defaults used") != std::string::npos;
    EXPECT_EQ(warned, step.refused) << step.library << "\n" << run.out;
  }
  std::string second = unmarked;
  // One identity given by hand is shared, as before.
  orl_test::PlchostRun by_hand = run_plchost({first, "--cycles", "2", "--plc-id", "ab"}, 120, dir);
  orl_test::PlchostRun shared = run_plchost({second, "--cycles", "2", "--plc-id", "ab"}, 120, dir);
  EXPECT_NE(by_hand.out.find("RETAIN memory invalid"), std::string::npos) << by_hand.out;
  EXPECT_EQ(shared.out.find("RETAIN memory invalid"), std::string::npos) << shared.out;
}

// Elements and fields are traced and forced by their names in IEC notation: an index list with a
// comma stays one name on the command line (a blank in it is allowed) and one column of the CSV.
TEST(PlchostRun, ElementsAndFieldsTracedAndForcedByName) {
  std::string dir = orl_test::scratch_dir("elements");
  orl_test::PlchostRun run =
      run_plchost({orl_test::library_path("st_arrays"), "--trace",
                   "A[1],M[1, 2],VALVES[2].Q,SAMPLES[2].NAME", "--force", "A[2]=42@2", "--force",
                   "GRID[2,3]=-5", "--cycles", "3", "--csv", dir + "/t.csv"});
  ASSERT_FALSE(run.timed_out);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  auto rows = csv_rows(orl_test::read_file(dir + "/t.csv"));
  ASSERT_GE(rows.size(), 2u) << run.out;
  EXPECT_EQ(rows[0], (std::vector<std::string>{"tick", "time_s", "A[1]", "M[1,2]", "VALVES[2].Q",
                                               "SAMPLES[2].NAME", "A[2]", "GRID[2,3]", "forced"}));
  // A host that is late misses blocks (the debugger keeps the newest), so each row that came is
  // checked against its own cycle: the valves of even number open in odd cycles; A[2] keeps its
  // initial value until it is forced in cycle 2.
  for (size_t i = 1; i < rows.size(); ++i) {
    const std::vector<std::string>& row = rows[i];
    ASSERT_EQ(row.size(), 9u) << run.out;
    const int tick = std::stoi(row[0]);
    EXPECT_EQ(row[2], "1");
    EXPECT_EQ(row[3], "2.5");
    EXPECT_EQ(row[4], tick % 2 == 1 ? "TRUE" : "FALSE") << "cycle " << tick;
    EXPECT_EQ(row[5], "b");
    EXPECT_EQ(row[6], tick >= 2 ? "42" : "2") << "cycle " << tick;
    EXPECT_EQ(row[7], "-5") << "the program's write to a forced element is skipped";
    EXPECT_NE(row[8].find("GRID[2,3]"), std::string::npos) << row[8];
  }
}

}  // namespace
