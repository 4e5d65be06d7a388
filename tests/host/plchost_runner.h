// Runs the built plchost as a user does: a command line in, exit status, standard output and
// standard error out. Every run is bounded; a run that passes its limit is killed.
#pragma once

#include <string>
#include <vector>

namespace orl_test {

struct PlchostRun {
  int exit_code = -1;
  bool timed_out = false;
  std::string out;
  std::string err;
};

// The built plchost (plchost.exe of the win32 build in the Windows test programs).
std::string plchost_path();
// cwd: the working directory of the run (where the retain files land); empty: the test's own.
PlchostRun run_plchost(const std::vector<std::string>& args, int limit_seconds = 120,
                       const std::string& cwd = "");

// A fresh empty folder for the files one test writes.
std::string scratch_dir(const std::string& name);
std::string read_file(const std::string& path);
// The rows of a CSV file plchost wrote (no quoted fields), the header first; a line ending in a
// comma has an empty last field.
std::vector<std::vector<std::string>> csv_rows(const std::string& text);
void write_file(const std::string& path, const std::string& text);

}  // namespace orl_test
