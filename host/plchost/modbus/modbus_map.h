// Where each variable lies in the Modbus tables, how its value reads as 16-bit registers, and the
// status block in the input registers.
//
// Default map of a list without located variables: BOOL variables are coils, in the order of the
// variable list from address 0; every other variable but STRING occupies holding registers in the
// order of the list from address 0. With located variables the default map holds them alone, at
// the addresses their locations give (modbus_located.h). Variables inside block instances (A.B)
// and variables the program writes are read-only unless a map file opens them. A map file (CSV:
// name,table,address with table "coil", "discrete", "holding" or "input", optionally
// type,registers,word_order,access; # comments anywhere) replaces the default and may also place
// STRING variables. Values wider than one register are sent most significant word first
// (big-endian words, as the bytes of each register are).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/plchost/variable_list.h"

namespace plchost {

// Coils (functions 01, 05, 15), discrete inputs (02), holding registers (03, 06, 16) and input
// registers (04, above the status block): Modbus writes only coils and holding registers.
enum class ModbusTable { kCoil, kDiscreteInput, kHolding, kInputRegister };

struct ModbusEntry {
  Variable variable;
  ModbusTable table;
  uint16_t address;
  uint16_t span;  // bits: 1; registers: the registers of the value
  bool writable;  // false: a write gets exception 02
};

struct ModbusMap {
  std::vector<ModbusEntry> entries;  // in registration (trace) order
  uint32_t coil_count = 0;           // one past the highest coil address in use
  uint32_t holding_count = 0;        // one past the highest holding register in use
  uint32_t discrete_count = 0;       // one past the highest discrete input in use
  uint32_t input_count = 0;          // one past the highest input register of a variable
  // The entry that covers a coil or register address; null for a gap.
  const ModbusEntry* at(ModbusTable table, uint32_t address) const;
};

// Registers a value of the type occupies: 1 for 8- and 16-bit types, 2 for 32-bit, 4 for 64-bit
// and the time types, 64 for a STRING (its 127 bytes, two per register).
uint16_t register_span(const ValueType& type);

// The map of a list without located variables (see build_modbus_map for one with them).
ModbusMap default_modbus_map(const VariableList& list);
// Whether a client may write the variable unless a map file says otherwise: not a block's own
// variable (A.B), not one the program writes, not located in %I or %Q.
bool writable_by_default(const Variable& variable);
// Adds the entry and extends its table's count.
void add_modbus_entry(ModbusMap* map, const ModbusEntry& entry);
// The entry of the map that shares an address of the table with [address, address + span); null
// when none does.
const ModbusEntry* overlapping_entry(const ModbusMap& map, ModbusTable table, uint32_t address,
                                     uint32_t span);
// "coil", "discrete", "holding", "input": the table as a map file names it.
const char* modbus_table_name(ModbusTable table);
// Whether the table holds bits (one BOOL per address); whether clients only read it.
bool is_bit_table(ModbusTable table);
bool is_input_table(ModbusTable table);
// False with a one-line reason naming the line: unknown names, unknown tables, a non-BOOL coil or
// discrete input, overlapping addresses, an input register in the status block, a discrete input
// or input register opened to writes, a variable listed twice, addresses beyond 65535.
bool parse_modbus_map(const std::string& text, const std::string& origin, const VariableList& list,
                      ModbusMap* map, std::string* error);
bool load_modbus_map(const std::string& path, const VariableList& list, ModbusMap* map,
                     std::string* error);

// Status input registers from address 0.
struct StatusRegisters {
  static constexpr uint16_t kRunning = 0;           // 1 running, 0 not
  static constexpr uint16_t kTick = 1;              // __tick, 2 registers
  static constexpr uint16_t kPeriodUs = 3;          // cycle period in us, 2 registers
  static constexpr uint16_t kCyclesLate = 5;        // 2 registers
  static constexpr uint16_t kCyclesMissed = 7;      // 2 registers
  static constexpr uint16_t kLatestLatenessUs = 9;  // 2 registers
  static constexpr uint16_t kSinceStartMs = 11;     // 4 registers
  static constexpr uint16_t kMaxLatenessUs = 15;    // 2 registers
  static constexpr uint16_t kCycles = 17;           // cycles since the start, 2 registers
  static constexpr uint16_t kClients = 19;          // Modbus clients connected now
  static constexpr uint16_t kMapFingerprint = 20;   // modbus_map_fingerprint, 2 registers
  static constexpr uint16_t kCount = 22;
  // With --modbus-io only, after the block: the number of remote I/O devices, then one register
  // per device in the order of the file, 1 while it is offline, 0 while it answers.
  static constexpr uint16_t kRemoteDevices = 22;
  static constexpr uint16_t kRemoteOffline = 23;
};

// The map as a map file for --modbus-map, which reads back as one and an HMI can import: CSV
// name,table,address,type,registers,word_order,access, the status block in # comments.
std::string format_modbus_map(const ModbusMap& map);
// 32 bits that change whenever an entry's name, table, address, type or access does: a client
// that reads them (input registers 20-21) sees that the map it was set up with is gone.
uint32_t modbus_map_fingerprint(const ModbusMap& map);
// One line of a map file, its fields trimmed; false with the reason.
bool add_map_line(const std::vector<std::string>& fields, const VariableList& list, ModbusMap* map,
                  std::string* error);

// A variable's value (its bytes as the runtime holds them, 127 for a STRING) as registers.
void value_to_registers(const ValueType& type, const uint8_t* value, uint16_t* registers);
// Registers written by a client as a value to force; false when they are out of the type's range
// (an 8-bit type, a BOOL other than 0 or 1, a string length above 126).
bool registers_to_value(const ValueType& type, const uint16_t* registers,
                        std::vector<uint8_t>* value);

// --modbus [ADDR:]PORT; the address defaults to 127.0.0.1. PORT 0 picks a free port.
bool parse_modbus_endpoint(const std::string& text, std::string* address, int* port,
                           std::string* error);
// The same for any server option: [ADDR:]PORT with an IPv4 address, [IPv6] or a host name.
bool parse_listen_endpoint(const std::string& option, const std::string& text, std::string* address,
                           int* port, std::string* error);

}  // namespace plchost
