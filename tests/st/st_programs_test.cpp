// Structured Text programs (tests/st/programs) translated into libraries, loaded as a host loads
// them and run cycle by cycle: after each listed cycle every listed variable holds its value.
// Variables are found by name through the library's variable list and debug table, the way a
// host finds them; the cycle's time advances by the case's period before each cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "orlinta/interface.h"
#include "tests/support/debug_rows.h"
#include "tests/support/plc_library.h"
#include "tests/support/plc_variables.h"

namespace {

// Mirrors the cell of TIME, DATE, TOD and DT for memcpy: seconds first, then nanoseconds, 8 bytes
// in all. That is the width value() lists for these types, so the field order and widths must stay
// as they are.
struct TimeSpecLayout {
  int32_t tv_sec;
  int32_t tv_nsec;
};

// A loaded application with its variables by name.
class StApp {
 public:
  explicit StApp(const std::string& name) : lib_(name) {
    if (!lib_.loaded()) return;
    for (const auto& [var, found] : orl_test::plc_variables(lib_, name)) {
      vars_[var] = {found.cell, found.type};
    }
    lib_.api().config_init__();
  }

  bool ready() const { return lib_.loaded() && !vars_.empty(); }
  // The base tick in whole milliseconds.
  int64_t period_ms() const {
    return static_cast<int64_t>(*lib_.api().common_ticktime__ / 1000000);
  }

  // Forces a variable as the debugger does: the value written into the cell, FLAG_FORCED set.
  template <typename T>
  void force(const std::string& name, T value) {
    // T must have exactly the width of the variable's type, since the flags byte is found right
    // behind the value. An int16_t 77 fills bytes 0 and 1 and sets the bit in byte 2; a wider T
    // would overwrite the flags and set a bit beyond them.
    auto it = vars_.find(name);
    // ASSERT_NE leaves by a plain return, so this method has to return void. Only force() ends
    // here; the calling test runs on with a failure recorded.
    ASSERT_NE(it, vars_.end()) << name;
    auto* cell = static_cast<uint8_t*>(it->second.first);
    std::memcpy(cell, &value, sizeof value);
    // Or-ed in so that flags already set stay, such as the 4 that KEPT#flags shows.
    cell[sizeof value] |= 0x02;
  }

  void cycle(uint32_t n, int64_t period_ms) {
    // The clock depends on n alone, not on earlier calls. With n = 3 and a period of 20 ms it is
    // 1000000060 ms, stored as 1000000 s and 60000000 ns.
    int64_t ms = 1000000000LL + n * period_ms;  // some time after the epoch
    // The time has to be set before config_run__, so that the cycle sees its own time and not that
    // of the cycle before.
    auto* now = lib_.api().__CURRENT_TIME;
    now->tv_sec = static_cast<int32_t>(ms / 1000);
    now->tv_nsec = static_cast<int32_t>((ms % 1000) * 1000000);
    lib_.api().config_run__(n);
  }

  // The value as text: BOOL TRUE/FALSE, integers in decimal, reals with %g, TIME as T#<ms>ms,
  // STRING as its characters; NAME#flags is the flags byte; log0 to log3 count the log's messages.
  std::string value(const std::string& name) const {
    if (name.rfind("log", 0) == 0 && name.size() == 4) {
      return std::to_string(lib_.api().GetLogCount(name[3] - '0'));
    }
    if (name == "common_ticktime__") {
      return std::to_string(*lib_.api().common_ticktime__);
    }
    if (name == "greatest_tick_count__") {
      return std::to_string(*lib_.api().greatest_tick_count__);
    }
    bool flags = false;
    std::string key = name;
    if (key.size() > 6 && key.substr(key.size() - 6) == "#flags") {
      flags = true;
      key = key.substr(0, key.size() - 6);
    }
    auto it = vars_.find(key);
    if (it == vars_.end()) return "<no variable " + key + ">";
    const uint8_t* cell = static_cast<const uint8_t*>(it->second.first);
    const std::string& type = it->second.second;
    static const std::map<std::string, int> sizes = {
        {"BOOL", 1}, {"SINT", 1}, {"USINT", 1}, {"BYTE", 1},  {"INT", 2},
        {"UINT", 2}, {"WORD", 2}, {"DINT", 4},  {"UDINT", 4}, {"DWORD", 4},
        {"REAL", 4}, {"LINT", 8}, {"ULINT", 8}, {"LWORD", 8}, {"LREAL", 8},
        {"TIME", 8}, {"DATE", 8}, {"TOD", 8},   {"DT", 8},    {"STRING", 127}};
    if (flags) return std::to_string(cell[sizes.at(type)]);
    char text[64];
    auto get = [&](auto sample) {
      decltype(sample) v;
      std::memcpy(&v, cell, sizeof v);
      return v;
    };
    if (type == "BOOL") return cell[0] ? "TRUE" : "FALSE";
    if (type == "SINT") return std::to_string(get(int8_t{}));
    if (type == "INT") return std::to_string(get(int16_t{}));
    if (type == "DINT") return std::to_string(get(int32_t{}));
    if (type == "LINT") return std::to_string(get(int64_t{}));
    if (type == "USINT" || type == "BYTE") return std::to_string(get(uint8_t{}));
    if (type == "UINT" || type == "WORD") return std::to_string(get(uint16_t{}));
    if (type == "UDINT" || type == "DWORD") return std::to_string(get(uint32_t{}));
    if (type == "ULINT" || type == "LWORD") return std::to_string(get(uint64_t{}));
    if (type == "REAL") {
      snprintf(text, sizeof text, "%g", static_cast<double>(get(float{})));
      return text;
    }
    if (type == "LREAL") {
      snprintf(text, sizeof text, "%g", get(double{}));
      return text;
    }
    if (type == "TIME" || type == "DATE" || type == "TOD" || type == "DT") {
      TimeSpecLayout t = get(TimeSpecLayout{});
      int64_t ms = static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
      snprintf(text, sizeof text, "T#%" PRId64 "ms", ms);
      return text;
    }
    if (type == "STRING") return std::string(reinterpret_cast<const char*>(cell + 1), cell[0]);
    return "<type " + type + ">";
  }

 private:
  orl_test::PlcLibrary lib_;
  // Name to cell pointer and type name. The pointers lead into the loaded library, so they are
  // valid only as long as lib_ lives.
  std::map<std::string, std::pair<void*, std::string>> vars_;
};

// One expected value at one cycle. The entries of a case may stand in any order, and a variable
// may appear again for later cycles.
struct Expect {
  uint32_t cycle;  // 0: after config_init__, before the first cycle
  const char* variable;
  const char* value;
};

struct StCase {
  const char* library;
  // In milliseconds, while common_ticktime__ is in nanoseconds: the 100 of st_blocks stands beside
  // an expected 100000000.
  int64_t period_ms;
  std::vector<Expect> expects;
};

// GoogleTest finds this by argument-dependent lookup and prints the library's name for a parameter
// instead of its raw bytes.
void PrintTo(const StCase& c, std::ostream* out) { *out << c.library; }

class StProgram : public ::testing::TestWithParam<StCase> {};

// Runs the library's cycles up to the last one checked; after each, every check of that cycle.
struct Check {
  uint32_t cycle;
  std::string variable, value, where;
};

// A period of 0 takes the library's base tick. The tick passed to each cycle is its number, as
// the runtime counts it: the tasks of a resource run in the cycles their interval is due.
void run_and_check(const std::string& library, int64_t period_ms,
                   const std::vector<Check>& checks) {
  StApp app(library);
  ASSERT_TRUE(app.ready()) << library;
  if (period_ms == 0) period_ms = app.period_ms();
  uint32_t last = 0;
  for (const Check& c : checks) last = std::max(last, c.cycle);
  for (uint32_t n = 0; n <= last; ++n) {
    if (n > 0) app.cycle(n, period_ms);
    for (const Check& c : checks) {
      if (c.cycle != n) continue;
      EXPECT_EQ(app.value(c.variable), c.value) << c.where << c.variable << " after cycle " << n;
    }
  }
}

TEST_P(StProgram, VariablesHoldTheirValuesAfterEachCycle) {
  const StCase& c = GetParam();
  std::vector<Check> checks;
  for (const Expect& e : c.expects) checks.push_back({e.cycle, e.variable, e.value, ""});
  run_and_check(c.library, c.period_ms, checks);
}

// The type code of every row carries the base that the interface gives the row's type, the type
// its variable list names: a host sizes and decodes the value by the one and the other.
TEST_P(StProgram, EachRowCarriesTheBaseOfItsType) {
  const std::string name = GetParam().library;
  orl_test::PlcLibrary lib(name);
  ASSERT_TRUE(lib.loaded()) << name;
  std::map<std::string, uint32_t> base_of;
#define ORL_BASE_OF(code, type, size) base_of[#type] = code;
  ORL_BASE_TYPES(ORL_BASE_OF)
#undef ORL_BASE_OF
  std::vector<orl_test::DebugRow> rows = orl_test::debug_rows(lib);
  std::string dir = orl_test::library_path(name);
  std::ifstream list(dir.substr(0, dir.find_last_of("/\\") + 1) + name + ".vars.csv");
  std::string line;
  std::getline(list, line);  // header
  uint32_t checked = 0;
  while (std::getline(list, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // index,name,type[,length...]
    std::vector<std::string> fields = orl_test::csv_fields(line);
    ASSERT_GE(fields.size(), 3u) << line;
    size_t index = std::stoul(fields[0]);
    const std::string& type = fields[2];
    ASSERT_LT(index, rows.size()) << line;
    ASSERT_EQ(base_of.count(type), 1u) << "unknown type in " << line;
    EXPECT_EQ(rows[index].type_code % orlinta::CLASS_REFERENCE_FIRST_CODE, base_of[type]) << line;
    ++checked;
  }
  EXPECT_EQ(checked, rows.size()) << "every row is in the variable list";
}

// Every write to a forced cell is skipped: an assignment, a block's input copied in by a call, an
// output copied out with =>, a function output connected with =>, a FOR control variable, and a
// bit of a forced word, and a global written through VAR_EXTERNAL by a block or a function.
TEST(StForcing, ForcedCellsKeepTheirValuesWhateverWritesThem) {
  StApp app("st_pous");
  ASSERT_TRUE(app.ready());
  app.force<int16_t>("QUOTIENT", 77);   // QUOTIENT := DIVMOD(...)
  app.force<int16_t>("REMAINDER", 78);  // REST => REMAINDER
  app.force<int32_t>("ACC.STEP", 5);    // ACC(STEP := 3, ...)
  app.force<int16_t>("ACC_CALLS", 79);  // CALLS => ACC_CALLS
  for (uint32_t n = 1; n <= 3; ++n) app.cycle(n, 20);
  EXPECT_EQ(app.value("QUOTIENT"), "77");
  EXPECT_EQ(app.value("REMAINDER"), "78");
  EXPECT_EQ(app.value("ACC.STEP"), "5");
  EXPECT_EQ(app.value("ACC_CALLS"), "79");
  EXPECT_EQ(app.value("ACC.CALLS"), "3") << "the block still runs";
  EXPECT_EQ(app.value("COUNTER"), "60")
      << "3 cycles of BUMP (+10) and ACC with the forced STEP (+10)";

  StApp bits("st_bits");  // a bit written is a write of its word
  ASSERT_TRUE(bits.ready());
  bits.force<uint16_t>("W8", 0x0100);  // W8 := 0; W8.3 := TRUE
  bits.cycle(1, 20);
  EXPECT_EQ(bits.value("W8"), "256");
  EXPECT_EQ(bits.value("W"), "32768") << "the other words are written";

  StApp control("st_control");
  ASSERT_TRUE(control.ready());
  control.force<int16_t>("I", 50);  // the control variable of every FOR
  control.cycle(1, 20);
  EXPECT_EQ(control.value("I"), "50");
  EXPECT_EQ(control.value("SUM_UP"), "500") << "ten rounds, each reading the forced 50";
  EXPECT_EQ(control.value("EDGE_TO_END"), "3") << "the loops still end";

  StApp globals("st_globals");
  ASSERT_TRUE(globals.ready());
  globals.force<int32_t>("PLANT.HITS", 100);       // HITS := HITS + AMOUNT in the block B
  globals.force<int32_t>("PLANT.CPU.LAST_ID", 7);  // written by the function NEXT_ID
  globals.cycle(1, 20);
  EXPECT_EQ(globals.value("PLANT.HITS"), "100");
  EXPECT_EQ(globals.value("TIMES"), "1000") << "the program reads the forced global";
  EXPECT_EQ(globals.value("ID2"), "7") << "the function reads the forced value back";
  EXPECT_EQ(globals.value("PLANT.CPU.LAST_ID"), "7");
}

// Whole arrays and structures are copied cell by cell: a forced element or field keeps its value
// while the others take theirs, whether the copy is an assignment, a block's input or its output.
TEST(StForcing, ForcedElementsAndFieldsKeepTheirValuesInWholeCopies) {
  StApp types("st_types");
  ASSERT_TRUE(types.ready());
  types.force<int16_t>("SEG.FROM.X", 77);  // SEG := OTHER
  types.cycle(1, 20);
  EXPECT_EQ(types.value("SEG.FROM.X"), "77");
  EXPECT_EQ(types.value("SEG.NAME"), "other");
  EXPECT_EQ(types.value("DIST"), "4680") << "(11 - 77)^2 + (20 - 2)^2: the copy keeps the forced X";

  StApp arrays("st_arrays");
  ASSERT_TRUE(arrays.ready());
  arrays.force<int16_t>("FB.IN[2]", -1);   // FB(IN := TABLE4, ...)
  arrays.force<int16_t>("COPIED[3]", -2);  // OUT => COPIED
  arrays.force<int16_t>("BIG[0]", 5);      // BIG[0] := BIG[9999] * 2
  arrays.force<int16_t>("RING[1]", 3);     // FIRST_WRITTEN(RING) writes V[1] of its copy
  arrays.cycle(1, 20);
  EXPECT_EQ(arrays.value("FB.IN[1]"), "100");
  EXPECT_EQ(arrays.value("FB.IN[2]"), "-1");
  EXPECT_EQ(arrays.value("COPIED[2]"), "-1") << "OUT is a copy of the forced input";
  EXPECT_EQ(arrays.value("COPIED[3]"), "-2");
  EXPECT_EQ(arrays.value("BIG_SUM"), "12");
  EXPECT_EQ(arrays.value("WRITTEN"), "7") << "a function's copy of an input is not forced";
  EXPECT_EQ(arrays.value("RING[1]"), "3");
}

// The tick wraps at greatest_tick_count__, a multiple of every task's period: the runtime's ticks
// M-10 .. M-1, 0 .. 9 run each task as often as ten ticks from 1 do, at the same spacing.
TEST(StTasks, EveryTaskKeepsItsPhaseWhenTheTickWraps) {
  StApp app("st_tasks");
  ASSERT_TRUE(app.ready());
  const uint32_t modulus = static_cast<uint32_t>(std::stoul(app.value("greatest_tick_count__")));
  ASSERT_EQ(modulus % 10, 0u) << "the tasks run every 1, 2 and 5 base ticks";
  ASSERT_GT(modulus, UINT32_MAX - 10) << "__tick still counts the cycles for years";
  std::string slow_runs;
  for (uint32_t n = 0; n < 20; ++n) {
    uint32_t tick = n < 10 ? modulus - 10 + n : n - 10;
    app.cycle(tick, 10);
    slow_runs += app.value("S.COUNT") + " ";
  }
  EXPECT_EQ(slow_runs, "1 1 1 1 1 2 2 2 2 2 3 3 3 3 3 4 4 4 4 4 ") << "SLOW at M-10, M-5, 0 and 5";
  EXPECT_EQ(app.value("M.COUNT"), "10");
  EXPECT_EQ(app.value("F.COUNT"), "20");
  EXPECT_EQ(app.value("C2.COUNT"), "4");
}

// Programs that carry their expectations beside the lines they check, as a comment
// "// expect@N NAME = VALUE" (after cycle N, NAME holds VALUE; several may follow one another on
// a line). Every program of tests/st/programs with such comments is run; each cycle advances the
// time by the program's base tick.
struct Annotated {
  std::string library;
  std::vector<Check> checks;
};

void PrintTo(const Annotated& a, std::ostream* out) { *out << a.library; }

std::vector<Annotated> annotated_programs() {
  std::vector<Annotated> all;
  const std::filesystem::path dir = std::filesystem::path(ORLINTA_SOURCE_DIR) / "tests/st/programs";
  std::error_code error;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    if (entry.path().extension() == ".st") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  const std::regex one(R"(expect@(\d+) ([A-Za-z0-9_.#\[\],-]+) = (.*?)\s*(?= expect@|$))");
  for (const auto& file : files) {
    Annotated a;
    a.library = file.stem().string();
    std::ifstream in(file);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      size_t comment = line.find("// expect@");
      if (comment == std::string::npos) continue;
      std::string tail = line.substr(comment + 3);
      for (std::sregex_iterator m(tail.begin(), tail.end(), one), end; m != end; ++m) {
        a.checks.push_back({static_cast<uint32_t>(std::stoul((*m)[1].str())), (*m)[2].str(),
                            (*m)[3].str(), a.library + ".st:" + std::to_string(number) + ": "});
      }
    }
    if (!a.checks.empty()) all.push_back(std::move(a));
  }
  return all;
}

class AnnotatedProgram : public ::testing::TestWithParam<Annotated> {};

TEST_P(AnnotatedProgram, EveryLineHoldsWhatItsCommentExpects) {
  run_and_check(GetParam().library, 0, GetParam().checks);
}

INSTANTIATE_TEST_SUITE_P(Programs, AnnotatedProgram, ::testing::ValuesIn(annotated_programs()),
                         [](const auto& info) { return info.param.library; });

// clang-format off
INSTANTIATE_TEST_SUITE_P(Programs, StProgram, ::testing::Values(
    StCase{"st_arith", 20, {
        {0, "SI_WRAP", "127"}, {0, "HEX", "65535"}, {0, "BIN", "165"}, {0, "OCT", "15"},
        {0, "TYPED", "-5"}, {0, "common_ticktime__", "20000000"},
        {1, "I_WRAP", "-32768"}, {1, "I_NEG", "-32768"}, {1, "SI_WRAP", "-128"},
        {1, "US_WRAP", "0"}, {1, "UI_SUB", "65535"}, {1, "D_WRAP", "-2147483648"},
        {1, "D_MUL", "7"}, {1, "L_BIG", "9223372036854775807"},
        {1, "UL_WRAP", "18446744073709551615"}, {1, "DIV_ZERO", "0"}, {1, "MOD_ZERO", "0"},
        {1, "DIV_NEG", "-3"}, {1, "MOD_NEG", "-1"}, {1, "DIV_MIN", "-32768"},
        {1, "PREC1", "10"}, {1, "PREC2", "2"}, {1, "PREC3", "FALSE"}, {1, "PREC4", "TRUE"},
        {1, "POW", "1024"}, {1, "NEG_POW", "-4"}, {1, "R", "3.25"}, {1, "LR", "3.25"},
        {1, "WIDE", "-32768"}, {1, "BITS_AND", "5"}, {1, "BITS_SHL", "31"},
        {1, "BITS_ROL", "3"}, {1, "BITS_NOT", "90"}, {1, "CMP", "TRUE"},
        {1, "CONST_USE", "33767"}, {1, "log0", "1"},
        {0, "DAY", "T#86400000ms"}, {0, "NOON", "T#43200000ms"}, {0, "SHORTER", "T#1500ms"},
        {1, "STAMP_TOD", "T#43200500ms"}, {1, "STAMP_DATE", "T#86400000ms"},
        {1, "SPAN", "T#129600500ms"}, {1, "LATER", "T#48600000ms"}, {1, "SHORTER", "T#749ms"},
        {2, "SI_WRAP", "-127"}, {2, "US_WRAP", "1"}, {2, "R", "6.75"},
        {3, "COUNT", "3"}, {3, "log0", "1"}}},
    StCase{"st_control", 20, {
        {1, "BRANCH", "10"}, {1, "KIND", "1"}, {1, "SUM_UP", "55"}, {1, "SUM_DOWN", "10070401"},
        {1, "SUM_EXIT", "10"}, {1, "NO_LOOP", "99"}, {1, "EDGE_TO_END", "3"},
        {1, "LAST_I", "32767"}, {1, "WHILE_N", "8"}, {1, "REPEAT_N", "15"}, {1, "NESTED", "3"},
        {1, "AFTER_RETURN", "1"},
        {2, "BRANCH", "20"}, {2, "KIND", "1"}, {3, "BRANCH", "20"}, {3, "KIND", "2"},
        {5, "BRANCH", "30"}, {5, "KIND", "2"}, {6, "KIND", "3"}, {7, "KIND", "-1"},
        {8, "KIND", "3"}, {9, "KIND", "3"}, {10, "KIND", "-1"}, {10, "AFTER_RETURN", "2"}}},
    StCase{"st_blocks", 100, {
        {0, "common_ticktime__", "100000000"}, {0, "DELAY.PT", "T#0ms"},
        {1, "RISES", "1"}, {1, "FALLS", "0"}, {1, "BOTH_SR", "FALSE"},
        {1, "UP.CV", "1"}, {1, "DOWN.CV", "2"},
        {2, "BOTH_SR", "TRUE"}, {2, "BOTH_RS", "TRUE"}, {2, "SHOT_Q", "TRUE"},
        {2, "DELAY_ET", "T#0ms"}, {2, "DELAY.PT", "T#500ms"},
        {3, "log1", "1"}, {3, "OFF_DELAY.Q", "TRUE"}, {3, "UPDOWN.QU", "TRUE"},
        {4, "RISES", "2"}, {4, "FALLS", "2"}, {4, "BOTH_SR", "FALSE"}, {4, "BOTH_RS", "FALSE"},
        {4, "SHOT_Q", "TRUE"}, {4, "DELAY_ET", "T#200ms"}, {4, "SHOT.ET", "T#200ms"},
        {5, "RISES", "3"}, {5, "BOTH_SR", "TRUE"}, {5, "BOTH_RS", "FALSE"}, {5, "UP.CV", "3"},
        {5, "UP.Q", "TRUE"}, {5, "DOWN.CV", "0"}, {5, "DOWN.Q", "TRUE"}, {5, "SHOT_Q", "FALSE"},
        {5, "SHOT.ET", "T#250ms"}, {5, "UPDOWN.CV", "3"},
        {6, "DELAY_Q", "FALSE"}, {6, "OFF_DELAY.Q", "TRUE"}, {6, "OFF_DELAY.ET", "T#200ms"},
        {6, "SHOT.ET", "T#0ms"}, {6, "UPDOWN.CV", "2"}, {6, "log1", "1"},
        {7, "DELAY_Q", "TRUE"}, {7, "DELAY_ET", "T#500ms"}, {7, "OFF_DELAY.Q", "FALSE"},
        {7, "DOWN.CV", "-1"},
        {8, "DELAY_ET", "T#500ms"}, {8, "UPDOWN.CV", "2"}, {8, "UPDOWN.QD", "FALSE"},
        {9, "UP.CV", "0"}, {9, "UP.Q", "FALSE"}, {9, "UPDOWN.CV", "3"},
        {10, "DELAY_Q", "FALSE"}, {10, "DELAY_ET", "T#0ms"}, {11, "UP.CV", "1"}}},
    StCase{"st_pous", 20, {
        {0, "KEPT", "3"}, {0, "KEPT#flags", "4"}, {0, "N#flags", "0"}, {0, "TIME_SUM", "T#90000ms"},
        {0, "ACC.STEP", "1"},
        {1, "SCALED", "1.5"}, {1, "SCALED_DEFAULT", "8"}, {1, "QUOTIENT", "3"},
        {1, "REMAINDER", "2"}, {1, "BY_ZERO", "0"}, {1, "COUNTER", "16"}, {1, "BUMPED", "TRUE"},
        {1, "ACC_CALLS", "1"}, {1, "SELECTED", "10"}, {1, "MUXED", "6"}, {1, "MUX_HIGH", "6"},
        {1, "BIGGEST", "3"}, {1, "SMALLEST", "1.25"}, {1, "LIMITED", "100"},
        {1, "ABSOLUTE", "42"}, {1, "ROOT", "1.5"}, {1, "ROUNDED", "3"},
        {1, "ROUNDED_NEG", "-3"}, {1, "TRUNCATED", "-3"}, {1, "SATURATED", "127"},
        {1, "MS", "1250"}, {1, "FROM_MS", "T#1500ms"}, {1, "BOOL_INT", "2"},
        {1, "INT_BOOL", "FALSE"}, {1, "AS_TEXT", "-123"}, {1, "REAL_TEXT", "0.5"},
        {1, "FROM_TEXT", "42"}, {1, "TIME_SCALED", "T#179500ms"}, {1, "NEST_SEEN", "0"},
        {2, "SCALED", "3"}, {2, "COUNTER", "32"}, {2, "SELECTED", "20"}, {2, "INT_BOOL", "TRUE"},
        {3, "NEST_SEEN", "1"}, {5, "BIGGEST", "5"}, {5, "ACC_CALLS", "5"},
        {6, "NEST_SEEN", "2"}, {6, "NEST.SEEN", "2"}}},
    StCase{"st_edges", 20, {
        {1, "SAME", "4"}, {1, "ALWAYS", "TRUE"}, {1, "RANGE_HIT", "1"}, {2, "RANGE_HIT", "2"},
        {1, "EMPTY.ENO", "TRUE"}}},
    StCase{"st_strings", 20, {
        {0, "S", "Hello"}, {0, "ESCAPED", "it's $5\n"}, {0, "SHORT", ""},
        {1, "SHORT", "trunc"}, {1, "JOINED", "Hello, world"}, {1, "L", "12"},
        {1, "LEFT3", "Hel"}, {1, "RIGHT2", "lo"}, {1, "MIDDLE", "llo, "}, {1, "POS", "8"},
        {1, "MISSING", "0"}, {1, "INSERTED", "He--llo"}, {1, "DELETED", "Hello"},
        {1, "REPLACED", "Jello"}, {1, "LESS", "TRUE"}, {1, "SAME", "TRUE"},
        {1, "L_FULL", "126"}}},
    // Rows of elements and fields (their expectations are beside the program's lines).
    StCase{"st_arrays", 20, {{0, "A[1]", "1"}, {1, "M[1,2]", "2.5"}, {1, "VALVES[2].Q", "TRUE"}}},
    StCase{"st_types", 20, {{0, "SEG.STATE", "1"}, {2, "MACHINE.STATE", "1"}}}),
    [](const auto& info) { return std::string(info.param.library); });
// clang-format on

}  // namespace
