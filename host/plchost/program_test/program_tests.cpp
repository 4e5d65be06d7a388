/*
 * Runs the cases of the given test files against one loaded library and turns the results into
 * printed lines, reports and an exit status. prepare() opens the library, its variable list and
 * the test files while the process is still in the starting directory; run_program_tests() then
 * moves into a private folder and runs the cases one after another on the same VirtualPlc. Because
 * of that move, the output folder and the JUnit path are made absolute beforehand. A failed case
 * runs a second time to be recorded, and the coverage counters are then put back.
 */
#include "host/plchost/program_test/program_tests.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host/plchost/deliverable.h"
#include "host/plchost/output/vcd_file.h"
#include "host/plchost/program_test/case_runner.h"
#include "host/plchost/program_test/coverage_report.h"
#include "host/plchost/program_test/test_file.h"
#include "host/plchost/program_test/test_report.h"
#include "host/plchost/program_test/virtual_plc.h"
#include "host/plchost/variable_list.h"

namespace plchost {
namespace {

namespace fs = std::filesystem;

constexpr int kExitPassed = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// 20 ms, used when neither the library nor the command line gives a period; a `period` line in a
// test file still replaces it for that file.
constexpr uint64_t kDefaultPeriodNs = 20000000;

int refuse(int status, const std::string& text) {
  fprintf(stderr, "plchost: error: %s\n", text.c_str());
  return status;
}

// The runtime reads and writes its retain files in the working directory. A test run works in a
// private empty folder, so that it neither starts from a machine's saved state nor overwrites it.
class PrivateWorkingDirectory {
 public:
  // Remembers the starting directory first, since the destructor returns to it. When the last step
  // fails, the folder already created is still removed by the destructor.
  bool enter(std::string* error) {
    std::error_code code;
    previous_ = fs::current_path(code);
    if (code) return fail(error, "cannot read the working directory");
    fs::path base = fs::temp_directory_path(code);
    if (code) return fail(error, "no folder for temporary files");
    std::random_device seed;
    for (int attempt = 0; attempt < 16 && path_.empty(); ++attempt) {
      fs::path candidate = base / ("plchost-test-" + std::to_string(seed()));
      // create_directory gives false without an error when the name already exists, so another
      // number is tried, 16 at most. Only a folder created here reaches path_, which keeps the
      // destructor from deleting one that was there before.
      if (fs::create_directory(candidate, code)) path_ = candidate;
    }
    if (path_.empty()) return fail(error, "cannot create a folder under " + base.string());
    fs::current_path(path_, code);
    if (code) return fail(error, "cannot enter " + path_.string());
    return true;
  }
  // Leaves the folder before deleting it, since some systems refuse to remove the current
  // directory. Errors are dropped because a destructor cannot return them. An empty path_ means
  // enter() created nothing.
  ~PrivateWorkingDirectory() {
    if (path_.empty()) return;
    std::error_code code;
    fs::current_path(previous_, code);
    fs::remove_all(path_, code);
  }

 private:
  static bool fail(std::string* error, const std::string& text) {
    *error = text;
    return false;
  }
  fs::path previous_;
  fs::path path_;
};

// Has to be called before the working directory changes, since fs::absolute resolves against the
// current one. On an error the path comes back as given.
std::string absolute_path(const std::string& path) {
  std::error_code code;
  fs::path absolute = fs::absolute(path, code);
  return code ? path : absolute.string();
}

// The failed case once more, recorded: the same values, since virtual time repeats them.
std::string record_case(VirtualPlc* plc, const TestFile& file, const TestCase& test,
                        const std::string& plc_id, const std::string& path) {
  VcdTraceWriter vcd;
  std::string error;
  if (!vcd.open(path, test.plan.columns, file.path + ": " + test.name, &error)) {
    fprintf(stderr, "plchost: warning: %s\n", error.c_str());
    return "";
  }
  // The result of this second run is dropped: the verdict stays that of the first. An empty return
  // tells the caller that there is no recording to name.
  run_case(plc, test, file.period_ns, plc_id, [&vcd](const TraceRow& row) { vcd.write(row); });
  if (!vcd.close(&error)) {
    fprintf(stderr, "plchost: warning: %s\n", error.c_str());
    return "";
  }
  return path;
}

// A file that cannot be opened leaves the stream failed and *found false; an empty file still
// counts as found.
std::string read_source(const fs::path& path, bool* found) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  *found = static_cast<bool>(file);
  return text.str();
}

// The lines never run, printed, and a gcov report per source file written beside the results.
void report_coverage(const CoverageTable& table, uint32_t runs, const std::string& output_dir) {
  for (const FileCoverage& file : summarize_coverage(table)) {
    // A relative source path is taken from where the run was started.
    fs::path source_path = fs::path(output_dir) / file.path;
    bool found = false;
    std::string source = read_source(source_path, &found);
    if (!found) {
      fprintf(stderr, "plchost: warning: coverage: cannot read %s\n", file.path.c_str());
      continue;
    }
    std::string name = fs::path(file.path).filename().string() + ".gcov";
    std::ofstream report(fs::path(output_dir) / name, std::ios::binary | std::ios::trunc);
    report << gcov_text(file, source, runs);
    // Closed before `report` is tested below, so that a write error held back by buffering still
    // shows in the message.
    report.close();
    printf("coverage: %s; %s\n", coverage_summary(file).c_str(),
           report ? ("report in " + name).c_str() : ("cannot write " + name).c_str());
    for (const std::string& line : never_run_lines(file, source)) printf("%s\n", line.c_str());
  }
}

// What prepare() sets up and the cases share. Members are destroyed in reverse order, so `plc`
// goes before the `library` it is attached to: keep that order.
struct TestRun {
  Deliverable library;
  VariableList list;
  // Must not grow once cases run: the reports keep pointers to these files and their cases.
  std::vector<TestFile> files;
  VirtualPlc plc;
  std::string plc_id;
  std::string output_dir;             // where the recordings of failed cases and the reports go
  CoverageTable* coverage = nullptr;  // a library translated with --coverage
};

// Stops at the first failure with its message printed: status 2 for misplaced options or a bad
// test file, 1 when the library or its variable list cannot be used.
int prepare(const Options& options, TestRun* run) {
  std::string error;
  if (!options.trace.empty() || !options.forces.empty() || options.cycles != 0 ||
      options.seconds != 0 || !options.csv_path.empty() || !options.vcd_path.empty() ||
      !options.svg_path.empty() || options.modbus || options.python) {
    return refuse(kExitUsage,
                  "--test takes the run from its files: trace, force and the length belong in "
                  "a case, and the outputs are the report, --junit and the VCD of a failed case");
  }
  if (!run->library.open(options.library, &error)) return refuse(kExitFailed, error);
  std::string vars_path =
      options.vars_path.empty() ? variable_list_path(options.library) : options.vars_path;
  if (!run->list.load(vars_path, &error)) return refuse(kExitFailed, error);
  std::vector<uint32_t> codes;
  // Without table codes from the library there is nothing to compare, and the list is taken as
  // loaded.
  if (run->library.debug_table_codes(&codes) &&
      !list_matches_table(run->list, codes, vars_path, &error)) {
    return refuse(kExitFailed, error);
  }
  uint64_t period_ns = kDefaultPeriodNs;
  const LifecycleApi& lifecycle = run->library.lifecycle();
  if (lifecycle.tick_period_ns && *lifecycle.tick_period_ns) period_ns = *lifecycle.tick_period_ns;
  // The command line wins over the library's period. Milliseconds become whole nanoseconds,
  // rounded: 2.5 gives 2500000.
  if (options.period_ms != 0) period_ns = static_cast<uint64_t>(options.period_ms * 1e6 + 0.5);
  // Every file is read and checked before any case runs.
  for (const std::string& path : options.test_files) {
    TestFile file;
    if (!load_test_file(path, run->list, period_ns, &file, &error))
      return refuse(kExitUsage, error);
    run->files.push_back(std::move(file));
  }
  if (!run->plc.attach(run->library, &error)) return refuse(kExitFailed, error);
  if (run->library.virtual_cycle().coverage)
    run->coverage = run->library.virtual_cycle().coverage();
  // Not the library's own identity: a retain file saved by a real run never matches a test.
  run->plc_id = (options.has_plc_id ? options.plc_id : run->library.identity()) + "7e57";
  std::error_code code;
  run->output_dir = fs::current_path(code).string();
  return kExitPassed;
}

}  // namespace

int run_program_tests(const Options& options) {
  TestRun run;
  int status = prepare(options, &run);
  if (status != kExitPassed) return status;
  std::string junit_path = options.junit_path.empty() ? "" : absolute_path(options.junit_path);
  PrivateWorkingDirectory workspace;
  std::string error;
  if (!workspace.enter(&error)) return refuse(kExitFailed, error);

  std::vector<FileReport> reports;
  bool microseconds = false;
  for (const TestFile& file : run.files) {
    // Set once a period is not a whole number of milliseconds (2.5 ms: 2500000 % 1000000 = 500000)
    // and kept from then on, also for the JUnit file.
    microseconds = microseconds || file.period_ns % 1000000 != 0;
    FileReport report{&file, {}};
    for (const TestCase& test : file.cases) {
      CaseReport case_report{&test, run_case(&run.plc, test, file.period_ns, run.plc_id), ""};
      if (!case_report.result.passed) {
        // Named in the working directory the run was started from.
        std::string name =
            fs::path(file.path).stem().string() + "-" + file_name_part(test.name) + ".vcd";
        std::string path = (fs::path(run.output_dir) / name).string();
        // The recording runs the case again: its passes are not counted twice.
        std::vector<uint64_t> counts;
        if (run.coverage)
          counts.assign(run.coverage->counts, run.coverage->counts + run.coverage->point_count);
        if (!record_case(&run.plc, file, test, run.plc_id, path).empty()) {
          case_report.recording = name;
        }
        if (run.coverage) std::copy(counts.begin(), counts.end(), run.coverage->counts);
      }
      printf("%s\n", case_line(report, case_report, microseconds).c_str());
      // Shows the line at once even when stdout is a pipe, and keeps it if a later case brings the
      // process down.
      fflush(stdout);
      report.cases.push_back(std::move(case_report));
    }
    reports.push_back(std::move(report));
  }
  run.plc.finish();
  if (run.coverage) {
    // One run per case; the repeated runs for recordings are left out, as their counts are.
    uint32_t runs = 0;
    for (const TestFile& file : run.files) runs += static_cast<uint32_t>(file.cases.size());
    report_coverage(*run.coverage, runs, run.output_dir);
  }
  printf("%s\n", closing_line(reports).c_str());
  fflush(stdout);
  // A JUnit file that cannot be written gives status 2 before the case results are looked at.
  if (!junit_path.empty() && !write_junit(junit_path, reports, microseconds, &error)) {
    return refuse(kExitUsage, error);
  }
  for (const FileReport& report : reports) {
    for (const CaseReport& case_report : report.cases) {
      if (!case_report.result.passed) return kExitFailed;
    }
  }
  return kExitPassed;
}

}  // namespace plchost
