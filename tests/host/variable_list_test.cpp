// The variable list shipped beside each deliverable is in step with its debug table: one row per
// row that __for_each_variable_do visits, indices 0 to n-1, and a type of the same value size.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "orlinta/interface.h"
#include "tests/support/plc_library.h"

namespace {

std::vector<uint32_t> visited_codes;
void count_row(const dbgvardsc_row* row) { visited_codes.push_back(row->type_code); }

// Value size by base type (type code modulo 20), as the runtime's table gives it.
uint32_t size_of_code(uint32_t code) { return orlinta::value_size_of_code(code); }

// Value size of an elementary type named in a variable list; 0 for a name that is none of them.
uint32_t size_of_type(const std::string& type) {
  for (const orlinta::BaseTypeInfo& base : orlinta::kBaseTypes) {
    if (type == base.name) return base.size;
  }
  return 0;
}

class VariableList : public ::testing::TestWithParam<const char*> {};

TEST_P(VariableList, MatchesTheDebugTable) {
  orl_test::PlcLibrary library(GetParam());
  ASSERT_TRUE(library.loaded());
  auto* walk = library.api().__for_each_variable_do;
  ASSERT_NE(walk, nullptr);
  visited_codes.clear();
  walk(count_row);

  std::ifstream file(std::string(ORLINTA_LIBRARY_DIR) + "/" + GetParam() + ".vars.csv");
  ASSERT_TRUE(file) << "no variable list beside " << GetParam();
  std::string line;
  ASSERT_TRUE(std::getline(file, line));
  EXPECT_EQ(line.rfind("index,name,type", 0), 0u) << line;
  std::vector<std::string> types;
  while (std::getline(file, line)) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    std::string index, name, type;
    std::getline(fields, index, ',');
    std::getline(fields, name, ',');
    std::getline(fields, type, ',');
    if (!type.empty() && type.back() == '\r') type.pop_back();
    EXPECT_EQ(index, std::to_string(types.size())) << line;
    EXPECT_FALSE(name.empty()) << line;
    types.push_back(type);
  }
  ASSERT_EQ(types.size(), visited_codes.size());
  for (size_t i = 0; i < types.size(); ++i) {
    EXPECT_EQ(size_of_type(types[i]), size_of_code(visited_codes[i])) << "row " << i;
    if (types[i] == "BOOL" || types[i] == "STRING") {
      EXPECT_EQ(visited_codes[i] % orlinta::kCodesPerClass,
                types[i] == "BOOL" ? orlinta::BASE_BOOL : orlinta::BASE_STRING)
          << "row " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Deliverables, VariableList,
                         ::testing::Values("toggleplc", "passplc", "toggleplc_st", "passplc_st"));

std::string list_text(const std::string& library) {
  std::ifstream file(std::string(ORLINTA_LIBRARY_DIR) + "/" + library + ".vars.csv");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The hand-written lists say what the translator says of the same program: the same rows, and
// the same variables marked as written by the program (outputs and the blocks' variables).
TEST(VariableList, TheHandWrittenListsAreTheTranslatorsOwn) {
  for (const char* library : {"toggleplc", "passplc"}) {
    std::string hand = list_text(library);
    EXPECT_NE(hand.find(",written\n"), std::string::npos) << library;
    EXPECT_EQ(hand, list_text(std::string(library) + "_st")) << library;
  }
}

}  // namespace
