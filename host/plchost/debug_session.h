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

// A change asked for while the run goes on (plchost's standard input): applied at the next block,
// the same way as the changes of the scenario.
struct LiveChange {
  enum Kind { kTrace, kForce, kRelease };
  Kind kind;
  Variable variable;
  std::vector<uint8_t> value;  // kForce: the value as the runtime reads it
};

class DebugSession {
 public:
  using RowSink = std::function<void(const TraceRow& row)>;
  using NoteSink = std::function<void(const std::string& note)>;
  // Called on the debug thread when a live change added columns, before the first row that
  // carries them; the full list, in column order (the old columns keep their places).
  using ColumnsSink = std::function<void(const std::vector<Variable>& columns)>;

  // period_ns: the cycle period, which gives each row its time (tick times the period).
  DebugSession(const DebuggerApi& api, const TracePlan& plan, uint64_t period_ns, RowSink on_row,
               NoteSink on_note, ColumnsSink on_columns);

  // After startPLC: registers the start selection (the changes of cycle 1) and starts both
  // threads. False when a thread cannot start or the registration fails.
  bool start(std::string* error);
  // Before stopPLC: ends the control thread (bounded). After stopPLC: wait_for_debug_thread.
  bool stop_control(uint32_t limit_ms);
  bool wait_for_debug_thread(uint32_t limit_ms);

  bool failed() const { return failed_.load(); }
  std::string failure() const;
  // The tick of the newest block received, -1 before the first.
  int64_t last_block_tick() const { return last_block_tick_.load(); }
  uint64_t blocks() const { return blocks_.load(); }
  // Queues a change for the next block (any thread).
  void post(const LiveChange& change);

 private:
  static void control_main(void* self);
  static void debug_main(void* self);
  // Registers every column with the forces active after the changes of cycles up to `cycle` and
  // the live changes posted so far.
  bool register_through(uint32_t cycle);
  bool apply_live_changes();  // true when columns were added
  void fail(const std::string& reason);

  DebuggerApi api_;
  TracePlan plan_;
  uint64_t period_ns_;
  RowSink on_row_;
  NoteSink on_note_;
  ColumnsSink on_columns_;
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

  std::atomic<bool> live_pending_{false};
  std::vector<LiveChange> live_changes_;  // under mutex_
  bool columns_added_ = false;            // written by control before done_tick_ (release)

  std::atomic<bool> failed_{false};
  std::atomic<int64_t> last_block_tick_{-1};
  std::atomic<uint64_t> blocks_{0};
  mutable HostMutex mutex_;  // failure_, live_changes_
  std::string failure_;
};

}  // namespace plchost
