/*
 * Starts plchost as a child process and hands back its exit status and output as strings, along
 * with small file helpers for the tests. Each platform has its own run_plchost, but both send the
 * child's two output streams to files in a scratch folder, wait up to the limit, kill a child that
 * passes it, and read the files once it has ended. Files rather than pipes mean nobody has to
 * drain the output while the child runs. Runs in one process share that folder, so they must
 * follow one another.
 */
#include "tests/host/plchost_runner.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/plc_variables.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace orl_test {

std::string plchost_path() { return ORLINTA_PLCHOST; }

// The process id keeps test programs running side by side apart, as in orlinta-host-4711/pass.
// Asking for the same name twice in one process deletes what the first call's folder held.
std::string scratch_dir(const std::string& name) {
  namespace fs = std::filesystem;
#if defined(_WIN32)
  std::string id = std::to_string(GetCurrentProcessId());
#else
  std::string id = std::to_string(getpid());
#endif
  fs::path dir = fs::temp_directory_path() / ("orlinta-host-" + id) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir.string();
}

// A file that can't be opened reads as an empty string, the same as an empty file.
std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    rows.push_back(csv_fields(line));
  }
  return rows;
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
}

#if defined(_WIN32)
namespace {
// Erasing only the "\r" leaves the "\n", and searching again from the start also catches "\r\r\n".
// A lone "\r" stays.
std::string without_carriage_returns(std::string text) {
  std::string::size_type at;
  while ((at = text.find("\r\n")) != std::string::npos) text.erase(at, 1);
  return text;
}

// An empty argument becomes "" so that it still counts as one; say "hi" becomes "say \"hi\"".
std::string quote(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}
// The child can write through this handle only because it is marked inheritable and CreateProcessA
// is told to pass such handles on.
HANDLE inheritable_file(const std::string& path) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}
}  // namespace

PlchostRun run_plchost(const std::vector<std::string>& args, int limit_seconds,
                       const std::string& cwd) {
  PlchostRun run;
  std::string dir = scratch_dir("run");
  std::string out_path = dir + "\\out.txt";
  std::string err_path = dir + "\\err.txt";
  std::string command = quote(plchost_path());
  for (const std::string& arg : args) command += " " + quote(arg);
  HANDLE out = inheritable_file(out_path);
  HANDLE err = inheritable_file(err_path);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  // CreateProcessA wants a writable, null-terminated command line, hence the copy.
  std::vector<char> line(command.begin(), command.end());
  line.push_back('\0');
  BOOL created = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                cwd.empty() ? nullptr : cwd.c_str(), &startup, &process);
  CloseHandle(out);
  CloseHandle(err);
  if (!created) {
    run.err = "CreateProcess failed: " + std::to_string(GetLastError());
    return run;
  }
  if (WaitForSingleObject(process.hProcess, limit_seconds * 1000u) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 99);
    // TerminateProcess returns before the process is gone; the wait lets the exit code, 99 here,
    // settle.
    WaitForSingleObject(process.hProcess, 10000);
    run.timed_out = true;
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  run.exit_code = static_cast<int>(code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // plchost.exe writes its output in text mode: the C runtime turns each "\n" into "\r\n".
  run.out = without_carriage_returns(read_file(out_path));
  run.err = without_carriage_returns(read_file(err_path));
  return run;
}
#else
PlchostRun run_plchost(const std::vector<std::string>& args, int limit_seconds,
                       const std::string& cwd) {
  PlchostRun run;
  std::string dir = scratch_dir("run-" + std::to_string(getpid()));
  std::string out_path = dir + "/out.txt";
  std::string err_path = dir + "/err.txt";
  std::string program = plchost_path();
  std::vector<char*> argv;
  argv.push_back(program.data());
  // argv points into these strings, so they must stay alive and unchanged until execv.
  std::vector<std::string> copies = args;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = fork();
  if (child == 0) {
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    dup2(open("/dev/null", O_RDONLY), 0);  // no commands on standard input
    // _exit leaves without flushing the stdio buffers copied from the parent, which would print
    // their text twice.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      run.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A child ended by a signal reports 128 plus its number, so one killed at the limit gives 128 +
  // 9 = 137.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = read_file(out_path);
  run.err = read_file(err_path);
  return run;
}
#endif

}  // namespace orl_test
