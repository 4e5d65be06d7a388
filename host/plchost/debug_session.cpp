/*
 * Traces and forces PLC variables with two threads. The debug thread fetches each block, decodes
 * it into a row and passes the row on; when changes are due it keeps the block and posts its tick
 * in request_tick_. The control thread then registers the new selection for the next cycle and
 * answers in done_tick_. Planned changes and those queued by post meet in register_through, which
 * start also calls once before either thread exists.
 */
#include "host/plchost/debug_session.h"

#include "orlinta/interface.h"

namespace plchost {
namespace {

// Counted in sleeps of 1 ms, so the real wait can be longer; the failure text in debug_main
// repeats this limit.
constexpr uint32_t kHandOverLimitMs = 2000;

const char* register_result_text(int result) {
  switch (result) {
    case orlinta::TRACE_LIST_FULL:
      return "trace list full";
    case orlinta::FORCE_LIST_FULL:
      return "force list full";
    case orlinta::FORCE_BUFFER_FULL:
      return "force buffer full";
    default:
      return "unknown result";
  }
}

}  // namespace

DebugSession::DebugSession(const DebuggerApi& api, const TracePlan& plan, uint64_t period_ns,
                           RowSink on_row, NoteSink on_note, ColumnsSink on_columns)
    : api_(api),
      plan_(plan),
      period_ns_(period_ns),
      on_row_(std::move(on_row)),
      on_note_(std::move(on_note)),
      on_columns_(std::move(on_columns)) {
  // These lists run parallel to plan_.columns, and apply_live_changes must grow them together with
  // it.
  active_.assign(plan_.columns.size(), false);
  values_.resize(plan_.columns.size());
  registered_forced_.assign(plan_.columns.size(), false);
  row_forced_ = registered_forced_;
}

void DebugSession::fail(const std::string& reason) {
  {
    HostLock lock(mutex_);
    // The first reason is kept, and it is stored before failed_ is set, so whoever sees the flag
    // finds the text.
    if (failure_.empty()) failure_ = reason;
  }
  failed_.store(true);
}

std::string DebugSession::failure() const {
  HostLock lock(mutex_);
  return failure_;
}

void DebugSession::post(const LiveChange& change) {
  HostLock lock(mutex_);
  live_changes_.push_back(change);
  live_pending_.store(true);
}

bool DebugSession::apply_live_changes() {
  std::vector<LiveChange> changes;
  {
    HostLock lock(mutex_);
    // Swapping empties the queue in one step, so the notes below are sent without the lock.
    // Clearing the flag under the same lock means a later post sets it again and is not lost.
    changes.swap(live_changes_);
    live_pending_.store(false);
  }
  bool added = false;
  for (const LiveChange& change : changes) {
    size_t column = 0;
    while (column < plan_.columns.size() && plan_.columns[column].index != change.variable.index) {
      ++column;
    }
    if (column == plan_.columns.size()) {
      if (change.kind == LiveChange::kRelease) {
        on_note_("release " + change.variable.name + ": it is not forced");
        continue;
      }
      // New columns go at the end, because planned changes refer to columns by number. A trace
      // request needs no more than this.
      plan_.columns.push_back(change.variable);
      active_.push_back(false);
      values_.emplace_back();
      added = true;
    }
    if (change.kind == LiveChange::kForce) {
      active_[column] = true;
      values_[column] = change.value;
    } else if (change.kind == LiveChange::kRelease) {
      if (!active_[column]) on_note_("release " + change.variable.name + ": it is not forced");
      // The column stays, so a released variable is still traced.
      active_[column] = false;
    }
  }
  return added;
}

// Takes planned changes in order up to the given cycle, so the plan must be sorted by cycle. With
// changes at 1, 1 and 5, the call for cycle 1 takes two and leaves 5 in next_cycle_. Live changes
// follow and win over planned ones for the same variable.
bool DebugSession::register_through(uint32_t cycle) {
  while (next_change_ < plan_.changes.size() && plan_.changes[next_change_].cycle <= cycle) {
    const ForceChange& change = plan_.changes[next_change_++];
    active_[change.column] = !change.release;
    if (!change.release) values_[change.column] = change.value;
  }
  if (live_pending_.load() && apply_live_changes()) columns_added_ = true;
  api_.suspendDebug(0);
  // The whole list is rebuilt in column order, the order in which debug_main has blocks decoded. A
  // null force pointer means trace only.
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
  // 0 stands for no further planned change.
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
    if (tick >= 0 && tick != self->done_tick_.load(std::memory_order_acquire)) {
      // The block of cycle `tick` is held: the changes due up to cycle tick + 1 go in now.
      uint32_t due = self->next_cycle_.load();
      // After the block of cycle 7 a change for cycle 8 is on time; one for cycle 6 is late and
      // gets a note.
      if (due != 0 && due < static_cast<uint32_t>(tick) + 1) {
        self->on_note_("note: changes for cycle " + std::to_string(due) +
                       " registered late, after the block of cycle " + std::to_string(tick) +
                       " (the block of cycle " + std::to_string(due - 1) + " was not received)");
      }
      self->register_through(static_cast<uint32_t>(tick) + 1);
      // Stored last with release order, so the debug thread's acquire load also sees the new
      // columns and force flags.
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
    row.time_ns = static_cast<int64_t>(static_cast<uint64_t>(tick) * self->period_ns_);
    // These are the flags registered for this block; they are replaced only after the hand-over
    // below.
    row.forced = self->row_forced_;
    self->last_block_tick_.store(tick);
    self->blocks_.fetch_add(1);
    self->on_row_(row);
    uint32_t due = self->next_cycle_.load();
    // Widened to 64 bits so that the highest tick plus 1 does not wrap to 0.
    bool scheduled = due != 0 && static_cast<uint64_t>(tick) + 1 >= due;
    if ((scheduled || self->live_pending_.load()) && !self->stopping_.load()) {
      self->request_tick_.store(tick, std::memory_order_release);
      uint32_t waited = 0;
      while (self->done_tick_.load(std::memory_order_acquire) != static_cast<int64_t>(tick) &&
             !self->stopping_.load() && waited < kHandOverLimitMs) {
        sleep_ms(1);
        ++waited;
      }
      if (self->done_tick_.load(std::memory_order_acquire) == static_cast<int64_t>(tick)) {
        self->row_forced_ = self->registered_forced_;
        if (self->columns_added_) {
          self->columns_added_ = false;
          // New columns are announced before the first row that contains them.
          self->on_columns_(self->plan_.columns);
        }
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

// The flag alone does not wake a thread blocked in GetDebugData, so without stopPLC this can wait
// out its limit.
bool DebugSession::wait_for_debug_thread(uint32_t limit_ms) {
  stopping_.store(true);
  return debug_thread_.join_for(limit_ms);
}

}  // namespace plchost
