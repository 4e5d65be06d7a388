// What plchost's main needs of Modbus: the map from the options, and the server with its debugger
// link, started after startPLC and stopped around stopPLC.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host/plchost/deliverable.h"
#include "host/plchost/modbus_link.h"
#include "host/plchost/modbus_map.h"
#include "host/plchost/modbus_server.h"
#include "host/plchost/options.h"

namespace plchost {

// The map file of --modbus-map FILE, else the default map of the variable list.
bool build_modbus_map(const Options& options, const VariableList& list, ModbusMap* map,
                      std::string* error);

class ModbusService {
 public:
  using NoteSink = std::function<void(const std::string& note)>;
  ModbusService(const Deliverable& library, const ModbusMap& map, NoteSink on_note);

  // After startPLC. Prints where it serves and what.
  bool start(const Options& options, std::string* error);
  bool failed() const { return link_.failed(); }
  std::string failure() const { return link_.failure(); }
  // Before stopPLC: no client is served and no force is registered any more.
  void stop_before_plc_stop();
  // After stopPLC: the debugger thread has ended.
  bool finish(uint32_t limit_ms);

 private:
  ModbusMap map_;
  NoteSink on_note_;
  ModbusLink link_;
  ModbusServer server_;
};

// One line of --status.
std::string format_cycle_status(const CycleStatus& status);

}  // namespace plchost
