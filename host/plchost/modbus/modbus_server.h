// The Modbus TCP server of plchost: one thread that serves every client over non-blocking sockets
// (so that a slow or silent client holds up nobody), frames each request itself and lets libmodbus
// answer it from tables filled with the latest trace block and the cycle status.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/plchost/deliverable.h"
#include "host/plchost/modbus/modbus_map.h"

namespace plchost {

class ModbusSink;

struct ModbusServerConfig {
  std::string address = "127.0.0.1";  // an IPv4 or IPv6 address or a host name
  int port = 502;
  bool read_only = false;
  size_t max_clients = 32;  // a further connection closes the one idle the longest
  // The remote I/O devices (--modbus-io), whose offline flags follow the status block; 0: none.
  size_t remote_devices = 0;
  std::function<std::vector<bool>()> remote_online;  // per device: answers now
};

// The input registers of the status block: StatusRegisters, and the remote I/O block if any.
uint16_t status_register_count(const ModbusServerConfig& config);

class ModbusServer {
 public:
  using NoteSink = std::function<void(const std::string& note)>;

  // Whether this plchost was built with libmodbus.
  static bool available();

  ModbusServer(ModbusSink* sink, const ModbusMap& map, const StatusApi& status, NoteSink on_note);
  ~ModbusServer();
  ModbusServer(const ModbusServer&) = delete;
  ModbusServer& operator=(const ModbusServer&) = delete;

  // Listens and starts the thread; false with a one-line reason.
  bool start(const ModbusServerConfig& config, std::string* error);
  // The port listened on (the chosen one when 0 was asked for).
  int port() const { return port_; }
  // The connections open now; any thread may ask.
  uint32_t clients() const;
  void stop();

  struct State;

 private:
  std::unique_ptr<State> state_;
  int port_ = 0;
};

}  // namespace plchost
