#include "host/plchost/modbus/modbus_map.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "host/plchost/text_util.h"

namespace plchost {
namespace {

constexpr uint32_t kAddressLimit = 65536;
constexpr uint32_t kStringBytes = 127;
constexpr uint32_t kStringCapacity = 126;

uint64_t read_le(const uint8_t* data, uint32_t size) {
  uint64_t value = 0;
  for (uint32_t i = 0; i < size; ++i) value |= static_cast<uint64_t>(data[i]) << (8 * i);
  return value;
}

void write_le(uint64_t value, uint32_t size, uint8_t* data) {
  for (uint32_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(value >> (8 * i));
}

// `words` registers, most significant first, from / to an unsigned value.
void put_words(uint64_t value, uint16_t words, uint16_t* registers) {
  for (uint16_t i = 0; i < words; ++i) {
    registers[i] = static_cast<uint16_t>(value >> (16 * (words - 1 - i)));
  }
}
uint64_t get_words(const uint16_t* registers, uint16_t words) {
  uint64_t value = 0;
  for (uint16_t i = 0; i < words; ++i) value = (value << 16) | registers[i];
  return value;
}

void add_entry(ModbusMap* map, const Variable& variable, ModbusTable table, uint32_t address) {
  uint16_t span = table == ModbusTable::kCoil ? 1 : register_span(*variable.type);
  map->entries.push_back({variable, table, static_cast<uint16_t>(address), span});
  uint32_t end = address + span;
  uint32_t& count = table == ModbusTable::kCoil ? map->coil_count : map->holding_count;
  if (end > count) count = end;
}

// A bind address: IPv4 or IPv6 digits, or a host name (letters, digits, '-', '.'); the resolver
// says whether it exists when the server starts.
bool is_address_text(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              c == '-' || c == '.' || c == ':' || c == '%' || c == '_';
    if (!ok) return false;
  }
  return true;
}

const char* table_name(ModbusTable table) {
  return table == ModbusTable::kCoil ? "coil" : "holding";
}

}  // namespace

const ModbusEntry* ModbusMap::at(ModbusTable table, uint32_t address) const {
  for (const ModbusEntry& entry : entries) {
    if (entry.table == table && address >= entry.address && address < entry.address + entry.span) {
      return &entry;
    }
  }
  return nullptr;
}

uint16_t register_span(const ValueType& type) {
  if (type.kind == ValueKind::kString) return (kStringBytes + 1) / 2;
  return type.size <= 2 ? 1 : static_cast<uint16_t>(type.size / 2);
}

ModbusMap default_modbus_map(const VariableList& list) {
  ModbusMap map;
  for (const Variable& variable : list.variables()) {
    if (variable.type->kind == ValueKind::kBool) {
      add_entry(&map, variable, ModbusTable::kCoil, map.coil_count);
    } else if (variable.type->kind != ValueKind::kString) {
      add_entry(&map, variable, ModbusTable::kHolding, map.holding_count);
    }
  }
  return map;
}

bool parse_modbus_map(const std::string& text, const std::string& origin, const VariableList& list,
                      ModbusMap* map, std::string* error) {
  *map = ModbusMap();
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    std::string where = origin + ":" + std::to_string(number) + ": ";
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields = split(line, ',');
    for (std::string& field : fields) field = trim(field);
    if (number == 1 && fields.size() == 3 && to_upper(fields[0]) == "NAME") continue;  // header
    if (fields.size() != 3) {
      *error = where + "want name,table,address, not '" + line + "'";
      return false;
    }
    const Variable* variable = list.find(fields[0]);
    if (!variable) {
      *error = where + unknown_variable_message(list, fields[0]);
      return false;
    }
    std::string table_text = to_upper(fields[1]);
    ModbusTable table;
    if (table_text == "COIL" || table_text == "COILS") {
      table = ModbusTable::kCoil;
    } else if (table_text == "HOLDING" || table_text == "HOLDING REGISTER") {
      table = ModbusTable::kHolding;
    } else {
      *error = where + "the table is coil or holding, not '" + fields[1] + "'";
      return false;
    }
    if (table == ModbusTable::kCoil && variable->type->kind != ValueKind::kBool) {
      *error = where + variable->name + " is " + variable->type->name +
               ": only BOOL variables can be coils";
      return false;
    }
    long long address = 0;
    uint16_t span = table == ModbusTable::kCoil ? 1 : register_span(*variable->type);
    if (!parse_count(fields[2], &address) || address + span > kAddressLimit) {
      *error = where + "the address is a number from 0 to " + std::to_string(kAddressLimit - span) +
               ", not '" + fields[2] + "'";
      return false;
    }
    for (const ModbusEntry& entry : map->entries) {
      if (entry.variable.index == variable->index) {
        *error = where + variable->name + " is mapped twice";
        return false;
      }
      bool overlaps = entry.table == table && address < entry.address + entry.span &&
                      entry.address < address + span;
      if (overlaps) {
        *error = where + variable->name + " overlaps " + entry.variable.name + " at " +
                 table_name(table) + " " + std::to_string(entry.address);
        return false;
      }
    }
    add_entry(map, *variable, table, static_cast<uint32_t>(address));
  }
  if (map->entries.empty()) {
    *error = origin + ": maps no variable";
    return false;
  }
  return true;
}

bool load_modbus_map(const std::string& path, const VariableList& list, ModbusMap* map,
                     std::string* error) {
  std::string text;
  if (!read_text_file(path, "Modbus map", &text, error)) return false;
  return parse_modbus_map(text, path, list, map, error);
}

std::string format_modbus_map(const ModbusMap& map) {
  std::string text;
  char row[200];
  snprintf(row, sizeof row, "  %-8s %-11s %-24s %s\n", "table", "address", "name", "type");
  text += row;
  for (const ModbusEntry& entry : map.entries) {
    std::string address = std::to_string(entry.address);
    if (entry.span > 1) address += "-" + std::to_string(entry.address + entry.span - 1);
    snprintf(row, sizeof row, "  %-8s %-11s %-24s %s\n", table_name(entry.table), address.c_str(),
             entry.variable.name.c_str(), entry.variable.type->name);
    text += row;
  }
  text +=
      "Status, input registers (read-only; 32- and 64-bit values most significant word first):\n"
      "  0      running (1 running, 0 stopped)\n"
      "  1-2    __tick\n"
      "  3-4    cycle period, us\n"
      "  5-6    cycles late since the start (started more than 1 ms after their expiry)\n"
      "  7-8    cycles missed since the start (expiries that passed while a cycle ran)\n"
      "  9-10   lateness of the latest cycle start, us\n"
      "  11-14  time since the start, ms\n"
      "  15-16  largest lateness since the start, us\n"
      "  17-18  cycles since the start\n"
      "  19     Modbus clients connected\n";
  return text;
}

void value_to_registers(const ValueType& type, const uint8_t* value, uint16_t* registers) {
  switch (type.kind) {
    case ValueKind::kString:
      // The length byte, then the characters, two bytes per register, the first in the high half.
      for (uint32_t i = 0; i < kStringBytes + 1; i += 2) {
        uint8_t high = value[i];
        uint8_t low = i + 1 < kStringBytes ? value[i + 1] : 0;
        registers[i / 2] = static_cast<uint16_t>(high << 8 | low);
      }
      return;
    case ValueKind::kTime:
      // Seconds, then nanoseconds, each a 32-bit integer.
      put_words(read_le(value, 4), 2, registers);
      put_words(read_le(value + 4, 4), 2, registers + 2);
      return;
    default:
      break;
  }
  uint64_t raw = read_le(value, type.size);
  if (type.size == 1 && type.kind == ValueKind::kSigned) {
    raw = static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(raw)));
  }
  put_words(raw, register_span(type), registers);
}

bool registers_to_value(const ValueType& type, const uint16_t* registers,
                        std::vector<uint8_t>* value) {
  if (type.kind == ValueKind::kString) {
    value->assign(kStringBytes, 0);
    for (uint32_t i = 0; i < kStringBytes; ++i) {
      uint16_t word = registers[i / 2];
      (*value)[i] = static_cast<uint8_t>(i % 2 == 0 ? word >> 8 : word);
    }
    return (*value)[0] <= kStringCapacity;
  }
  value->assign(type.size, 0);
  if (type.kind == ValueKind::kTime) {
    write_le(get_words(registers, 2), 4, value->data());
    write_le(get_words(registers + 2, 2), 4, value->data() + 4);
    return true;
  }
  uint64_t raw = get_words(registers, register_span(type));
  if (type.size == 1) {
    int16_t as_signed = static_cast<int16_t>(raw);
    switch (type.kind) {
      case ValueKind::kBool:
        if (raw > 1) return false;
        break;
      case ValueKind::kSigned:
        if (as_signed < -128 || as_signed > 127) return false;
        break;
      default:
        if (raw > 255) return false;
        break;
    }
  }
  write_le(raw, type.size, value->data());
  return true;
}

bool parse_modbus_endpoint(const std::string& text, std::string* address, int* port,
                           std::string* error) {
  return parse_listen_endpoint("--modbus", text, address, port, error);
}

bool parse_listen_endpoint(const std::string& option, const std::string& text, std::string* address,
                           int* port, std::string* error) {
  std::string port_text = text;
  *address = "127.0.0.1";
  size_t colon = text.rfind(':');
  if (colon != std::string::npos) {
    *address = text.substr(0, colon);
    port_text = text.substr(colon + 1);
    // An IPv6 address is written in brackets, as in URLs: [::1]:1502.
    bool bracketed = address->size() >= 2 && address->front() == '[' && address->back() == ']';
    if (bracketed) *address = address->substr(1, address->size() - 2);
    bool bare_ipv6 = !bracketed && address->find(':') != std::string::npos;
    if (bare_ipv6 || !is_address_text(*address)) {
      *error = option + ": '" + text.substr(0, colon) +
               "' is not an address such as 127.0.0.1, [::1] or localhost";
      return false;
    }
  }
  long long number = 0;
  if (!parse_count(port_text, &number) || number > 65535) {
    *error = option + " wants [ADDRESS:]PORT with a port from 0 to 65535, not '" + text + "'";
    return false;
  }
  *port = static_cast<int>(number);
  return true;
}

}  // namespace plchost
