// A library run on virtual time: plchost initialises it and runs its cycles itself through the
// exported entry points (__init, __CURRENT_TIME, __run, __cleanup) and forces through the
// debugger's registration, without startPLC, without the PLC thread and without waiting. Each
// cycle's time is one period after the previous one's, so every run gives the same values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/plchost/deliverable.h"
#include "host/plchost/trace_plan.h"

namespace plchost {

class VirtualPlc {
 public:
  // Binds the exports and finds the cell of every debug row; false with the reason.
  bool attach(const Deliverable& library, std::string* error);

  // Starts a case: the previous one cleaned up, __tick back to 0 (as at load), the period stored,
  // __init run (what it prints is swallowed); every variable then holds its initial value.
  void start(uint64_t period_ns, const std::string& plc_id);
  // Replaces the forces in effect by these (pairs of debug index and value, as --force reads it).
  bool set_forces(const std::vector<std::pair<uint32_t, const std::vector<uint8_t>*>>& forces);
  // Writes a value into a variable, as the retain store restores one before the first cycle.
  void write_value(uint32_t index, const std::vector<uint8_t>& value);
  // One cycle: __CURRENT_TIME one period later, then __run.
  void run_cycle();
  void finish();

  uint32_t cycle() const { return cycle_; }
  int64_t time_ns() const {
    return static_cast<int64_t>(cycle_) * static_cast<int64_t>(period_ns_);
  }
  // Where the value of the variable with this debug index lies now.
  const uint8_t* value(uint32_t index) const;
  size_t variable_count() const { return rows_.size(); }

 private:
  struct Row {
    uint8_t* cell;
    uint32_t code;
  };
  VirtualCycleApi api_{};
  LifecycleApi lifecycle_{};
  DebuggerApi debugger_{};
  std::vector<Row> rows_;
  uint64_t period_ns_ = 0;
  uint32_t cycle_ = 0;
  bool started_ = false;
  std::string plc_id_;
};

}  // namespace plchost
