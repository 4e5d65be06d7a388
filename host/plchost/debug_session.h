// The debugger session: the one debugger client of plchost. It owns the selection (the traced
// columns) and the forces, registers them at the cycles of the scenario and whenever a sink or a
// command asks (SessionControl), and feeds every trace block to its sinks (output/sink.h).
//
// Two threads: the debug thread receives, decodes and hands each block to the sinks; the control
// thread registers. Changes are made while the debug thread holds a block: after the block of cycle
// n-1 went to the sinks, the debug thread asks the control thread to register the changes due at
// cycle n and releases the block (FreeDebugData) only when that is done. No block can be collected
// while one is held, so every block after the release was collected under the new registration,
// and the forced marks of the rows are exact.
//
// What a sink submits is checked against the runtime's limits when it is submitted (trace list
// entries, force list entries, the force buffer, the worst-case size of a block), so that a sink's
// request can be refused at once and can never stop the run.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "host/plchost/deliverable.h"
#include "host/plchost/host_os.h"
#include "host/plchost/output/sink.h"
#include "host/plchost/trace_plan.h"

namespace plchost {

// Worst-case bytes of a variable's value in a trace block.
uint32_t block_bytes_of(const Variable& variable);

class DebugSession : public SessionControl {
 public:
  using NoteSink = std::function<void(const std::string& note)>;

  // period_ns: the cycle period, which gives each row its time (tick times the period).
  // codes: the library's debug type codes by index (empty when unknown), for the force buffer.
  // last_tick: rows after this tick go to no sink (0: every row).
  DebugSession(const DebuggerApi& api, const TracePlan& plan, uint64_t period_ns,
               std::vector<uint32_t> codes, uint32_t last_tick, NoteSink on_note);

  // Main thread, before startPLC: opens every sink (they may submit requests).
  bool open(const std::vector<TraceSink*>& sinks, std::string* error);
  // After startPLC: registers the start selection (the changes of cycle 1 and what the sinks
  // asked for), gives the sinks the columns and starts both threads.
  bool start(std::string* error);
  // Before stopPLC: ends the control thread (bounded). After stopPLC: wait_for_debug_thread.
  bool stop_control(uint32_t limit_ms);
  bool wait_for_debug_thread(uint32_t limit_ms);
  // After both threads ended: closes every sink, printing their summaries; false when one failed.
  bool close_sinks();

  bool failed() const { return failed_.load(); }
  std::string failure() const;
  // The tick of the newest block received, -1 before the first.
  int64_t last_block_tick() const { return last_block_tick_.load(); }
  uint64_t blocks() const { return blocks_.load(); }

  bool submit(const std::vector<SessionRequest>& requests, TraceSink* from,
              std::string* error) override;
  void note(const std::string& text) override { on_note_(text); }

 private:
  struct Batch {
    std::vector<SessionRequest> requests;
    TraceSink* from = nullptr;
  };
  struct Outcome {
    SessionRequest request;
    TraceSink* to = nullptr;
    bool applied = false;
    std::string reason;
  };
  // Per column: what the next registration registers.
  struct ColumnState {
    bool forced = false;
    std::vector<uint8_t> value;
    bool once = false;  // a one-cycle force for the next registration only
    std::vector<uint8_t> once_value;
  };

  static void control_main(void* self);
  static void debug_main(void* self);
  // Registers every column with the forces active after the changes of cycles up to `cycle` and
  // the requests submitted so far; tick: the block held (for the outcomes).
  bool register_through(uint32_t cycle, uint32_t tick);
  int register_columns();
  // After a registration: the forced marks, the columns and the admission counts it leaves, and
  // the outcomes of the batches it took (refused with the reason when it was undone).
  void publish_registration(const std::vector<Batch>& batches, const std::string& refusal);
  void apply_request(const SessionRequest& request);
  size_t column_of(uint32_t index) const;
  void deliver_outcomes();
  void deliver_columns();
  void fail(const std::string& reason);

  DebuggerApi api_;
  TracePlan plan_;
  uint64_t period_ns_;
  std::vector<uint32_t> codes_;
  uint32_t last_tick_;
  NoteSink on_note_;
  std::vector<TraceSink*> sinks_;
  HostThread control_thread_;
  HostThread debug_thread_;

  // Control side (control thread only, plus the start before the threads exist).
  size_t next_change_ = 0;
  TraceColumns columns_;
  std::vector<ColumnState> state_;

  // Hand-over between the two threads: written by control before done_tick_ (release). The
  // debug thread sets request_ready_ after request_tick_, the control thread registered_ after
  // done_tick_: neither polls.
  HostSignal request_ready_;
  HostSignal registered_;
  std::atomic<bool> stopping_{false};
  std::atomic<int64_t> request_tick_{-1};  // block tick whose following changes are wanted
  std::atomic<int64_t> done_tick_{-1};
  std::atomic<uint32_t> next_cycle_{0};  // cycle of the next pending change, 0 when none
  std::atomic<bool> once_registered_{false};
  std::vector<bool> registered_forced_;
  std::vector<bool> row_forced_;  // debug thread's copy
  TraceColumns registered_columns_;
  bool columns_added_ = false;
  std::vector<Outcome> outcomes_;
  uint32_t outcome_tick_ = 0;  // the block held while the outcomes' registration ran

  // Submitted and not yet registered, and what admission counts: under mutex_.
  std::atomic<bool> live_pending_{false};
  std::vector<Batch> queue_;
  std::set<uint32_t> traced_;         // traced indices, with the queued ones
  uint32_t traced_bytes_ = 0;         // their worst-case block size
  std::set<uint32_t> forced_now_;     // forced by the latest registration
  std::set<uint32_t> forced_queued_;  // forced by a queued request

  std::atomic<bool> failed_{false};
  std::atomic<int64_t> last_block_tick_{-1};
  std::atomic<uint64_t> blocks_{0};
  mutable HostMutex mutex_;  // failure_, queue_ and the admission sets
  std::string failure_;
};

}  // namespace plchost
