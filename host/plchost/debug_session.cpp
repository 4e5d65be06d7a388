#include "host/plchost/debug_session.h"

namespace plchost {
namespace {

constexpr uint32_t kHandOverLimitMs = 2000;

const char* register_result_text(int result) {
  switch (result) {
    case 1:
      return "trace list full";
    case 2:
      return "force list full";
    case 3:
      return "force buffer full";
    default:
      return "unknown result";
  }
}

}  // namespace

DebugSession::DebugSession(const DebuggerApi& api, const TracePlan& plan, RowSink on_row,
                           NoteSink on_note)
    : api_(api), plan_(plan), on_row_(std::move(on_row)), on_note_(std::move(on_note)) {
  active_.assign(plan_.columns.size(), false);
  values_.resize(plan_.columns.size());
  registered_forced_.assign(plan_.columns.size(), false);
  row_forced_ = registered_forced_;
}

void DebugSession::fail(const std::string& reason) {
  {
    HostLock lock(mutex_);
    if (failure_.empty()) failure_ = reason;
  }
  failed_.store(true);
}

std::string DebugSession::failure() const {
  HostLock lock(mutex_);
  return failure_;
}

std::vector<TraceRow> DebugSession::rows() const {
  HostLock lock(mutex_);
  return rows_;
}

bool DebugSession::register_through(uint32_t cycle) {
  while (next_change_ < plan_.changes.size() && plan_.changes[next_change_].cycle <= cycle) {
    const ForceChange& change = plan_.changes[next_change_++];
    active_[change.column] = !change.release;
    if (!change.release) values_[change.column] = change.value;
  }
  api_.suspendDebug(0);
  api_.ResetDebugVariables();
  int result = 0;
  size_t failed_column = 0;
  for (size_t i = 0; i < plan_.columns.size() && result == 0; ++i) {
    void* force = active_[i] ? values_[i].data() : nullptr;
    result = api_.RegisterDebugVariable(plan_.columns[i].index, force);
    failed_column = i;
  }
  api_.resumeDebug();
  registered_forced_ = active_;
  next_cycle_.store(next_change_ < plan_.changes.size() ? plan_.changes[next_change_].cycle : 0);
  if (result != 0) {
    fail("RegisterDebugVariable(" + std::to_string(plan_.columns[failed_column].index) + ") for " +
         plan_.columns[failed_column].name + " returned " + std::to_string(result) + " (" +
         register_result_text(result) + ")");
    return false;
  }
  return true;
}

bool DebugSession::start(std::string* error) {
  // Cycle 1 runs one period after startPLC; the start selection is registered before it.
  if (!register_through(1)) {
    *error = failure();
    return false;
  }
  row_forced_ = registered_forced_;
  if (!debug_thread_.start(debug_main, this) || !control_thread_.start(control_main, this)) {
    *error = "cannot start the debugger threads";
    stopping_.store(true);
    return false;
  }
  return true;
}

void DebugSession::control_main(void* arg) {
  auto* self = static_cast<DebugSession*>(arg);
  while (!self->stopping_.load()) {
    int64_t tick = self->request_tick_.load(std::memory_order_acquire);
    if (tick >= 0 && tick != self->done_tick_.load()) {
      // The block of cycle `tick` is held: the changes due up to cycle tick + 1 go in now.
      uint32_t due = self->next_cycle_.load();
      if (due != 0 && due < static_cast<uint32_t>(tick) + 1) {
        self->on_note_("note: changes for cycle " + std::to_string(due) +
                       " registered late, after the block of cycle " + std::to_string(tick) +
                       " (the block of cycle " + std::to_string(due - 1) + " was not received)");
      }
      self->register_through(static_cast<uint32_t>(tick) + 1);
      self->done_tick_.store(tick, std::memory_order_release);
      continue;
    }
    sleep_ms(1);
  }
}

void DebugSession::debug_main(void* arg) {
  auto* self = static_cast<DebugSession*>(arg);
  for (;;) {
    uint32_t tick = 0;
    uint32_t size = 0;
    void* buffer = nullptr;
    // Blocks until a block is ready; stopPLC wakes it with an empty block, and after stopPLC the
    // call fails at once.
    if (self->api_.GetDebugData(&tick, &size, &buffer) != 0) return;
    if (self->stopping_.load() && size == 0) return;
    TraceRow row = decode_block(self->plan_.columns, static_cast<const uint8_t*>(buffer), size);
    row.tick = tick;
    row.wall_ms = wall_clock_ms();
    row.forced = self->row_forced_;
    {
      HostLock lock(self->mutex_);
      self->rows_.push_back(row);
    }
    self->on_row_(row);
    uint32_t due = self->next_cycle_.load();
    if (due != 0 && !self->stopping_.load() && static_cast<uint64_t>(tick) + 1 >= due) {
      self->request_tick_.store(tick, std::memory_order_release);
      uint32_t waited = 0;
      while (self->done_tick_.load(std::memory_order_acquire) != static_cast<int64_t>(tick) &&
             !self->stopping_.load() && waited < kHandOverLimitMs) {
        sleep_ms(1);
        ++waited;
      }
      if (self->done_tick_.load(std::memory_order_acquire) == static_cast<int64_t>(tick)) {
        self->row_forced_ = self->registered_forced_;
      } else if (!self->stopping_.load()) {
        self->fail("the control thread did not register the changes of cycle " +
                   std::to_string(tick + 1) + " within 2 s");
      }
    }
    self->api_.FreeDebugData();
  }
}

bool DebugSession::stop_control(uint32_t limit_ms) {
  stopping_.store(true);
  return control_thread_.join_for(limit_ms);
}

bool DebugSession::wait_for_debug_thread(uint32_t limit_ms) {
  stopping_.store(true);
  return debug_thread_.join_for(limit_ms);
}

}  // namespace plchost
