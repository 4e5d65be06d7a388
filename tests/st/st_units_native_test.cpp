// The program's code spread over several units (orlinta-stc --units): where every POU's code lies,
// and the command line's units and unchanged files. st_units.st is also built and run with the
// build's default units (tests/st/programs), so these layouts compile and compute.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "translator/emit_units.h"
#include "translator/translate.h"

namespace {

// Reads the whole file in binary mode, so the text comes back byte for byte. A file that cannot be
// opened gives an empty string rather than an error, so a caller that needs the content has to
// check for that.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The program units of a translation, by their number.
std::vector<std::string> units_of(const std::string& source, int units, bool coverage = false) {
  // The source is handed over as one file with no coverage unless asked for, so two calls with the
  // same source differ in nothing but the unit count and that flag.
  stc::TranslateOptions options;
  options.units = units;
  options.coverage = coverage;
  stc::Translation t = stc::translate({{"units.st", source}}, "units", options);
  // This is an EXPECT because gtest's ASSERT macros return without a value and so cannot stand in
  // a function that returns one. After a failed translation the callers' own ASSERT on the number
  // of units ends the test.
  EXPECT_TRUE(t.ok) << t.diagnostics;
  std::vector<std::string> texts;
  for (const stc::OutputFile& f : t.files) {
    // The prefix and the ending together leave out program0.h and resource0.cpp, which are not
    // program units.
    if (f.name.rfind("program", 0) == 0 && f.name.size() > 4 &&
        f.name.substr(f.name.size() - 4) == ".cpp") {
      // The number in the name must equal the count of units collected so far. That is what lets
      // the tests take an index into the returned vector as the unit's number.
      EXPECT_EQ(f.name, "program" + std::to_string(texts.size()) + ".cpp") << "in order";
      texts.push_back(f.text);
    }
  }
  return texts;
}

// The units that define the function (static ... p_NAME(...) {) or the block's body.
std::set<int> defined_in(const std::vector<std::string>& units, const std::string& pou,
                         bool function) {
  std::set<int> found;
  for (size_t u = 0; u < units.size(); ++u) {
    const std::string& text = units[u];
    // The opening parenthesis belongs to the search text so that a name does not match a longer
    // one: " p_TWICE(" is not found in " p_TWICE_PLUS(".
    std::string head = function ? " p_" + pou + "(" : "ORL_API void " + pou + "_body__(";
    for (size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
      // Whichever comes first after the name decides: a brace opens a definition, while a
      // semicolon ends a prototype or a statement that calls the function. Without this test every
      // unit that merely calls or declares the POU would count as defining it.
      size_t end = text.find_first_of(";{", at);
      if (end != std::string::npos && text[end] == '{') found.insert(static_cast<int>(u));
    }
  }
  return found;
}

// Gives -1 both for a POU defined nowhere and for one defined in several units, so a single check
// for at least 0 covers both failures.
int only(const std::set<int>& units) { return units.size() == 1 ? *units.begin() : -1; }

TEST(ProgramUnits, EachBlockLiesInOneUnitAndEachFunctionInTheUnitsThatCallIt) {
  const std::string source =
      read_file(std::filesystem::path(ORLINTA_SOURCE_DIR) / "tests/st/programs/st_units.st");
  // An empty text means that the program was not found, and stopping here keeps that apart from a
  // wrong layout.
  ASSERT_FALSE(source.empty());
  std::vector<std::string> units = units_of(source, 8);
  ASSERT_EQ(units.size(), 8u);
  std::map<std::string, int> unit_of;
  for (const char* block : {"STAGE_A", "STAGE_B", "STAGE_C", "STAGE_D", "UNITS"}) {
    unit_of[block] = only(defined_in(units, block, false));
    ASSERT_GE(unit_of[block], 0) << block << " lies in exactly one unit";
  }
  // Neighbours may share a unit, so the order is checked with "less or equal".
  EXPECT_LE(unit_of["STAGE_A"], unit_of["STAGE_B"]) << "the records keep their order";
  EXPECT_LE(unit_of["STAGE_B"], unit_of["STAGE_C"]);
  EXPECT_LE(unit_of["STAGE_C"], unit_of["STAGE_D"]);
  EXPECT_LE(unit_of["STAGE_D"], unit_of["UNITS"]);
  // Of the four blocks at most one pair may share a unit: units 0, 1, 1, 3 would pass, 0, 0, 1, 1
  // would not.
  EXPECT_GE(std::set<int>(
                {unit_of["STAGE_A"], unit_of["STAGE_B"], unit_of["STAGE_C"], unit_of["STAGE_D"]})
                .size(),
            3u)
      << "the blocks are spread";
  // TWICE: called by A and C, and through TWICE_PLUS by B and D; TWICE_PLUS by B and D.
  std::set<int> twice_callers = {unit_of["STAGE_A"], unit_of["STAGE_B"], unit_of["STAGE_C"],
                                 unit_of["STAGE_D"]};
  // Comparing whole sets catches a copy missing from a calling unit as well as a needless one
  // elsewhere.
  EXPECT_EQ(defined_in(units, "TWICE", true), twice_callers);
  EXPECT_EQ(defined_in(units, "TWICE_PLUS", true),
            std::set<int>({unit_of["STAGE_B"], unit_of["STAGE_D"]}));
  EXPECT_EQ(defined_in(units, "NEVER_CALLED", true), std::set<int>({0}))
      << "a function nobody calls still builds, once";
  for (size_t u = 0; u < units.size(); ++u) {
    bool has_code = units[u].find("ORL_API void") != std::string::npos ||
                    units[u].find("static ") != std::string::npos;
    // Comparing two truth values checks both directions: a unit with code must include the header,
    // and an empty unit other than the first must not.
    EXPECT_EQ(units[u].find("#include \"program0.h\"") != std::string::npos, has_code || u == 0)
        << "unit " << u << ": the header where there is code, and always in program0.cpp";
  }
}

TEST(ProgramUnits, OneUnitHoldsTheWholeProgram) {
  const std::string source =
      read_file(std::filesystem::path(ORLINTA_SOURCE_DIR) / "tests/st/programs/st_units.st");
  std::vector<std::string> units = units_of(source, 1);
  ASSERT_EQ(units.size(), 1u);
  for (const char* block : {"STAGE_A", "STAGE_B", "STAGE_C", "STAGE_D", "UNITS"})
    EXPECT_EQ(defined_in(units, block, false), std::set<int>({0})) << block;
  for (const char* function : {"TWICE", "TWICE_PLUS", "NEVER_CALLED"})
    EXPECT_EQ(defined_in(units, function, true), std::set<int>({0})) << function;
}

// Sixteen blocks of the same size over four units: four in each, in their order.
TEST(ProgramUnits, BlocksOfOneSizeAreSharedOutEvenly) {
  std::string source;
  for (int b = 0; b < 16; ++b) {
    // Numbering from 100 gives every name three digits, so B100 to B115 have texts of equal length
    // as well as equal statements.
    source += "FUNCTION_BLOCK B" + std::to_string(100 + b) + "\nVAR X : INT; END_VAR\n";
    for (int s = 0; s < 20; ++s) source += "X := X + " + std::to_string(s) + ";\n";
    source += "END_FUNCTION_BLOCK\n";
  }
  source += "PROGRAM P\nVAR ";
  for (int b = 0; b < 16; ++b)
    source += "I" + std::to_string(b) + " : B" + std::to_string(100 + b) + "; ";
  source += "END_VAR\nEND_PROGRAM\n";
  std::vector<std::string> units = units_of(source, 4);
  ASSERT_EQ(units.size(), 4u);
  // Integer division gives the expected unit: blocks 0 to 3 go to unit 0, 4 to 7 to unit 1, and 12
  // to 15 to unit 3.
  for (int b = 0; b < 16; ++b) {
    EXPECT_EQ(defined_in(units, "B" + std::to_string(100 + b), false), std::set<int>({b / 4}))
        << "B" << 100 + b;
  }
}

// With coverage, every unit counts into the one table that program0.cpp defines.
TEST(ProgramUnits, CoverageCountersAreDefinedOnceAndDeclaredWhereTheyCount) {
  const std::string source =
      read_file(std::filesystem::path(ORLINTA_SOURCE_DIR) / "tests/st/programs/st_units.st");
  std::vector<std::string> units = units_of(source, 8, true);
  ASSERT_EQ(units.size(), 8u);
  for (size_t u = 0; u < units.size(); ++u) {
    bool counts = units[u].find("++orl_coverage_counts__[") != std::string::npos;
    bool declares = units[u].find("extern uint64_t orl_coverage_counts__[];") != std::string::npos;
    // The leading line break keeps the extern declaration from matching, since there a space
    // stands before the type.
    bool defines = units[u].find("\nuint64_t orl_coverage_counts__[") != std::string::npos;
    EXPECT_EQ(defines, u == 0) << "unit " << u;
    // The rule runs one way: a unit that counts must declare the table, but one that declares it
    // need not count.
    EXPECT_TRUE(declares || !counts) << "unit " << u << " counts without the declaration";
  }
}

// One weight per record, in program order; expected holds the unit of the record at the same
// index.
struct AssignCase {
  const char* name;
  std::vector<size_t> weights;
  int units;
  std::vector<int> expected;
};

// gtest finds this overload through the type's namespace and prints the case's name in place of
// the raw bytes of the struct.
void PrintTo(const AssignCase& c, std::ostream* out) { *out << c.name; }

class AssignUnits : public ::testing::TestWithParam<AssignCase> {};

// The expected unit is the record's middle as a share of the total weight, times the number of
// units, rounded down. For weights 5, 90, 5 over 4 units the middles are 2.5, 50 and 97.5 of 100,
// which gives 0.1, 2 and 3.9, so units 0, 2 and 3. With a total of zero every record goes to unit
// 0.
TEST_P(AssignUnits, EachRecordGoesWhereItsMiddleLies) {
  EXPECT_EQ(stc::assign_units(GetParam().weights, GetParam().units), GetParam().expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, AssignUnits, ::testing::Values(
    AssignCase{"halves", {10, 10, 10, 10}, 2, {0, 0, 1, 1}},
    AssignCase{"more_units_than_records", {10, 10, 10, 10}, 8, {1, 3, 5, 7}},
    AssignCase{"one_unit", {5, 70, 25}, 1, {0, 0, 0}},
    AssignCase{"a_large_record_alone", {5, 90, 5}, 4, {0, 2, 3}},
    AssignCase{"small_records_before_a_large_one", {5, 5, 90}, 8, {0, 0, 4}},
    AssignCase{"nothing_to_weigh", {0, 0}, 4, {0, 0}},
    AssignCase{"no_records", {}, 4, {}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// The command line: orlinta-stc in a folder of its own, its exit code.
class TranslatorUnits : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's folder, and
    // the removal below clears what an earlier run with the same id left behind.
    dir_ =
        std::filesystem::temp_directory_path() / ("orlinta-stc-units-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before the translator starts.
    std::ofstream(dir_ / "input.st")
        << "FUNCTION_BLOCK F\nVAR X : INT; END_VAR\nX := X + 1;\nEND_FUNCTION_BLOCK\n"
           "PROGRAM P\nVAR A : INT; I : F; END_VAR\nA := A + 1;\nI();\nEND_PROGRAM\n";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The options reach the shell as they are, so a caller quotes its own values; the paths are
  // quoted here. The result is -1 when the command did not exit normally, which matches none of
  // the expected codes.
  int run(const std::string& options) {
    std::string command = std::string(ORLINTA_STC_PATH) + " " + options + " -o '" +
                          (dir_ / "out").string() + "' '" + (dir_ / "input.st").string() +
                          "' 2>/dev/null";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::filesystem::path dir_;
};

TEST_F(TranslatorUnits, WritesEveryUnitAskedFor) {
  ASSERT_EQ(run("--units 3"), 0);
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_ / "out"))
    names.insert(entry.path().filename().string());
  // The exact set is compared, so a stray file fails as well as a missing one. There are more
  // units than the input's two POUs, and each still gets its file.
  EXPECT_EQ(names,
            std::set<std::string>({"program0.h", "program0.cpp", "program1.cpp", "program2.cpp",
                                   "resource0.cpp", "debug_table_rows.h", "input.vars.csv"}));
}

TEST_F(TranslatorUnits, RefusesAUnitCountOutOfRange) {
  for (const char* units : {"0", "-1", "257", "two", "3x", ""}) {
    // The quotes let the empty value arrive as an argument of its own instead of vanishing from
    // the command.
    EXPECT_EQ(run(std::string("--units '") + units + "'"), 2) << units;
    // SetUp does not create the output folder, so its absence shows that the refusal came before
    // anything was written.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out")) << units;
  }
}

// A file whose text did not change keeps its time, so that the build compiles nothing again for
// it; a file whose text changed is written.
TEST_F(TranslatorUnits, LeavesUnchangedFilesAsTheyWere) {
  ASSERT_EQ(run("--units 2"), 0);
  const auto old_time = std::filesystem::last_write_time(dir_ / "out" / "program0.h");
  // Setting the time back a full hour makes a rewrite visible even where the file system keeps
  // coarse times or both runs fall close together.
  std::filesystem::last_write_time(dir_ / "out" / "program0.h", old_time - std::chrono::hours(1));
  std::filesystem::last_write_time(dir_ / "out" / "resource0.cpp",
                                   old_time - std::chrono::hours(1));
  // Append mode keeps the generated text and adds one line, so the file differs from the next
  // run's output only by that line.
  std::ofstream(dir_ / "out" / "resource0.cpp", std::ios::app) << "// edited\n";
  ASSERT_EQ(run("--units 2"), 0);
  // The header must still carry the time set above, which a rewrite with identical text would have
  // replaced.
  EXPECT_EQ(std::filesystem::last_write_time(dir_ / "out" / "program0.h"),
            old_time - std::chrono::hours(1));
  EXPECT_EQ(read_file(dir_ / "out" / "resource0.cpp").find("// edited"), std::string::npos)
      << "a file that differs is written again";
}

}  // namespace
