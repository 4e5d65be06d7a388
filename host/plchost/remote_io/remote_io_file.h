// The remote I/O file of --modbus-io FILE: the Modbus TCP devices plchost polls and where each of
// their discrete inputs, coils and registers meets a located variable of the program.
//
//   # comments start with #; a UTF-8 byte-order mark is accepted
//   device rack1 192.168.0.20:502 unit 1 period 50ms timeout 500ms
//   %IX0.0..%IX0.7 <- rack1 discrete 0..7
//   %QX0.0 -> rack1 coil 16
//   %IW2 <- rack1 input-register 3
//   %QW0 -> rack1 holding 10
//   %IX9.0 <- rack1 offline
//
// A device line names the device, its HOST:PORT ([IPv6]:PORT), and optionally its unit id (default
// 1), poll period (default 100ms) and response time-out (default 1s). A map line takes a location
// or a range of locations of one area and size, <- for an input (device to program, %I only) or ->
// for an output (program to device, %Q only), a device declared above, its table (discrete, coil,
// input-register, holding) and the first address, or first..last covering the whole range; or a
// BOOL input bit and the word offline, which is TRUE while the device does not answer. Every
// location must be a variable's (the variable list's location column).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/plchost/remote_io/io_location.h"
#include "host/plchost/variable_list.h"

namespace plchost {

enum class DeviceTable { kDiscreteInput, kCoil, kInputRegister, kHoldingRegister };

struct RemoteDevice {
  std::string name;
  std::string host;
  int port = 502;
  int unit = 1;
  uint32_t period_ms = 100;
  uint32_t timeout_ms = 1000;
};

// One located variable and the device place it is read from or written to.
struct RemotePoint {
  Variable variable;
  IoLocation location;
  size_t device = 0;  // index in RemoteIoPlan::devices
  DeviceTable table = DeviceTable::kDiscreteInput;
  uint16_t address = 0;  // the bit or the first register
  uint16_t span = 1;     // bits: 1; registers: those of the variable's type
  bool input = true;     // device to program (%I); false: program to device (%Q)
  // An input bit that is TRUE while its device does not answer (`%IX9.0 <- rack1 offline`): no
  // place of the device, so that the program can see an outage as a PLC's diagnostic input.
  bool offline_flag = false;
};

struct RemoteIoPlan {
  std::vector<RemoteDevice> devices;
  std::vector<RemotePoint> points;  // in the order of the file
};

constexpr size_t kMaxRemoteDevices = 64;

bool is_bit_table(DeviceTable table);
const char* device_table_name(DeviceTable table);
// "rack1 (127.0.0.1:1502 unit 1)"
std::string device_title(const RemoteDevice& device);

// False with "ORIGIN:LINE: reason" on the first fault.
bool parse_remote_io(const std::string& text, const std::string& origin, const VariableList& list,
                     RemoteIoPlan* plan, std::string* error);
bool load_remote_io(const std::string& path, const VariableList& list, RemoteIoPlan* plan,
                    std::string* error);

}  // namespace plchost
