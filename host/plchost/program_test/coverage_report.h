// The coverage of a test run, from the counters of a library translated with --coverage: the
// Structured Text lines never run, and a report per source file in gcov's text form (the count of
// every line that holds a statement, the branches and block calls under it), which the tools that
// read gcov output take as it is.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "orlinta/interface.h"

namespace plchost {

struct LineCoverage {
  bool has_statement = false;
  uint64_t count = 0;  // the most often run statement that starts on the line
  struct Arm {
    uint32_t kind;           // COVERAGE_BRANCH or COVERAGE_CALL
    uint64_t count;          // how often it was taken (or the call returned)
    uint64_t statement_run;  // how often its statement ran: 0 is "never executed"
  };
  std::vector<Arm> arms;  // in the order of the statements' columns, then their branch numbers
};

struct FileCoverage {
  std::string path;  // as the translator was given it
  std::map<uint32_t, LineCoverage> lines;
};

std::vector<FileCoverage> summarize_coverage(const CoverageTable& table);

// The gcov text of one file: "    count:line:source" per line of the source, "-" for a line
// without a statement, "#####" for one never run, and "branch N taken C" / "call N returned C"
// under it. runs is the number of test cases that ran.
std::string gcov_text(const FileCoverage& file, const std::string& source, uint32_t runs);

// "FILE:LINE: never run: SOURCE LINE" for every line whose statements never ran.
std::vector<std::string> never_run_lines(const FileCoverage& file, const std::string& source);

// "FILE: 12 of 14 lines run, 5 of 8 branches taken"
std::string coverage_summary(const FileCoverage& file);

}  // namespace plchost
