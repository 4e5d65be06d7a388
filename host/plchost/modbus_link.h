// The Modbus server's way into the running application: a debugger client of its own that traces
// every mapped variable, keeps the values of the latest trace block for the readers, and turns the
// clients' writes into forces.
//
// A write sets the variable: it is forced for one published cycle and then released. The program
// of that cycle is the first to read the value; a variable the program does not assign (an input)
// keeps it after the release, one the program assigns is its own again from the next cycle on, as
// a panel writing to a PLC expects. Nothing stays forced when a client goes away.
//
// One thread does all of it: it waits for a block, copies it, and, while it still holds the block
// (so that no other block is collected in between), registers the forces due; then it releases the
// block. The PLC thread never waits for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/plchost/deliverable.h"
#include "host/plchost/host_os.h"
#include "host/plchost/modbus_map.h"

namespace plchost {

class ModbusLink {
 public:
  using NoteSink = std::function<void(const std::string& note)>;

  ModbusLink(const DebuggerApi& api, const ModbusMap& map, NoteSink on_note);

  // After startPLC: registers the trace of every mapped variable and starts the thread.
  bool start(std::string* error);
  // Before stopPLC: no registration runs after this returns.
  void stop_registering();
  // After stopPLC (which wakes the thread with an empty block).
  bool wait_for_thread(uint32_t limit_ms);

  // Blocks received so far; a reader refreshes its tables when this changes.
  uint64_t blocks() const { return blocks_.load(std::memory_order_acquire); }
  // The latest block: per map entry its value (127 bytes for a STRING), or empty when the block
  // ended before it. False before the first block.
  bool latest(std::vector<std::vector<uint8_t>>* values, uint32_t* tick) const;
  // A client's write: forces the entry's variable to the value for one cycle. The last write of
  // an entry before the next block wins.
  void set(size_t entry, const std::vector<uint8_t>& value, const std::string& client);

  bool failed() const { return failed_.load(); }
  std::string failure() const;

 private:
  struct PendingWrite {
    std::vector<uint8_t> value;
    std::string client;
    bool due = false;
  };
  static void thread_main(void* self);
  void store_block(uint32_t tick, const uint8_t* block, uint32_t size);
  // Registers the trace and the given forces (null: none) in one hand-over of the debug section.
  int register_all(const std::vector<const std::vector<uint8_t>*>& forces);
  void fail(const std::string& reason);

  DebuggerApi api_;
  ModbusMap map_;
  NoteSink on_note_;
  HostThread thread_;

  mutable HostMutex values_mutex_;  // values_, tick_, pending_
  std::vector<std::vector<uint8_t>> values_;
  uint32_t tick_ = 0;
  std::vector<PendingWrite> pending_;
  std::atomic<uint64_t> blocks_{0};

  HostMutex registration_mutex_;  // stopping_ and every registration after the start
  bool stopping_ = false;
  std::atomic<bool> thread_stopping_{false};
  bool forces_registered_ = false;  // thread only

  std::atomic<bool> failed_{false};
  mutable HostMutex failure_mutex_;
  std::string failure_;
};

}  // namespace plchost
