#include "host/plchost/modbus/modbus_service.h"

#include <cinttypes>
#include <cstdio>

#include "host/plchost/modbus/modbus_located.h"

namespace plchost {

bool build_modbus_map(const Options& options, const VariableList& list, ModbusMap* map,
                      std::string* error) {
  if (!options.modbus_map_path.empty()) {
    return load_modbus_map(options.modbus_map_path, list, map, error);
  }
  if (has_located_variables(list)) return located_modbus_map(list, map, error);
  *map = default_modbus_map(list);
  if (map->entries.empty()) {
    *error =
        "the default Modbus map is empty (no BOOL or numeric variable); give --modbus-map FILE";
    return false;
  }
  return true;
}

std::string format_cycle_status(const CycleStatus& status) {
  char line[320];
  snprintf(line, sizeof line,
           "status: running %" PRIu32 ", __tick %" PRIu32 ", period %" PRIu32 " us, cycles %" PRIu32
           ", late %" PRIu32 ", missed %" PRIu32 ", latest lateness %" PRIu32
           " us, max lateness %" PRIu32 " us, since start %.3f s",
           status.running, status.tick, status.period_us, status.cycles, status.cycles_late,
           status.cycles_missed, status.latest_lateness_us, status.max_lateness_us,
           static_cast<double>(status.since_start_ms) / 1000.0);
  return line;
}

}  // namespace plchost
