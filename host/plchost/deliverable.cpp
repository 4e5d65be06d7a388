#include "host/plchost/deliverable.h"

#include <sys/stat.h>

#include "host/plchost/binary_format.h"
#include "host/plchost/host_os.h"

namespace plchost {

Deliverable::~Deliverable() {
  if (handle_ && !keep_loaded_) close_library(handle_);
}

template <typename T>
void Deliverable::bind(T*& slot, const char* name, std::string* missing) {
  slot = reinterpret_cast<T*>(library_symbol(handle_, name));
  if (!slot) *missing += std::string(missing->empty() ? "" : ", ") + name;
}

bool Deliverable::open(const std::string& path, std::string* error) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    *error = "no such library: " + path;
    return false;
  }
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
  handle_ = open_library(load_path, &load_error);
  if (!handle_) {
    *error = "cannot load " + path + ": " + load_error;
    return false;
  }
  std::string missing;
  bind(lifecycle_.startPLC, "startPLC", &missing);
  bind(lifecycle_.stopPLC, "stopPLC", &missing);
  bind(lifecycle_.PLC_ID, "PLC_ID", &missing);
  bind(lifecycle_.tick, "__tick", &missing);
  if (!missing.empty()) {
    *error = path + " is not an Orlinta deliverable: it does not export " + missing;
    return false;
  }
  bind(debugger_.suspendDebug, "suspendDebug", &missing_debugger_);
  bind(debugger_.resumeDebug, "resumeDebug", &missing_debugger_);
  bind(debugger_.ResetDebugVariables, "ResetDebugVariables", &missing_debugger_);
  bind(debugger_.RegisterDebugVariable, "RegisterDebugVariable", &missing_debugger_);
  bind(debugger_.GetDebugData, "GetDebugData", &missing_debugger_);
  bind(debugger_.FreeDebugData, "FreeDebugData", &missing_debugger_);
  bind(log_.GetLogCount, "GetLogCount", &missing_log_);
  bind(log_.GetLogMessage, "GetLogMessage", &missing_log_);
  bind(python_.PythonIterator, "PythonIterator", &missing_python_);
  std::string missing_status;
  bind(status_.GetCycleStatus, "GetCycleStatus", &missing_status);
  return true;
}

}  // namespace plchost
