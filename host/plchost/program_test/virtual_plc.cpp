#include "host/plchost/program_test/virtual_plc.h"

#include <cstring>

#include "host/plchost/host_os.h"

namespace plchost {
namespace {

// The program time of cycle 0: 2026-01-01 00:00:00 UTC. Fixed, so that a program that reads the
// date sees the same one in every run.
constexpr int64_t kVirtualEpochSeconds = 1767225600;

// The walk calls a plain function: the rows go to the one list being filled, on the main thread.
std::vector<std::pair<uint8_t*, uint32_t>>* rows_being_read = nullptr;
void read_row(const dbgvardsc_row* row) {
  rows_being_read->emplace_back(static_cast<uint8_t*>(row->cell_ptr), row->type_code);
}

bool is_value_class(uint32_t code) { return code < orlinta::CLASS_REFERENCE_FIRST_CODE; }

}  // namespace

bool VirtualPlc::attach(const Deliverable& library, std::string* error) {
  if (!library.missing_virtual_cycle_exports().empty() ||
      !library.missing_debugger_exports().empty() || !library.lifecycle().for_each_variable) {
    std::string missing = library.missing_virtual_cycle_exports();
    std::string debugger = library.missing_debugger_exports();
    if (!debugger.empty()) missing += (missing.empty() ? "" : ", ") + debugger;
    if (!library.lifecycle().for_each_variable) {
      missing += std::string(missing.empty() ? "" : ", ") + "__for_each_variable_do";
    }
    *error = "the library cannot be run on virtual time: it does not export " + missing;
    return false;
  }
  api_ = library.virtual_cycle();
  lifecycle_ = library.lifecycle();
  debugger_ = library.debugger();
  std::vector<std::pair<uint8_t*, uint32_t>> rows;
  rows_being_read = &rows;
  lifecycle_.for_each_variable(read_row);
  rows_being_read = nullptr;
  rows_.clear();
  for (const auto& [cell, code] : rows) rows_.push_back({cell, code});
  return true;
}

void VirtualPlc::start(uint64_t period_ns, const std::string& plc_id) {
  if (started_) api_.cleanup();
  period_ns_ = period_ns;
  cycle_ = 0;
  *lifecycle_.tick = 0;
  if (lifecycle_.tick_period_ns) *lifecycle_.tick_period_ns = period_ns;
  plc_id_ = plc_id;
  *lifecycle_.PLC_ID = plc_id_.data();
  char name[] = "plchost";
  char* argv[] = {name, nullptr};
  // __init prints the retain size; a line per case would bury the results.
  StdoutCapture capture;
  bool capturing = capture.begin();
  api_.init(1, argv);
  if (capturing) capture.end();
  started_ = true;
}

bool VirtualPlc::set_forces(
    const std::vector<std::pair<uint32_t, const std::vector<uint8_t>*>>& forces) {
  // Nothing else runs: the registration needs no debug section here.
  debugger_.ResetDebugVariables();
  for (const auto& [index, value] : forces) {
    if (debugger_.RegisterDebugVariable(index, const_cast<uint8_t*>(value->data())) != 0) {
      return false;
    }
  }
  return true;
}

void VirtualPlc::write_value(uint32_t index, const std::vector<uint8_t>& value) {
  if (index >= rows_.size()) return;
  std::memcpy(const_cast<uint8_t*>(this->value(index)), value.data(), value.size());
}

void VirtualPlc::run_cycle() {
  ++cycle_;
  int64_t ns = time_ns();
  api_.current_time->tv_sec = static_cast<int32_t>(kVirtualEpochSeconds + ns / 1000000000);
  api_.current_time->tv_nsec = static_cast<int32_t>(ns % 1000000000);
  api_.run();
}

void VirtualPlc::finish() {
  if (started_) api_.cleanup();
  started_ = false;
}

const uint8_t* VirtualPlc::value(uint32_t index) const {
  const Row& row = rows_[index];
  if (is_value_class(row.code)) return row.cell;
  uint8_t* target = nullptr;
  std::memcpy(&target, row.cell, sizeof target);
  return target;
}

}  // namespace plchost
