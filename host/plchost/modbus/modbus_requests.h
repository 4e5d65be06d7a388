// What a Modbus request asks, checked before anything answers it: the function, the PDU length the
// function implies, the quantities within the protocol's limits, the addresses within the map, the
// written values within their types. The server answers a request with the exception found here
// (never letting libmodbus see a request it would stall on or half-apply), and turns a write into
// the values to set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "host/plchost/modbus/modbus_map.h"

namespace plchost {

namespace modbus_function {
enum : uint8_t {
  kReadCoils = 0x01,
  kReadDiscreteInputs = 0x02,
  kReadHoldingRegisters = 0x03,
  kReadInputRegisters = 0x04,
  kWriteSingleCoil = 0x05,
  kWriteSingleRegister = 0x06,
  kWriteMultipleCoils = 0x0F,
  kWriteMultipleRegisters = 0x10,
  kReportServerId = 0x11,
  kMaskWriteRegister = 0x16,
  kReadWriteRegisters = 0x17,
};
}  // namespace modbus_function

namespace modbus_exception {
enum : uint8_t {
  kIllegalFunction = 0x01,
  kIllegalDataAddress = 0x02,
  kIllegalDataValue = 0x03,
  kServerDeviceFailure = 0x04,
  kServerBusy = 0x06,
};
}  // namespace modbus_exception

// The protocol's largest quantities per request.
constexpr uint16_t kModbusMaxReadBits = 2000;
constexpr uint16_t kModbusMaxReadRegisters = 125;
constexpr uint16_t kModbusMaxWriteBits = 1968;
constexpr uint16_t kModbusMaxWriteRegisters = 123;

bool is_modbus_write(uint8_t function);

// 0 when the request may be answered (reads from the tables, writes applied), else the exception
// code. pdu[0] is the function code; input_registers: the size of the status block.
uint8_t check_modbus_request(const ModbusMap& map, bool read_only, uint16_t input_registers,
                             const uint8_t* pdu, size_t length);

// The values a checked write sets: per map entry written, its value as the runtime reads it.
std::vector<std::pair<size_t, std::vector<uint8_t>>> modbus_write_values(const ModbusMap& map,
                                                                         const uint8_t* pdu);

// The exception reply to a request frame (MBAP header and PDU): 9 bytes. The function byte of the
// reply is the request's with its high bit set, also for a request whose function has it set.
std::vector<uint8_t> modbus_exception_reply(const uint8_t* frame, uint8_t code);

}  // namespace plchost
