// Each library exports exactly the names of the lists in orlinta/interface.h (the runtime's
// functions and variables, the program instance and, for test-only builds, the platform's test
// hooks) and of its application's list in exports/apps. Nothing file-local leaks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "orlinta/interface.h"
#include "tests/support/plc_library.h"

namespace {
// Reads one name per line into a set, so order and repeats in the file do not matter. A file that
// cannot be opened yields an empty set, which expected_exports reports.
std::set<std::string> read_list(const std::filesystem::path& file) {
  std::set<std::string> names;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    // getline removes just the newline, so a file with CRLF line ends would otherwise give names
    // that end in a carriage return and match nothing.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A # marks a comment only in the first column, and spaces stay part of a name.
    if (line.empty() || line[0] == '#') continue;
    names.insert(line);
  }
  return names;
}

std::set<std::string> expected_exports(const std::string& app, bool testing) {
// The interface lists apply the macro they are given to their entries, so these two turn an entry
// into its name as a string literal and a comma. An entry added to those lists is expected here
// without a change to this test.
#define ORL_NAME_OF_FUNCTION(name, result, params) #name,
#define ORL_NAME_OF_DATA(name, ...) #name,
  std::set<std::string> names = {ORL_EXPORTED_FUNCTIONS(ORL_NAME_OF_FUNCTION) ORL_EXPORTED_DATA(
      ORL_NAME_OF_DATA) ORL_EXPORTED_PROGRAM_INSTANCE(ORL_NAME_OF_DATA)};
  // Without this flag the hooks stay out of the set, so a library that exports one anyway fails as
  // unexpected.
  if (testing) names.insert({ORL_TEST_HOOKS(ORL_NAME_OF_FUNCTION)});
#undef ORL_NAME_OF_FUNCTION
#undef ORL_NAME_OF_DATA
  // The list is chosen by application, not by library: toggleplc and toggleplc_st_testing both
  // read toggleplc.txt.
  auto own =
      read_list(std::filesystem::path(ORLINTA_SOURCE_DIR) / "exports" / "apps" / (app + ".txt"));
  EXPECT_FALSE(own.empty()) << "no export list of " << app;
  names.insert(own.begin(), own.end());
  return names;
}

struct ExportCase {
  const char* library;
  const char* app;
  // Set per case because the library's name does not decide it: basetypes has the hooks without a
  // _testing suffix.
  bool testing;
};

void PrintTo(const ExportCase& c, std::ostream* out) { *out << c.library; }

class ExportsTest : public ::testing::TestWithParam<ExportCase> {};

TEST_P(ExportsTest, ExportsExactlyTheListedNames) {
  const ExportCase& c = GetParam();
  orl_test::PlcLibrary lib(c.library);
  ASSERT_TRUE(lib.loaded()) << c.library;
  auto actual_list = lib.exports();
  std::set<std::string> actual;
  for (const std::string& name : actual_list) {
    // ASan adds one-definition-rule markers of its own to instrumented libraries.
    if (name.rfind("__odr_asan", 0) != 0) actual.insert(name);
  }
  std::set<std::string> expected = expected_exports(c.app, c.testing);
  ASSERT_FALSE(expected.empty());
  std::vector<std::string> missing, unexpected;
  // set_difference needs both ranges sorted the same way, which std::set provides. The first call
  // finds listed names that the library lacks, the second exported names that are not listed.
  std::set_difference(expected.begin(), expected.end(), actual.begin(), actual.end(),
                      std::back_inserter(missing));
  std::set_difference(actual.begin(), actual.end(), expected.begin(), expected.end(),
                      std::back_inserter(unexpected));
  EXPECT_TRUE(missing.empty()) << "missing: " << ::testing::PrintToString(missing);
  EXPECT_TRUE(unexpected.empty()) << "unexpected: " << ::testing::PrintToString(unexpected);
}

TEST_P(ExportsTest, FileLocalNamesStayHidden) {
  orl_test::PlcLibrary lib(GetParam().library);
  ASSERT_TRUE(lib.loaded());
  // These names are checked independently of the lists: one that was added to a list and exported
  // would pass the comparison above but fail here.
  for (const char* name : {"dbgvardsc", "init_level", "ADD__UINT__UINT", "EQ__BOOL__UINT",
                           "AND__BOOL__BOOL", "orlinta_dll_init", "orlinta_dll_destroy", "LogBuff",
                           "LogCursor", "PythonState", "EvalFBs", "calibration_count"}) {
    EXPECT_EQ(lib.symbol(name), nullptr) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Libraries, ExportsTest,
                         ::testing::Values(ExportCase{"toggleplc", "toggleplc", false},
                                           ExportCase{"passplc", "passplc", false},
                                           ExportCase{"toggleplc_testing", "toggleplc", true},
                                           ExportCase{"passplc_testing", "passplc", true},
                                           ExportCase{"toggleplc_st", "toggleplc", false},
                                           ExportCase{"passplc_st", "passplc", false},
                                           ExportCase{"toggleplc_st_testing", "toggleplc", true},
                                           ExportCase{"passplc_st_testing", "passplc", true},
                                           ExportCase{"basetypes", "basetypes", true}),
                         [](const auto& info) { return std::string(info.param.library); });
}  // namespace
