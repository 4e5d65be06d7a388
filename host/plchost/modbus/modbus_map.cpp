/*
 * Builds the table that ties variables to Modbus addresses, reads and writes it as text, and
 * converts values between their bytes in memory and 16-bit registers. A map comes from
 * default_modbus_map, which packs the list in order, or from load_modbus_map, which passes the
 * text of a file through parse_modbus_map to add_map_line, one line at a time. Both ways end in
 * add_modbus_entry, which keeps the table counts in step but checks nothing, so limits and
 * overlaps have to be tested before it is called. The listen address of a server option is parsed
 * here too.
 */
#include "host/plchost/modbus/modbus_map.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "host/plchost/text_util.h"

namespace plchost {
namespace {

// One past the highest address: an entry's address plus its span may equal this but not exceed it.
constexpr uint32_t kAddressLimit = 65536;
// A string is its length byte and up to 126 characters, 127 bytes in all.
constexpr uint32_t kStringBytes = 127;
constexpr uint32_t kStringCapacity = 126;

uint64_t read_le(const uint8_t* data, uint32_t size) {
  uint64_t value = 0;
  // The cast comes before the shift because a byte would otherwise be shifted as an int, too
  // narrow for the upper half of an 8-byte value. Bytes 34 12 (hex) give 0x1234 whatever the byte
  // order of the host; size may be at most 8.
  for (uint32_t i = 0; i < size; ++i) value |= static_cast<uint64_t>(data[i]) << (8 * i);
  return value;
}

void write_le(uint64_t value, uint32_t size, uint8_t* data) {
  // Bytes of the value above size are dropped, so the caller checks the range first where that
  // matters.
  for (uint32_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(value >> (8 * i));
}

// `words` registers, most significant first, from / to an unsigned value.
void put_words(uint64_t value, uint16_t words, uint16_t* registers) {
  for (uint16_t i = 0; i < words; ++i) {
    // With two words, 0x00010002 is shifted by 16 and then by 0, which gives registers 1 and 2.
    registers[i] = static_cast<uint16_t>(value >> (16 * (words - 1 - i)));
  }
}
uint64_t get_words(const uint16_t* registers, uint16_t words) {
  uint64_t value = 0;
  // The inverse of put_words; more than four words would push the first ones out of the 64 bits.
  for (uint16_t i = 0; i < words; ++i) value = (value << 16) | registers[i];
  return value;
}

// Returns a reference so that add_modbus_entry can raise the count in place.
uint32_t& count_of(ModbusMap* map, ModbusTable table) {
  switch (table) {
    case ModbusTable::kCoil:
      return map->coil_count;
    case ModbusTable::kDiscreteInput:
      return map->discrete_count;
    case ModbusTable::kHolding:
      return map->holding_count;
    default:
      return map->input_count;
  }
}

void add_default_entry(ModbusMap* map, const Variable& variable, ModbusTable table) {
  // The count is one past the highest address in use, so it is also the next free one. An INT, a
  // DINT and an INT in this order get holding registers 0, 1-2 and 3.
  uint32_t address = table == ModbusTable::kCoil ? map->coil_count : map->holding_count;
  uint16_t span = table == ModbusTable::kCoil ? 1 : register_span(*variable.type);
  add_modbus_entry(
      map, {variable, table, static_cast<uint16_t>(address), span, writable_by_default(variable)});
}

// A bind address: IPv4 or IPv6 digits, or a host name (letters, digits, '-', '.'); the resolver
// says whether it exists when the server starts.
bool is_address_text(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    // The colon is for IPv6 digits, and the percent sign for an IPv6 zone, as in fe80::1%eth0.
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              c == '-' || c == '.' || c == ':' || c == '%' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// A block's own variable (A.B), and a variable the program writes, would be overwritten by the
// program: a client that sets one only makes it flicker for a cycle. %I are the inputs, which
// Modbus itself does not write, and %Q the program's outputs, which a panel reads: setting one
// from a panel would override the program at the output. A map file opens any of them.
bool writable_by_default(const Variable& variable) {
  // rfind from position 0 can match only at the start, so this is a prefix test; a variable
  // without a location passes as neither.
  bool input_or_output =
      variable.location.rfind("%I", 0) == 0 || variable.location.rfind("%Q", 0) == 0;
  return variable.name.find('.') == std::string::npos && !variable.written && !input_or_output;
}

void add_modbus_entry(ModbusMap* map, const ModbusEntry& entry) {
  map->entries.push_back(entry);
  // An entry that takes address 65535 ends at 65536, which 16 bits cannot hold, so the end and the
  // counts have 32.
  uint32_t end = uint32_t{entry.address} + entry.span;
  uint32_t& count = count_of(map, entry.table);
  // The count is the end of the highest entry, not the number of addresses mapped: a single
  // two-register entry at 1000 makes it 1002. Entries may be added in any address order, so it
  // only ever grows.
  if (end > count) count = end;
}

// Two half-open ranges overlap when each starts before the other ends. An entry at 10 with span 2
// meets a request at 11, since 11 < 12 and 10 < 12, but not one at 12. The result is the first
// match in entry order and points into the map, so it should not be kept while entries are added.
const ModbusEntry* overlapping_entry(const ModbusMap& map, ModbusTable table, uint32_t address,
                                     uint32_t span) {
  for (const ModbusEntry& entry : map.entries) {
    if (entry.table == table && address < uint32_t{entry.address} + entry.span &&
        entry.address < address + span) {
      return &entry;
    }
  }
  return nullptr;
}

// These words appear in messages, in the written map file and in the fingerprint. parse_table
// accepts each of them, so a changed word must be changed there too, and it gives existing maps
// another fingerprint.
const char* modbus_table_name(ModbusTable table) {
  switch (table) {
    case ModbusTable::kCoil:
      return "coil";
    case ModbusTable::kDiscreteInput:
      return "discrete";
    case ModbusTable::kHolding:
      return "holding";
    default:
      return "input";
  }
}

bool is_bit_table(ModbusTable table) {
  return table == ModbusTable::kCoil || table == ModbusTable::kDiscreteInput;
}

bool is_input_table(ModbusTable table) {
  return table == ModbusTable::kDiscreteInput || table == ModbusTable::kInputRegister;
}

// Finds the entry that covers the address, not just one that starts there: for a two-register
// entry at 10, address 11 returns it as well. A caller that needs whole values has to compare the
// address with the entry's own.
const ModbusEntry* ModbusMap::at(ModbusTable table, uint32_t address) const {
  for (const ModbusEntry& entry : entries) {
    if (entry.table == table && address >= entry.address && address < entry.address + entry.span) {
      return &entry;
    }
  }
  return nullptr;
}

// A value of one byte still takes a whole register, one of 4 bytes takes 2 and one of 8 bytes 4. A
// string takes 64: its 127 bytes are rounded up to an even number.
uint16_t register_span(const ValueType& type) {
  if (type.kind == ValueKind::kString) return (kStringBytes + 1) / 2;
  return type.size <= 2 ? 1 : static_cast<uint16_t>(type.size / 2);
}

// Addresses follow the order of the list, so a variable inserted in the middle moves the later
// ones of its table. Strings are left out and get an address only through a map file. The input
// tables stay empty, so nothing here can meet the status block.
ModbusMap default_modbus_map(const VariableList& list) {
  ModbusMap map;
  for (const Variable& variable : list.variables()) {
    if (variable.type->kind == ValueKind::kBool) {
      add_default_entry(&map, variable, ModbusTable::kCoil);
    } else if (variable.type->kind != ValueKind::kString) {
      add_default_entry(&map, variable, ModbusTable::kHolding);
    }
  }
  return map;
}

namespace {

bool parse_table(const std::string& text, ModbusTable* table) {
  const std::pair<const char*, ModbusTable> names[] = {
      {"COIL", ModbusTable::kCoil},
      {"COILS", ModbusTable::kCoil},
      {"DISCRETE", ModbusTable::kDiscreteInput},
      {"DISCRETE INPUT", ModbusTable::kDiscreteInput},
      {"HOLDING", ModbusTable::kHolding},
      {"HOLDING REGISTER", ModbusTable::kHolding},
      {"INPUT", ModbusTable::kInputRegister},
      {"INPUT REGISTER", ModbusTable::kInputRegister},
  };
  // "discrete-input", "input_register" and the like name the same tables.
  std::string upper = to_upper(text);
  for (char& c : upper) {
    if (c == '-' || c == '_') c = ' ';
  }
  // The whole text has to match; on failure the table is left unset.
  for (const auto& [name, named] : names) {
    if (upper == name) {
      *table = named;
      return true;
    }
  }
  return false;
}

// The optional columns of a map line: type, registers and word order must say what the map does
// (a file written by --modbus-map, or edited for an HMI, is checked against the list); access
// opens or closes the variable to writes.
bool parse_optional_fields(const std::vector<std::string>& fields, const ModbusEntry& entry,
                           bool* writable, std::string* error) {
  const Variable& variable = entry.variable;
  // A column that is missing or empty is not checked, so a line of three fields passes through
  // here unchanged.
  std::string type = fields.size() > 3 ? fields[3] : "";
  if (!type.empty() && to_upper(type) != to_upper(declared_type(variable))) {
    *error = "the map says " + variable.name + " is " + type + ", the variable list " +
             declared_type(variable);
    return false;
  }
  std::string registers = fields.size() > 4 ? fields[4] : "";
  if (!registers.empty() && registers != std::to_string(entry.span)) {
    *error = variable.name + " takes " + std::to_string(entry.span) + " " +
             (is_bit_table(entry.table) ? modbus_table_name(entry.table) : "registers") + ", not " +
             registers;
    return false;
  }
  std::string order = to_upper(fields.size() > 5 ? fields[5] : "");
  if (!order.empty() && order != "MSW-FIRST" && order != "BIG-ENDIAN") {
    *error = "the word order is msw-first (most significant word first), not '" + fields[5] + "'";
    return false;
  }
  // With no access given, writable keeps the default that add_map_line put into the entry.
  std::string access = to_upper(fields.size() > 6 ? fields[6] : "");
  if (access == "READ" || access == "R" || access == "READ-ONLY") {
    *writable = false;
  } else if (access == "READ-WRITE" || access == "RW" || access == "WRITE") {
    // Only an explicit request to write is refused here; without one, add_map_line has already
    // made entries of the input tables read-only.
    if (is_input_table(entry.table)) {
      *error = std::string(entry.table == ModbusTable::kInputRegister ? "input registers"
                                                                      : "discrete inputs") +
               " are read-only: Modbus has no function that writes them";
      return false;
    }
    *writable = true;
  } else if (!access.empty()) {
    *error = "the access is read or read-write, not '" + fields[6] + "'";
    return false;
  }
  return true;
}

}  // namespace

// Starts from an empty map and stops at the first bad line, whose place is put before the reason.
// On failure the map may hold the entries of the lines before it, so it should not be used.
bool parse_modbus_map(const std::string& text, const std::string& origin, const VariableList& list,
                      ModbusMap* map, std::string* error) {
  *map = ModbusMap();
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  bool header_allowed = true;
  while (std::getline(lines, line)) {
    ++number;
    std::string where = origin + ":" + std::to_string(number) + ": ";
    line = trim(line.substr(0, line.find('#')));  // a comment, also after the fields
    if (line.empty()) continue;
    // An element of several dimensions keeps its comma: M[1,2],holding,10.
    std::vector<std::string> fields = split_names(line);
    for (std::string& field : fields) field = trim(field);
    // Only the first line with content can be the header. After it, a line that starts with NAME
    // is looked up as a variable of that name.
    bool header = header_allowed && to_upper(fields[0]) == "NAME";
    header_allowed = false;
    if (header) continue;
    if (!add_map_line(fields, list, map, error)) {
      *error = where + *error;
      return false;
    }
  }
  // A file with nothing but comments or a header is an error, not an empty map.
  if (map->entries.empty()) {
    *error = origin + ": maps no variable";
    return false;
  }
  return true;
}

// Checks one line in full before anything is added, so a refused line leaves the map as it was.
// The fields are expected to be trimmed already, as parse_modbus_map does.
bool add_map_line(const std::vector<std::string>& fields, const VariableList& list, ModbusMap* map,
                  std::string* error) {
  if (fields.size() < 3 || fields.size() > 7) {
    *error = "want name,table,address (then type,registers,word_order,access if given)";
    return false;
  }
  const Variable* variable = list.find(fields[0]);
  if (!variable) {
    *error = unknown_variable_message(list, fields[0]);
    return false;
  }
  ModbusTable table;
  if (!parse_table(fields[1], &table)) {
    *error = "the table is coil, discrete, holding or input, not '" + fields[1] + "'";
    return false;
  }
  // The reverse is allowed: a BOOL may be placed in a register table, where it takes one whole
  // register.
  if (is_bit_table(table) && variable->type->kind != ValueKind::kBool) {
    *error = variable->name + " is " + variable->type->name +
             ": only BOOL variables can be coils or discrete inputs";
    return false;
  }
  long long address = 0;
  uint16_t span = is_bit_table(table) ? 1 : register_span(*variable->type);
  // The limit depends on the width: a value of two registers can start at 65534 at the latest, one
  // of four at 65532. Passing this test is what makes the later cast of the address to 16 bits
  // lossless.
  if (!parse_count(fields[2], &address) || address + span > kAddressLimit) {
    *error = "the address is a number from 0 to " + std::to_string(kAddressLimit - span) +
             ", not '" + fields[2] + "'";
    return false;
  }
  // The block begins at register 0, so a value that starts past its end cannot reach into it;
  // testing the first address is enough.
  if (table == ModbusTable::kInputRegister && address < StatusRegisters::kCount) {
    *error = "input registers 0-" + std::to_string(StatusRegisters::kCount - 1) +
             " are the status block; " + variable->name + " cannot be at " + fields[2];
    return false;
  }
  for (const ModbusEntry& entry : map->entries) {
    // The index is compared and not the name as written in the file, so the test is on the
    // variable that the lookup found.
    if (entry.variable.index == variable->index) {
      *error = variable->name + " is mapped twice";
      return false;
    }
  }
  if (const ModbusEntry* other = overlapping_entry(*map, table, address, span)) {
    *error = variable->name + " overlaps " + other->variable.name + " at " +
             modbus_table_name(table) + " " + std::to_string(other->address);
    return false;
  }
  // The entry starts with the default access, which the optional fields may then change. It is
  // built before they are read because they are checked against its span and table.
  ModbusEntry entry{*variable, table, static_cast<uint16_t>(address), span,
                    !is_input_table(table) && writable_by_default(*variable)};
  if (!parse_optional_fields(fields, entry, &entry.writable, error)) return false;
  add_modbus_entry(map, entry);
  return true;
}

bool load_modbus_map(const std::string& path, const VariableList& list, ModbusMap* map,
                     std::string* error) {
  std::string text;
  if (!read_text_file(path, "Modbus map", &text, error)) return false;
  return parse_modbus_map(text, path, list, map, error);
}

// Hashes one line of text per entry, with separators so that neighbouring fields cannot run
// together. The order of the entries counts: the same lines in another order give another value,
// while the case of a name does not matter. The span is not included because it follows from the
// type and the table.
uint32_t modbus_map_fingerprint(const ModbusMap& map) {
  uint32_t hash = 2166136261u;  // FNV-1a, 32 bits
  auto add = [&hash](const std::string& text) {
    // The characters are taken as unsigned so that one above 127 is not sign-extended over the
    // whole hash; the product wraps at 32 bits, as FNV-1a requires.
    for (unsigned char c : text) hash = (hash ^ c) * 16777619u;
  };
  for (const ModbusEntry& entry : map.entries) {
    add(to_upper(entry.variable.name) + "," + modbus_table_name(entry.table) + "," +
        std::to_string(entry.address) + "," + declared_type(entry.variable) +
        (entry.writable ? ",rw\n" : ",r\n"));
  }
  return hash;
}

// Writes the columns in the order in which add_map_line reads them. The location and the status
// table follow a '#', which parse_modbus_map cuts off.
std::string format_modbus_map(const ModbusMap& map) {
  std::string text = "name,table,address,type,registers,word_order,access\n";
  for (const ModbusEntry& entry : map.entries) {
    // The word order is left blank for a bit or a single register, where it has no meaning; the
    // parser skips a blank one.
    bool words = !is_bit_table(entry.table) && entry.span > 1;
    text += entry.variable.name + "," + modbus_table_name(entry.table) + "," +
            std::to_string(entry.address) + "," + declared_type(entry.variable) + "," +
            std::to_string(entry.span) + "," + (words ? "msw-first" : "") + "," +
            (entry.writable ? "read-write" : "read") +
            (entry.variable.location.empty() ? "" : "  # " + entry.variable.location) + "\n";
  }
  // Eight hex digits and the terminating zero fit with room to spare.
  char fingerprint[16];
  snprintf(fingerprint, sizeof fingerprint, "%08x", modbus_map_fingerprint(map));
  text +=
      std::string("# map fingerprint ") + fingerprint + " (input registers 20-21)\n" +
      "# Status, input registers (read-only; 32- and 64-bit values most significant word first):\n"
      "#   0      running (1 running, 0 stopped)\n"
      "#   1-2    __tick\n"
      "#   3-4    cycle period, us\n"
      "#   5-6    cycles late since the start (started more than 1 ms after their expiry)\n"
      "#   7-8    cycles missed since the start (expiries that passed while a cycle ran)\n"
      "#   9-10   lateness of the latest cycle start, us\n"
      "#   11-14  time since the start, ms\n"
      "#   15-16  largest lateness since the start, us\n"
      "#   17-18  cycles since the start\n"
      "#   19     Modbus clients connected\n"
      "#   20-21  the map's fingerprint (it changes when any address, type or access does)\n";
  return text;
}

// The value is given as little-endian bytes, and the caller provides room for register_span(type)
// registers, 64 for a string.
void value_to_registers(const ValueType& type, const uint8_t* value, uint16_t* registers) {
  switch (type.kind) {
    case ValueKind::kString:
      // The length byte, then the characters, two bytes per register, the first in the high half.
      for (uint32_t i = 0; i < kStringBytes + 1; i += 2) {
        uint8_t high = value[i];
        // The 127 bytes leave the last register half full: at i = 126 there is no second byte, and
        // its low half is sent as zero.
        uint8_t low = i + 1 < kStringBytes ? value[i + 1] : 0;
        registers[i / 2] = static_cast<uint16_t>(high << 8 | low);
      }
      return;
    // The default path would read all eight bytes as one number and so send the last four, the
    // nanoseconds, first.
    case ValueKind::kTime:
      // Seconds, then nanoseconds, each a 32-bit integer.
      put_words(read_le(value, 4), 2, registers);
      put_words(read_le(value + 4, 4), 2, registers + 2);
      return;
    default:
      break;
  }
  uint64_t raw = read_le(value, type.size);
  // A signed byte is widened with its sign so that a client reading a 16-bit integer sees the same
  // number: 0xFF becomes 0xFFFF, which is -1. An unsigned 0xFF stays 0x00FF, 255.
  if (type.size == 1 && type.kind == ValueKind::kSigned) {
    raw = static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(raw)));
  }
  put_words(raw, register_span(type), registers);
}

// The inverse of value_to_registers, with a range check, since a register can hold more than a
// one-byte type or a string length allows. The vector is resized and may be filled before the
// check fails, so its content counts only when the result is true.
bool registers_to_value(const ValueType& type, const uint16_t* registers,
                        std::vector<uint8_t>* value) {
  if (type.kind == ValueKind::kString) {
    value->assign(kStringBytes, 0);
    for (uint32_t i = 0; i < kStringBytes; ++i) {
      uint16_t word = registers[i / 2];
      (*value)[i] = static_cast<uint8_t>(i % 2 == 0 ? word >> 8 : word);
    }
    // The first byte is the length; one above 126 would claim more characters than the string has
    // room for.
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
    // Undoes the sign extension of the other direction: 0xFF80 is -128 and accepted, while 0x00FF
    // is 255 and refused for a signed byte.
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
  // For a one-byte type this keeps the low byte, which is the whole value after the checks above.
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
  // The last colon separates the port, and text without a colon is a port alone on 127.0.0.1.
  // "[::1]:1502" gives ::1 and 1502.
  size_t colon = text.rfind(':');
  if (colon != std::string::npos) {
    *address = text.substr(0, colon);
    port_text = text.substr(colon + 1);
    // An IPv6 address is written in brackets, as in URLs: [::1]:1502.
    bool bracketed = address->size() >= 2 && address->front() == '[' && address->back() == ']';
    if (bracketed) *address = address->substr(1, address->size() - 2);
    // Without brackets the last group of an IPv6 address could be taken for the port, so
    // "::1:1502" is refused. An empty address, as in ":1502", is refused as well.
    bool bare_ipv6 = !bracketed && address->find(':') != std::string::npos;
    if (bare_ipv6 || !is_address_text(*address)) {
      *error = option + ": '" + text.substr(0, colon) +
               "' is not an address such as 127.0.0.1, [::1] or localhost";
      return false;
    }
  }
  long long number = 0;
  // Port 0 is accepted. On failure the address may already have been overwritten, but the port has
  // not.
  if (!parse_count(port_text, &number) || number > 65535) {
    *error = option + " wants [ADDRESS:]PORT with a port from 0 to 65535, not '" + text + "'";
    return false;
  }
  *port = static_cast<int>(number);
  return true;
}

}  // namespace plchost
