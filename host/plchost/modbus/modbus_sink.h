// The Modbus server as a sink of the debugger session: it asks the session to trace every mapped
// variable, keeps the values of the latest trace block for the server's readers, and turns the
// clients' writes into one-cycle forces (SessionRequest::kSetOnce).
//
// A write sets the variable: it is forced for one published cycle and then released. The program
// of that cycle is the first to read the value; a variable the program does not assign (an input)
// keeps it after the release, one the program assigns is its own again from the next cycle on, as
// a panel writing to a PLC expects. Nothing stays forced when a client goes away. A write the
// session cannot take (the force list would overflow) is refused, and the client gets an exception.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/plchost/deliverable.h"
#include "host/plchost/host_os.h"
#include "host/plchost/modbus/modbus_map.h"
#include "host/plchost/modbus/modbus_server.h"
#include "host/plchost/output/sink.h"

namespace plchost {

class ModbusSink : public TraceSink {
 public:
  using NoteSink = std::function<void(const std::string& note)>;

  ModbusSink(const ModbusMap& map, const StatusApi& status, const ModbusServerConfig& config,
             NoteSink on_note);
  ~ModbusSink() override;

  // Asks for the trace of every mapped variable and starts serving (the socket is open before
  // the PLC starts, so "address in use" ends the run before it begins).
  bool open(SessionControl* control, std::string* error) override;
  void columns(const TraceColumns& columns) override;
  void write(const TraceRow& row) override;
  void applied(const SessionRequest& request, uint32_t after_tick) override;
  void refused(const SessionRequest& request, const std::string& reason) override;
  bool close(std::string* summary, std::string* error) override;

  // Before stopPLC: no client is served any more.
  void stop_serving();
  int port() const { return server_.port(); }
  uint32_t clients() const { return server_.clients(); }  // connected now

  // Blocks received so far; a reader refreshes its tables when this changes.
  uint64_t blocks() const { return blocks_.load(std::memory_order_acquire); }
  // The latest block: per map entry its value (127 bytes for a STRING), or empty when the block
  // ended before it. False before the first block.
  bool latest(std::vector<std::vector<uint8_t>>* values, uint32_t* tick) const;
  // A client's write of several entries, all or none: false with the reason when the session
  // cannot take it (the client is answered with an exception).
  bool set(const std::vector<std::pair<size_t, std::vector<uint8_t>>>& values,
           const std::string& client, std::string* error);

 private:
  ModbusMap map_;
  NoteSink on_note_;
  ModbusServerConfig config_;
  SessionControl* control_ = nullptr;
  ModbusServer server_;

  // The values of one block. Each block makes a new one and only the pointer changes hands under
  // the lock, so that the server thread (ranked below the PLC thread) never holds up the debug
  // thread for longer than that.
  struct Snapshot {
    std::vector<std::vector<uint8_t>> values;
    uint32_t tick = 0;
  };
  std::vector<size_t> column_of_entry_;  // session threads only
  mutable HostMutex latest_mutex_;       // latest_
  std::shared_ptr<const Snapshot> latest_;
  std::atomic<uint64_t> blocks_{0};
};

}  // namespace plchost
