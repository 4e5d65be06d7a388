/*
 * Reads the remote I/O text line by line into a plan of devices and points and stops at the first
 * fault. A device line appends a device; a map line is first read into a MapLine, then spread over
 * its locations, one point each; an offline line adds a single flag point. Lines build on the plan
 * so far: a device must be declared before a line names it, and each new point is checked against
 * the points already added. Once all lines are read, a device without a point is refused. After a
 * failure the plan may hold what came before the fault.
 */
#include "host/plchost/remote_io/remote_io_file.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>

#include "host/plchost/modbus/modbus_map.h"
#include "host/plchost/text_util.h"

namespace plchost {
namespace {

// Addresses run from 0 to 65535. Sums of address and span are compared with this in 32 bits,
// before they are narrowed to the point's 16 bits.
constexpr uint32_t kTableSize = 65536;
constexpr uint32_t kMinPeriodMs = 10;
constexpr uint32_t kMaxPeriodMs = 60000;
constexpr uint32_t kMinTimeoutMs = 10;
constexpr uint32_t kMaxTimeoutMs = 10000;

using LocatedVariables = std::map<IoLocation, const Variable*>;

std::vector<std::string> words_of(const std::string& line) {
  std::istringstream stream(line);
  std::vector<std::string> words;
  std::string word;
  while (stream >> word) words.push_back(word);
  return words;
}

// The first character may not be a digit or '-', though both may follow it.
bool is_device_name(const std::string& name) {
  if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) {
    return false;
  }
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
  }
  return true;
}

// 50ms, 2s, 0.5s: false unless within [low, high] ms.
bool parse_duration_ms(const std::string& text, uint32_t low, uint32_t high, uint32_t* ms) {
  // Upper case, so that the suffixes below match however they are written.
  std::string lower = to_upper(text);
  double scale = 1;
  std::string number;
  // MS is tried before S, because 50ms also ends in S and would leave 50M as its number.
  if (lower.size() > 2 && lower.compare(lower.size() - 2, 2, "MS") == 0) {
    number = lower.substr(0, lower.size() - 2);
  } else if (lower.size() > 1 && lower.back() == 'S') {
    number = lower.substr(0, lower.size() - 1);
    scale = 1000;
  } else {
    return false;
  }
  errno = 0;
  char* end = nullptr;
  double value = std::strtod(number.c_str(), &end);
  // strtod stops at the first character it cannot use, so *end shows whether the whole text was a
  // number. It also accepts words such as inf and nan, which isfinite turns away.
  if (number.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(value)) return false;
  // Rounded before the range check: 0.5s gives 500, and 9.6ms becomes 10 and just passes a lower
  // limit of 10.
  double rounded = std::round(value * scale);
  if (rounded < low || rounded > high) return false;
  *ms = static_cast<uint32_t>(rounded);
  return true;
}

bool parse_device_address(const std::string& text, RemoteDevice* device, std::string* error) {
  std::string host;
  int port = 0;
  // The port must be written out, so a text without a colon is refused before it is parsed. Any
  // reason the endpoint parser gives is replaced by the message below, which shows the wanted
  // form.
  if (text.find(':') == std::string::npos ||
      !parse_listen_endpoint("the device address", text, &host, &port, error) || port == 0) {
    *error = "the device address is HOST:PORT (a port from 1 to 65535), not '" + text + "'";
    return false;
  }
  device->host = host;
  device->port = port;
  return true;
}

bool parse_device_option(const std::string& key, const std::string& value, RemoteDevice* device,
                         std::string* error) {
  std::string upper = to_upper(key);
  long long number = 0;
  if (upper == "UNIT") {
    // What Modbus TCP allows: a serial unit number behind a gateway, or 255 for the device itself.
    if (!parse_count(value, &number) || (number > 247 && number != 255)) {
      *error = "the unit id is a number from 0 to 247, or 255, not '" + value + "'";
      return false;
    }
    device->unit = static_cast<int>(number);
  } else if (upper == "PERIOD") {
    if (!parse_duration_ms(value, kMinPeriodMs, kMaxPeriodMs, &device->period_ms)) {
      *error = "the poll period is 10ms to 60s (as 50ms or 0.5s), not '" + value + "'";
      return false;
    }
  } else if (upper == "TIMEOUT") {
    if (!parse_duration_ms(value, kMinTimeoutMs, kMaxTimeoutMs, &device->timeout_ms)) {
      *error = "the time-out is 10ms to 10s (as 500ms or 1s), not '" + value + "'";
      return false;
    }
  } else {
    *error = "a device takes unit, period and timeout, not '" + key + "'";
    return false;
  }
  return true;
}

// Gives the number of devices when the name is unknown, so callers must compare the result with
// devices.size() before using it as an index. Letter case does not count: Rack1 and rack1 are one
// device.
size_t find_device(const RemoteIoPlan& plan, const std::string& name) {
  for (size_t i = 0; i < plan.devices.size(); ++i) {
    if (to_upper(plan.devices[i].name) == to_upper(name)) return i;
  }
  return plan.devices.size();
}

bool parse_device_line(const std::vector<std::string>& words, RemoteIoPlan* plan,
                       std::string* error) {
  // The word device, the name and the address make three words and each option adds two, so a
  // complete line has an odd count; an even one has an option without its value.
  if (words.size() < 3 || words.size() % 2 == 0) {
    *error = "want: device NAME HOST:PORT [unit N] [period T] [timeout T]";
    return false;
  }
  RemoteDevice device;
  device.name = words[1];
  if (!is_device_name(device.name)) {
    *error = "a device name is letters, digits, '_' and '-', not '" + device.name + "'";
    return false;
  }
  if (find_device(*plan, device.name) < plan->devices.size()) {
    *error = "device '" + device.name + "' is declared twice";
    return false;
  }
  // The limit is tested before the new device is added, so 64 devices pass and the 65th is
  // refused.
  if (plan->devices.size() == kMaxRemoteDevices) {
    *error = "more than " + std::to_string(kMaxRemoteDevices) + " devices";
    return false;
  }
  if (!parse_device_address(words[2], &device, error)) return false;
  std::vector<std::string> seen;
  for (size_t i = 3; i < words.size(); i += 2) {
    // Compared in upper case, so that unit 1 UNIT 2 is refused instead of the second value quietly
    // replacing the first.
    std::string key = to_upper(words[i]);
    for (const std::string& earlier : seen) {
      if (earlier == key) {
        *error = words[i] + " is given twice";
        return false;
      }
    }
    seen.push_back(key);
    if (!parse_device_option(words[i], words[i + 1], &device, error)) return false;
  }
  // Added only after every option has passed, so a refused line leaves no half-filled device in
  // the plan.
  plan->devices.push_back(device);
  return true;
}

bool parse_table(const std::string& text, DeviceTable* table) {
  std::string upper = to_upper(text);
  if (upper == "DISCRETE" || upper == "DISCRETE-INPUT") {
    *table = DeviceTable::kDiscreteInput;
  } else if (upper == "COIL") {
    *table = DeviceTable::kCoil;
  } else if (upper == "INPUT-REGISTER") {
    *table = DeviceTable::kInputRegister;
  } else if (upper == "HOLDING" || upper == "HOLDING-REGISTER") {
    *table = DeviceTable::kHoldingRegister;
  } else {
    return false;
  }
  return true;
}

// FIRST or FIRST..LAST, of numbers or of locations; the parts as written.
void split_range(const std::string& text, std::string* first, std::string* last) {
  // Only two dots in a row divide the text, so the single dot of a bit address stays in its part:
  // %IX0.0..%IX0.7 gives %IX0.0 and %IX0.7. Without them the last part is empty, which callers
  // take as a single place.
  size_t dots = text.find("..");
  *first = dots == std::string::npos ? text : text.substr(0, dots);
  *last = dots == std::string::npos ? "" : text.substr(dots + 2);
}

bool parse_location_range(const std::string& text, IoLocation* first, IoLocation* last,
                          std::string* error) {
  std::string first_text, last_text;
  split_range(text, &first_text, &last_text);
  if (!parse_io_location(first_text, first) ||
      (!last_text.empty() && !parse_io_location(last_text, last))) {
    *error = "'" + text + "' is not a location such as %IX0.3 or a range such as %IX0.0..%IX0.7";
    return false;
  }
  // A single location becomes a range with equal ends, so add_points needs no separate case for
  // it.
  if (last_text.empty()) *last = *first;
  // add_points only steps upwards and stops on meeting the last location, so a range that ran down
  // or changed area or size would never reach its end. With area and size equal, the < here
  // compares the address, then the bit.
  if (first->area != last->area || first->size != last->size || *last < *first) {
    *error = "the range " + text + " does not run upwards within one area and size";
    return false;
  }
  return true;
}

}  // namespace

bool is_bit_table(DeviceTable table) {
  return table == DeviceTable::kDiscreteInput || table == DeviceTable::kCoil;
}

const char* device_table_name(DeviceTable table) {
  switch (table) {
    case DeviceTable::kDiscreteInput:
      return "discrete";
    case DeviceTable::kCoil:
      return "coil";
    case DeviceTable::kInputRegister:
      return "input-register";
    case DeviceTable::kHoldingRegister:
      return "holding";
  }
  return "?";
}

std::string device_title(const RemoteDevice& device) {
  // Only an IPv6 host contains a colon; the brackets keep its colons apart from the one before the
  // port, as in [::1]:502.
  bool v6 = device.host.find(':') != std::string::npos;
  std::string host = v6 ? "[" + device.host + "]" : device.host;
  return device.name + " (" + host + ":" + std::to_string(device.port) + " unit " +
         std::to_string(device.unit) + ")";
}

namespace {

// What a map line asks, before it is spread over the locations of its range.
struct MapLine {
  std::string text;  // the locations as written
  IoLocation first;
  IoLocation last;
  bool input = true;
  size_t device = 0;
  DeviceTable table = DeviceTable::kDiscreteInput;
  uint32_t first_address = 0;
  long long last_address = -1;  // -1: not given
};

// Checks the arrow and the table against the location. The tests form one chain, so the first that
// fails sets the error, and the later ones can count on area and arrow agreeing. An input may come
// from any of the four tables, an output may go only to coils or holding registers.
bool check_direction(const MapLine& line, std::string* error) {
  const std::string& text = line.text;
  bool read_only_table =
      line.table == DeviceTable::kDiscreteInput || line.table == DeviceTable::kInputRegister;
  // The whole range has the size of its first location, so testing that one is enough.
  bool bits = line.first.size == 'X';
  if (line.first.area == 'M') {
    *error = text + " is memory: remote I/O maps inputs (%I) and outputs (%Q)";
  } else if (line.first.area == 'I' && !line.input) {
    *error = text + " is an input: it is read from a device, with <-";
  } else if (line.first.area == 'Q' && line.input) {
    *error = text + " is an output: it is written to a device, with ->";
  } else if (!line.input && read_only_table) {
    *error = line.table == DeviceTable::kDiscreteInput
                 ? "a device's discrete inputs are read-only: an output goes to a coil"
                 : "a device's input registers are read-only: an output goes to a holding register";
  } else if (bits != is_bit_table(line.table)) {
    *error = text + (bits ? " is a bit: it maps to discrete inputs or coils"
                          : " is not a bit: it maps to input registers or holding registers");
  } else {
    return true;
  }
  return false;
}

bool read_map_line(const std::vector<std::string>& words, const RemoteIoPlan& plan, MapLine* line,
                   std::string* error) {
  // The four-word offline form has been taken out by parse_line before this, so a map line here
  // has exactly five words.
  if (words.size() != 5 || (words[1] != "<-" && words[1] != "->")) {
    *error =
        "want: LOCATION[..LOCATION] <- DEVICE TABLE ADDRESS[..ADDRESS] (-> for an output), or "
        "LOCATION <- DEVICE offline";
    return false;
  }
  line->text = words[0];
  if (!parse_location_range(words[0], &line->first, &line->last, error)) return false;
  line->input = words[1] == "<-";
  line->device = find_device(plan, words[2]);
  if (line->device == plan.devices.size()) {
    *error = "unknown device '" + words[2] + "' (declare it above with a device line)";
    return false;
  }
  if (!parse_table(words[3], &line->table)) {
    *error = "the table is discrete, coil, input-register or holding, not '" + words[3] + "'";
    return false;
  }
  std::string first_text, last_text;
  split_range(words[4], &first_text, &last_text);
  long long first = 0;
  // Stays -1 when no last address is written, which tells add_points to skip its final comparison.
  long long last = -1;
  if (!parse_count(first_text, &first) || first >= kTableSize ||
      (!last_text.empty() && (!parse_count(last_text, &last) || last >= kTableSize))) {
    *error =
        "the device address is a number from 0 to 65535, or FIRST..LAST, not '" + words[4] + "'";
    return false;
  }
  line->first_address = static_cast<uint32_t>(first);
  // Not compared with the first address here: the end depends on the types of the variables, which
  // add_points looks up. A reversed range such as 7..0 fails there too.
  line->last_address = last;
  return check_direction(*line, error);
}

// The location's size says nothing certain about the variable declared there, so its type is
// checked as well as the location.
bool check_variable(const RemotePoint& point, std::string* error) {
  const ValueType& type = *point.variable.type;
  if (is_bit_table(point.table) && type.kind != ValueKind::kBool) {
    *error = point.variable.name + " at " + point.location.text() + " is " + type.name +
             ": discrete inputs and coils carry BOOL variables";
    return false;
  }
  if (!is_bit_table(point.table) && type.kind == ValueKind::kString) {
    *error = point.variable.name + " at " + point.location.text() +
             " is a STRING: registers carry numbers";
    return false;
  }
  return true;
}

// An input is fed by one device place; a device place is driven by one output.
bool check_overlap(const RemoteIoPlan& plan, const RemotePoint& point, std::string* error) {
  for (const RemotePoint& other : plan.points) {
    // Inputs are compared by variable, not by device place: two inputs may read the same register,
    // but one variable may not have two sources. Offline flags are inputs too and fall under the
    // same rule.
    if (point.input && other.input && other.variable.index == point.variable.index) {
      *error =
          point.location.text() + " is already read from device " + plan.devices[other.device].name;
      return false;
    }
    // Two spans overlap when each starts before the other ends. Registers 10 and 11 (address 10,
    // span 2) clash with 11, since 11 < 12 and 10 < 12, but not with 12, since 12 < 12 is false.
    bool same_place = !point.input && !other.input && other.device == point.device &&
                      other.table == point.table && point.address < other.address + other.span &&
                      other.address < point.address + point.span;
    if (same_place) {
      *error = std::string(device_table_name(point.table)) + " " + std::to_string(other.address) +
               " of " + plan.devices[point.device].name + " is already written from " +
               other.location.text();
      return false;
    }
  }
  return true;
}

bool add_points(const MapLine& line, const LocatedVariables& located, RemoteIoPlan* plan,
                std::string* error) {
  uint32_t address = line.first_address;
  IoLocation at = line.first;
  for (;;) {
    auto found = located.find(at);
    if (found == located.end()) {
      *error = "no variable is at " + at.text() + " (the variable list's location column)";
      return false;
    }
    RemotePoint point;
    point.variable = *found->second;
    point.location = at;
    point.device = line.device;
    point.table = line.table;
    point.input = line.input;
    if (!check_variable(point, error)) return false;
    point.span = is_bit_table(line.table) ? 1 : register_span(*point.variable.type);
    // A two-register value at 65535 would end at 65537 and is refused; a single register there
    // ends at 65536 and fits. The cast below therefore loses nothing.
    if (address + point.span > kTableSize) {
      *error = at.text() + " would lie beyond the device's address 65535";
      return false;
    }
    point.address = static_cast<uint16_t>(address);
    // The plan already holds the earlier points of this same line, so they are checked against
    // each other as well.
    if (!check_overlap(*plan, point, error)) return false;
    plan->points.push_back(point);
    address += point.span;
    if (at == line.last || !next_io_location(&at)) break;
  }
  // address is now one past the last place used. In the example of 10..13 it is 14, so a written
  // last address must be 13; this catches a range whose variables need more or fewer places than
  // the user thought.
  if (line.last_address >= 0 && line.last_address != static_cast<long long>(address) - 1) {
    *error = line.text + " takes " + device_table_name(line.table) + " " +
             std::to_string(line.first_address) + ".." + std::to_string(address - 1) + ", not .." +
             std::to_string(line.last_address);
    return false;
  }
  return true;
}

// The map points into the list's own variables, so it may be used only while the list lives.
// Variables with no location or one that cannot be parsed are left out, and a map line that names
// such a place is told that no variable is there.
LocatedVariables located_variables(const VariableList& list) {
  LocatedVariables located;
  for (const Variable& variable : list.variables()) {
    IoLocation location;
    if (!variable.location.empty() && parse_io_location(variable.location, &location)) {
      located.emplace(location, &variable);  // the first of two at one place
    }
  }
  return located;
}

// LOCATION <- DEVICE offline: a BOOL input bit, TRUE while the device does not answer.
bool add_offline_flag(const std::vector<std::string>& words, const LocatedVariables& located,
                      RemoteIoPlan* plan, std::string* error) {
  // input keeps its default of true, so check_overlap treats the flag as an input. The table and
  // address also keep their defaults but mean nothing for a flag.
  RemotePoint point;
  if (!parse_io_location(words[0], &point.location) || point.location.area != 'I' ||
      point.location.size != 'X') {
    *error = "an offline flag is one input bit such as %IX9.0, not '" + words[0] + "'";
    return false;
  }
  point.device = find_device(*plan, words[2]);
  if (point.device == plan->devices.size()) {
    *error = "unknown device '" + words[2] + "' (declare it above with a device line)";
    return false;
  }
  auto found = located.find(point.location);
  if (found == located.end()) {
    *error =
        "no variable is at " + point.location.text() + " (the variable list's location column)";
    return false;
  }
  point.variable = *found->second;
  point.offline_flag = true;
  if (point.variable.type->kind != ValueKind::kBool) {
    *error = point.variable.name + " at " + point.location.text() + " is " +
             point.variable.type->name + ": an offline flag is a BOOL";
    return false;
  }
  if (!check_overlap(*plan, point, error)) return false;
  plan->points.push_back(point);
  return true;
}

bool parse_line(const std::string& line, const LocatedVariables& located, RemoteIoPlan* plan,
                std::string* error) {
  std::vector<std::string> words = words_of(line);
  // words[0] needs a line that is not blank; parse_remote_io skips blank ones before it calls
  // this.
  if (to_upper(words[0]) == "DEVICE") return parse_device_line(words, plan, error);
  // Must come before read_map_line, which would refuse four words.
  if (words.size() == 4 && words[1] == "<-" && to_upper(words[3]) == "OFFLINE")
    return add_offline_flag(words, located, plan, error);
  MapLine map_line;
  return read_map_line(words, *plan, &map_line, error) &&
         add_points(map_line, located, plan, error);
}

}  // namespace

bool parse_remote_io(const std::string& text, const std::string& origin, const VariableList& list,
                     RemoteIoPlan* plan, std::string* error) {
  *plan = RemoteIoPlan();
  LocatedVariables located = located_variables(list);
  // A leading UTF-8 byte-order mark is dropped, or it would stick to the first word and hide a
  // device line or a comment there.
  std::istringstream lines(text.rfind("\xEF\xBB\xBF", 0) == 0 ? text.substr(3) : text);
  std::string line;
  std::vector<int> device_lines;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    // Without a # find gives npos, and substr then takes the whole line.
    line = trim(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    size_t devices = plan->devices.size();
    if (!parse_line(line, located, plan, error)) {
      *error = origin + ":" + std::to_string(number) + ": " + *error;
      return false;
    }
    // A line adds at most one device, so device_lines runs parallel to plan->devices and gives the
    // loop below the line to blame.
    if (plan->devices.size() > devices) device_lines.push_back(number);
  }
  for (size_t d = 0; d < plan->devices.size(); ++d) {
    bool used = false;
    // An offline flag counts as a use, so a device with nothing but a flag is accepted.
    for (const RemotePoint& point : plan->points) used = used || point.device == d;
    if (!used) {
      *error = origin + ":" + std::to_string(device_lines[d]) + ": device " +
               plan->devices[d].name + " maps nothing (give it a line with <- or ->)";
      return false;
    }
  }
  if (plan->devices.empty()) {
    *error = origin + ": no device (a line such as: device rack1 127.0.0.1:502)";
    return false;
  }
  return true;
}

// The path also serves as the origin in front of the line number in error messages.
bool load_remote_io(const std::string& path, const VariableList& list, RemoteIoPlan* plan,
                    std::string* error) {
  std::string text;
  if (!read_text_file(path, "remote I/O file", &text, error)) return false;
  return parse_remote_io(text, path, list, plan, error);
}

}  // namespace plchost
