/*
 * Keeps a copy of the mapped PLC variables and forces client writes through the runtime's debugger
 * interface. start() registers the variables, then runs a thread that fetches one trace block per
 * pass, stores its values for latest() and takes the writes queued by set(). Those writes are
 * forced by registering the whole list again, and a later pass releases them. values_mutex_ guards
 * the values and the queue, while registration_mutex_ lets stop_registering() shut out further
 * registrations by the thread.
 */
#include "host/plchost/modbus_link.h"

#include <cstring>

#include "host/plchost/value_types.h"

namespace plchost {
namespace {
constexpr uint32_t kStringBytes = 127;

std::string value_text(const ValueType& type, const std::vector<uint8_t>& value) {
  // A forced value as the trace shows it: STRING values are sent as their length and characters.
  std::vector<uint8_t> sent = value;
  // The first byte holds the length, so a STRING of 5 characters is cut to 6 bytes and its padding
  // is dropped.
  if (type.kind == ValueKind::kString) sent.resize(1 + static_cast<size_t>(value[0]));
  std::string text;
  if (decode_value(type, sent.data(), static_cast<uint32_t>(sent.size()), &text) == 0) return "?";
  return text;
}
}  // namespace

ModbusLink::ModbusLink(const DebuggerApi& api, const ModbusMap& map, NoteSink on_note)
    : api_(api), map_(map), on_note_(std::move(on_note)) {
  values_.resize(map_.entries.size());
  pending_.resize(map_.entries.size());
}

// Only the first reason is kept. The flag is raised after the text is stored, so code that sees
// the flag finds a reason.
void ModbusLink::fail(const std::string& reason) {
  {
    HostLock lock(failure_mutex_);
    if (failure_.empty()) failure_ = reason;
  }
  failed_.store(true);
}

std::string ModbusLink::failure() const {
  HostLock lock(failure_mutex_);
  return failure_;
}

// Registers in map order, which is the order store_block() relies on to split a block. An empty
// list forces nothing; otherwise it needs one slot per map entry, null meaning unforced. The first
// error ends the loop, but debugging is still resumed.
int ModbusLink::register_all(const std::vector<const std::vector<uint8_t>*>& forces) {
  api_.suspendDebug(0);
  api_.ResetDebugVariables();
  int result = 0;
  for (size_t i = 0; i < map_.entries.size() && result == 0; ++i) {
    const std::vector<uint8_t>* force = forces.empty() ? nullptr : forces[i];
    // The runtime only reads the forced value.
    void* data = force ? const_cast<uint8_t*>(force->data()) : nullptr;
    result = api_.RegisterDebugVariable(map_.entries[i].variable.index, data);
  }
  api_.resumeDebug();
  return result;
}

bool ModbusLink::start(std::string* error) {
  int result = register_all({});
  if (result != 0) {
    *error = "the Modbus map does not fit the debugger (RegisterDebugVariable returned " +
             std::to_string(result) + ")";
    return false;
  }
  if (!thread_.start(thread_main, this)) {
    *error = "cannot start the Modbus debugger thread";
    return false;
  }
  return true;
}

void ModbusLink::store_block(uint32_t tick, const uint8_t* block, uint32_t size) {
  HostLock lock(values_mutex_);
  uint32_t offset = 0;
  for (size_t i = 0; i < map_.entries.size(); ++i) {
    const ValueType& type = *map_.entries[i].variable.type;
    std::vector<uint8_t>& value = values_[i];
    // A STRING takes its length byte plus its characters, so length 5 moves the offset by 6. At
    // the end of the block there is no length byte to read, and a size of 1 makes the check below
    // fail.
    uint32_t taken =
        type.kind == ValueKind::kString ? (offset < size ? 1u + block[offset] : 1u) : type.size;
    if (offset + taken > size) {
      // The block was cut at the trace buffer's end: this and every later value is missing.
      value.clear();
      continue;
    }
    value.assign(type.kind == ValueKind::kString ? kStringBytes : type.size, 0);
    memcpy(value.data(), block + offset, taken);
    offset += taken;
  }
  tick_ = tick;
  blocks_.fetch_add(1, std::memory_order_release);
}

bool ModbusLink::latest(std::vector<std::vector<uint8_t>>* values, uint32_t* tick) const {
  HostLock lock(values_mutex_);
  // The mutex already orders this read, so relaxed is enough.
  if (blocks_.load(std::memory_order_relaxed) == 0) return false;
  *values = values_;
  *tick = tick_;
  return true;
}

// A second write to the same entry before the thread's next pass replaces the first.
void ModbusLink::set(size_t entry, const std::vector<uint8_t>& value, const std::string& client) {
  HostLock lock(values_mutex_);
  pending_[entry].value = value;
  pending_[entry].client = client;
  pending_[entry].due = true;
}

// Taking the mutex waits for a registration in progress. Since the thread checks stopping_ under
// the same mutex, it starts none after this returns.
void ModbusLink::stop_registering() {
  thread_stopping_.store(true);
  HostLock lock(registration_mutex_);
  stopping_ = true;
}

bool ModbusLink::wait_for_thread(uint32_t limit_ms) {
  thread_stopping_.store(true);
  return thread_.join_for(limit_ms);
}

void ModbusLink::thread_main(void* arg) {
  auto* self = static_cast<ModbusLink*>(arg);
  std::vector<PendingWrite> due;
  std::vector<const std::vector<uint8_t>*> forces(self->map_.entries.size(), nullptr);
  for (;;) {
    uint32_t tick = 0;
    uint32_t size = 0;
    void* buffer = nullptr;
    if (self->api_.GetDebugData(&tick, &size, &buffer) != 0) return;
    // After a stop request, blocks that still carry data are processed until an empty one arrives.
    if (self->thread_stopping_.load() && size == 0) return;
    self->store_block(tick, static_cast<const uint8_t*>(buffer), size);
    {
      HostLock lock(self->values_mutex_);
      due.swap(self->pending_);
      self->pending_.assign(self->map_.entries.size(), PendingWrite());
    }
    bool any_due = false;
    for (size_t i = 0; i < due.size(); ++i) {
      forces[i] = due[i].due ? &due[i].value : nullptr;
      any_due = any_due || due[i].due;
    }
    // New writes are forced now; the forces of the previous block are released now.
    if (any_due || self->forces_registered_) {
      HostLock lock(self->registration_mutex_);
      if (!self->stopping_) {
        int result =
            self->register_all(any_due ? forces : std::vector<const std::vector<uint8_t>*>());
        // Set even when registration failed, so that the next pass still clears forces registered
        // before the error.
        self->forces_registered_ = any_due;
        if (result != 0) {
          self->fail("RegisterDebugVariable returned " + std::to_string(result) +
                     " while forcing a Modbus write");
        }
        for (size_t i = 0; i < due.size() && any_due; ++i) {
          if (!due[i].due) continue;
          const Variable& variable = self->map_.entries[i].variable;
          self->on_note_("modbus: " + due[i].client + " set " + variable.name + " := " +
                         value_text(*variable.type, due[i].value) + " (forced after cycle " +
                         std::to_string(tick) + " for one cycle, then released)");
        }
      }
    }
    self->api_.FreeDebugData();
  }
}

}  // namespace plchost
