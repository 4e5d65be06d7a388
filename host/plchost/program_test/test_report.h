// What a test run reports: a line per case, the closing count, and the JUnit XML file that CI
// systems read.
#pragma once

#include <string>
#include <vector>

#include "host/plchost/program_test/case_runner.h"
#include "host/plchost/program_test/test_file.h"

namespace plchost {

struct CaseReport {
  const TestCase* test;
  CaseResult result;
  std::string recording;  // the VCD file of a failed case; empty when none was written
};

struct FileReport {
  const TestFile* file;
  std::vector<CaseReport> cases;
};

// "passed  FILE: CASE (38 cycles)" or "FAILED  FILE: CASE: WHERE expect ...: false at cycle 9
// (0.180 s); A=TRUE B=FALSE* (* forced)" and the recording.
std::string case_line(const FileReport& file, const CaseReport& report, bool microseconds);
// "N passed, N failed"
std::string closing_line(const std::vector<FileReport>& files);
// A JUnit XML report: a testsuite per file, a testcase per case, a failure element per failed one.
bool write_junit(const std::string& path, const std::vector<FileReport>& files, bool microseconds,
                 std::string* error);
// A file name made of the case's name: letters, digits, '-' and '_', the rest as '_'.
std::string file_name_part(const std::string& text);

}  // namespace plchost
