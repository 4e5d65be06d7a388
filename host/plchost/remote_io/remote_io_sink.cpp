/*
 * Carries values between the program and the device links. open has the mapped variables traced,
 * starts the links, waits for their first polls and submits the first inputs; columns then finds
 * each point's place in the trace, which write needs for every row. For each row, write hands the
 * traced outputs to the links and submits inputs as set-once requests. An input has at most one
 * request under way, and its state remembers the value last handed over; applied and refused end
 * the request. Closing stops the link threads.
 */
#include "host/plchost/remote_io/remote_io_sink.h"

#include <algorithm>
#include <cstring>

#include "host/plchost/host_os.h"

namespace plchost {
namespace {

constexpr size_t kNoColumn = SIZE_MAX;
constexpr size_t kNoPlace = SIZE_MAX;  // an offline flag's index in its link
constexpr uint32_t kJoinMarginMs = 2000;

}  // namespace

RemoteIoSink::RemoteIoSink(const RemoteIoPlan& plan, std::set<ScheduledForce> scheduled_forces,
                           NoteSink on_note)
    : plan_(plan),
      scheduled_forces_(std::move(scheduled_forces)),
      on_note_(std::move(on_note)),
      inputs_(plan_.points.size()) {
  // Each link receives only the polled points of its own device, so refs_ translates a plan index
  // into a link and an index within it. Points on devices 0, 1, 0 get the refs {0,0}, {1,0} and
  // {0,1}.
  std::vector<std::vector<RemotePoint>> points_of(plan_.devices.size());
  for (size_t i = 0; i < plan_.points.size(); ++i) {
    const RemotePoint& point = plan_.points[i];
    // The file parser allows one input per variable, so the index finds a single point.
    if (point.input) input_of_index_[point.variable.index] = i;
    if (point.offline_flag) {  // no place of the device: its link does not poll it
      refs_.push_back({point.device, kNoPlace});
      continue;
    }
    refs_.push_back({point.device, points_of[point.device].size()});
    points_of[point.device].push_back(point);
  }
  for (size_t d = 0; d < plan_.devices.size(); ++d) {
    links_.push_back(std::make_unique<DeviceLink>(plan_.devices[d], points_of[d], on_note_));
  }
  joined_.assign(links_.size(), false);
}

RemoteIoSink::~RemoteIoSink() {
  stop_links();
  for (size_t d = 0; d < links_.size(); ++d) {
    // A thread that did not end still uses its link (the process is about to end): kept.
    if (!joined_[d]) kept_links_.push_back(links_[d].release());
  }
}

bool RemoteIoSink::open(SessionControl* control, std::string* error) {
  control_ = control;
  std::vector<Variable> mapped;
  for (const RemotePoint& point : plan_.points) mapped.push_back(point.variable);
  std::string why;
  // Done before a thread is started, so a failure here leaves none running.
  if (!control_->submit(own_trace_requests(mapped, "modbus-io"), nullptr, &why)) {
    *error = "the remote I/O's variables do not fit the debugger: " + why;
    return false;
  }
  for (auto& link : links_) {
    if (!link->start(error)) return false;
  }
  wait_for_first_polls();
  // The inputs of the devices that answered are set before the first cycle, but for those the user
  // forces from the start.
  std::vector<std::vector<std::vector<uint8_t>>> device_inputs;
  // Copied once per link, so all points of a device come from the same moment and its lock is
  // taken once.
  for (auto& link : links_) device_inputs.push_back(link->inputs());
  std::vector<SessionRequest> requests;
  TraceRow none;
  for (size_t i = 0; i < plan_.points.size(); ++i) {
    const RemotePoint& point = plan_.points[i];
    if (!point.input || scheduled_forces_.count({point.variable.index, 1})) continue;
    consider_input(i, none, kNoColumn, device_value(i, device_inputs), &requests);
  }
  submit_inputs(std::move(requests));
  return true;
}

void RemoteIoSink::wait_for_first_polls() {
  uint32_t limit_ms = 0;
  for (const RemoteDevice& device : plan_.devices) {
    // The longest limit of all devices applies: a time-out of 1000 ms gives 3500 ms.
    limit_ms = std::max(limit_ms, 3 * device.timeout_ms + 500);
  }
  // One allowance shared by all links, so several silent devices do not add up their waits. A
  // failed poll counts as an attempt and ends the wait for that link.
  uint32_t waited = 0;
  for (auto& link : links_) {
    for (; link->attempts() == 0 && waited < limit_ms; waited += 2) sleep_ms(2);
  }
}

void RemoteIoSink::columns(const TraceColumns& columns) {
  // A point whose variable is not among the columns keeps kNoColumn, and write passes over it.
  column_of_point_.assign(plan_.points.size(), kNoColumn);
  for (size_t i = 0; i < plan_.points.size(); ++i) {
    for (size_t c = 0; c < columns.variables.size(); ++c) {
      if (columns.variables[c].index == plan_.points[i].variable.index) column_of_point_[i] = c;
    }
  }
}

// What the device gives an input point: the value of its place, or of an offline flag 1 while the
// device does not answer.
std::vector<uint8_t> RemoteIoSink::device_value(
    size_t point, const std::vector<std::vector<std::vector<uint8_t>>>& device_inputs) const {
  const PointRef& ref = refs_[point];
  // Must be decided first: a flag's local index is kNoPlace and may not be used on the inputs.
  if (plan_.points[point].offline_flag) {
    return {static_cast<uint8_t>(links_[ref.link]->online() ? 0 : 1)};
  }
  return device_inputs[ref.link][ref.local];
}

// column kNoColumn: before the first block, nothing traced yet.
void RemoteIoSink::consider_input(size_t point, const TraceRow& row, size_t column,
                                  const std::vector<uint8_t>& device_value,
                                  std::vector<SessionRequest>* requests) {
  InputState& state = inputs_[point];
  const Variable& variable = plan_.points[point].variable;
  // Empty means that nothing has been read yet. While a request is under way a newer value is not
  // lost, as the next rows look at the link's inputs again.
  if (device_value.empty() || state.in_flight) return;
  bool changed = device_value != state.handed;
  // Stays false when there is no trace, so before the first block only a change counts. Later a
  // difference alone makes an input the program does not write be set again, for example after a
  // force is released.
  bool differs = false;
  if (column != kNoColumn) {
    // The user's force wins while it lasts; the device's value comes back after the release.
    if (column < row.forced.size() && row.forced[column]) return;
    if (scheduled_forces_.count({variable.index, row.tick + 1})) return;
    const uint8_t* traced = row.block + row.offsets[column];
    differs = memcmp(traced, device_value.data(), device_value.size()) != 0;
  }
  // A program that assigns the input itself gets the device's value only when that changes.
  if (!changed && (variable.written || !differs)) return;
  SessionRequest request;
  request.kind = SessionRequest::kSetOnce;
  request.variable = variable;
  request.value = device_value;
  request.origin = "modbus-io " + plan_.devices[plan_.points[point].device].name;
  requests->push_back(std::move(request));
  // Marked before the submission; submit_inputs takes it back if that fails.
  state.in_flight = true;
  state.handed = device_value;
}

void RemoteIoSink::submit_inputs(std::vector<SessionRequest> requests) {
  if (requests.empty()) return;
  std::string why;
  // Passing this makes the answers arrive at applied and refused.
  if (control_->submit(requests, this, &why)) {
    submit_failing_ = false;
    return;
  }
  for (const SessionRequest& request : requests) {
    InputState& state = inputs_[input_of_index_[request.variable.index]];
    state.in_flight = false;
    state.handed.clear();  // tried again with the next block
  }
  // Noted once per run of failures; the next success arms the note again.
  if (!submit_failing_) on_note_("modbus-io: inputs not handed to the program yet: " + why);
  submit_failing_ = true;
}

void RemoteIoSink::write(const TraceRow& row) {
  std::vector<std::vector<std::vector<uint8_t>>> device_inputs;
  for (auto& link : links_) device_inputs.push_back(link->inputs());
  std::vector<SessionRequest> requests;
  for (size_t i = 0; i < plan_.points.size(); ++i) {
    size_t column = i < column_of_point_.size() ? column_of_point_[i] : kNoColumn;
    if (column == kNoColumn || column >= row.offsets.size()) continue;  // a block cut short
    const RemotePoint& point = plan_.points[i];
    const PointRef& ref = refs_[i];
    if (point.input) {
      consider_input(i, row, column, device_value(i, device_inputs), &requests);
    } else {
      const uint8_t* traced = row.block + row.offsets[column];
      // Handed over with every row, changed or not; the link works out what needs writing.
      links_[ref.link]->set_output(
          ref.local, std::vector<uint8_t>(traced, traced + point.variable.type->size));
    }
  }
  submit_inputs(std::move(requests));
}

// handed is kept, so an unchanged device value does not count as new.
void RemoteIoSink::applied(const SessionRequest& request, uint32_t) {
  auto found = input_of_index_.find(request.variable.index);
  if (found != input_of_index_.end()) inputs_[found->second].in_flight = false;
}

void RemoteIoSink::refused(const SessionRequest& request, const std::string& reason) {
  auto found = input_of_index_.find(request.variable.index);
  if (found == input_of_index_.end()) return;
  inputs_[found->second].in_flight = false;
  // With handed empty the device's value counts as changed, so a later row tries again.
  inputs_[found->second].handed.clear();
  on_note_("modbus-io: could not set " + request.variable.name + ": " + reason);
}

void RemoteIoSink::stop_links() {
  // All links are asked first and joined afterwards, so their threads wind down side by side and
  // not one after the other.
  for (auto& link : links_) link->request_stop();
  for (size_t d = 0; d < links_.size(); ++d) {
    // close and the destructor both come here; a link that has ended is not joined twice, one that
    // has not gets another wait.
    if (joined_[d]) continue;
    // Two time-outs and a margin: 1000 ms gives a limit of 4000 ms.
    joined_[d] = links_[d]->join(links_[d]->device().timeout_ms * 2 + kJoinMarginMs);
    if (!joined_[d]) {
      on_note_("warning: the thread of remote I/O device " + links_[d]->device().name +
               " did not end; it is left running");
    }
  }
}

bool RemoteIoSink::close(std::string*, std::string*) {
  stop_links();
  return true;
}

// In the order of the plan's devices, which status_text relies on to pair names with states.
std::vector<bool> RemoteIoSink::devices_online() const {
  std::vector<bool> online;
  for (const auto& link : links_) online.push_back(link->online());
  return online;
}

std::string RemoteIoSink::status_text() const {
  std::string text = "remote I/O:";
  std::vector<bool> online = devices_online();
  for (size_t d = 0; d < online.size(); ++d) {
    text += (d ? ", " : " ") + plan_.devices[d].name + (online[d] ? " online" : " offline");
  }
  return text;
}

}  // namespace plchost
