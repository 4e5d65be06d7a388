// The remote I/O of --modbus-io as a sink of the debugger session. One DeviceLink per device polls
// it on a thread of its own; this sink traces every mapped variable and, on the debug thread, hands
// the device inputs to the program and the program's outputs to the devices:
//
// - Inputs are set for one cycle (SessionRequest::kSetOnce) whenever the value read from the device
//   differs from the traced one. A located input is not assigned by the program, so after that
//   cycle it keeps the value and the program sees it in every cycle, as it sees an input image.
//   A set-once is chosen over a force because a force would take the variable's one force slot:
//   it would replace a force the user gave (--force, a command, the web view), and the user's
//   release would drop the device's value. While the user forces an input it is left alone, and
//   once released it is set to the device's value again.
// - Outputs go to their device whenever their traced value changes (the device's thread writes
//   them at its next poll), and all of them again after a reconnection.
//
// An offline flag (`%IX9.0 <- rack1 offline`) is an input like the others whose value is 1 while
// its device does not answer.
//
// At the start the sink waits (bounded by the time-outs) for each device's first poll, so that the
// first cycle already sees the inputs of the devices that answered.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/plchost/output/sink.h"
#include "host/plchost/remote_io/device_link.h"
#include "host/plchost/remote_io/remote_io_file.h"

namespace plchost {

class RemoteIoSink : public TraceSink {
 public:
  using NoteSink = std::function<void(const std::string& note)>;

  // A variable forced by the scenario, and the cycle whose program first reads the force.
  using ScheduledForce = std::pair<uint32_t, uint32_t>;  // variable index, cycle
  // scheduled_forces: a set-once registered with such a force would override it for that cycle,
  // so no input is set then.
  RemoteIoSink(const RemoteIoPlan& plan, std::set<ScheduledForce> scheduled_forces,
               NoteSink on_note);
  ~RemoteIoSink() override;

  bool open(SessionControl* control, std::string* error) override;
  void columns(const TraceColumns& columns) override;
  void write(const TraceRow& row) override;
  void applied(const SessionRequest& request, uint32_t after_tick) override;
  void refused(const SessionRequest& request, const std::string& reason) override;
  bool close(std::string* summary, std::string* error) override;

  // Any thread: whether each device (in the order of the file) answered its latest poll.
  std::vector<bool> devices_online() const;
  // "remote I/O: rack1 online, rack2 offline"
  std::string status_text() const;

 private:
  struct InputState {
    bool in_flight = false;       // a set-once submitted and not yet answered
    std::vector<uint8_t> handed;  // the device value last handed to the program
  };
  struct PointRef {
    size_t link;
    size_t local;  // the point's index in its link
  };

  void wait_for_first_polls();
  std::vector<uint8_t> device_value(
      size_t point, const std::vector<std::vector<std::vector<uint8_t>>>& device_inputs) const;
  void consider_input(size_t point, const TraceRow& row, size_t column,
                      const std::vector<uint8_t>& device_value,
                      std::vector<SessionRequest>* requests);
  void submit_inputs(std::vector<SessionRequest> requests);
  void stop_links();

  RemoteIoPlan plan_;
  std::set<ScheduledForce> scheduled_forces_;
  NoteSink on_note_;
  SessionControl* control_ = nullptr;
  std::vector<std::unique_ptr<DeviceLink>> links_;  // as many as devices, for the sink's life
  std::vector<bool> joined_;                        // main thread: the link's thread ended
  std::vector<DeviceLink*> kept_links_;             // never freed: their threads still run
  std::vector<PointRef> refs_;                      // per point of the plan

  // Session threads only (one at a time).
  std::vector<size_t> column_of_point_;
  std::vector<InputState> inputs_;             // per point of the plan (inputs only used)
  std::map<uint32_t, size_t> input_of_index_;  // variable index -> its input point
  bool submit_failing_ = false;                // reported once until a submit succeeds
};

}  // namespace plchost
