/*
 * Registers traced and forced variables with the debugger and passes decoded trace blocks to the
 * sinks. Requests enter a queue through submit, while scheduled changes come from the plan. The
 * debug thread takes a block, writes its row and holds the block while the control thread
 * registers what is due for the next cycle. request_tick_ and done_tick_ hand the column state
 * between the two threads; the mutex covers the queue, the admission counts and the failure text.
 * Call open before start, and close_sinks after the debug thread has ended.
 */
#include "host/plchost/debug_session.h"

#include "orlinta/interface.h"

namespace plchost {
namespace {

constexpr uint32_t kHandOverLimitMs = 2000;
// The longest wait for a signal before a thread looks at the stop flag again.
constexpr uint32_t kIdleWaitMs = 50;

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

bool is_force(SessionRequest::Kind kind) {
  return kind == SessionRequest::kForce || kind == SessionRequest::kSetOnce;
}

}  // namespace

// An upper bound, not the present size: a STRING of capacity 80 counts as 81 bytes however short
// its text is.
uint32_t block_bytes_of(const Variable& variable) {
  // A STRING is sent as its length byte and its characters.
  if (variable.type->kind == ValueKind::kString) return 1 + string_capacity(variable);
  return variable.type->size;
}

DebugSession::DebugSession(const DebuggerApi& api, const TracePlan& plan, uint64_t period_ns,
                           std::vector<uint32_t> codes, uint32_t last_tick, NoteSink on_note)
    : api_(api),
      plan_(plan),
      period_ns_(period_ns),
      codes_(std::move(codes)),
      last_tick_(last_tick),
      on_note_(std::move(on_note)) {
  columns_.variables = plan_.columns;
  columns_.shown.assign(plan_.columns.size(), true);
  // Entry i of state_ belongs to column i, so the two lists must grow and be restored together.
  state_.resize(plan_.columns.size());
  for (const Variable& column : plan_.columns) {
    if (traced_.insert(column.index).second) traced_bytes_ += block_bytes_of(column);
  }
}

// The first reason stays. It is stored before the flag, so a thread that sees the flag finds the
// text.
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

// The sinks open before the size check because they receive the session and can submit requests
// that add to the total. Such requests wait in the queue until start registers them.
bool DebugSession::open(const std::vector<TraceSink*>& sinks, std::string* error) {
  sinks_ = sinks;
  for (TraceSink* sink : sinks_) {
    if (!sink->open(this, error)) return false;
  }
  if (traced_bytes_ > orlinta::TRACE_BUFFER_SIZE) {
    *error = "the traced variables take up to " + std::to_string(traced_bytes_) +
             " bytes in a trace block, more than the debugger's " +
             std::to_string(orlinta::TRACE_BUFFER_SIZE) + "; trace fewer";
    return false;
  }
  return true;
}

// Admits a batch whole or not at all: the limits are tried on copies of the counts, which replace
// the real ones when the batch passes. Acceptance is not yet registration; the outcome reaches the
// sink in from later, if one is given.
bool DebugSession::submit(const std::vector<SessionRequest>& requests, TraceSink* from,
                          std::string* error) {
  HostLock lock(mutex_);
  std::set<uint32_t> traced = traced_;
  uint32_t traced_bytes = traced_bytes_;
  std::set<uint32_t> forced = forced_now_;
  forced.insert(forced_queued_.begin(), forced_queued_.end());
  for (const SessionRequest& request : requests) {
    if (traced.insert(request.variable.index).second) {
      traced_bytes += block_bytes_of(request.variable);
    }
    if (is_force(request.kind)) forced.insert(request.variable.index);
  }
  uint32_t reference_bytes = 0;
  for (uint32_t index : forced) {
    uint32_t code = index < codes_.size() ? codes_[index] : 0;
    if (code >= 20 && code < orlinta::TYPE_CODE_UNHANDLED) {
      reference_bytes += orlinta::value_size_of_code(code);
    }
  }
  if (traced.size() > orlinta::TRACE_LIST_ENTRIES) {
    *error = "more than the debugger's " + std::to_string(orlinta::TRACE_LIST_ENTRIES) +
             " traced variables";
  } else if (traced_bytes > orlinta::TRACE_BUFFER_SIZE) {
    *error = "a trace block would take up to " + std::to_string(traced_bytes) +
             " bytes, more than the debugger's " + std::to_string(orlinta::TRACE_BUFFER_SIZE);
  } else if (forced.size() > orlinta::FORCE_LIST_ENTRIES) {
    *error = "more than the debugger's " + std::to_string(orlinta::FORCE_LIST_ENTRIES) +
             " forces at once";
  } else if (reference_bytes > orlinta::FORCE_BUFFER_SIZE) {
    *error = "the forced values would take more than the debugger's " +
             std::to_string(orlinta::FORCE_BUFFER_SIZE) + " bytes of force buffer";
  } else {
    traced_ = traced;
    traced_bytes_ = traced_bytes;
    for (const SessionRequest& request : requests) {
      if (is_force(request.kind)) forced_queued_.insert(request.variable.index);
    }
    queue_.push_back(Batch{requests, from});
    // Set under the lock that register_through holds while it takes the queue and clears the flag,
    // so a batch added after that raises the flag again.
    live_pending_.store(true);
    return true;
  }
  return false;
}

size_t DebugSession::column_of(uint32_t index) const {
  size_t column = 0;
  while (column < columns_.variables.size() && columns_.variables[column].index != index) {
    ++column;
  }
  return column;
}

// Changes the wanted state, which register_columns then passes to the debugger. A released
// variable keeps its column and goes on being traced.
void DebugSession::apply_request(const SessionRequest& request) {
  size_t column = column_of(request.variable.index);
  if (column == columns_.variables.size()) {
    if (request.kind == SessionRequest::kRelease) {
      on_note_("release " + request.variable.name + ": it is not forced");
      return;
    }
    columns_.variables.push_back(request.variable);
    columns_.shown.push_back(request.kind != SessionRequest::kTrace || request.shown);
    state_.emplace_back();
    columns_added_ = true;
  } else if (request.kind == SessionRequest::kTrace && request.shown && !columns_.shown[column]) {
    columns_.shown[column] = true;  // a sink's own column the user now wants to see
    columns_added_ = true;
  }
  ColumnState& state = state_[column];
  switch (request.kind) {
    case SessionRequest::kForce:
      state.forced = true;
      state.value = request.value;
      break;
    case SessionRequest::kRelease:
      if (!state.forced) on_note_("release " + request.variable.name + ": it is not forced");
      state.forced = false;
      break;
    // The one-time value is kept beside the lasting force, which therefore returns afterwards.
    case SessionRequest::kSetOnce:
      state.once = true;
      state.once_value = request.value;
      break;
    case SessionRequest::kTrace:
      break;
  }
}

// Builds the debugger's list anew from the columns, in column order, because debug_main decodes
// blocks by that order. The loop stops at the first nonzero result, which leaves failed_column at
// the refused variable.
int DebugSession::register_columns() {
  api_.suspendDebug(0);
  api_.ResetDebugVariables();
  int result = 0;
  size_t failed_column = 0;
  for (size_t i = 0; i < columns_.variables.size() && result == 0; ++i) {
    ColumnState& state = state_[i];
    // A one-time value wins over a lasting force; null registers the variable without a force.
    void* force = state.once     ? state.once_value.data()
                  : state.forced ? state.value.data()
                                 : nullptr;
    result = api_.RegisterDebugVariable(columns_.variables[i].index, force);
    failed_column = i;
  }
  api_.resumeDebug();
  if (result != 0) {
    const Variable& variable = columns_.variables[failed_column];
    on_note_("RegisterDebugVariable(" + std::to_string(variable.index) + ") for " + variable.name +
             " returned " + std::to_string(result) + " (" + register_result_text(result) + ")");
  }
  return result;
}

// Applies scheduled changes first and queued requests second, so a request wins over a scheduled
// change to the same variable. False means that registration failed even without the new requests.
bool DebugSession::register_through(uint32_t cycle, uint32_t tick) {
  // Relies on the changes being sorted by cycle. With changes for cycles 3, 3 and 7, a call for
  // cycle 3 applies the first two and next_cycle_ becomes 7.
  while (next_change_ < plan_.changes.size() && plan_.changes[next_change_].cycle <= cycle) {
    const ForceChange& change = plan_.changes[next_change_++];
    state_[change.column].forced = !change.release;
    if (!change.release) state_[change.column].value = change.value;
  }
  std::vector<Batch> batches;
  {
    HostLock lock(mutex_);
    batches.swap(queue_);
    forced_queued_.clear();
    live_pending_.store(false);
  }
  // The requests can be undone if the registration fails after all.
  TraceColumns columns_before = columns_;
  // Copied after the scheduled changes, so undoing refused requests keeps what the plan asked for.
  std::vector<ColumnState> state_before = state_;
  bool added_before = columns_added_;
  for (const Batch& batch : batches) {
    for (const SessionRequest& request : batch.requests) apply_request(request);
  }
  int result = register_columns();
  std::string refusal;
  if (result != 0 && !batches.empty()) {
    refusal =
        std::string("the debugger refused the registration (") + register_result_text(result) + ")";
    columns_ = columns_before;
    state_ = state_before;
    columns_added_ = added_before;
    // The refused attempt has already reset the debugger's list, so the restored state must be
    // registered again.
    result = register_columns();
  }
  publish_registration(batches, refusal);
  outcome_tick_ = tick;
  next_cycle_.store(next_change_ < plan_.changes.size() ? plan_.changes[next_change_].cycle : 0);
  if (result != 0) {
    fail("the debugger refused the registration of the scenario's variables (" +
         std::string(register_result_text(result)) + ")");
    return false;
  }
  return true;
}

// Prepares the columns, forced marks and outcomes for the debug thread. They are not under the
// lock: in a hand-over the debug thread reads them after it finds its tick in done_tick_.
void DebugSession::publish_registration(const std::vector<Batch>& batches,
                                        const std::string& refusal) {
  bool any_once = false;
  std::set<uint32_t> forced_now;
  registered_forced_.assign(columns_.variables.size(), false);
  for (size_t i = 0; i < state_.size(); ++i) {
    registered_forced_[i] = state_[i].forced || state_[i].once;
    if (registered_forced_[i]) forced_now.insert(columns_.variables[i].index);
    any_once = any_once || state_[i].once;
    state_[i].once = false;  // the next registration lets go
  }
  // Makes debug_main ask for another registration after the next block. A one-time value
  // registered at block 5 is for cycle 6, and the registration at block 6 drops it for cycle 7.
  once_registered_.store(any_once);
  registered_columns_ = columns_;
  {
    HostLock lock(mutex_);
    forced_now_ = forced_now;
    if (!refusal.empty()) {
      // Admission counted the undone requests as traced: recount from what is registered and
      // what is still queued.
      traced_.clear();
      traced_bytes_ = 0;
      auto count = [this](const Variable& variable) {
        if (traced_.insert(variable.index).second) traced_bytes_ += block_bytes_of(variable);
      };
      for (const Variable& column : columns_.variables) count(column);
      for (const Batch& batch : queue_) {
        for (const SessionRequest& request : batch.requests) count(request.variable);
      }
    }
  }
  for (const Batch& batch : batches) {
    if (!batch.from) continue;
    for (const SessionRequest& request : batch.requests) {
      outcomes_.push_back(Outcome{request, batch.from, refusal.empty(), refusal});
    }
  }
}

// Once the threads run, this is called on the debug thread, which also writes the rows, so a sink
// gets both from one thread.
void DebugSession::deliver_outcomes() {
  for (const Outcome& outcome : outcomes_) {
    if (outcome.applied) {
      outcome.to->applied(outcome.request, outcome_tick_);
    } else {
      outcome.to->refused(outcome.request, outcome.reason);
    }
  }
  outcomes_.clear();
}

void DebugSession::deliver_columns() {
  for (TraceSink* sink : sinks_) sink->columns(registered_columns_);
}

bool DebugSession::start(std::string* error) {
  // Cycle 1 runs one period after startPLC; the start selection is registered before it.
  if (!register_through(1, 0)) {
    *error = failure();
    return false;
  }
  // The debug thread is not running yet, so the marks for its first row are set here.
  row_forced_ = registered_forced_;
  columns_added_ = false;
  deliver_columns();
  deliver_outcomes();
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
      // A change due in cycle 7 is on time at tick 6, since 7 < 7 is false. One due in cycle 6 is
      // late there, as it belonged after block 5.
      if (due != 0 && due < static_cast<uint32_t>(tick) + 1) {
        self->on_note_("note: changes for cycle " + std::to_string(due) +
                       " registered late, after the block of cycle " + std::to_string(tick) +
                       " (the block of cycle " + std::to_string(due - 1) + " was not received)");
      }
      self->register_through(static_cast<uint32_t>(tick) + 1, static_cast<uint32_t>(tick));
      // Release order, and before the signal: a debug thread that reads this tick also sees the
      // columns, marks and outcomes written earlier.
      self->done_tick_.store(tick, std::memory_order_release);
      self->registered_.set();
      continue;
    }
    self->request_ready_.wait_for(kIdleWaitMs);  // bounded: a stop is seen without a signal
  }
}

void DebugSession::debug_main(void* arg) {
  auto* self = static_cast<DebugSession*>(arg);
  // A copy of its own, replaced after a hand-over that added columns, because a block must be
  // decoded with the columns registered for it.
  TraceColumns columns = self->registered_columns_;
  for (;;) {
    uint32_t tick = 0;
    uint32_t size = 0;
    void* buffer = nullptr;
    // Blocks until a block is ready; stopPLC wakes it with an empty block, and after stopPLC the
    // call fails at once.
    if (self->api_.GetDebugData(&tick, &size, &buffer) != 0) return;
    // An empty block ends the loop only once a stop has been asked for.
    if (self->stopping_.load() && size == 0) return;
    TraceRow row = decode_block(columns.variables, static_cast<const uint8_t*>(buffer), size);
    row.tick = tick;
    row.time_ns = static_cast<int64_t>(static_cast<uint64_t>(tick) * self->period_ns_);
    // These marks come from an earlier registration; one made below counts from the next row.
    row.forced = self->row_forced_;
    row.forced.resize(columns.variables.size(), false);
    self->last_block_tick_.store(tick);
    self->blocks_.fetch_add(1);
    // A last_tick_ of 0 sets no limit. Blocks past the limit are still counted and freed, but not
    // written.
    if (self->last_tick_ == 0 || tick <= self->last_tick_) {
      for (TraceSink* sink : self->sinks_) sink->write(row);
    }
    uint32_t due = self->next_cycle_.load();
    // A change for cycle 7 is due once block 6 is here. The sum is made in 64 bits so that the
    // highest tick does not wrap to 0.
    bool scheduled = due != 0 && static_cast<uint64_t>(tick) + 1 >= due;
    bool wanted = scheduled || self->live_pending_.load() || self->once_registered_.load();
    if (wanted && !self->stopping_.load()) {
      self->request_tick_.store(tick, std::memory_order_release);
      self->request_ready_.set();
      for (uint32_t waited = 0;
           self->done_tick_.load(std::memory_order_acquire) != static_cast<int64_t>(tick) &&
           !self->stopping_.load() && waited < kHandOverLimitMs;
           waited += kIdleWaitMs) {
        self->registered_.wait_for(kIdleWaitMs);
      }
      // The wait can also end through a stop or the time limit, so the tick is checked before the
      // shared state is read.
      if (self->done_tick_.load(std::memory_order_acquire) == static_cast<int64_t>(tick)) {
        self->row_forced_ = self->registered_forced_;
        if (self->columns_added_) {
          self->columns_added_ = false;
          columns = self->registered_columns_;
          self->deliver_columns();
        }
        self->deliver_outcomes();
      } else if (!self->stopping_.load()) {
        self->fail("the control thread did not register the changes of cycle " +
                   std::to_string(tick + 1) + " within 2 s");
      }
    }
    // Comes after the hand-over because control_main registers the changes while the block is
    // held.
    self->api_.FreeDebugData();
  }
}

// Signals both waits so that neither thread sits out its interval. A hand-over cut short by the
// stop is not reported as a failure.
bool DebugSession::stop_control(uint32_t limit_ms) {
  stopping_.store(true);
  request_ready_.set();
  registered_.set();
  return control_thread_.join_for(limit_ms);
}

// The signal ends a wait for the control thread but not a blocked GetDebugData, which needs a
// block or stopPLC to return.
bool DebugSession::wait_for_debug_thread(uint32_t limit_ms) {
  stopping_.store(true);
  registered_.set();
  return debug_thread_.join_for(limit_ms);
}

// Goes on after a sink fails, so that the remaining ones are closed too.
bool DebugSession::close_sinks() {
  bool all_written = true;
  for (TraceSink* sink : sinks_) {
    std::string summary;
    std::string error;
    if (!sink->close(&summary, &error)) {
      on_note_("error: " + error);
      all_written = false;
    } else if (!summary.empty()) {
      on_note_(summary);
    }
  }
  return all_written;
}

}  // namespace plchost
