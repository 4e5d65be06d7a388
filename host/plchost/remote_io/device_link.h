// One remote I/O device and its own thread (never the PLC thread): it connects, writes the outputs
// whose value changed, reads the inputs every poll period, and after any failure closes the
// connection and tries again after a back-off that doubles up to 5 s. An outage is reported once,
// at its start, and once more when the device answers again; meanwhile the inputs keep their last
// values. The thread only ever touches this object, whose shared state is under one lock held for
// copies, never across a request.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/plchost/host_os.h"
#include "host/plchost/remote_io/remote_io_file.h"

namespace plchost {

// Consecutive places of one table read with one request.
struct ReadBlock {
  DeviceTable table;
  uint16_t address;
  uint16_t count;
  std::vector<size_t> points;  // the link's points the block covers
};

// The read requests for the inputs among the points: places in a row of one table together, at
// most as many as one request may read (2,000 bits, 125 registers).
std::vector<ReadBlock> plan_read_blocks(const std::vector<RemotePoint>& points);

// Consecutive places of one table written with one request: a bit (0 or 1) or a register per
// place, in address order.
struct WriteRun {
  DeviceTable table;
  uint16_t address;
  std::vector<uint16_t> words;
  std::vector<size_t> points;  // the link's points the run writes
};

// The write requests for outputs (point, value as the runtime holds it): places in a row of one
// table together, at most as many as one request may write (1,968 bits, 123 registers).
std::vector<WriteRun> plan_write_runs(
    const std::vector<RemotePoint>& points,
    const std::vector<std::pair<size_t, std::vector<uint8_t>>>& values);

class DeviceLink {
 public:
  using NoteSink = std::function<void(const std::string& note)>;

  DeviceLink(const RemoteDevice& device, std::vector<RemotePoint> points, NoteSink on_note);
  ~DeviceLink();
  DeviceLink(const DeviceLink&) = delete;
  DeviceLink& operator=(const DeviceLink&) = delete;

  const RemoteDevice& device() const { return device_; }
  const std::vector<RemotePoint>& points() const { return points_; }

  // Starts the thread; false with the reason (a plchost built without libmodbus).
  bool start(std::string* error);
  // The thread ends after its current request (at most the time-out); join waits for it up to
  // limit_ms and is false when it did not end (then the link must stay alive).
  void request_stop() { stopping_.store(true); }
  bool join(uint32_t limit_ms);

  // Any thread. Whether the latest poll succeeded (false before the first).
  bool online() const { return online_.load(std::memory_order_acquire); }
  // Polls tried so far, with or without success.
  uint64_t attempts() const { return attempts_.load(std::memory_order_acquire); }
  // Per point, the latest value read (the runtime's bytes); empty for outputs and unread inputs.
  std::vector<std::vector<uint8_t>> inputs() const;
  // An output's value to write (the runtime's bytes); written at the next poll when it changed.
  void set_output(size_t point, const std::vector<uint8_t>& value);

  struct Client;  // the libmodbus connection, device thread only

 private:
  static void thread_main(void* self);
  void run();
  bool connect(std::string* why);
  bool poll(std::string* why);
  bool write_outputs(std::string* why);
  bool read_block(size_t block, std::string* why);
  void store_block(const ReadBlock& block, const std::vector<uint16_t>& words);
  void went_offline(const std::string& why);
  void came_online();
  // Sleeps up to ms in short steps; false when stopping.
  bool pause_ms(uint32_t ms);
  // An answered request's refusal, reported once until the same request succeeds.
  void refusal(std::vector<bool>* reported, size_t index, const std::string& what,
               const std::string& why);

  RemoteDevice device_;
  std::vector<RemotePoint> points_;
  std::vector<ReadBlock> blocks_;
  NoteSink on_note_;
  HostThread thread_;
  std::unique_ptr<Client> client_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> online_{false};
  std::atomic<uint64_t> attempts_{0};

  // Device thread only.
  bool ever_online_ = false;
  bool outage_reported_ = false;
  int64_t outage_started_ms_ = 0;
  std::vector<bool> block_refused_;
  std::vector<bool> point_reported_;  // an output's write refused, an input's value unfit

  mutable HostMutex mutex_;  // values_, dirty_
  std::vector<std::vector<uint8_t>> values_;
  std::vector<bool> dirty_;  // outputs whose value is still to be written
};

}  // namespace plchost
