#include "host/plchost/options.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "host/plchost/modbus_map.h"
#include "host/plchost/text_util.h"

namespace plchost {
namespace {

// Options that take a value; the scenario file accepts the ones marked.
struct OptionSpec {
  const char* name;
  bool takes_value;
  bool in_scenario;
};
constexpr OptionSpec kOptions[] = {
    {"help", false, false},     {"plc-id", true, true},       {"cycles", true, true},
    {"seconds", true, true},    {"trace", true, true},        {"force", true, true},
    {"scenario", true, false},  {"csv", true, true},          {"svg", true, true},
    {"log-level", true, true},  {"vars", true, false},        {"quiet", false, true},
    {"python", false, true},    {"python-reply", true, true}, {"modbus", true, false},
    {"status", false, false},   {"modbus-map", false, false}, {"modbus-read-only", false, false},
    {"realtime", false, false}, {"cpu", true, false},         {"lock-memory", false, false},
    {"vcd", true, true},        {"period", true, true},
};

// --realtime alone or --realtime=PRIO.
bool value_is_optional(const std::string& name) { return name == "realtime"; }

const OptionSpec* find_option(const std::string& name) {
  for (const OptionSpec& entry : kOptions) {
    if (name == entry.name) return &entry;
  }
  return nullptr;
}

bool apply_option(const std::string& name, const std::string& value, const std::string& where,
                  Options* options, std::string* error);

bool read_scenario_file(const std::string& path, Options* options, std::string* error) {
  struct stat info {};
  if (stat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) != S_IFREG) {
    *error = "the scenario " + path + " is not a file";
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = "cannot read the scenario file " + path;
    return false;
  }
  std::stringstream text;
  text << file.rdbuf();
  return parse_scenario(text.str(), path, options, error);
}

bool apply_option(const std::string& name, const std::string& value, const std::string& where,
                  Options* options, std::string* error) {
  auto fail = [&](const std::string& reason) {
    *error = where + reason;
    return false;
  };
  if (name == "help") {
    options->help = true;
  } else if (name == "plc-id") {
    options->has_plc_id = true;
    options->plc_id = value;
  } else if (name == "cycles") {
    long long cycles = 0;
    if (!parse_count(value, &cycles) || cycles < 1 || cycles > 0xffffffffLL) {
      return fail("--cycles wants a whole number of cycles from 1, not '" + value + "'");
    }
    options->cycles = cycles;
  } else if (name == "seconds") {
    errno = 0;
    char* end = nullptr;
    double seconds = std::strtod(value.c_str(), &end);
    if (value.empty() || *end != '\0' || errno == ERANGE || !(seconds > 0) || seconds > 1e7 ||
        std::isnan(seconds)) {
      return fail("--seconds wants a positive number of seconds, not '" + value + "'");
    }
    options->seconds = seconds;
  } else if (name == "period") {
    errno = 0;
    char* end = nullptr;
    double period = std::strtod(value.c_str(), &end);
    if (value.empty() || *end != '\0' || errno == ERANGE || !(period >= 0.1) || period > 3600000) {
      return fail("--period wants the cycle period in milliseconds, 0.1 to 3600000, not '" + value +
                  "'");
    }
    options->period_ms = period;
  } else if (name == "trace") {
    for (const std::string& part : split(value, ',')) {
      std::string trace_name = trim(part);
      if (trace_name.empty()) return fail("--trace wants names separated by commas");
      options->trace.push_back(trace_name);
      options->trace_where.push_back(where);
    }
  } else if (name == "force") {
    ForceDirective directive;
    if (!parse_force_directive(value, &directive, error)) {
      *error = where + *error;
      return false;
    }
    directive.where = where;
    options->forces.push_back(directive);
  } else if (name == "scenario") {
    return read_scenario_file(value, options, error);
  } else if (name == "csv") {
    options->csv_path = value;
  } else if (name == "svg") {
    options->svg_path = value;
  } else if (name == "vcd") {
    options->vcd_path = value;
  } else if (name == "log-level") {
    if (!parse_log_levels(value, &options->log_levels, error)) {
      *error = where + *error;
      return false;
    }
  } else if (name == "vars") {
    options->vars_path = value;
  } else if (name == "quiet") {
    options->quiet = true;
  } else if (name == "python") {
    options->python = true;
  } else if (name == "python-reply") {
    options->python = true;
    options->has_python_reply = true;
    options->python_reply = value;
  } else if (name == "modbus") {
    options->modbus = true;
    return parse_modbus_endpoint(value, &options->modbus_address, &options->modbus_port, error);
  } else if (name == "modbus-map") {
    if (value.empty()) {
      options->modbus_map_print = true;
    } else {
      options->modbus_map_path = value;
    }
  } else if (name == "modbus-read-only") {
    options->modbus_read_only = true;
  } else if (name == "status") {
    options->status = true;
  } else if (name == "realtime") {
    long long priority = 0;
    if (!value.empty() && (!parse_count(value, &priority) || priority < 1 || priority > 99)) {
      return fail("--realtime=PRIO wants a priority from 1 to 99, not '" + value + "'");
    }
    options->realtime = true;
    options->realtime_priority = static_cast<int>(priority);
  } else if (name == "cpu") {
    long long cpu = 0;
    if (!parse_count(value, &cpu) || cpu > 1023) {
      return fail("--cpu wants a CPU number from 0, not '" + value + "'");
    }
    options->cpu = static_cast<int>(cpu);
  } else if (name == "lock-memory") {
    options->lock_memory = true;
  }
  return true;
}

}  // namespace

bool parse_force_directive(const std::string& text, ForceDirective* directive, std::string* error) {
  directive->text = text;
  size_t equals = text.find('=');
  if (equals == std::string::npos || equals == 0) {
    *error = "--force wants NAME=VALUE, NAME=VALUE@CYCLE or NAME=RELEASE@CYCLE, not '" + text + "'";
    return false;
  }
  directive->name = trim(text.substr(0, equals));
  std::string value = text.substr(equals + 1);
  // The cycle is the part after the last '@' when it is all digits (a string value may hold '@').
  size_t at = value.rfind('@');
  if (at != std::string::npos) {
    std::string cycle_text = value.substr(at + 1);
    long long cycle = 0;
    if (parse_count(cycle_text, &cycle)) {
      if (cycle < 1 || cycle > 0xffffffffLL) {
        *error = "'" + text + "': cycles count from 1 (the first cycle of the run)";
        return false;
      }
      directive->cycle = static_cast<uint32_t>(cycle);
      directive->has_cycle = true;
      value = value.substr(0, at);
    } else if (value.find('\'') == std::string::npos) {
      *error = "'" + text + "': after @ comes the cycle number, not '" + cycle_text + "'";
      return false;
    }
  }
  if (to_upper(value) == "RELEASE") {
    if (!directive->has_cycle) {
      *error = "'" + text + "': a release needs the cycle: NAME=RELEASE@CYCLE";
      return false;
    }
    directive->release = true;
    value.clear();
  } else if (value.empty()) {
    *error = "'" + text + "': no value after '='";
    return false;
  }
  directive->value = value;
  return true;
}

const char* log_level_name(uint8_t level) {
  static const char* const names[] = {"CRITICAL", "WARNING", "INFO", "DEBUG"};
  return level < 4 ? names[level] : "?";
}

bool parse_log_levels(const std::string& text, uint8_t* levels, std::string* error) {
  std::vector<std::string> parts = split(text, ',');
  uint8_t chosen = 0;
  for (const std::string& part : parts) {
    long long level = -1;
    for (uint8_t named = 0; named < 4; ++named) {
      if (to_upper(trim(part)) == log_level_name(named)) level = named;
    }
    if (level < 0 && (!parse_count(trim(part), &level) || level > 3)) {
      *error =
          "--log-level wants a level 0 to 3 (CRITICAL, WARNING, INFO, DEBUG) or a list such "
          "as 0,1, not '" +
          text + "'";
      return false;
    }
    chosen |= static_cast<uint8_t>(1u << level);
  }
  // One number N shows levels 0 to N; a list shows exactly the levels listed.
  if (parts.size() == 1) chosen = static_cast<uint8_t>((chosen << 1) - 1);
  *levels = chosen;
  return true;
}

bool parse_scenario(const std::string& text, const std::string& origin, Options* options,
                    std::string* error) {
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    size_t hash = line.find('#');
    if (hash != std::string::npos) line = line.substr(0, hash);
    line = trim(line);
    if (line.empty()) continue;
    std::string where = origin + ":" + std::to_string(number) + ": ";
    if (line.rfind("--", 0) == 0) line = line.substr(2);
    size_t space = line.find_first_of(" \t");
    std::string name = line.substr(0, space);
    std::string value = space == std::string::npos ? "" : trim(line.substr(space + 1));
    const OptionSpec* entry = find_option(name);
    if (!entry || !entry->in_scenario) {
      *error = where + "'" + name + "' is not a scenario directive (trace, force, cycles, " +
               "seconds, period, plc-id, csv, svg, vcd, log-level, quiet, python, python-reply)";
      return false;
    }
    if (entry->takes_value == value.empty()) {
      *error = where + "'" + name + (entry->takes_value ? "' needs a value" : "' takes no value");
      return false;
    }
    if (!apply_option(name, value, where, options, error)) return false;
  }
  return true;
}

bool parse_command_line(int argc, const char* const* argv, Options* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h") arg = "--help";
    if (arg.rfind("--", 0) != 0) {
      if (!options->library.empty()) {
        *error = "one library only: '" + options->library + "' and '" + arg + "' given";
        return false;
      }
      options->library = arg;
      continue;
    }
    std::string name = arg.substr(2);
    std::string value;
    bool has_value = false;
    size_t equals = name.find('=');
    // --cycles=40 as well as --cycles 40; --force keeps its '=' inside the value.
    if (equals != std::string::npos && name.substr(0, equals) != "force") {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
      has_value = true;
    }
    const OptionSpec* entry = find_option(name);
    if (!entry) {
      *error = "unknown option '" + arg + "' (plchost --help lists the options)";
      return false;
    }
    // --modbus-map FILE uses a map file; --modbus-map alone (or before another option) prints it.
    if (name == "modbus-map" && !has_value && i + 1 < argc &&
        std::string(argv[i + 1]).rfind("--", 0) != 0) {
      value = argv[++i];
      has_value = true;
    }
    if (name == "modbus-map" && has_value) {
      if (value.empty()) {
        *error = "--modbus-map= needs a file name";
        return false;
      }
      if (!apply_option(name, value, "", options, error)) return false;
      continue;
    }
    if (entry->takes_value && !has_value) {
      if (i + 1 >= argc) {
        *error = "option --" + name + " needs a value";
        return false;
      }
      value = argv[++i];
    } else if (!entry->takes_value && has_value && !value_is_optional(name)) {
      *error = "option --" + name + " takes no value";
      return false;
    }
    if (!apply_option(name, value, "", options, error)) return false;
  }
  if (!options->help && options->library.empty()) {
    *error = "no library given (plchost --help shows how to run one)";
    return false;
  }
  if (options->cycles != 0 && options->seconds != 0) {
    *error = "--cycles and --seconds both given (also from a scenario): the run has one length";
    return false;
  }
  return true;
}

std::vector<std::string> start_arguments(const Options& options) {
  std::vector<std::string> arguments = {"plchost"};
  if (options.realtime) {
    arguments.push_back(options.realtime_priority == 0
                            ? std::string("--realtime")
                            : "--realtime=" + std::to_string(options.realtime_priority));
  }
  if (options.cpu >= 0) arguments.push_back("--cpu=" + std::to_string(options.cpu));
  if (options.lock_memory) arguments.push_back("--lock-memory");
  return arguments;
}

bool plc_id_is_hex(const std::string& text) {
  if (text.size() % 2 != 0) return false;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

const char* help_text() {
  return R"(plchost: runs an Orlinta PLC library, traces and forces its variables.

Usage: plchost LIB [options]

  LIB                  the library: build/native/libtoggleplc.so (Linux) or
                       build/win32/toggleplc.dll (plchost.exe, Windows or Wine).
                       Without other options plchost runs it for 10 cycles and
                       lists its variables with the way to trace and force them.

Run:
  --cycles N           run until cycle N has run and show cycles 1 to N (the
                       runtime runs one more, final cycle while it stops).
                         plchost build/native/libtoggleplc.so --cycles 100
  --seconds S          run for S seconds (decimals allowed); not together with
                       --cycles. With --trace/--force and neither, 50 cycles.
                         plchost build/native/libtoggleplc.so --seconds 2.5
  --period MS          the cycle period in milliseconds (decimals allowed),
                       stored in the library's common_ticktime__ before the
                       start. Default: the library's own (20 ms).
                         --period 10
  --plc-id HEX         the application's identity, stored in PLC_ID before the
                       start: pairs of hex digits, read as bytes into the
                       identity of the retain file (retain_buffer_file in the
                       working directory), which a start accepts only under the
                       same identity. A pair that is not hex reads as 0, so
                       plchost warns about such a value. Default: 16 hex digits
                       that stand for the library file's contents, so that two
                       applications never take each other's retain file (a
                       rebuilt library starts with defaults; give --plc-id to
                       keep one identity across builds).
                         --plc-id 0123abcd

Debugger:
  --trace NAMES        trace these variables, comma-separated, or "all"; one
                       line per cycle shows tick, the cycle's time and values,
                       a value marked * is forced. On a terminal a watch table
                       instead: one row per variable (value, *, changes),
                       updated in place, the log below it.
                         --trace A_OUT,B_OUT     --trace all
  --force NAME=VALUE[@N]
                       force a variable to VALUE from cycle N (from the start
                       when @N is left out); NAME=RELEASE@N unforces it, after
                       which it keeps its value until the program writes it.
                       Give --force once per change; forced variables are
                       traced as well.
                         --force MASTER_IN=TRUE@5 --force MASTER_IN=FALSE@8
                       What @N means: plchost registers the change while it
                       holds the trace block of cycle N-1 (before releasing
                       it), so the program of cycle N is normally the first to
                       read the value and the block of cycle N is the first
                       shown as forced. If the block of cycle N-1 is never
                       seen (the host fell behind), the change is made at the
                       first block after it and plchost says so. Without @N,
                       or with @1, the force is registered before cycle 1.
                       Values: BOOL TRUE/FALSE/1/0; integers in decimal or
                       16#FF; REAL numbers; STRING text ('quotes' optional).
  --scenario FILE      read directives from FILE, one per line, written as
                       the options without "--"; # starts a comment:
                         trace A_OUT,MASTER_ON
                         force MASTER_IN=TRUE@5
                         force MASTER_IN=FALSE@8
                         cycles 40
  --csv FILE           write the trace as CSV while it runs: tick, time_s (the
                       cycle's time: tick times the period, from the start),
                       one column per variable (STRINGs as they are, UTF-8),
                       and the forced names.
  --vcd FILE           write the trace as a VCD file for waveform viewers, in
                       ns of cycle time; each variable with NAME.forced beside
                       it (STRINGs are left out).
  --svg FILE           write a timing diagram: a lane per BOOL (high = TRUE),
                       an analog trace per numeric variable, forced stretches
                       shaded (the newest 20000 blocks of a longer run).
  --quiet              no line per trace block (the files are still written).
  --vars FILE          the variable list (index,name,type); default: beside
                       the library, build/native/toggleplc.vars.csv for
                       build/native/libtoggleplc.so. It is checked against the
                       library's debug table.

Commands while it runs (standard input, a terminal or a pipe), with --trace
or --force:
  force NAME VALUE     force from the next cycle on (as --force NAME=VALUE)
  release NAME         unforce
  trace NAME...        show more variables (on screen; the files keep theirs)
  quit                 stop now (exit status 0)

Log:
  --log-level N        show log messages of levels 0 to N (default 3: all);
  --log-level L1,L2    or exactly the levels listed, e.g. --log-level 0,2;
                       by number or name: 0 CRITICAL, 1 WARNING, 2 INFO,
                       3 DEBUG. Each message as it appears: level, tick, time,
                       text.

Python:
  --python             serve the program's Python evaluation requests: each
                       request is printed and answered with its own text
                       (echo). Nothing is evaluated.
  --python-reply TEXT  answer every request with TEXT instead (implies
                       --python).

Modbus TCP:
  --modbus [ADDR:]PORT serve the variables to Modbus TCP clients while the
                       application runs (until Ctrl-C unless --cycles or
                       --seconds is given). ADDR defaults to 127.0.0.1; Modbus
                       has no authentication, so serving on another address
                       is your explicit choice. Reads return the latest trace
                       block; a write sets the variable: it is forced for one
                       cycle, then released (an input keeps the value, a
                       variable the program assigns is the program's again).
                       Each write is shown on standard output.
                         plchost build/native/libtoggleplc.so --modbus 1502
  --modbus-map         print the Modbus map and exit: BOOLs are coils from 0,
                       other numeric variables holding registers from 0 in
                       list order (32-bit: 2 registers, 64-bit: 4, most
                       significant word first); the cycle status is in input
                       registers 0-19. STRINGs only through a map file.
  --modbus-map FILE    use the map in FILE (CSV name,table,address; table is
                       coil or holding) instead; put LIB before it.
  --modbus-read-only   refuse every write (exception: illegal function).
  --status             print the cycle status (running, __tick, period, cycles
                       late and missed, latest lateness, time since start)
                       every second and at the end.
  plchost.exe (the Windows build) has no Modbus server unless libmodbus was
  available for its build; without it, --modbus ends with an error saying so.

Real time (passed to startPLC; without them the PLC thread runs at the default
priority):
  --realtime[=PRIO]    the PLC thread under SCHED_FIFO at PRIO (1 to 99,
                       default 49) on Linux; on Windows at
                       THREAD_PRIORITY_TIME_CRITICAL, and plchost.exe puts its
                       process in HIGH_PRIORITY_CLASS. Where the system refuses
                       (no privilege), the run goes on at the default priority
                       and the runtime says so at log level 1 and on stderr.
  --cpu N              the PLC thread runs on CPU N only.
  --lock-memory        lock the process's memory (Linux mlockall).
                         plchost build/native/libpassplc.so --realtime=80 \
                             --cpu 3 --lock-memory --seconds 10

Every file is created before the start; a run that cannot write one does not
begin. Ctrl-C stops the runtime cleanly (stopPLC); the files hold everything
collected so far. Exit status: 0 done, 1 the library or its variable list
could not be loaded, started or run, 2 bad command line, scenario or output
file, 130 stopped by Ctrl-C.

Example:
  plchost build/native/libtoggleplc.so --trace MASTER_ON,A_IN1,A_OUT \
      --force MASTER_IN=TRUE@5 --force A_IN1=TRUE@10 --force A_IN1=FALSE@14 \
      --cycles 40 --csv toggle.csv --svg toggle.svg
)";
}

}  // namespace plchost
