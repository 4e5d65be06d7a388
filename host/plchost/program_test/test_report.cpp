/*
 * Turns finished case results into the console lines and the JUnit XML of a test run. A failed
 * case gets its reason, time and variable values from one shared helper, so the console and the
 * XML show the same detail, while a passed case stays short. Nothing is kept between calls, and
 * the tests and files that the reports point to must still exist when a report is written.
 */
#include "host/plchost/program_test/test_report.h"

#include <cctype>
#include <cstdio>

#include "host/plchost/text_util.h"

namespace plchost {
namespace {

// values[i], forced[i] and plan.columns[i] describe the same variable, so a row must not hold more
// values than the plan has columns. A result without a row yields only the expectation and its
// reason.
std::string failure_text(const TestCase& test, const CaseResult& result, bool microseconds) {
  std::string text = result.expectation + ": " + result.reason;
  if (result.row.values.empty()) return text;
  text += " (" + format_cycle_time(result.row.time_ns, microseconds) + " s);";
  bool any_forced = false;
  for (size_t i = 0; i < result.row.values.size(); ++i) {
    const Variable& column = test.plan.columns[i];
    text += " " + column.name + "=" + shown_value(*column.type, result.row.values[i]);
    if (result.row.forced[i]) {
      text += "*";
      any_forced = true;
    }
  }
  if (any_forced) text += " (* forced)";
  return text;
}

}  // namespace

std::string file_name_part(const std::string& text) {
  std::string part;
  for (char c : text) {
    // isalnum is undefined for negative char values, hence the cast. Bytes are judged one at a
    // time: "a b/c" becomes "a_b_c", the same part as for "a_b/c", so the result is not unique per
    // name.
    bool kept = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
    part += kept ? c : '_';
  }
  return part.substr(0, 80);
}

std::string case_line(const FileReport& file, const CaseReport& report, bool microseconds) {
  const CaseResult& result = report.result;
  std::string head = file.file->path + ": " + report.test->name;
  if (result.passed) {
    return "passed  " + head + " (" + std::to_string(result.cycles_run) + " cycles)";
  }
  std::string line = "FAILED  " + head + ": " + failure_text(*report.test, result, microseconds);
  if (!report.recording.empty()) line += "\n        the case as waveforms: " + report.recording;
  return line;
}

std::string closing_line(const std::vector<FileReport>& files) {
  size_t passed = 0;
  size_t failed = 0;
  for (const FileReport& file : files) {
    // The conditional selects the counter itself, not a copy, so the increment lands in passed or
    // failed.
    for (const CaseReport& report : file.cases) (report.result.passed ? passed : failed)++;
  }
  return std::to_string(passed) + " passed, " + std::to_string(failed) + " failed";
}

bool write_junit(const std::string& path, const std::vector<FileReport>& files, bool microseconds,
                 std::string* error) {
  FILE* out = fopen(path.c_str(), "wb");
  if (!out) {
    *error = "cannot write " + path;
    return false;
  }
  // The root element carries the totals, so all cases are counted before the first line is
  // written.
  size_t tests = 0;
  size_t failures = 0;
  for (const FileReport& file : files) {
    for (const CaseReport& report : file.cases) {
      ++tests;
      if (!report.result.passed) ++failures;
    }
  }
  fprintf(out, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  fprintf(out, "<testsuites name=\"plchost\" tests=\"%zu\" failures=\"%zu\">\n", tests, failures);
  for (const FileReport& file : files) {
    size_t file_failures = 0;
    double seconds = 0;
    for (const CaseReport& report : file.cases) {
      if (!report.result.passed) ++file_failures;
      seconds += report.result.seconds;
    }
    fprintf(out,
            "  <testsuite name=\"%s\" tests=\"%zu\" failures=\"%zu\" errors=\"0\" time=\"%.6f\">\n",
            xml_escape(file.file->path).c_str(), file.cases.size(), file_failures, seconds);
    for (const CaseReport& report : file.cases) {
      fprintf(out, "    <testcase name=\"%s\" classname=\"%s\" time=\"%.6f\"",
              xml_escape(report.test->name).c_str(), xml_escape(file.file->path).c_str(),
              report.result.seconds);
      if (report.result.passed) {
        fprintf(out, "/>\n");
        continue;
      }
      std::string text = failure_text(*report.test, report.result, microseconds);
      // The escaped temporaries live until the end of this statement, which keeps their c_str()
      // pointers valid during the call.
      fprintf(
          out, ">\n      <failure message=\"%s\">%s%s</failure>\n    </testcase>\n",
          xml_escape(report.result.expectation + ": " + report.result.reason).c_str(),
          xml_escape(text).c_str(),
          report.recording.empty() ? "" : xml_escape("\nwaveforms: " + report.recording).c_str());
    }
    fprintf(out, "  </testsuite>\n");
  }
  fprintf(out, "</testsuites>\n");
  // Output is buffered, so a full disk may show only at the flush or the close. The file is closed
  // even after a failed flush.
  bool written = fflush(out) == 0 && !ferror(out);
  if (fclose(out) != 0) written = false;
  if (!written) *error = "cannot write " + path;
  return written;
}

}  // namespace plchost
