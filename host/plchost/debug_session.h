// The debugger front: a control thread that registers the traced variables and the forces at the
// cycles of the scenario, and a debug thread that receives, decodes and releases the trace blocks.
//
// Force changes are made while the debug thread holds a block: after the block of cycle n-1 has
// been decoded, the debug thread asks the control thread to register the changes due at cycle n
// and releases the block (FreeDebugData) only when that is done. No block can be collected while
// one is held, so every block after the release was collected under the new registration, and
// the forced marks of the rows are exact.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/plchost/deliverable.h"
#include "host/plchost/host_os.h"
#include "host/plchost/trace_plan.h"
#include "host/plchost/trace_rows.h"

namespace plchost {

class DebugSession {
 public:
  using RowSink = std::function<void(const TraceRow& row)>;
  using NoteSink = std::function<void(const std::string& note)>;

  DebugSession(const DebuggerApi& api, const TracePlan& plan, RowSink on_row, NoteSink on_note);

  // After startPLC: registers the start selection (the changes of cycle 1) and starts both
  // threads. False when a thread cannot start or the registration fails.
  bool start(std::string* error);
  // Before stopPLC: ends the control thread (bounded). After stopPLC: wait_for_debug_thread.
  bool stop_control(uint32_t limit_ms);
  bool wait_for_debug_thread(uint32_t limit_ms);

  bool failed() const { return failed_.load(); }
  std::string failure() const;
  std::vector<TraceRow> rows() const;

 private:
  static void control_main(void* self);
  static void debug_main(void* self);
  // Registers every column with the forces active after the changes of cycles up to `cycle`.
  bool register_through(uint32_t cycle);
  void fail(const std::string& reason);

  DebuggerApi api_;
  TracePlan plan_;
  RowSink on_row_;
  NoteSink on_note_;
  HostThread control_thread_;
  HostThread debug_thread_;

  // Control side state (control thread only, plus the start before the threads exist).
  size_t next_change_ = 0;
  std::vector<bool> active_;                  // per column: forced
  std::vector<std::vector<uint8_t>> values_;  // per column: the forced value

  // Hand-over between the two threads.
  std::atomic<bool> stopping_{false};
  std::atomic<int64_t> request_tick_{-1};  // block tick whose following changes are wanted
  std::atomic<int64_t> done_tick_{-1};
  std::atomic<uint32_t> next_cycle_{0};  // cycle of the next pending change, 0 when none
  std::vector<bool> registered_forced_;  // written by control before done_tick_ (release)
  std::vector<bool> row_forced_;         // debug thread's copy

  std::atomic<bool> failed_{false};
  mutable HostMutex mutex_;  // rows_, failure_
  std::vector<TraceRow> rows_;
  std::string failure_;
};

}  // namespace plchost
