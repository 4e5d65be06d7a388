/*
 * Turns a path into a loaded library with typed pointers to its exports, and gives the library a
 * content hash as identity. open rejects bad paths and formats before loading, then binds the
 * exports group by group. A missing lifecycle export fails the open, while gaps in other groups
 * leave null slots. The walk over the debug table and the destructor's unload both use what open
 * filled in.
 */
#include "host/plchost/deliverable.h"

#include <sys/stat.h>

#include <cstdio>
#include <type_traits>

#include "host/plchost/binary_format.h"
#include "host/plchost/host_os.h"

namespace plchost {
namespace {

// The walk calls a plain function: the codes go to the one list being filled (plchost checks its
// list once, on its main thread, before the start).
std::vector<uint32_t>* codes_being_read = nullptr;
void read_code(const dbgvardsc_row* row) { codes_being_read->push_back(row->type_code); }

// FNV-1a step per byte: xor first, then multiply modulo 2^64. An empty file therefore yields
// cbf29ce484222325, and only a file that cannot be opened yields an empty string. The zero padding
// keeps the length at 16 digits.
std::string file_identity(const std::string& path) {
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) return "";
  uint64_t hash = 0xcbf29ce484222325ULL;
  unsigned char chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) {
    for (size_t i = 0; i < got; ++i) hash = (hash ^ chunk[i]) * 0x100000001b3ULL;
  }
  fclose(file);
  char text[17];
  snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

}  // namespace

bool Deliverable::debug_table_codes(std::vector<uint32_t>* codes) const {
  if (!lifecycle_.for_each_variable) return false;
  // Cleared so that a code's position equals its row's place in the walk, whatever the caller's
  // list held. Without the export, the list is left untouched.
  codes->clear();
  codes_being_read = codes;
  lifecycle_.for_each_variable(read_code);
  codes_being_read = nullptr;
  return true;
}

Deliverable::~Deliverable() {
  // Also unloads a library that open loaded and then rejected, since handle_ stays set on that
  // path.
  if (handle_ && !keep_loaded_) close_library(handle_);
}

template <typename T>
void Deliverable::bind(T*& slot, const char* name, std::string* missing) {
  // library_symbol returns void*, which static_cast can turn into an object pointer but not into a
  // function pointer.
  if constexpr (std::is_function_v<T>) {
    slot = reinterpret_cast<T*>(library_symbol(handle_, name));
  } else {
    slot = static_cast<T*>(library_symbol(handle_, name));
  }
  if (!slot) *missing += std::string(missing->empty() ? "" : ", ") + name;
}

bool Deliverable::open(const std::string& path, std::string* error) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    *error = "no such library: " + path;
    return false;
  }
  // stat follows links, so a link to a library passes while a directory or device is refused.
  if ((info.st_mode & S_IFMT) != S_IFREG) {
    *error = path + " is not a file";
    return false;
  }
  std::string format_problem = check_binary_format(path);
  if (!format_problem.empty()) {
    *error = format_problem;
    return false;
  }
  std::string load_error;
  // A path without a directory would make the loader search the system's folders.
  std::string load_path = path.find_first_of("/\\") == std::string::npos ? "./" + path : path;
  // A bare app.so arrives here as ./app.so; build/app.so is passed unchanged.
  handle_ = open_library(load_path, &load_error);
  if (!handle_) {
    *error = "cannot load " + path + ": " + load_error;
    return false;
  }
// The slot's type is checked against the listed one, and the name looked up is the listed name.
#define PLCHOST_BIND(slot, name, missing) bind<exported::name>(slot, #name, missing)
#define PLCHOST_BIND_DATA(slot, name, missing) bind<exported_data::name>(slot, #name, missing)
  // Two absent names read "stopPLC, __tick" in the error.
  std::string missing;
  PLCHOST_BIND(lifecycle_.startPLC, startPLC, &missing);
  PLCHOST_BIND(lifecycle_.stopPLC, stopPLC, &missing);
  PLCHOST_BIND_DATA(lifecycle_.PLC_ID, PLC_ID, &missing);
  PLCHOST_BIND_DATA(lifecycle_.tick, __tick, &missing);
  if (!missing.empty()) {
    *error = path + " is not an Orlinta deliverable: it does not export " + missing;
    return false;
  }
  // This list is dropped: absence shows only as a null slot, which users must test.
  std::string optional;
  PLCHOST_BIND_DATA(lifecycle_.tick_period_ns, common_ticktime__, &optional);
  PLCHOST_BIND(lifecycle_.for_each_variable, __for_each_variable_do, &optional);
  // Computed after the lifecycle check, so a rejected library keeps an empty identity.
  identity_ = file_identity(path);
  // From here a missing export no longer fails the open; its name is kept for the group's
  // missing_..._exports call.
  PLCHOST_BIND(debugger_.suspendDebug, suspendDebug, &missing_debugger_);
  PLCHOST_BIND(debugger_.resumeDebug, resumeDebug, &missing_debugger_);
  PLCHOST_BIND(debugger_.ResetDebugVariables, ResetDebugVariables, &missing_debugger_);
  PLCHOST_BIND(debugger_.RegisterDebugVariable, RegisterDebugVariable, &missing_debugger_);
  PLCHOST_BIND(debugger_.GetDebugData, GetDebugData, &missing_debugger_);
  PLCHOST_BIND(debugger_.FreeDebugData, FreeDebugData, &missing_debugger_);
  PLCHOST_BIND(log_.GetLogCount, GetLogCount, &missing_log_);
  PLCHOST_BIND(log_.GetLogMessage, GetLogMessage, &missing_log_);
  PLCHOST_BIND(python_.PythonIterator, PythonIterator, &missing_python_);
  PLCHOST_BIND(virtual_cycle_.init, __init, &missing_virtual_cycle_);
  PLCHOST_BIND(virtual_cycle_.cleanup, __cleanup, &missing_virtual_cycle_);
  PLCHOST_BIND(virtual_cycle_.run, __run, &missing_virtual_cycle_);
  PLCHOST_BIND_DATA(virtual_cycle_.current_time, __CURRENT_TIME, &missing_virtual_cycle_);
  virtual_cycle_.coverage =
      reinterpret_cast<CoverageFunction*>(library_symbol(handle_, "orlinta_coverage"));
  std::string missing_status;
  PLCHOST_BIND(status_.GetCycleStatus, GetCycleStatus, &missing_status);
  PLCHOST_BIND(status_.GetRetainStatus, GetRetainStatus, &missing_status);
#undef PLCHOST_BIND
#undef PLCHOST_BIND_DATA
  return true;
}

}  // namespace plchost
