/*
 * Joins a table of coverage points with its parallel counters into results per file and line, and
 * renders those as text. summarize_coverage does the joining and ordering; gcov_text,
 * never_run_lines and coverage_summary then work from its FileCoverage alone, without the table.
 * Where a source text is passed as well, it is matched by line number, counted from 1, so it must
 * be the text that was translated for the lines to fit.
 */
#include "host/plchost/program_test/coverage_report.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <sstream>

namespace plchost {
namespace {

std::vector<std::string> source_lines(const std::string& source) {
  std::vector<std::string> lines;
  std::istringstream stream(source);
  std::string line;
  while (std::getline(stream, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::string gcov_line(const std::string& count, uint32_t number, const std::string& text) {
  char head[32];
  snprintf(head, sizeof head, "%9s:%5" PRIu32 ":", count.c_str(), number);
  return head + text + "\n";
}

std::string count_field(const LineCoverage* line) {
  if (!line || !line->has_statement) return "-";
  if (line->count == 0) return "#####";
  return std::to_string(line->count);
}

}  // namespace

std::vector<FileCoverage> summarize_coverage(const CoverageTable& table) {
  std::vector<FileCoverage> files(table.file_count);
  for (uint32_t i = 0; i < table.file_count; ++i) files[i].path = table.files[i];
  // Each branch and call belongs to the statement at its place.
  std::map<std::tuple<uint32_t, uint32_t, uint32_t>, uint64_t> statement_runs;
  // A pass of its own over all points, because a branch or call may stand in the table before its
  // statement.
  for (uint32_t i = 0; i < table.point_count; ++i) {
    const CoveragePoint& point = table.points[i];
    if (point.kind == orlinta::COVERAGE_STATEMENT) {
      statement_runs[{point.file, point.line, point.column}] = table.counts[i];
    }
  }
  std::vector<uint32_t> order(table.point_count);
  for (uint32_t i = 0; i < table.point_count; ++i) order[i] = i;
  // Sorting by column, then kind and branch number, fixes the order in which the arms of a line
  // are appended, and so the numbers gcov_text gives them.
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const CoveragePoint& x = table.points[a];
    const CoveragePoint& y = table.points[b];
    return std::tie(x.file, x.line, x.column, x.kind, x.branch) <
           std::tie(y.file, y.line, y.column, y.kind, y.branch);
  });
  for (uint32_t i : order) {
    const CoveragePoint& point = table.points[i];
    if (point.file >= table.file_count) continue;
    LineCoverage& line = files[point.file].lines[point.line];
    uint64_t count = table.counts[i];
    if (point.kind == orlinta::COVERAGE_STATEMENT) {
      // Several statements can start on one line: runs of 3 and 10 give 10, and the count is 0
      // only when none of them ran.
      line.count = line.has_statement ? std::max(line.count, count) : count;
      line.has_statement = true;
    } else {
      // The lookup yields 0 when no statement point has the same file, line and column, and the
      // arm then prints as never executed.
      line.arms.push_back(
          {point.kind, count, statement_runs[{point.file, point.line, point.column}]});
    }
  }
  return files;
}

std::string gcov_text(const FileCoverage& file, const std::string& source, uint32_t runs) {
  std::string text =
      gcov_line("-", 0, "Source:" + file.path) + gcov_line("-", 0, "Runs:" + std::to_string(runs));
  std::vector<std::string> lines = source_lines(source);
  for (uint32_t number = 1; number <= lines.size(); ++number) {
    auto found = file.lines.find(number);
    const LineCoverage* line = found == file.lines.end() ? nullptr : &found->second;
    text += gcov_line(count_field(line), number, lines[number - 1]);
    if (!line) continue;
    // Branches and calls of a line are numbered in one sequence, as gcov numbers them.
    int n = 0;
    for (const LineCoverage::Arm& arm : line->arms) {
      char row[80];
      bool branching = arm.kind == orlinta::COVERAGE_BRANCH;
      const char* label = branching ? "branch" : "call";
      // Separates an arm whose statement never ran from one whose statement ran without taking it,
      // which prints as taken 0.
      if (arm.statement_run == 0) {
        snprintf(row, sizeof row, "%-6s %2d never executed\n", label, n++);
      } else {
        snprintf(row, sizeof row, "%-6s %2d %s %" PRIu64 "\n", label, n++,
                 branching ? "taken" : "returned", arm.count);
      }
      text += row;
    }
  }
  return text;
}

std::vector<std::string> never_run_lines(const FileCoverage& file, const std::string& source) {
  std::vector<std::string> lines = source_lines(source);
  std::vector<std::string> never;
  for (const auto& [number, line] : file.lines) {
    if (!line.has_statement || line.count != 0) continue;
    // A line number past the end of the source gives an empty text instead of an out-of-range
    // read.
    std::string text = number <= lines.size() ? lines[number - 1] : "";
    never.push_back(file.path + ":" + std::to_string(number) + ": never run: " + text);
  }
  return never;
}

std::string coverage_summary(const FileCoverage& file) {
  size_t lines = 0, run = 0, branches = 0, taken = 0;
  for (const auto& [number, line] : file.lines) {
    if (line.has_statement) {
      ++lines;
      if (line.count != 0) ++run;
    }
    for (const LineCoverage::Arm& arm : line.arms) {
      // Calls are arms too, but only branches count here: a line with two branches, one of them
      // taken, adds 2 to branches and 1 to taken.
      if (arm.kind != orlinta::COVERAGE_BRANCH) continue;
      ++branches;
      if (arm.count != 0) ++taken;
    }
  }
  return file.path + ": " + std::to_string(run) + " of " + std::to_string(lines) + " lines run, " +
         std::to_string(taken) + " of " + std::to_string(branches) + " branches taken";
}

}  // namespace plchost
