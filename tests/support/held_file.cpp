/*
 * Starts hold_file.exe as a second process on Windows and talks to it through two marker files:
 * the constructor waits for held.ready, and release() writes held.release and waits for the
 * process to end. The destructor calls release() as well. On other platforms the class holds
 * nothing and holding() is false.
 */
#include "tests/support/held_file.h"

#if defined(_WIN32)
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/plc_library.h"

namespace orl_test {
struct HeldFile::Process {
  PROCESS_INFORMATION info{};
  bool started = false;
  bool ready = false;
};

HeldFile::HeldFile(const char* path, const char* share) : process_(new Process) {
  char exe[MAX_PATH];
  GetModuleFileNameA(nullptr, exe, sizeof exe);
  std::string dir(exe);
  dir.resize(dir.find_last_of("\\/") + 1);
  std::string command =
      "\"" + dir + "hold_file.exe\" " + path + " " + share + " held.ready held.release";
  std::vector<char> line(command.begin(), command.end());
  // CreateProcessA needs a writable, null-terminated command line, hence the copy in a vector.
  line.push_back('\0');
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  process_->started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                     nullptr, &startup, &process_->info) != 0;
  if (process_->started) {
    process_->ready =
        wait_until([] { return std::filesystem::exists("held.ready"); }, std::chrono::seconds(30));
  }
}

HeldFile::~HeldFile() { release(); }

bool HeldFile::holding() const { return process_->started && process_->ready; }

void HeldFile::release() {
  if (!process_->started) return;
  std::ofstream("held.release") << 1;
  WaitForSingleObject(process_->info.hProcess, 30000);
  CloseHandle(process_->info.hProcess);
  CloseHandle(process_->info.hThread);
  // Makes a further release(), such as the destructor's, return at once, so the handles are closed
  // only once.
  process_->started = false;
}
}  // namespace orl_test
#else
namespace orl_test {
struct HeldFile::Process {};
HeldFile::HeldFile(const char*, const char*) {}
HeldFile::~HeldFile() = default;
bool HeldFile::holding() const { return false; }
void HeldFile::release() {}
}  // namespace orl_test
#endif
