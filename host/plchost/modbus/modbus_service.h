// What plchost's main needs of Modbus besides the sink: the map from the options, and the cycle
// status line of --status.
#pragma once

#include <string>

#include "host/plchost/deliverable.h"
#include "host/plchost/modbus/modbus_map.h"
#include "host/plchost/options.h"

namespace plchost {

// The map file of --modbus-map FILE, else the default map of the variable list: its located
// variables at their locations when it has any, else every BOOL and number in list order.
bool build_modbus_map(const Options& options, const VariableList& list, ModbusMap* map,
                      std::string* error);

// One line of --status.
std::string format_cycle_status(const CycleStatus& status);

}  // namespace plchost
