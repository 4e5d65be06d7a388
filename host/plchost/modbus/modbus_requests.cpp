/*
 * Checks a Modbus request PDU against the map and turns an accepted write into values.
 * check_modbus_request settles function and length first, then hands over to a check for reads,
 * coil writes or register writes, which returns 0 or an exception code. modbus_write_values
 * decodes the same bytes again without checking them, so it must run only after a 0 result for the
 * same map and PDU. Nothing here keeps state or changes the map.
 */
#include "host/plchost/modbus/modbus_requests.h"

namespace plchost {
namespace {

namespace fn = modbus_function;
namespace ex = modbus_exception;

uint16_t be16(const uint8_t* data) { return static_cast<uint16_t>(data[0] << 8 | data[1]); }

// The PDU length a request of this function must have, or 0 for a function not served.
size_t expected_pdu_length(const uint8_t* pdu, size_t length) {
  switch (pdu[0]) {
    case fn::kReadCoils:
    case fn::kReadDiscreteInputs:
    case fn::kReadHoldingRegisters:
    case fn::kReadInputRegisters:
    case fn::kWriteSingleCoil:
    case fn::kWriteSingleRegister:
      return 5;
    case fn::kWriteMultipleCoils:
    case fn::kWriteMultipleRegisters:
      // The byte count at pdu[5] sets the length. A PDU too short to hold it gets 6, which cannot
      // match its length, so it is refused before pdu[5] is read.
      return length >= 6 ? 6 + size_t{pdu[5]} : 6;
    case fn::kReportServerId:
      return 1;
    default:
      return 0;
  }
}

// Only the table's end is checked, so a read may span gaps between entries. The 32-bit end keeps
// address 65535 with count 2 at 65537 instead of wrapping to 1.
uint8_t check_read(uint16_t count, uint16_t limit, uint32_t end, uint32_t table_size) {
  if (count < 1 || count > limit) return ex::kIllegalDataValue;
  return end > table_size ? ex::kIllegalDataAddress : 0;
}

uint8_t check_coil_write(const ModbusMap& map, const uint8_t* pdu) {
  uint16_t address = be16(pdu + 1);
  if (pdu[0] == fn::kWriteSingleCoil) {
    uint16_t value = be16(pdu + 3);
    if (value != 0xFF00 && value != 0x0000) return ex::kIllegalDataValue;
    const ModbusEntry* entry = map.at(ModbusTable::kCoil, address);
    return entry && entry->writable ? 0 : ex::kIllegalDataAddress;
  }
  uint16_t count = be16(pdu + 3);
  // Ten coils need (10 + 7) / 8 = 2 data bytes; a different byte count is refused.
  if (count < 1 || count > kModbusMaxWriteBits || pdu[5] != (count + 7) / 8) {
    return ex::kIllegalDataValue;
  }
  // The counter is 32 bits wide because the end can be 65536, which a 16-bit one would never
  // reach.
  for (uint32_t a = address; a < uint32_t{address} + count; ++a) {
    const ModbusEntry* entry = map.at(ModbusTable::kCoil, a);
    if (!entry || !entry->writable) return ex::kIllegalDataAddress;
  }
  return 0;
}

// Registers: the write covers whole variables, each with a value in its type's range.
uint8_t check_register_write(const ModbusMap& map, const uint8_t* pdu) {
  bool single = pdu[0] == fn::kWriteSingleRegister;
  uint16_t address = be16(pdu + 1);
  uint16_t count = single ? 1 : be16(pdu + 3);
  if (!single && (count < 1 || count > kModbusMaxWriteRegisters || pdu[5] != count * 2)) {
    return ex::kIllegalDataValue;
  }
  const uint8_t* data = single ? pdu + 3 : pdu + 6;
  uint32_t end = uint32_t{address} + count;
  for (uint32_t a = address; a < end;) {
    const ModbusEntry* entry = map.at(ModbusTable::kHolding, a);
    // For a two-register entry at 10, a write starting at 11 fails the address test, and one of
    // only register 10 fails the span test, 12 > 11.
    if (!entry || !entry->writable || entry->address != a || a + entry->span > end) {
      return ex::kIllegalDataAddress;
    }
    std::vector<uint16_t> registers(entry->span);
    for (uint16_t i = 0; i < entry->span; ++i) registers[i] = be16(data + 2 * (a - address + i));
    std::vector<uint8_t> value;
    if (!registers_to_value(*entry->variable.type, registers.data(), &value)) {
      return ex::kIllegalDataValue;
    }
    // A STRING[n] takes at most n characters.
    bool is_string = entry->variable.type->kind == ValueKind::kString;
    // The first byte of a string value is its length.
    if (is_string && value[0] > string_capacity(entry->variable)) return ex::kIllegalDataValue;
    a += entry->span;
  }
  return 0;
}

}  // namespace

bool is_modbus_write(uint8_t function) {
  return function == fn::kWriteSingleCoil || function == fn::kWriteSingleRegister ||
         function == fn::kWriteMultipleCoils || function == fn::kWriteMultipleRegisters ||
         function == fn::kMaskWriteRegister || function == fn::kReadWriteRegisters;
}

uint8_t check_modbus_request(const ModbusMap& map, bool read_only, uint16_t input_registers,
                             const uint8_t* pdu, size_t length) {
  size_t expected = expected_pdu_length(pdu, length);
  // Read-only serving refuses writes as functions it does not offer; the combined read-write
  // and mask functions are not offered at all (a write sets whole variables).
  if (expected == 0 || (read_only && is_modbus_write(pdu[0]))) return ex::kIllegalFunction;
  if (length != expected) return ex::kIllegalDataValue;
  // This PDU is one byte long, so it must return before the address and count are read.
  if (pdu[0] == fn::kReportServerId) return 0;
  // For single writes these bytes hold the value, not a count; the write checks ignore count and
  // end.
  uint16_t count = be16(pdu + 3);
  uint32_t end = uint32_t{be16(pdu + 1)} + count;
  switch (pdu[0]) {
    case fn::kReadCoils:
      return check_read(count, kModbusMaxReadBits, end, map.coil_count);
    case fn::kReadDiscreteInputs:
      return check_read(count, kModbusMaxReadBits, end, map.discrete_count);
    case fn::kReadHoldingRegisters:
      return check_read(count, kModbusMaxReadRegisters, end, map.holding_count);
    case fn::kReadInputRegisters:
      return check_read(count, kModbusMaxReadRegisters, end, input_registers);
    case fn::kWriteSingleCoil:
    case fn::kWriteMultipleCoils:
      return check_coil_write(map, pdu);
    default:
      return check_register_write(map, pdu);
  }
}

std::vector<std::pair<size_t, std::vector<uint8_t>>> modbus_write_values(const ModbusMap& map,
                                                                         const uint8_t* pdu) {
  std::vector<std::pair<size_t, std::vector<uint8_t>>> values;
  uint16_t address = be16(pdu + 1);
  auto entry_index = [&](const ModbusEntry* entry) {
    // Relies on at() returning pointers into map.entries, not to copies.
    return static_cast<size_t>(entry - map.entries.data());
  };
  if (pdu[0] == fn::kWriteSingleCoil) {
    // The high byte is enough, as the check let through only 0xFF00 and 0x0000.
    values.push_back({entry_index(map.at(ModbusTable::kCoil, address)),
                      {static_cast<uint8_t>(pdu[3] == 0xFF ? 1 : 0)}});
    return values;
  }
  if (pdu[0] == fn::kWriteMultipleCoils) {
    uint16_t count = be16(pdu + 3);
    // Bit i of the request is coil address + i: byte i / 8, least significant bit first.
    for (uint16_t i = 0; i < count; ++i) {
      // For i = 10 this takes bit 2 of pdu[7].
      uint8_t bit = (pdu[6 + i / 8] >> (i % 8)) & 1;
      values.push_back({entry_index(map.at(ModbusTable::kCoil, uint32_t{address} + i)), {bit}});
    }
    return values;
  }
  bool single = pdu[0] == fn::kWriteSingleRegister;
  uint16_t count = single ? 1 : be16(pdu + 3);
  const uint8_t* data = single ? pdu + 3 : pdu + 6;
  for (uint32_t a = address; a < uint32_t{address} + count;) {
    const ModbusEntry* entry = map.at(ModbusTable::kHolding, a);
    std::vector<uint16_t> registers(entry->span);
    for (uint16_t i = 0; i < entry->span; ++i) registers[i] = be16(data + 2 * (a - address + i));
    std::vector<uint8_t> value;
    // The result can be ignored because check_register_write already converted the same registers
    // successfully.
    registers_to_value(*entry->variable.type, registers.data(), &value);
    values.push_back({entry_index(entry), value});
    a += entry->span;
  }
  return values;
}

std::vector<uint8_t> modbus_exception_reply(const uint8_t* frame, uint8_t code) {
  // Echoes the transaction and unit bytes; the length 3 counts unit, function and code. A refused
  // function 0x03 comes back as 0x83.
  return {frame[0], frame[1], 0, 0, 0, 3, frame[6], static_cast<uint8_t>(frame[7] | 0x80), code};
}

}  // namespace plchost
