// A deliverable loaded by path, and the exports plchost calls. Only the exported interface is
// used: the host is outside the system.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "orlinta/interface.h"

namespace plchost {

// The exports plchost calls, by group; each slot has the type of its entry in the lists of
// orlinta/interface.h.
namespace exported = orlinta::function_type;
namespace exported_data = orlinta::data_type;

struct LifecycleApi {
  exported::startPLC* startPLC = nullptr;
  exported::stopPLC* stopPLC = nullptr;
  exported_data::PLC_ID* PLC_ID = nullptr;
  exported_data::__tick* tick = nullptr;
  exported_data::common_ticktime__* tick_period_ns = nullptr;  // null when not exported
  exported::__for_each_variable_do* for_each_variable = nullptr;
};

struct DebuggerApi {
  exported::suspendDebug* suspendDebug = nullptr;
  exported::resumeDebug* resumeDebug = nullptr;
  exported::ResetDebugVariables* ResetDebugVariables = nullptr;
  exported::RegisterDebugVariable* RegisterDebugVariable = nullptr;
  exported::GetDebugData* GetDebugData = nullptr;
  exported::FreeDebugData* FreeDebugData = nullptr;
};

struct LogApi {
  exported::GetLogCount* GetLogCount = nullptr;
  exported::GetLogMessage* GetLogMessage = nullptr;
};

// The runtime's cycle statistics (GetCycleStatus) and retain save counts (GetRetainStatus), in the
// records orlinta/interface.h lays out.
struct StatusApi {
  exported::GetCycleStatus* GetCycleStatus = nullptr;    // null when not exported
  exported::GetRetainStatus* GetRetainStatus = nullptr;  // null in libraries built before it
};

// What plchost --test needs to run the cycles itself, on virtual time, without the PLC thread.
struct VirtualCycleApi {
  exported::__init* init = nullptr;
  exported::__cleanup* cleanup = nullptr;
  exported::__run* run = nullptr;
  exported_data::__CURRENT_TIME* current_time = nullptr;
  CoverageFunction* coverage = nullptr;  // only in a library translated with --coverage
};

struct PythonApi {
  exported::PythonIterator* PythonIterator = nullptr;
};

class Deliverable {
 public:
  Deliverable() = default;
  ~Deliverable();
  Deliverable(const Deliverable&) = delete;
  Deliverable& operator=(const Deliverable&) = delete;

  // Loads the file and checks that it is a deliverable (the lifecycle exports are present); false
  // with a one-line reason otherwise.
  bool open(const std::string& path, std::string* error);
  // A library whose threads may still run (a join that timed out) must stay loaded.
  void keep_loaded() { keep_loaded_ = true; }

  // The type codes of the debug table, in index order, as __for_each_variable_do visits them;
  // false when the library does not export the walk.
  bool debug_table_codes(std::vector<uint32_t>* codes) const;
  // 16 hex digits that stand for this library file's contents (64-bit FNV-1a): plchost's default
  // PLC_ID, so that two applications never accept each other's retain file. Empty when the file
  // cannot be read.
  const std::string& identity() const { return identity_; }

  const LifecycleApi& lifecycle() const { return lifecycle_; }
  // Empty when every export of the group is present, else the missing names.
  std::string missing_debugger_exports() const { return missing_debugger_; }
  std::string missing_log_exports() const { return missing_log_; }
  std::string missing_python_exports() const { return missing_python_; }
  std::string missing_virtual_cycle_exports() const { return missing_virtual_cycle_; }
  const VirtualCycleApi& virtual_cycle() const { return virtual_cycle_; }
  const DebuggerApi& debugger() const { return debugger_; }
  const LogApi& log() const { return log_; }
  const PythonApi& python() const { return python_; }
  const StatusApi& status() const { return status_; }

 private:
  // Looks the export up into slot, whose type must be T, the listed one; adds the name to *missing
  // when the library does not export it.
  template <typename T>
  void bind(T*& slot, const char* name, std::string* missing);

  void* handle_ = nullptr;
  bool keep_loaded_ = false;
  std::string identity_;
  LifecycleApi lifecycle_;
  DebuggerApi debugger_;
  LogApi log_;
  PythonApi python_;
  StatusApi status_;
  VirtualCycleApi virtual_cycle_;
  std::string missing_virtual_cycle_;
  std::string missing_debugger_;
  std::string missing_log_;
  std::string missing_python_;
};

}  // namespace plchost
