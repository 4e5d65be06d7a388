// plchost's parsers on their own: forced values by type, force directives, log levels, PLC_ID,
// the variable list and the scenario resolved against it.
#include <gtest/gtest.h>

#include "host/plchost/command_input.h"
#include "host/plchost/line_editor.h"
#include "host/plchost/options.h"
#include "host/plchost/trace_plan.h"
#include "host/plchost/value_types.h"
#include "host/plchost/variable_list.h"

namespace plchost {
namespace {

// One row of the table below: a text to parse as a named type and the encoding it must give. For a
// refused text the bytes stay empty and are never compared.
struct ValueCase {
  const char* type;
  const char* text;
  bool ok;
  std::vector<uint8_t> bytes;  // checked when ok (a STRING: its first bytes)
};

// Checks both sides of each type's limits and the exact byte layout parse_value produces, since
// those bytes are what a force carries.
TEST(ForcedValues, ParseByTypeWithRanges) {
  // Multi-byte values are little-endian, so -2 as an INT is fe ff. A TIME is 4 bytes of seconds
  // followed by 4 bytes of nanoseconds: 500 ms is 500000000 = 0x1dcd6500, stored 00 65 cd 1d. The
  // nanoseconds stay positive, so -1 ms is -1 s plus 999000000 ns. D#1970-01-02 is 86400 s =
  // 0x15180. 16#1_0000 is 65536, one more than a WORD holds.
  const ValueCase cases[] = {
      {"BOOL", "TRUE", true, {1}},
      {"BOOL", "false", true, {0}},
      {"BOOL", "1", true, {1}},
      {"BOOL", "yes", false, {}},
      {"BOOL", "", false, {}},
      {"SINT", "-128", true, {0x80}},
      {"SINT", "128", false, {}},
      {"USINT", "255", true, {0xff}},
      {"USINT", "256", false, {}},
      {"USINT", "-1", false, {}},
      {"INT", "-2", true, {0xfe, 0xff}},
      {"INT", "32768", false, {}},
      {"UINT", "16#FFFF", true, {0xff, 0xff}},
      {"WORD", "16#1_0000", false, {}},
      {"DINT", "12x", false, {}},
      {"UDINT", "0x10", true, {0x10, 0, 0, 0}},
      {"LINT", "-1", true, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
      {"REAL", "1.5", true, {0, 0, 0xc0, 0x3f}},
      {"REAL", "one", false, {}},
      {"STRING", "'abc'", true, {3, 'a', 'b', 'c', 0}},
      {"STRING", "", true, {0}},
      {"TIME", "T#1s500ms", true, {1, 0, 0, 0, 0x00, 0x65, 0xcd, 0x1d}},
      {"TIME", "1.5", true, {1, 0, 0, 0, 0x00, 0x65, 0xcd, 0x1d}},
      {"TIME", "T#-1ms", true, {0xff, 0xff, 0xff, 0xff, 0xc0, 0x87, 0x8b, 0x3b}},
      {"TIME", "T#1x", false, {}},
      {"TIME", "T#", false, {}},
      {"DATE", "D#1970-01-02", true, {0x80, 0x51, 1, 0, 0, 0, 0, 0}},
      {"DATE", "D#2023-02-29", false, {}},
      {"TOD", "TOD#24:00:00", false, {}},
  };
  for (const ValueCase& c : cases) {
    const ValueType* type = find_value_type(c.type);
    // ASSERT, because the pointer is dereferenced next; a misspelt type in the table ends the test
    // here and not in a null access.
    ASSERT_NE(type, nullptr) << c.type;
    // Both are fresh for each case, so a non-empty error after a refusal was written by this very
    // call.
    std::vector<uint8_t> bytes;
    std::string error;
    bool ok = parse_value(*type, c.text, &bytes, &error);
    EXPECT_EQ(ok, c.ok) << c.type << " '" << c.text << "': " << error;
    if (!ok) {
      EXPECT_FALSE(error.empty()) << c.type << " " << c.text;
      continue;
    }
    // The full size is checked apart from the content because a row may list only the first bytes:
    // 'abc' lists five bytes of a longer STRING.
    EXPECT_EQ(bytes.size(), type->size) << c.type;
    // Bounded by both lengths, so a wrong size reported above does not turn into a read past the
    // end of the result.
    for (size_t i = 0; i < c.bytes.size() && i < bytes.size(); ++i) {
      EXPECT_EQ(bytes[i], c.bytes[i]) << c.type << " '" << c.text << "' byte " << i;
    }
  }
  std::vector<uint8_t> bytes;
  std::string error;
  const ValueType& text = *find_value_type("STRING");
  // 126 characters is the longest STRING, with the count held in the leading byte; one character
  // more is refused, not cut short.
  EXPECT_TRUE(parse_value(text, std::string(126, 'x'), &bytes, &error));
  EXPECT_EQ(bytes[0], 126);
  EXPECT_FALSE(parse_value(text, std::string(127, 'x'), &bytes, &error));
}

// Each time type read as IEC writes it and shown back the same way; REALs show as REALs.
TEST(ForcedValues, TimeTypesAndRealsAreShownInIecNotation) {
  // The shown text is the normal form and may differ from the input: the prefix becomes upper case
  // and short, digit separators go, and a bare 0.05 is taken as seconds and shown as T#50ms.
  // 1969-12-31 lies before the epoch, so it covers negative seconds in a DATE.
  const struct {
    const char* type;
    const char* text;
    const char* shown;
  } cases[] = {
      {"TIME", "T#1s500ms", "T#1s500ms"},
      {"TIME", "time#1_500ms", "T#1s500ms"},
      {"TIME", "0.05", "T#50ms"},
      {"TIME", "T#0s", "T#0s"},
      {"TIME", "T#-2m30s", "T#-2m30s"},
      {"TIME", "T#1d2h3m4s5ms6us7ns", "T#1d2h3m4s5ms6us7ns"},
      {"TOD", "TOD#12:30:05.25", "TOD#12:30:05.25"},
      {"TOD", "time_of_day#00:00:00", "TOD#00:00:00"},
      {"DATE", "D#2024-02-29", "D#2024-02-29"},
      {"DATE", "DATE#1969-12-31", "D#1969-12-31"},
      {"DT", "DT#2024-03-01-12:30:00", "DT#2024-03-01-12:30:00"},
      {"REAL", "100", "100.0"},
      {"REAL", "0.25", "0.25"},
      {"LREAL", "-3", "-3.0"},
      {"REAL", "1e20", "1e+20"},
  };
  for (const auto& c : cases) {
    const ValueType& type = *find_value_type(c.type);
    std::vector<uint8_t> bytes;
    std::string error;
    // ASSERT, because the decoder below reads the bytes this call fills in.
    ASSERT_TRUE(parse_value(type, c.text, &bytes, &error)) << c.text << ": " << error;
    std::string shown;
    // decode_value returns the number of bytes it consumed, which must be the whole encoding that
    // parse_value produced.
    ASSERT_EQ(decode_value(type, bytes.data(), static_cast<uint32_t>(bytes.size()), &shown),
              type.size);
    EXPECT_EQ(shown, c.shown) << c.text;
    // numeric_value works from the shown text, not from the bytes, so every notation that
    // decode_value yields here must be readable by it.
    double number = 0;
    EXPECT_TRUE(numeric_value(type, shown, &number)) << shown;
  }
  // Times count in seconds: 1 s and 500 ms give 1.5.
  double seconds = 0;
  EXPECT_TRUE(numeric_value(*find_value_type("TIME"), "T#1s500ms", &seconds));
  EXPECT_DOUBLE_EQ(seconds, 1.5);
}

// A directive is NAME=VALUE with an optional @CYCLE. It is split without knowing the variable's
// type, so the value stays text and is only checked against a type when the trace plan is built.
TEST(ForceDirectives, CycleReleaseAndErrors) {
  struct Case {
    const char* text;
    bool ok;
    const char* name;
    const char* value;
    uint32_t cycle;
    bool release;
  };
  // Without @CYCLE the force applies from cycle 1. In S='a@b'@3 the last @ separates the cycle,
  // and the quotes remain part of the value. A release carries an empty value and sets the flag
  // instead.
  const Case cases[] = {
      {"MASTER_IN=TRUE", true, "MASTER_IN", "TRUE", 1, false},
      {"MASTER_IN=TRUE@5", true, "MASTER_IN", "TRUE", 5, false},
      {"A=RELEASE@8", true, "A", "", 8, true},
      {"S='a@b'@3", true, "S", "'a@b'", 3, false},
      {"A=RELEASE", false, "", "", 0, false},  // a release needs its cycle
      {"A=TRUE@0", false, "", "", 0, false},   // cycles count from 1
      {"A=TRUE@x", false, "", "", 0, false},
      {"A=", false, "", "", 0, false},
      {"=TRUE", false, "", "", 0, false},
      {"A", false, "", "", 0, false},
  };
  for (const Case& c : cases) {
    ForceDirective directive;
    std::string error;
    ASSERT_EQ(parse_force_directive(c.text, &directive, &error), c.ok) << c.text << ": " << error;
    // The name, value and cycle of a refused directive mean nothing and are not compared.
    if (!c.ok) continue;
    EXPECT_EQ(directive.name, c.name);
    EXPECT_EQ(directive.value, c.value);
    EXPECT_EQ(directive.cycle, c.cycle);
    EXPECT_EQ(directive.release, c.release);
  }
}

// Covers the log level mask, the PLC_ID check, scenario files and the general command line
// options, including the combinations that are refused.
TEST(CommandLine, LevelsPlcIdAndScenarioLines) {
  uint8_t levels = 0;
  std::string error;
  // The result is a mask with bit n set for level n. A single level means that level and all below
  // it, so 1 gives bits 0 and 1 = 0x03. A list means exactly its members, so 0,2 gives 0x01 + 0x04
  // = 0x05.
  ASSERT_TRUE(parse_log_levels("1", &levels, &error));
  EXPECT_EQ(levels, 0x03);  // 0 and 1
  ASSERT_TRUE(parse_log_levels("0,2", &levels, &error));
  EXPECT_EQ(levels, 0x05);
  EXPECT_FALSE(parse_log_levels("4", &levels, &error));
  EXPECT_FALSE(parse_log_levels("", &levels, &error));
  ASSERT_TRUE(parse_log_levels("warning", &levels, &error)) << error;
  EXPECT_EQ(levels, 0x03);  // up to WARNING
  // Names are accepted in either case and follow the list rule: CRITICAL is bit 0 and debug bit 3,
  // together 0x09.
  ASSERT_TRUE(parse_log_levels("CRITICAL,debug", &levels, &error)) << error;
  EXPECT_EQ(levels, 0x09);
  EXPECT_FALSE(parse_log_levels("loud", &levels, &error));
  EXPECT_EQ(std::string(log_level_name(1)), "WARNING");

  // The ID is hex digits in pairs, of either case; an empty one is allowed.
  EXPECT_TRUE(plc_id_is_hex("0123abCD"));
  EXPECT_TRUE(plc_id_is_hex(""));
  EXPECT_FALSE(plc_id_is_hex("abc"));  // odd: the last digit has no pair
  EXPECT_FALSE(plc_id_is_hex("zz"));

  // A scenario line is an option with or without its leading dashes. Comments and blank lines are
  // skipped, and trace takes several names separated by commas.
  Options options;
  ASSERT_TRUE(
      parse_scenario("# toggles\ntrace A_OUT, MASTER_ON  # two\n\n--force A=TRUE@5\n"
                     "cycles 40\n",
                     "demo.txt", &options, &error))
      << error;
  EXPECT_EQ(options.trace, (std::vector<std::string>{"A_OUT", "MASTER_ON"}));
  ASSERT_EQ(options.forces.size(), 1u);
  EXPECT_EQ(options.forces[0].cycle, 5u);
  EXPECT_EQ(options.cycles, 40);
  // A scenario may not name another scenario. The message starts with the file and the line
  // counted from 1, so the second line is reported as demo.txt:2:.
  EXPECT_FALSE(parse_scenario("trace A\nscenario other.txt\n", "demo.txt", &options, &error));
  EXPECT_NE(error.find("demo.txt:2:"), std::string::npos) << error;
  EXPECT_FALSE(parse_scenario("cycles\n", "demo.txt", &options, &error));

  // Each row has four slots. Rows of three arguments end in nullptr, which the loop uses to work
  // out the count; the last row fills all four and has no terminator, so a longer case needs a
  // wider array. Its two options are valid alone but exclude each other.
  const char* bad[][4] = {{"plchost", "lib.so", "--cycles=0", nullptr},
                          {"plchost", "lib.so", "--seconds=-1", nullptr},
                          {"plchost", "lib.so", "--bogus", nullptr},
                          {"plchost", "a.so", "b.so", nullptr},
                          {"plchost", "lib.so", "--period=0.05", nullptr},
                          {"plchost", "lib.so", "--period=fast", nullptr},
                          {"plchost", "lib.so", "--cycles=5", "--seconds=2"}};
  for (const auto& argv : bad) {
    // A new Options per row, so that nothing set by an earlier row can cause the refusal.
    Options parsed;
    EXPECT_FALSE(parse_command_line(argv[3] ? 4 : 3, argv, &parsed, &error)) << argv[2];
  }
  // An option's value may follow as an argument of its own as well as after an equals sign. The
  // count passed below must match the array.
  const char* period[] = {"plchost", "lib.so", "--period", "2.5", "--vcd", "t.vcd"};
  Options timed;
  ASSERT_TRUE(parse_command_line(6, period, &timed, &error)) << error;
  EXPECT_EQ(timed.period_ms, 2.5);
  EXPECT_EQ(timed.vcd_path, "t.vcd");
  const char* good[] = {"plchost", "lib.so", "--cycles", "7", "--force", "A=1@2", "--quiet"};
  Options parsed;
  ASSERT_TRUE(parse_command_line(7, good, &parsed, &error)) << error;
  EXPECT_EQ(parsed.library, "lib.so");
  EXPECT_EQ(parsed.cycles, 7);
  // The text field keeps the directive as it was typed, next to its parsed parts.
  EXPECT_EQ(parsed.forces.at(0).text, "A=1@2");
  EXPECT_TRUE(parsed.quiet);
}

// A comment starts at a '#' that opens the line or follows white space; a '#' inside a word is
// part of it, as in an IEC literal such as 16#FF (the command line reads it the same way).
TEST(CommandLine, ScenarioCommentsStartOnlyAfterWhiteSpace) {
  struct Case {
    const char* line;
    const char* value;  // nullptr: the line holds no directive
    uint32_t cycle;
  };
  // In the fourth row the blank before the first # starts the comment, so the @2 is dropped with
  // it and the cycle falls back to 1. In the rows above it, the # of 16#FF follows a digit and
  // belongs to the value.
  const Case cases[] = {
      {"force V_U16=16#FF@2", "16#FF", 2},
      {"force V_U16=16#FF@2 # from the second cycle", "16#FF", 2},
      {"force V_U16=16#FF@2\t# after a tab", "16#FF", 2},
      {"force V_U16=7 #16#FF@2", "7", 1},
      {"# force V_U16=16#FF@2", nullptr, 0},
      {"  # indented", nullptr, 0},
      {"#force V_U16=1", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Options options;
    std::string error;
    ASSERT_TRUE(parse_scenario(std::string(c.line) + "\n", "demo.txt", &options, &error)) << error;
    if (!c.value) {
      EXPECT_TRUE(options.forces.empty());
      continue;
    }
    // ASSERT, because the element is indexed next.
    ASSERT_EQ(options.forces.size(), 1u);
    EXPECT_EQ(options.forces[0].value, c.value);
    EXPECT_EQ(options.forces[0].cycle, c.cycle);
  }
  // A shell has already split these arguments, and the # inside the literal must survive here too.
  const char* argv[] = {"plchost", "lib.so", "--force", "V_U16=16#FF@2"};
  Options command_line;
  std::string error;
  ASSERT_TRUE(parse_command_line(4, argv, &command_line, &error)) << error;
  ASSERT_EQ(command_line.forces.size(), 1u);
  EXPECT_EQ(command_line.forces[0].value, "16#FF");
  EXPECT_EQ(command_line.forces[0].cycle, 2u);
}

// The real-time options become startPLC's arguments, as the runtime reads them.
TEST(CommandLine, RealtimeOptionsBecomeTheStartArguments) {
  // An empty arguments list can stand for a refusal because an accepted line yields at least the
  // program name.
  struct Case {
    std::vector<const char*> argv;
    std::vector<std::string> arguments;  // empty: refused
  };
  // The arguments come out in a fixed form and order whatever was typed: --cpu 3 becomes --cpu=3,
  // and --spin-margin=auto given before --realtime=60 is passed after it. So the rule that a spin
  // margin needs --realtime cannot be judged until the whole line is read. Priorities 0 and 100
  // are refused, as are margins 0 and 10001.
  const Case cases[] = {
      {{"plchost", "lib.so"}, {"plchost"}},
      {{"plchost", "lib.so", "--realtime"}, {"plchost", "--realtime"}},
      {{"plchost", "lib.so", "--realtime=80", "--cpu", "3", "--lock-memory"},
       {"plchost", "--realtime=80", "--cpu=3", "--lock-memory"}},
      {{"plchost", "lib.so", "--cpu=0"}, {"plchost", "--cpu=0"}},
      {{"plchost", "lib.so", "--realtime=0"}, {}},
      {{"plchost", "lib.so", "--realtime=100"}, {}},
      {{"plchost", "lib.so", "--realtime=fast"}, {}},
      {{"plchost", "lib.so", "--cpu", "x"}, {}},
      {{"plchost", "lib.so", "--lock-memory=1"}, {}},
      {{"plchost", "lib.so", "--realtime", "--spin-margin", "30"},
       {"plchost", "--realtime", "--spin-margin=30"}},
      {{"plchost", "lib.so", "--spin-margin=auto", "--realtime=60"},
       {"plchost", "--realtime=60", "--spin-margin=auto"}},
      {{"plchost", "lib.so", "--spin-margin", "30"}, {}},  // without --realtime
      {{"plchost", "lib.so", "--realtime", "--spin-margin", "0"}, {}},
      {{"plchost", "lib.so", "--realtime", "--spin-margin", "10001"}, {}},
      {{"plchost", "lib.so", "--realtime", "--spin-margin", "soon"}, {}},
  };
  for (const Case& c : cases) {
    std::string joined;
    // The joined line appears in each failure message, as the rows have no names.
    for (const char* arg : c.argv) joined += std::string(arg) + " ";
    SCOPED_TRACE(joined);
    Options options;
    std::string error;
    bool parsed =
        parse_command_line(static_cast<int>(c.argv.size()), c.argv.data(), &options, &error);
    EXPECT_EQ(parsed, !c.arguments.empty()) << error;
    if (parsed) {
      EXPECT_EQ(start_arguments(options), c.arguments);
    }
  }
  std::string error;
  Options options;
  EXPECT_FALSE(parse_scenario("realtime\n", "demo.txt", &options, &error))
      << "a scenario describes the run, not the machine";
}

// Builds trace plans against a small fixed variable list. A test passes names and force directives
// to plan_error and then inspects either the returned message or the plan member.
class PlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on a filled
    // list.
    ASSERT_TRUE(
        list.parse("index,name,type\n0,MASTER_IN,BOOL\n1,MASTER_ON,BOOL\n2,A_IN1,BOOL\n"
                   "3,A_OUT,BOOL\n4,COUNT,INT\n5,LABEL,STRING\n",
                   "vars.csv", &error))
        << error;
  }
  // Returns an empty string when the plan was built and the reason when it was not. The directives
  // must be well formed, because only the planning step is meant to fail here. The run is 40
  // cycles long unless the caller says otherwise.
  std::string plan_error(const std::vector<std::string>& trace,
                         const std::vector<std::string>& forces, uint32_t last_cycle = 40) {
    Options options;
    options.trace = trace;
    std::string error;
    for (const std::string& text : forces) {
      ForceDirective directive;
      // EXPECT and not ASSERT: gtest's fatal assertions return without a value and do not compile
      // in a function that returns a string.
      EXPECT_TRUE(parse_force_directive(text, &directive, &error)) << text;
      options.forces.push_back(directive);
    }
    if (build_trace_plan(options, list, last_cycle, &plan, &error)) return "";
    EXPECT_FALSE(error.empty());
    return error;
  }
  VariableList list;
  // The result of the latest plan_error call; meaningful only if that call returned an empty
  // string.
  TracePlan plan;
};

TEST_F(PlanTest, ColumnsAreTracedThenForcedAndChangesSortByCycle) {
  // The forces are given out of cycle order across variables, which is allowed. Names match in
  // either case, and the columns below carry the spelling of the list.
  ASSERT_EQ(plan_error({"A_OUT", "master_on"}, {"MASTER_IN=TRUE@5", "A_IN1=TRUE@3", "A_OUT=1@2",
                                                "MASTER_IN=FALSE@8", "A_OUT=RELEASE@9"}),
            "");
  std::vector<std::string> names;
  for (const Variable& column : plan.columns) names.push_back(column.name);
  // Traced variables come first, in the order asked for, then forced ones not already traced.
  // A_OUT is both and gets a single column.
  EXPECT_EQ(names, (std::vector<std::string>{"A_OUT", "MASTER_ON", "MASTER_IN", "A_IN1"}));
  std::vector<uint32_t> cycles;
  for (const ForceChange& change : plan.changes) cycles.push_back(change.cycle);
  EXPECT_EQ(cycles, (std::vector<uint32_t>{2, 3, 5, 8, 9}));
  // After sorting, change 0 is A_OUT=1@2, change 3 is MASTER_IN=FALSE@8 and change 4 is the
  // release at cycle 9. A change refers to its variable by position in the columns, so A_OUT is
  // column 0.
  EXPECT_EQ(plan.changes[0].column, 0u);
  EXPECT_TRUE(plan.changes[4].release);
  EXPECT_EQ(plan.changes[3].value, std::vector<uint8_t>{0});

  // Naming a variable beside all is not an error, unlike naming it twice. The plan holds exactly
  // the six listed variables, so nothing of the previous plan remains in it.
  ASSERT_EQ(plan_error({"all", "A_OUT"}, {}), "");
  EXPECT_EQ(plan.columns.size(), list.variables().size());
}

TEST_F(PlanTest, BadScenariosAreRefusedWithTheReason) {
  struct Case {
    std::vector<std::string> trace;
    std::vector<std::string> forces;
    const char* expected;
  };
  // The forces of one variable must be given with rising cycles, and an equal cycle is refused as
  // well. A release needs an earlier force of the same variable. A misspelt name gets a suggestion
  // only when a listed one is close.
  const Case cases[] = {
      {{"A_OTU"}, {}, "did you mean A_OUT"},
      {{"MASTERON"}, {}, "did you mean MASTER_ON"},
      {{"XYZZY_QUUX"}, {}, "unknown variable 'XYZZY_QUUX'"},
      {{"A_OUT", "A_OUT"}, {}, "named twice"},
      {{}, {"MASTR_IN=TRUE"}, "did you mean MASTER_IN"},
      {{}, {"MASTER_IN=maybe"}, "is not a value of type BOOL"},
      {{}, {"COUNT=40000"}, "is not a value of type INT"},
      {{}, {"MASTER_IN=TRUE@5", "MASTER_IN=FALSE@3"}, "is not after"},
      {{}, {"MASTER_IN=TRUE@5", "MASTER_IN=FALSE@5"}, "is not after"},
      {{}, {"MASTER_IN=RELEASE@4"}, "is not forced then"},
      {{}, {"MASTER_IN=TRUE@41"}, "after the last cycle of the run (40)"},
  };
  for (const Case& c : cases) {
    std::string error = plan_error(c.trace, c.forces);
    EXPECT_NE(error.find(c.expected), std::string::npos) << "got: " << error;
  }
  // A last cycle of 0 means the length in cycles is unknown, so the limit is not applied.
  EXPECT_EQ(plan_error({}, {"MASTER_IN=TRUE@500"}, 0), "");  // a run in seconds: not counted
}

TEST(VariableListFile, MalformedListsAreRefusedWithTheLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"name,index,type\n0,A,BOOL\n", "header"},
      {"index,name,type\n1,A,BOOL\n", ":2:"},
      {"index,name,type\n0,A,BOOL\n2,B,BOOL\n", "should be 1"},
      {"index,name,type\n0,A,BIT\n", "unknown type 'BIT'"},
      {"index,name,type\n0,A,BOOL\n1,a,BOOL\n", "appears twice"},
      {"index,name,type\n0,A\n", "expected index,name,type"},
      {"index,name,type\n", "no variables"},
      {"index,name,type,length\n0,A,BOOL\n", "expected 4 fields"},
      {"index,name,type,colour\n0,A,BOOL,red\n", "header"},
      {"index,name,type,retain,retain\n0,A,BOOL,1,1\n", "header"},
      {"index,name,type,retain\n0,A,BOOL,yes\n", "retain is 1, 0 or empty"},
      {"index,name,type,length\n0,A,INT,4\n", "is not a STRING length"},
      {"index,name,type,length\n0,A,STRING,127\n", "is not a STRING length from 1 to 126"},
      {"index,name,type,length\n0,A,STRING,0\n", "is not a STRING length"},
  };
  for (const auto& [text, expected] : cases) {
    VariableList list;
    std::string error;
    EXPECT_FALSE(list.parse(text, "x.vars.csv", &error)) << text;
    EXPECT_NE(error.find(expected), std::string::npos) << "got: " << error;
  }
  VariableList missing;
  std::string error;
  EXPECT_FALSE(missing.load("/nonexistent/x.vars.csv", &error));
}

// Elements and fields: a name with a comma is quoted in the list, found with or without blanks
// between its indices, and a TRACE command keeps it one name; an enumeration's values column is
// read past.
TEST(VariableListFile, ElementNamesAndEnumerationValues) {
  VariableList list;
  std::string error;
  ASSERT_TRUE(
      list.parse("index,name,type,values\n0,A[1],INT,\n1,\"M[1,2]\",REAL,\n"
                 "2,S.MODE,DINT,IDLE=0;RUN=1\n3,V[2].Q,BOOL,\n",
                 "x.vars.csv", &error))
      << error;
  ASSERT_EQ(list.variables().size(), 4u);
  EXPECT_EQ(list.variables()[1].name, "M[1,2]");
  // find returns the address of the list's own element, so the pointer must not outlive the list.
  EXPECT_EQ(list.find("m[1, 2]"), &list.variables()[1]);
  ASSERT_NE(list.find("S.MODE"), nullptr);
  EXPECT_EQ(list.find("S.MODE")->index, 2u);
  Command command;
  // Commas and blanks both separate names, but a comma inside brackets does not: this line holds
  // three names, not four.
  ASSERT_TRUE(parse_command("trace M[1,2],V[2].Q A[1]", list, &command, &error)) << error;
  ASSERT_EQ(command.changes.size(), 3u);
  EXPECT_EQ(command.changes[0].variable.name, "M[1,2]");
  EXPECT_EQ(command.changes[1].variable.name, "V[2].Q");
}

// The location and written columns are found by their names, in any order after the first three;
// a location is kept in upper case.
TEST(VariableListFile, LocationsAndWrittenFlagsAreReadByColumnName) {
  VariableList list;
  std::string error;
  ASSERT_TRUE(
      list.parse("index,name,type,written,location,retain\n0,START,BOOL,,%ix0.3,\n"
                 "1,LEVEL,INT,1,%QW5,1\n2,SPARE,INT,,,\n3,FLAG,BOOL,0,%I1.7,\n",
                 "x.vars.csv", &error))
      << error;
  EXPECT_EQ(list.find("START")->location, "%IX0.3");
  // An empty flag counts as false, the same as 0.
  EXPECT_FALSE(list.find("START")->written);
  EXPECT_EQ(list.find("LEVEL")->location, "%QW5");
  EXPECT_TRUE(list.find("LEVEL")->written);
  EXPECT_TRUE(list.find("LEVEL")->retained);
  EXPECT_EQ(list.find("SPARE")->location, "");
  EXPECT_EQ(list.find("FLAG")->location, "%I1.7");  // IEC's bit without its size letter
}

TEST(VariableListFile, MalformedLocationsAreRefusedWithTheLine) {
  // A bit address needs BYTE.BIT with the bit from 0 to 7, while a word address is one plain
  // number. The number ends at 65535, so %MW65536 is the first one refused.
  const std::pair<const char*, const char*> cases[] = {
      {"0,A,BOOL,IX0.0", "x.vars.csv:2: location 'IX0.0' is not %I, %Q or %M"},
      {"0,A,BOOL,%KX0.0", "location '%KX0.0' is not %I, %Q or %M"},
      {"0,A,BOOL,%IX3", "location '%IX3' is a bit without its byte"},
      {"0,A,BOOL,%IX0.8", "is not BYTE.BIT with a byte from 0 to 65535 and a bit from 0 to 7"},
      {"0,A,BOOL,%QX1.2.3", "is not BYTE.BIT"},
      {"0,A,BOOL,%QX.1", "is not BYTE.BIT"},
      {"0,A,INT,%QW1.2", "location '%QW1.2' has a dotted address"},
      {"0,A,INT,%MW", "does not end in a number from 0 to 65535"},
      {"0,A,INT,%MW65536", "does not end in a number from 0 to 65535"},
      {"0,A,INT,%MW-1", "does not end in a number"},
  };
  for (const auto& [row, expected] : cases) {
    VariableList list;
    std::string error;
    std::string text = std::string("index,name,type,location\n") + row + "\n";
    EXPECT_FALSE(list.parse(text, "x.vars.csv", &error)) << row;
    EXPECT_NE(error.find(expected), std::string::npos) << "got: " << error;
  }
  VariableList list;
  std::string error;
  EXPECT_FALSE(list.parse("index,name,type,written\n0,A,BOOL,yes\n", "x.vars.csv", &error));
  EXPECT_NE(error.find("written is 1, 0 or empty, not 'yes'"), std::string::npos) << error;
  EXPECT_FALSE(list.parse("index,name,type,location,location\n0,A,BOOL,,\n", "x", &error));
  EXPECT_NE(error.find("header"), std::string::npos) << error;
}

// A STRING[n] is held to n by every way a value comes in: --force, a command, a Modbus write.
TEST(VariableListFile, DeclaredStringLengthsAreCarriedAndHeld) {
  VariableList list;
  std::string error;
  ASSERT_TRUE(list.parse("index,name,type,length\n0,ON,BOOL,\n1,LABEL,STRING,10\n2,S,STRING,\n",
                         "x.vars.csv", &error))
      << error;
  // The reference points into the list, so the list must not be parsed again while it is in use.
  const Variable& label = *list.find("LABEL");
  EXPECT_EQ(declared_type(label), "STRING[10]");
  // The declared length is the capacity; an empty length field leaves the full 126.
  EXPECT_EQ(string_capacity(label), 10u);
  EXPECT_EQ(string_capacity(*list.find("S")), 126u);
  std::vector<uint8_t> bytes;
  // Ten characters fill the STRING[10] exactly and the eleventh is refused. The length is counted
  // in bytes, so a character outside ASCII uses up more than one.
  EXPECT_TRUE(parse_variable_value(label, "0123456789", &bytes, &error)) << error;
  EXPECT_EQ(bytes[0], 10);
  EXPECT_FALSE(parse_variable_value(label, "0123456789A", &bytes, &error));
  EXPECT_NE(error.find("a STRING[10] holds at most 10 bytes, this is 11"), std::string::npos)
      << error;
  EXPECT_TRUE(parse_variable_value(*list.find("S"), std::string(126, 'x'), &bytes, &error));
  Command command;
  // A typed command must meet the same limit, not just the general STRING limit of 126.
  EXPECT_FALSE(parse_command("force LABEL 0123456789A", list, &command, &error));
  EXPECT_NE(error.find("STRING[10]"), std::string::npos) << error;
}

// The list is a separate file and could belong to another build of the library, so its count and
// types are compared with the type codes of the library's debug table.
TEST(VariableListFile, IsCheckedAgainstTheDebugTable) {
  VariableList list;
  std::string error;
  ASSERT_TRUE(list.parse("index,name,type\n0,ON,BOOL\n1,N,INT\n2,S,STRING\n3,R,REAL\n",
                         "x.vars.csv", &error))
      << error;
  struct Case {
    std::vector<uint32_t> codes;
    const char* expected;  // empty: the list fits
  };
  // In the second row 23 and 36 are the INT and STRING codes 3 and 16 plus 20, and 48 is the REAL
  // code 8 plus 40; the comparison goes by the base. A type of equal size is not enough: code 2
  // has one byte like a BOOL and is still refused.
  const Case cases[] = {
      {{15, 3, 16, 8}, ""},
      {{15, 23, 36, 48}, ""},  // reference and write-through classes: the same bases
      {{15, 3, 16}, "lists 4 variables, but the library's debug table has 3"},
      {{15, 3, 16, 8, 15}, "lists 4 variables, but the library's debug table has 5"},
      {{2, 3, 16, 8},
       "ON (index 0) is listed as BOOL, but the library's debug table has type "
       "code 2"},                                        // 1 byte, but not the BOOL base
      {{15, 4, 16, 8}, "N (index 1) is listed as INT"},  // 4 bytes against 2
      {{15, 3, 16, 61}, "R (index 3)"},                  // a code without a size
  };
  for (const Case& c : cases) {
    bool fits = list_matches_table(list, c.codes, "x.vars.csv", &error);
    EXPECT_EQ(fits, std::string(c.expected).empty()) << error;
    // The error string is shared by all cases, so it is read only after a refusal.
    if (!fits) {
      EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
  }
}

TEST(Commands, ReadLikeTheOptionsWithTheirMessages) {
  VariableList list;
  std::string error;
  ASSERT_TRUE(
      list.parse("index,name,type\n0,MASTER_IN,BOOL\n1,A_OUT,BOOL\n2,COUNT,INT\n"
                 "3,LABEL,STRING\n",
                 "x.vars.csv", &error))
      << error;
  struct Case {
    const char* line;
    const char* expected_error;  // empty: accepted
    std::vector<SessionRequest::Kind> kinds;
    std::vector<uint32_t> indexes;
  };
  // NAME and VALUE may be separated by a blank or an equals sign, and blanks around the line are
  // ignored. A trace command becomes one change per name, in the order typed. An empty line is
  // accepted and changes nothing. 40000 is refused because an INT ends at 32767.
  const Case cases[] = {
      {"force MASTER_IN TRUE", "", {SessionRequest::kForce}, {0}},
      {"  force master_in=0 ", "", {SessionRequest::kForce}, {0}},
      {"force LABEL hello world", "", {SessionRequest::kForce}, {3}},
      {"release MASTER_IN", "", {SessionRequest::kRelease}, {0}},
      {"trace A_OUT COUNT,LABEL",
       "",
       {SessionRequest::kTrace, SessionRequest::kTrace, SessionRequest::kTrace},
       {1, 2, 3}},
      {"quit", "", {}, {}},
      {"", "", {}, {}},
      {"force MASTER_IN maybe",
       "'maybe' is not a value of type BOOL for MASTER_IN (a BOOL is TRUE, FALSE, 1 or 0)",
       {},
       {}},
      {"force COUNT 40000", "is not a value of type INT for COUNT", {}, {}},
      {"force A_OTU TRUE", "unknown variable 'A_OTU' (did you mean A_OUT?)", {}, {}},
      {"force MASTER_IN", "force wants NAME VALUE", {}, {}},
      {"trace", "TRACE wants one or more names", {}, {}},
      {"release A_OTU", "unknown variable 'A_OTU'", {}, {}},
      {"jump", "unknown command 'jump'", {}, {}},
  };
  for (const Case& c : cases) {
    Command command;
    bool ok = parse_command(c.line, list, &command, &error);
    EXPECT_EQ(ok, std::string(c.expected_error).empty()) << c.line << ": " << error;
    if (!ok) {
      EXPECT_NE(error.find(c.expected_error), std::string::npos) << c.line << ": " << error;
      continue;
    }
    // ASSERT on the count, because the loop below indexes both lists by it.
    ASSERT_EQ(command.changes.size(), c.kinds.size()) << c.line;
    for (size_t i = 0; i < c.kinds.size(); ++i) {
      EXPECT_EQ(command.changes[i].kind, c.kinds[i]) << c.line;
      EXPECT_EQ(command.changes[i].variable.index, c.indexes[i]) << c.line;
    }
    EXPECT_EQ(command.quit, std::string(c.line) == "quit");
  }
  Command forced;
  ASSERT_TRUE(parse_command("force LABEL hello world", list, &forced, &error));
  // The first byte of an encoded STRING is its length, and hello world has 11 characters.
  EXPECT_EQ(forced.changes[0].value[0], 11);  // the rest of the line, spaces and all
  // The same Command is used again: its first change is now the new one, so a parse replaces what
  // the object held before.
  ASSERT_TRUE(parse_command("force master_in=0", list, &forced, &error));
  EXPECT_EQ(forced.changes[0].value, std::vector<uint8_t>{0});
}

TEST(VariableListFile, LiesBesideTheLibrary) {
  // The directory is kept, the lib prefix and the extension are dropped and .vars.csv is added.
  // Both kinds of slash end the directory part.
  EXPECT_EQ(variable_list_path("build/native/libtoggleplc.so"), "build/native/toggleplc.vars.csv");
  EXPECT_EQ(variable_list_path("build\\win32\\toggleplc.dll"), "build\\win32\\toggleplc.vars.csv");
  EXPECT_EQ(variable_list_path("libpassplc.so"), "passplc.vars.csv");
  // Here lib is the whole name, and removing it as a prefix would leave nothing, so it stays.
  EXPECT_EQ(variable_list_path("/x/lib.so"), "/x/lib.vars.csv");
}

}  // namespace
}  // namespace plchost

namespace {

using plchost::LineEditor;

// Keys as a terminal sends them; each case is typed into a fresh editor.
TEST(LineEditing, KeysEditTheLineAndRecallEarlierOnes) {
  // ESC [ A, B, C and D are the arrow keys, H and F are Home and End, and ESC [ 3 ~ is Delete; ESC
  // O D is the other form of the left arrow. In the second case two steps left put the cursor at
  // 1, and X goes in there, leaving it at 2. A recalled line has the cursor at its end. When
  // adding a case, note that a \x escape swallows every hex digit after it.
  const struct {
    const char* keys;
    const char* line;  // the line after the keys
    size_t cursor;
  } cases[] = {
      {"abc", "abc", 3},
      {"abc\x1b[D\x1b[DX", "aXbc", 2},
      {"abc\x1b[H>", ">abc", 1},
      {"abc\x1b[D\x1b[D\x1b[3~", "ac", 1},
      {"abc\x7f\x7f", "a", 1},
      {"abc\x15", "", 0},
      {"one\rtwo\r\x1b[A", "two", 3},
      {"one\rtwo\r\x1b[A\x1b[A", "one", 3},
      {"one\rtwo\r\x1b[A\x1b[A\x1b[A", "one", 3},  // no line before the first
      {"one\rdra\x1b[A\x1b[B", "dra", 3},          // down again: the draft
      {"ab\x1b[Z", "ab", 2},                       // an unknown key types nothing
      {"ab\x1bOD\x1b[F", "ab", 2},
  };
  for (const auto& c : cases) {
    LineEditor editor;
    // Keys go in one byte at a time, as they may arrive from a terminal. The cast keeps bytes
    // above 0x7f from turning negative where char is signed.
    for (const char* key = c.keys; *key; ++key) editor.feed(static_cast<unsigned char>(*key));
    EXPECT_EQ(editor.line(), c.line) << c.keys;
    EXPECT_EQ(editor.cursor(), c.cursor) << c.keys;
  }
  LineEditor editor;
  for (char key : std::string("trace A")) editor.feed(static_cast<unsigned char>(key));
  EXPECT_EQ(editor.feed('\r'), LineEditor::Event::kEntered);
  EXPECT_EQ(editor.entered(), "trace A");
  // Page Down arrives as four bytes. The editor must remember the unfinished sequence between
  // calls and report the key on the last byte only.
  EXPECT_EQ(editor.feed(0x1b), LineEditor::Event::kNone);
  EXPECT_EQ(editor.feed('['), LineEditor::Event::kNone);
  EXPECT_EQ(editor.feed('6'), LineEditor::Event::kNone);
  EXPECT_EQ(editor.feed('~'), LineEditor::Event::kPageDown);
}

}  // namespace
