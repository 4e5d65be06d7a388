// The command line of plchost, and the scenario files that hold the same directives one per line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plchost {

// One --force directive as written: NAME=VALUE, NAME=VALUE@n or NAME=RELEASE@n.
struct ForceDirective {
  std::string name;
  std::string value;  // empty for a release
  bool release = false;
  uint32_t cycle = 1;  // 1 when no @n is given: from the start
  bool has_cycle = false;
  std::string text;   // as written, for messages
  std::string where;  // "FILE:LINE: " when it comes from a scenario file, else empty
};

struct Options {
  bool help = false;
  std::string library;
  std::string vars_path;  // empty: beside the library
  bool has_plc_id = false;
  std::string plc_id;
  long long cycles = 0;                  // 0: not given
  double seconds = 0;                    // 0: not given
  std::vector<std::string> trace;        // names as given; "all" for every variable
  std::vector<std::string> trace_where;  // per name of trace: "FILE:LINE: " or empty
  std::vector<ForceDirective> forces;
  double period_ms = 0;  // 0: the library's own period
  std::string csv_path;
  std::string svg_path;
  std::string vcd_path;
  uint8_t log_levels = 0x0f;  // bit L shows level L
  bool quiet = false;         // no line per trace block
  bool python = false;
  bool has_python_reply = false;
  std::string python_reply;
  // Modbus TCP server (--modbus [ADDR:]PORT); the map file or the printing of the map.
  bool modbus = false;
  std::string modbus_address;
  int modbus_port = 0;
  std::string modbus_map_path;
  bool modbus_map_print = false;
  bool modbus_read_only = false;
  size_t modbus_clients = 32;  // connections served at once
  bool modbus_clients_given = false;
  std::string modbus_io_path;  // --modbus-io FILE: the remote I/O devices polled; empty: none
  // The web view (--web [ADDR:]PORT): one page that watches and forces; writes need the token.
  bool web = false;
  std::string web_address;  // 127.0.0.1 unless given
  int web_port = 0;
  bool has_web_token = false;
  std::string web_token;  // empty: one is made at the start
  bool web_read_only = false;
  bool status = false;  // --status: the cycle status every second and at the end
  // Test files run on virtual time (--test FILE...), and the JUnit report of them.
  std::vector<std::string> test_files;
  std::string junit_path;
  // The real-time opt-in, passed to startPLC as its arguments.
  bool realtime = false;
  int realtime_priority = 0;  // 0: the runtime's default
  int cpu = -1;               // -1: any CPU
  bool lock_memory = false;
  std::string spin_margin;  // --spin-margin US|auto (with --realtime); empty: none
};

// The startPLC arguments of the options: the program name, then --realtime[=PRIO], --cpu=N and
// --lock-memory and --spin-margin=VALUE as far as they are asked for.
std::vector<std::string> start_arguments(const Options& options);

// Parses argv[1..argc); false with a one-line reason. Scenario files are read as they appear.
bool parse_command_line(int argc, const char* const* argv, Options* options, std::string* error);
// Parses one scenario text (directives of the command line without the leading "--", one per
// line; a # at the start of a line or after white space starts a comment, so 16#FF is a value)
// into options; origin names it in messages.
bool parse_scenario(const std::string& text, const std::string& origin, Options* options,
                    std::string* error);
bool parse_force_directive(const std::string& text, ForceDirective* directive, std::string* error);
// --log-level N (levels 0 to N) or a list 0,2,3 (exactly those); a level by number or by name.
bool parse_log_levels(const std::string& text, uint8_t* levels, std::string* error);
// The name of a log level: CRITICAL, WARNING, INFO, DEBUG for 0 to 3.
const char* log_level_name(uint8_t level);
// Whether the text is pairs of hex digits, as the retain identity reads PLC_ID.
bool plc_id_is_hex(const std::string& text);

// --help: every option of option_rows() in its section, with the prose around them.
const char* help_text();

}  // namespace plchost
