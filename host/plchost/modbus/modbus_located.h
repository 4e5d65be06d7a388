// The default Modbus map of a program with located variables, following Modbus's own data model:
//
//   location          table              address
//   %IX b.i           discrete input     8b + i          (function 02; read-only)
//   %IB n, %IW n      input register     1000 + n        (function 04; read-only: 0-21 are the
//   %ID n             input registers    1000 + 2n, +1    status block)
//   %IL n             input registers    1000 + 4n .. +3
//   %QX b.i           coil               8b + i          (function 01; read-only by default)
//   %QB n, %QW n      holding register   n               (function 03; read-only by default)
//   %QD n, %QL n      holding registers  2n, +1; 4n .. +3
//   %MX b.i           coil               1000 + 8b + i   (functions 01, 05, 15)
//   %MB n, %MW n      holding register   1000 + n        (functions 03, 06, 16)
//   %MD n, %ML n      holding registers  1000 + 2n, +1; 1000 + 4n .. +3
//
// A byte takes a register of its own at the number of the word of the same number (%QB3 and %QW3
// share holding register 3), and a double word the registers of the words 2n and 2n+1, as IEC
// numbers them; two variables that share a register or a bit are refused when the map is built.
// Values wider than a register are most significant word first, as in every map. Only located
// variables are in this map: a map file places others.
#pragma once

#include <string>

#include "host/plchost/modbus/modbus_map.h"
#include "host/plchost/variable_list.h"

namespace plchost {

// Where the %M locations start in the coils and holding registers, and %I words in the input
// registers (after the status block).
constexpr uint32_t kMemoryAreaStart = 1000;
constexpr uint32_t kInputWordStart = 1000;

// Whether any variable of the list has a location.
bool has_located_variables(const VariableList& list);

// The map of the located variables; false with a one-line reason naming both variables when two
// share an address, or the variable whose address lies beyond the table's 65536 or whose type is
// not of its location's size.
bool located_modbus_map(const VariableList& list, ModbusMap* map, std::string* error);

}  // namespace plchost
