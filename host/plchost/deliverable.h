// A deliverable loaded by path, and the exports plchost calls. Only the exported interface is
// used: the host is outside the system.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plchost {

struct LifecycleApi {
  int (*startPLC)(int argc, char** argv) = nullptr;
  int (*stopPLC)() = nullptr;
  char** PLC_ID = nullptr;
  uint32_t* tick = nullptr;            // __tick
  uint64_t* tick_period_ns = nullptr;  // common_ticktime__; null when not exported
  void (*for_each_variable)(void (*visit)(const void* row)) = nullptr;  // __for_each_variable_do
};

struct DebuggerApi {
  int (*suspendDebug)(int disable) = nullptr;
  void (*resumeDebug)() = nullptr;
  void (*ResetDebugVariables)() = nullptr;
  int (*RegisterDebugVariable)(uint32_t idx, void* force) = nullptr;
  int (*GetDebugData)(uint32_t* tick, uint32_t* size, void** buffer) = nullptr;
  void (*FreeDebugData)() = nullptr;
};

struct LogApi {
  uint32_t (*GetLogCount)(uint8_t level) = nullptr;
  uint32_t (*GetLogMessage)(uint8_t level, uint32_t index, char* buffer, uint32_t max_size,
                            uint32_t* tick, int32_t* tv_sec, int32_t* tv_nsec) = nullptr;
};

// The runtime's cycle statistics (GetCycleStatus); the record as the runtime lays it out.
struct CycleStatusRecord {
  uint32_t running;
  uint32_t tick;
  uint32_t period_us;
  uint32_t cycles;
  uint32_t cycles_late;
  uint32_t cycles_missed;
  uint32_t latest_lateness_us;
  uint32_t max_lateness_us;
  uint64_t since_start_ms;
  uint64_t reserved;
};
struct StatusApi {
  int (*GetCycleStatus)(CycleStatusRecord* status) = nullptr;  // null when not exported
};

struct PythonApi {
  char* (*PythonIterator)(char* reply, void** id) = nullptr;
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
  const DebuggerApi& debugger() const { return debugger_; }
  const LogApi& log() const { return log_; }
  const PythonApi& python() const { return python_; }
  const StatusApi& status() const { return status_; }

 private:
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
  std::string missing_debugger_;
  std::string missing_log_;
  std::string missing_python_;
};

}  // namespace plchost
