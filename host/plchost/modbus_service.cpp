/*
 * Turns the Modbus options into a register map and runs the debugger link and the TCP server as
 * one unit. The link starts before the server listens, and the end is split into a stop before
 * stopPLC and a wait after it. The one-line cycle status is formatted here too.
 */
#include "host/plchost/modbus_service.h"

#include <cinttypes>
#include <cstdio>

namespace plchost {

bool build_modbus_map(const Options& options, const VariableList& list, ModbusMap* map,
                      std::string* error) {
  if (!options.modbus_map_path.empty()) {
    return load_modbus_map(options.modbus_map_path, list, map, error);
  }
  *map = default_modbus_map(list);
  // Not reached for a map file: whether an empty one is acceptable is left to load_modbus_map.
  if (map->entries.empty()) {
    *error =
        "the default Modbus map is empty (no BOOL or numeric variable); give --modbus-map FILE";
    return false;
  }
  return true;
}

// The server is given the address of link_, so link_ must stay declared before server_: members
// are built in that order and destroyed in reverse.
ModbusService::ModbusService(const Deliverable& library, const ModbusMap& map, NoteSink on_note)
    : map_(map),
      on_note_(on_note),
      link_(library.debugger(), map, on_note),
      server_(&link_, map, library.status(), on_note) {}

bool ModbusService::start(const Options& options, std::string* error) {
  if (!link_.start(error)) return false;
  ModbusServerConfig config;
  config.address = options.modbus_address;
  config.port = options.modbus_port;
  config.read_only = options.modbus_read_only;
  if (!server_.start(config, error)) return false;
  on_note_("modbus: serving " + options.modbus_address + ":" + std::to_string(server_.port()) +
           (options.modbus_read_only ? " read-only" : "") + ": " + std::to_string(map_.coil_count) +
           " coils, " + std::to_string(map_.holding_count) +
           " holding registers, status in input registers 0-" +
           std::to_string(StatusRegisters::kCount - 1) + " (--modbus-map prints the map)");
  return true;
}

void ModbusService::stop_before_plc_stop() {
  // The server stops first, so that no client is still being served when the link stops
  // registering.
  server_.stop();
  link_.stop_registering();
}

bool ModbusService::finish(uint32_t limit_ms) { return link_.wait_for_thread(limit_ms); }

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
