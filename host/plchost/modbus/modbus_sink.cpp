#include "host/plchost/modbus/modbus_sink.h"

#include <cstring>

#include "host/plchost/value_types.h"

namespace plchost {
namespace {
constexpr uint32_t kStringBytes = 127;
constexpr size_t kNoColumn = SIZE_MAX;

std::string value_text(const ValueType& type, const std::vector<uint8_t>& value) {
  // A forced value as the trace shows it: STRING values are sent as their length and characters.
  std::vector<uint8_t> sent = value;
  if (type.kind == ValueKind::kString) sent.resize(1 + static_cast<size_t>(value[0]));
  std::string text;
  if (decode_value(type, sent.data(), static_cast<uint32_t>(sent.size()), &text) == 0) return "?";
  return text;
}
}  // namespace

ModbusSink::ModbusSink(const ModbusMap& map, const StatusApi& status,
                       const ModbusServerConfig& config, NoteSink on_note)
    : map_(map),
      on_note_(std::move(on_note)),
      config_(config),
      server_(this, map_, status, on_note_) {}

ModbusSink::~ModbusSink() { server_.stop(); }

bool ModbusSink::open(SessionControl* control, std::string* error) {
  control_ = control;
  std::vector<Variable> mapped;
  for (const ModbusEntry& entry : map_.entries) mapped.push_back(entry.variable);
  std::string why;
  if (!control_->submit(own_trace_requests(mapped, "modbus"), nullptr, &why)) {
    *error = "the Modbus map does not fit the debugger: " + why;
    return false;
  }
  return server_.start(config_, error);
}

void ModbusSink::columns(const TraceColumns& columns) {
  column_of_entry_.assign(map_.entries.size(), kNoColumn);
  for (size_t e = 0; e < map_.entries.size(); ++e) {
    for (size_t c = 0; c < columns.variables.size(); ++c) {
      if (columns.variables[c].index == map_.entries[e].variable.index) column_of_entry_[e] = c;
    }
  }
}

void ModbusSink::write(const TraceRow& row) {
  auto snapshot = std::make_shared<Snapshot>();
  snapshot->values.resize(map_.entries.size());
  for (size_t i = 0; i < map_.entries.size(); ++i) {
    const ValueType& type = *map_.entries[i].variable.type;
    std::vector<uint8_t>& value = snapshot->values[i];
    size_t column = i < column_of_entry_.size() ? column_of_entry_[i] : kNoColumn;
    if (column == kNoColumn || column >= row.offsets.size()) {
      // The block was cut at the trace buffer's end: this value is missing.
      value.clear();
      continue;
    }
    uint32_t at = row.offsets[column];
    uint32_t taken = type.kind == ValueKind::kString ? 1u + row.block[at] : type.size;
    value.assign(type.kind == ValueKind::kString ? kStringBytes : type.size, 0);
    memcpy(value.data(), row.block + at, taken);
  }
  snapshot->tick = row.tick;
  std::shared_ptr<const Snapshot> fresh = std::move(snapshot);
  {
    HostLock lock(latest_mutex_);
    latest_.swap(fresh);
  }
  blocks_.fetch_add(1, std::memory_order_release);
}  // the previous snapshot is freed here, outside the lock (unless a reader still has it)

bool ModbusSink::latest(std::vector<std::vector<uint8_t>>* values, uint32_t* tick) const {
  std::shared_ptr<const Snapshot> snapshot;
  {
    HostLock lock(latest_mutex_);
    snapshot = latest_;
  }
  if (!snapshot) return false;
  *values = snapshot->values;
  *tick = snapshot->tick;
  return true;
}

bool ModbusSink::set(const std::vector<std::pair<size_t, std::vector<uint8_t>>>& values,
                     const std::string& client, std::string* error) {
  std::vector<SessionRequest> requests;
  for (const auto& [entry, value] : values) {
    SessionRequest request;
    request.kind = SessionRequest::kSetOnce;
    request.variable = map_.entries[entry].variable;
    request.value = value;
    request.origin = client;
    requests.push_back(std::move(request));
  }
  return control_->submit(requests, this, error);
}

void ModbusSink::applied(const SessionRequest& request, uint32_t after_tick) {
  on_note_("modbus: " + request.origin + " set " + request.variable.name +
           " := " + value_text(*request.variable.type, request.value) + " (forced after cycle " +
           std::to_string(after_tick) + " for one cycle, then released)");
}

void ModbusSink::refused(const SessionRequest& request, const std::string& reason) {
  on_note_("modbus: " + request.origin + " could not set " + request.variable.name + ": " + reason);
}

void ModbusSink::stop_serving() { server_.stop(); }

bool ModbusSink::close(std::string*, std::string*) {
  server_.stop();
  return true;
}

}  // namespace plchost
