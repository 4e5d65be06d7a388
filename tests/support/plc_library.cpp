/*
 * Loads a library from a private copy of its file, looks up its exports by name and lists those
 * that are missing. The constructor copies, loads and then binds; the destructor unloads before it
 * deletes the copy. When copying or loading fails the handle stays null, and symbol() and
 * exports() then yield nothing.
 */
#include "tests/support/plc_library.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace orl_test {
namespace {
// Numbers the copies within the process, so that two objects for one library load separate files.
// Loading the same file twice would give both the same variables.
std::atomic<int> copies{0};

std::string process_id() {
#if defined(_WIN32)
  return std::to_string(GetCurrentProcessId());
#else
  return std::to_string(getpid());
#endif
}
}  // namespace

std::string library_path(const std::string& name) {
#if defined(_WIN32)
  return std::string(ORLINTA_LIBRARY_DIR) + "/" + name + ".dll";
#else
  return std::string(ORLINTA_LIBRARY_DIR) + "/lib" + name + ".so";
#endif
}

PlcLibrary::PlcLibrary(const std::string& name) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("orlinta-libs-" + process_id());
  fs::create_directories(dir);
  fs::path copy = dir / (name + "-" + std::to_string(copies.fetch_add(1)) +
                         fs::path(library_path(name)).extension().string());
  std::error_code error;
  fs::copy_file(library_path(name), copy, fs::copy_options::overwrite_existing, error);
  if (error) return;
  copy_path_ = copy.string();
#if defined(_WIN32)
  handle_ = reinterpret_cast<void*>(LoadLibraryA(copy_path_.c_str()));
#else
  handle_ = dlopen(copy_path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) fprintf(stderr, "dlopen %s: %s\n", copy_path_.c_str(), dlerror());
#endif
  // Runs after a failed load too; symbol() then returns null for each name.
  api_ = bind([this](const char* name) { return symbol(name); });
}

std::string missing_exports(const PlcExports& api, bool with_test_hooks) {
  std::string missing;
  auto note = [&missing](bool bound, const char* name) {
    if (!bound) missing += std::string(missing.empty() ? "" : ", ") + name;
  };
// Each listed name becomes one note() call, used both as a member of api and as text.
#define ORL_NOTE_MISSING(name, ...) note(api.name != nullptr, #name);
  ORL_EXPORTED_FUNCTIONS(ORL_NOTE_MISSING)
  ORL_EXPORTED_DATA(ORL_NOTE_MISSING)
  if (with_test_hooks) {
    ORL_TEST_HOOKS(ORL_NOTE_MISSING)
  }
#undef ORL_NOTE_MISSING
  return missing;
}

PlcLibrary::~PlcLibrary() {
  if (handle_) {
#if defined(_WIN32)
    FreeLibrary(reinterpret_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
  }
  // Done after unloading, because Windows does not delete the file of a loaded DLL. The error code
  // keeps remove() from throwing in the destructor.
  std::error_code ignored;
  if (!copy_path_.empty()) std::filesystem::remove(copy_path_, ignored);
}

void* PlcLibrary::symbol(const char* name) const {
  if (!handle_) return nullptr;
#if defined(_WIN32)
  return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
#else
  return dlsym(handle_, name);
#endif
}

std::vector<std::string> PlcLibrary::exports() const {
  std::vector<std::string> names;
  if (!handle_) return names;
#if defined(_WIN32)
  // A module handle is the address of the mapped image, so the export table is read from memory by
  // adding its relative addresses.
  auto base = reinterpret_cast<const unsigned char*>(handle_);
  auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (dir.Size == 0) return names;
  auto table = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
  auto name_rvas = reinterpret_cast<const DWORD*>(base + table->AddressOfNames);
  for (DWORD i = 0; i < table->NumberOfNames; ++i) {
    names.emplace_back(reinterpret_cast<const char*>(base + name_rvas[i]));
  }
#else
  std::string command = "nm -D --defined-only '" + copy_path_ + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return names;
  char line[512];
  while (fgets(line, sizeof line, pipe)) {
    std::istringstream fields(line);
    std::string address, type, name;
    // A line with fewer than three fields is skipped.
    if (fields >> address >> type >> name) names.push_back(name);
  }
  pclose(pipe);
#endif
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace orl_test
