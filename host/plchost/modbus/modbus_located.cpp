/*
 * Gives each variable that has a location the Modbus table and address that follow from it.
 * located_modbus_map walks the list once: it parses the location and checks it against the type,
 * has place_of work out the place, and refuses one that runs past the table or overlaps an earlier
 * entry before add_modbus_entry takes it. The first failure ends the walk, and the map then still
 * holds the entries added before it.
 */
#include "host/plchost/modbus/modbus_located.h"

#include "host/plchost/iec_location.h"

namespace plchost {
namespace {

constexpr uint32_t kAddressLimit = 65536;
static_assert(kInputWordStart >= StatusRegisters::kCount, "%IW would cover the status block");

struct LocatedPlace {
  ModbusTable table;
  uint32_t address;
};

// The table and first address of a location (the table in the header's comment).
LocatedPlace place_of(const IecLocation& location) {
  if (location.size == 'X') {
    // Eight bits to a byte: %QX2.3 is coil 19, and %MX2.3 coil 1019.
    uint32_t bit = 8 * location.number + location.bit;
    switch (location.area) {
      case 'I':
        return {ModbusTable::kDiscreteInput, bit};
      case 'Q':
        return {ModbusTable::kCoil, bit};
      default:
        return {ModbusTable::kCoil, kMemoryAreaStart + bit};
    }
  }
  // Registers of a unit: a byte or word one, a double word two, a long word four.
  uint32_t words = location.size == 'D' ? 2 : location.size == 'L' ? 4 : 1;
  // %MD5 starts at 1000 + 2 * 5 = 1010 and also takes 1011, the register of %MW11.
  uint32_t offset = words * location.number;
  switch (location.area) {
    case 'I':
      return {ModbusTable::kInputRegister, kInputWordStart + offset};
    case 'Q':
      return {ModbusTable::kHolding, offset};
    default:
      return {ModbusTable::kHolding, kMemoryAreaStart + offset};
  }
}

}  // namespace

bool has_located_variables(const VariableList& list) {
  for (const Variable& variable : list.variables()) {
    if (!variable.location.empty()) return true;
  }
  return false;
}

bool located_modbus_map(const VariableList& list, ModbusMap* map, std::string* error) {
  *map = ModbusMap();
  for (const Variable& variable : list.variables()) {
    if (variable.location.empty()) continue;
    IecLocation location;
    std::string why;
    if (!parse_iec_location(variable.location, &location, &why) ||
        !location_fits_type(variable.location, location, *variable.type, &why)) {
      *error = variable.name + ": " + why;
      return false;
    }
    LocatedPlace place = place_of(location);
    uint32_t span = is_bit_table(place.table) ? 1 : register_span(*variable.type);
    std::string where =
        std::string(modbus_table_name(place.table)) + " " + std::to_string(place.address);
    // The sum is one past the last address taken, so it may equal the limit: %QD32767 takes 65534
    // and 65535. The test has to come before the casts to 16 bits below, which would wrap a larger
    // address to a low one.
    if (place.address + span > kAddressLimit) {
      *error = variable.name + " at " + variable.location + " would be " + where +
               ", beyond the table's last address 65535";
      return false;
    }
    // Only the variables already placed are compared, so the message names the later one of the
    // list first.
    if (const ModbusEntry* other = overlapping_entry(*map, place.table, place.address, span)) {
      *error = variable.name + " at " + variable.location + " and " + other->variable.name +
               " at " + other->variable.location + " share " + where +
               " (two variables at one location cannot both be served)";
      return false;
    }
    add_modbus_entry(map, {variable, place.table, static_cast<uint16_t>(place.address),
                           static_cast<uint16_t>(span), writable_by_default(variable)});
  }
  return true;
}

}  // namespace plchost
