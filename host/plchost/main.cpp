// plchost: loads a PLC library by path, starts it, traces and forces its variables as a scenario
// says, shows its log, and stops it cleanly (also on Ctrl-C).
#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/plchost/command_input.h"
#include "host/plchost/debug_session.h"
#include "host/plchost/deliverable.h"
#include "host/plchost/host_os.h"
#include "host/plchost/log_monitor.h"
#include "host/plchost/modbus/modbus_located.h"
#include "host/plchost/modbus/modbus_service.h"
#include "host/plchost/modbus/modbus_sink.h"
#include "host/plchost/options.h"
#include "host/plchost/output/console_lines.h"
#include "host/plchost/output/csv_file.h"
#include "host/plchost/output/svg_file.h"
#include "host/plchost/output/vcd_file.h"
#include "host/plchost/output/watch_table.h"
#include "host/plchost/program_test/program_tests.h"
#include "host/plchost/python_server.h"
#include "host/plchost/remote_io/remote_io_sink.h"
#include "host/plchost/terminal.h"
#include "host/plchost/text_util.h"
#include "host/plchost/trace_plan.h"
#include "host/plchost/variable_list.h"
#include "host/plchost/web/web_endpoint.h"
#ifdef ORLINTA_HAVE_WEB
#include "host/plchost/web/web_sink.h"
#endif

namespace plchost {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitRunFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;
constexpr long long kOverviewCycles = 10;
constexpr long long kDefaultTraceCycles = 50;
constexpr uint32_t kJoinLimitMs = 2000;
constexpr int64_t kStallLimitMs = 5000;

constexpr uint64_t kAssumedPeriodNs = 20000000;
constexpr int64_t kLastBlockWaitMs = 1000;

HostMutex output_mutex;
std::atomic<bool> interrupted{false};
// While the watch table is on the terminal, every line plchost prints goes into it instead.
WatchView* active_watch = nullptr;
// PLC_ID points here for the whole run.
char plc_id_storage[512];

void emit(FILE* stream, const std::string& line) {
  HostLock lock(output_mutex);
  if (active_watch) {
    active_watch->add_message(line);
    return;
  }
  fputs(line.c_str(), stream);
  fputc('\n', stream);
  fflush(stream);
}
void error_line(const std::string& text) { emit(stderr, "plchost: error: " + text); }
void warning_line(const std::string& text) { emit(stderr, "plchost: warning: " + text); }

uint32_t read_tick(const LifecycleApi& api) {
  return std::atomic_ref<uint32_t>(*api.tick).load(std::memory_order_relaxed);
}

std::string file_name(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string one_line(const std::string& text) {
  std::string line;
  for (const std::string& part : split(trim(text), '\n')) {
    std::string piece = trim(part);
    if (piece.empty()) continue;
    line += (line.empty() ? "" : " / ") + piece;
  }
  return line;
}

std::string scenario_title(const std::string& library, const Options& options) {
  // The changes themselves show as shaded stretches; a long list would not fit a title.
  std::string title = file_name(library);
  if (options.forces.size() <= 3) {
    for (const ForceDirective& force : options.forces) title += "  " + force.text;
  } else {
    title += "  " + std::to_string(options.forces.size()) + " force changes";
  }
  if (options.cycles) title += "  (" + std::to_string(options.cycles) + " cycles)";
  return title;
}

void print_overview(const std::string& library, const std::string& vars_path,
                    const VariableList& list) {
  const auto& variables = list.variables();
  std::string text = file_name(library) + ": " + std::to_string(variables.size()) +
                     " variables (from " + vars_path + ")\n";
  // The location column only for a program that has located variables.
  bool located = has_located_variables(list);
  char row[200];
  snprintf(row, sizeof row, "  %5s  %-24s %s\n", "index", "name",
           located ? "type     location" : "type");
  text += row;
  for (const Variable& variable : variables) {
    if (located) {
      snprintf(row, sizeof row, "  %5" PRIu32 "  %-24s %-8s %s\n", variable.index,
               variable.name.c_str(), variable.type->name, variable.location.c_str());
    } else {
      snprintf(row, sizeof row, "  %5" PRIu32 "  %-24s %s\n", variable.index, variable.name.c_str(),
               variable.type->name);
    }
    text += row;
  }
  std::string first = variables[0].name;
  std::string second = variables.size() > 1 ? variables[1].name : first;
  std::string bool_name;
  for (const Variable& variable : variables) {
    if (variable.type->kind == ValueKind::kBool) {
      bool_name = variable.name;
      break;
    }
  }
  text += "\nTrace:  plchost " + library + " --trace " + first + "," + second +
          " --cycles 50     (--trace all: every variable)\n";
  if (!bool_name.empty()) {
    text += "Force:  plchost " + library + " --trace " + second + " --force " + bool_name +
            "=TRUE@5 --force " + bool_name + "=FALSE@8 --cycles 20\n";
  }
  text += "Files:  add --csv trace.csv and --svg timing.svg; plchost --help explains every option.";
  emit(stdout, text);
}

// Everything the debugger session feeds: the console (lines or the watch table), the files, the
// Modbus server. The session calls them; main owns them.
struct TraceSinks {
  std::unique_ptr<ConsoleLinesSink> lines;
  std::unique_ptr<WatchView> watch;
  std::unique_ptr<CsvSink> csv;
  std::unique_ptr<VcdSink> vcd;
  std::unique_ptr<SvgSink> svg;
  std::unique_ptr<RemoteIoSink> remote_io;  // before the Modbus server, which reads its status
  std::unique_ptr<ModbusSink> modbus;
#ifdef ORLINTA_HAVE_WEB
  std::unique_ptr<WebSink> web;
#endif
  std::vector<TraceSink*> all() const {
    std::vector<TraceSink*> sinks;
    for (TraceSink* sink :
         std::initializer_list<TraceSink*>{lines.get(), watch.get(), csv.get(), vcd.get(),
                                           svg.get(), remote_io.get(), modbus.get()}) {
      if (sink) sinks.push_back(sink);
    }
#ifdef ORLINTA_HAVE_WEB
    if (web) sinks.push_back(web.get());
#endif
    return sinks;
  }
};

// A command line typed on standard input, handled while the session exists. The reader thread
// may still be blocked in a read when plchost ends, so the desk and the reader are never freed;
// once closed, the desk passes nothing on.
struct CommandDesk {
  HostMutex mutex;
  bool accepting = false;
  DebugSession* session = nullptr;
  const VariableList* variables = nullptr;
  WatchView* watch = nullptr;
  std::atomic<bool> quit{false};

  void typing(const std::string& typed, size_t cursor) {
    HostLock lock(mutex);
    if (accepting && watch) watch->set_input(typed, cursor);
  }
  void scroll(int pages) {
    HostLock lock(mutex);
    if (accepting && watch) watch->scroll(pages);
  }

  void handle(const std::string& line) {
    HostLock lock(mutex);
    if (!accepting || trim(line).empty()) return;
    Command command;
    std::string error;
    emit(stdout, "> " + trim(line));
    if (!parse_command(line, *variables, &command, &error)) {
      emit(stderr, "plchost: " + error);
      return;
    }
    if (command.help) emit(stdout, command_help());
    if (!command.changes.empty() && !session->submit(command.changes, nullptr, &error)) {
      emit(stderr, "plchost: " + trim(line) + ": " + error);
    }
    if (command.quit) quit.store(true);
  }
  void close() {
    HostLock lock(mutex);
    accepting = false;
  }
};

// The command desk outlives the run: see CommandDesk.
CommandDesk& command_desk() {
  static CommandDesk* const kept_desk = new CommandDesk;
  return *kept_desk;
}

// A step that lets the run go on returns this; one that ends it returns the exit status.
constexpr int kGoOn = -1;

// Everything one run holds from its validation to its written files. The trace callbacks refer to
// it, so it stays where run() made it; the members end in reverse order, the library last.
struct RunState {
  Options options;
  std::unique_ptr<Deliverable> library;
  bool wants_debugger = false;
  bool has_length = false;
  bool overview = false;  // the library alone: a short run and its variables listed
  std::string vars_path;
  VariableList variables;
  bool have_variables = false;
  std::string vars_error;  // why the list could not be loaded, quoted by the Modbus map's error
  ModbusMap modbus_map;
  RemoteIoPlan remote_io;  // --modbus-io FILE
  TracePlan plan;
  uint64_t period_ns = kAssumedPeriodNs;
  bool microseconds = false;
  std::string plc_id;
  std::string title;
  TraceSinks sinks;
  bool commands = false;
  bool watching = false;
  std::unique_ptr<LogMonitor> log;
  std::unique_ptr<DebugSession> session;
  std::unique_ptr<PythonServer> python;
  bool keystrokes = false;
  bool interactive = false;  // the watch table with commands from the terminal: runs until quit
  bool failed = false;
};

// --- validate: the options, the library and its variable list; nothing started yet.

int parse_and_open(int argc, char** argv, RunState* run) {
  std::string error;
  if (!parse_command_line(argc, argv, &run->options, &error)) {
    error_line(error);
    return kExitUsage;
  }
  if (run->options.help) {
    fputs(help_text(), stdout);
    if (!ModbusServer::available()) {
      fputs("\nThis plchost was built without libmodbus: --modbus is not available.\n", stdout);
    }
    return kExitOk;
  }
  if (!run->options.test_files.empty()) return run_program_tests(run->options);
  if (!run->options.junit_path.empty()) {
    error_line("--junit FILE writes the results of --test FILE...");
    return kExitUsage;
  }
  run->library = std::make_unique<Deliverable>();
  if (!run->library->open(run->options.library, &error)) {
    error_line(error);
    return kExitRunFailed;
  }
  const Options& options = run->options;
  run->wants_debugger = !options.trace.empty() || !options.forces.empty();
  run->has_length = options.cycles != 0 || options.seconds != 0;
  run->overview = !run->wants_debugger && !run->has_length && !options.modbus &&
                  !options.modbus_map_print && !options.web && options.modbus_io_path.empty();
  return kGoOn;
}

int check_combinations(const RunState& run) {
  const Options& options = run.options;
  bool writes_files =
      !options.csv_path.empty() || !options.svg_path.empty() || !options.vcd_path.empty();
  if (!options.modbus && (options.modbus_read_only || options.modbus_clients_given ||
                          (!options.modbus_map_path.empty() && !options.modbus_map_print))) {
    error_line(
        "--modbus-read-only, --modbus-clients and --modbus-map FILE set up the Modbus server: "
        "add --modbus [ADDR:]PORT");
    return kExitUsage;
  }
  if (!options.web && (options.has_web_token || options.web_read_only)) {
    error_line("--web-token and --web-read-only set up the web view: add --web [ADDR:]PORT");
    return kExitUsage;
  }
#ifndef ORLINTA_HAVE_WEB
  if (options.web) {
    error_line(
        "this plchost was built without the web view (civetweb was not available for its "
        "build)");
    return kExitRunFailed;
  }
#endif
  if (!run.wants_debugger && writes_files) {
    error_line("--csv, --svg and --vcd write the trace: add --trace NAMES or --force NAME=VALUE");
    return kExitUsage;
  }
  return kGoOn;
}

int load_variable_list(RunState* run) {
  const Options& options = run->options;
  std::string error;
  run->vars_path =
      options.vars_path.empty() ? variable_list_path(options.library) : options.vars_path;
  run->have_variables = run->variables.load(run->vars_path, &error);
  if (!run->have_variables) {
    if (run->wants_debugger || !options.vars_path.empty()) {
      error_line(error + (options.vars_path.empty()
                              ? " (plchost finds names there; --vars FILE names another list)"
                              : ""));
      return kExitRunFailed;
    }
    if (run->overview) warning_line(error);
    run->vars_error = error;
  }
  std::vector<uint32_t> codes;
  if (run->have_variables && run->library->debug_table_codes(&codes) &&
      !list_matches_table(run->variables, codes, run->vars_path, &error)) {
    error_line(error);
    return kExitRunFailed;
  }
  return kGoOn;
}

// The Modbus map: printed (and the run ends), or checked for the server.
int prepare_modbus(RunState* run) {
  const Options& options = run->options;
  if (!options.modbus && !options.modbus_map_print && options.modbus_map_path.empty()) {
    return kGoOn;
  }
  std::string error;
  if (!run->have_variables) {
    error_line(run->vars_error +
               " (the Modbus map is made from it; --vars FILE names another list)");
    return kExitRunFailed;
  }
  if (!build_modbus_map(options, run->variables, &run->modbus_map, &error)) {
    error_line(error);
    return kExitUsage;
  }
  if (options.modbus_map_print) {
    emit(stdout, "# " + file_name(options.library) + ": Modbus map" +
                     (options.modbus_map_path.empty() ? "" : " from " + options.modbus_map_path) +
                     "\n" + format_modbus_map(run->modbus_map));
    return kExitOk;
  }
  if (options.modbus && !run->library->missing_debugger_exports().empty()) {
    error_line(options.library + " cannot be served over Modbus: it does not export " +
               run->library->missing_debugger_exports());
    return kExitRunFailed;
  }
  if (options.modbus && !ModbusServer::available()) {
    error_line(
        "this plchost was built without Modbus (libmodbus was not available for its "
        "build)");
    return kExitRunFailed;
  }
  return kGoOn;
}

// The remote I/O file, read against the variable list's locations.
int prepare_remote_io(RunState* run) {
  const Options& options = run->options;
  if (options.modbus_io_path.empty()) return kGoOn;
  if (!ModbusServer::available()) {
    error_line(
        "this plchost was built without Modbus (libmodbus was not available for its build): "
        "--modbus-io is not available");
    return kExitRunFailed;
  }
  std::string error;
  if (!run->have_variables) {
    error_line(run->vars_error +
               " (the remote I/O finds the locations there; --vars FILE names another list)");
    return kExitRunFailed;
  }
  if (!load_remote_io(options.modbus_io_path, run->variables, &run->remote_io, &error)) {
    error_line(error);
    return kExitUsage;
  }
  if (!run->library->missing_debugger_exports().empty()) {
    error_line(options.library + " cannot take remote I/O: it does not export " +
               run->library->missing_debugger_exports());
    return kExitRunFailed;
  }
  return kGoOn;
}

int plan_trace(RunState* run) {
  Options& options = run->options;
  // A Modbus server or a web view runs until Ctrl-C, and so does a watch table with commands
  // typed on the terminal (until quit); other runs without a length take a few cycles.
  run->interactive = run->wants_debugger && !options.quiet && output_is_terminal() &&
                     input_is_terminal() && input_takes_commands();
  bool serving = options.modbus || options.web || !options.modbus_io_path.empty();
  if (!run->has_length && !serving && !run->interactive) {
    options.cycles = run->overview ? kOverviewCycles : kDefaultTraceCycles;
  }
  std::string error;
  if (run->wants_debugger &&
      !build_trace_plan(options, run->variables, static_cast<uint32_t>(options.cycles), &run->plan,
                        &error)) {
    error_line(error);
    return kExitUsage;
  }
  if (run->wants_debugger && !run->library->missing_debugger_exports().empty()) {
    error_line(options.library + " cannot be traced or forced: it does not export " +
               run->library->missing_debugger_exports());
    return kExitRunFailed;
  }
  if (options.python && !run->library->missing_python_exports().empty()) {
    error_line(options.library + " has no Python bridge: it does not export " +
               run->library->missing_python_exports());
    return kExitRunFailed;
  }
  return kGoOn;
}

// The cycle period: the one asked for (stored into the library at the start) or the library's.
int choose_period(RunState* run) {
  const LifecycleApi& plc = run->library->lifecycle();
  if (run->options.period_ms != 0) {
    if (!plc.tick_period_ns) {
      error_line(run->options.library +
                 " does not export common_ticktime__: --period cannot set it");
      return kExitRunFailed;
    }
    run->period_ns = static_cast<uint64_t>(run->options.period_ms * 1e6 + 0.5);
  } else if (plc.tick_period_ns && *plc.tick_period_ns) {
    run->period_ns = *plc.tick_period_ns;
  }
  // The cycle's time of a block is its tick times the period (the runtime's schedule is absolute).
  if (!plc.tick_period_ns && run->wants_debugger) {
    warning_line(run->options.library +
                 " does not export common_ticktime__; cycle times assume 20 ms");
  }
  run->microseconds = run->period_ns % 1000000 != 0;
  return kGoOn;
}

// PLC_ID: the retain file's identity, read as hex pairs. By default one that stands for the
// retained variables (or for the library file), so that two applications run from one folder never
// take each other's file.
int choose_plc_id(RunState* run) {
  const Options& options = run->options;
  if (options.has_plc_id && !plc_id_is_hex(options.plc_id)) {
    warning_line("PLC_ID '" + options.plc_id +
                 "' is not pairs of hex digits; the retain identity reads a pair that is not "
                 "hex as 0 (and drops an odd last digit)");
  }
  // A list that says which variables are retained gives an identity of their names and types: a
  // rebuild keeps its retained values, a changed layout starts from the defaults (the runtime
  // warns). Without that column, the library file stands for the application.
  std::string identity = run->have_variables && run->variables.tells_retain()
                             ? retained_layout_fingerprint(run->variables)
                             : run->library->identity();
  run->plc_id = options.has_plc_id ? options.plc_id : identity;
  if (run->plc_id.size() >= sizeof plc_id_storage) {
    error_line("--plc-id is longer than " + std::to_string(sizeof plc_id_storage - 1) +
               " characters");
    return kExitUsage;
  }
  return kGoOn;
}

int validate(int argc, char** argv, RunState* run) {
  int status = parse_and_open(argc, argv, run);
  if (status == kGoOn) status = check_combinations(*run);
  if (status == kGoOn) status = load_variable_list(run);
  if (status == kGoOn) status = prepare_modbus(run);
  if (status == kGoOn) status = prepare_remote_io(run);
  if (status == kGoOn) status = plan_trace(run);
  if (status == kGoOn) status = choose_period(run);
  if (status == kGoOn) status = choose_plc_id(run);
  return status;
}

// --- start: the output files, startPLC, then the threads that serve the run.

void make_web_sink(RunState* run) {
#ifdef ORLINTA_HAVE_WEB
  const Options& options = run->options;
  WebServerSettings settings;
  settings.address = options.web_address;
  settings.port = options.web_port;
  settings.token = options.has_web_token ? options.web_token : make_web_token();
  settings.read_only = options.web_read_only;
  StatusApi status_api = run->library->status();
  // The Modbus sink (made before this one) outlives it: the sinks end in reverse order.
  const ModbusSink* modbus = run->sinks.modbus.get();
  run->sinks.web = std::make_unique<WebSink>(
      settings, run->variables, file_name(options.library),
      [status_api, modbus] {
        WebStatus status;
        status.have_cycle_status =
            status_api.GetCycleStatus && status_api.GetCycleStatus(&status.cycle);
        status.have_retain_status =
            status_api.GetRetainStatus && status_api.GetRetainStatus(&status.retain);
        status.modbus_port = modbus ? modbus->port() : -1;
        status.modbus_clients = modbus ? modbus->clients() : 0;
        return status;
      },
      [](const std::string& note) { emit(stdout, "plchost: " + note); });
#else
  (void)run;
#endif
}

void announce_web(const RunState& run) {
#ifdef ORLINTA_HAVE_WEB
  const Options& options = run.options;
  emit(stderr,
       "plchost: web view at " + run.sinks.web->page_address() +
           (options.web_read_only ? " (read-only)" : " (forcing needs the token after #token=)") +
           (is_loopback_address(options.web_address) ? "" : "; it is open to the network"));
#else
  (void)run;
#endif
}

void make_sinks(RunState* run) {
  const Options& options = run->options;
  TraceSinks& sinks = run->sinks;
  const std::vector<Variable>& columns = run->plan.columns;
  if (run->watching) {
    sinks.watch = std::make_unique<WatchView>(stdout, "plchost " + file_name(options.library),
                                              run->microseconds, run->commands);
  } else if (!options.quiet && run->plan.uses_debugger()) {
    sinks.lines = std::make_unique<ConsoleLinesSink>(
        run->microseconds, [](const std::string& line) { emit(stdout, line); });
  }
  if (!options.csv_path.empty()) {
    sinks.csv = std::make_unique<CsvSink>(options.csv_path, columns, run->microseconds);
  }
  if (!options.vcd_path.empty()) {
    sinks.vcd = std::make_unique<VcdSink>(options.vcd_path, columns, run->title,
                                          [](const std::string& line) { warning_line(line); });
  }
  if (!options.svg_path.empty()) {
    sinks.svg = std::make_unique<SvgSink>(options.svg_path, columns, run->title);
  }
  if (!run->remote_io.devices.empty()) {
    std::set<RemoteIoSink::ScheduledForce> scheduled_forces;
    for (const ForceChange& change : run->plan.changes) {
      if (!change.release) {
        uint32_t index = run->plan.columns[change.column].index;
        scheduled_forces.insert({index, std::max<uint32_t>(change.cycle, 1)});
      }
    }
    sinks.remote_io = std::make_unique<RemoteIoSink>(
        run->remote_io, scheduled_forces,
        [](const std::string& note) { emit(stdout, "plchost: " + note); });
  }
  if (options.modbus) {
    ModbusServerConfig config;
    config.address = options.modbus_address;
    config.port = options.modbus_port;
    config.read_only = options.modbus_read_only;
    config.max_clients = options.modbus_clients;
    if (const RemoteIoSink* remote_io = sinks.remote_io.get()) {
      config.remote_devices = run->remote_io.devices.size();
      config.remote_online = [remote_io] { return remote_io->devices_online(); };
    }
    sinks.modbus = std::make_unique<ModbusSink>(
        run->modbus_map, run->library->status(), config,
        [](const std::string& note) { emit(stdout, "plchost: " + note); });
  }
  if (options.web) make_web_sink(run);
}

// The tables only located inputs use, when the map has them: "8 discrete inputs, input registers
// 1000-1003, ".
std::string located_tables(const ModbusMap& map) {
  std::string text;
  if (map.discrete_count) text += std::to_string(map.discrete_count) + " discrete inputs, ";
  uint32_t first = map.input_count;
  for (const ModbusEntry& entry : map.entries) {
    if (entry.table == ModbusTable::kInputRegister && entry.address < first) first = entry.address;
  }
  if (map.input_count) {
    text += "input registers " + std::to_string(first) + "-" + std::to_string(map.input_count - 1) +
            ", ";
  }
  return text;
}

void announce_modbus(const RunState& run) {
  const Options& options = run.options;
  const ModbusMap& map = run.modbus_map;
  size_t devices = run.remote_io.devices.size();
  std::string remote;
  if (devices != 0) {
    remote = ", remote I/O in " + std::to_string(StatusRegisters::kRemoteDevices) + "-" +
             std::to_string(StatusRegisters::kRemoteOffline + devices - 1) +
             " (the devices, then 1 for each offline)";
  }
  emit(stdout,
       "plchost: modbus: serving " + options.modbus_address + ":" +
           std::to_string(run.sinks.modbus->port()) +
           (options.modbus_read_only ? " read-only" : "") + ": " + std::to_string(map.coil_count) +
           " coils, " + located_tables(map) + std::to_string(map.holding_count) +
           " holding registers, status in input registers 0-" +
           std::to_string(StatusRegisters::kCount - 1) + remote + " (--modbus-map prints the map)");
}

void announce_remote_io(const RunState& run) {
  size_t inputs = 0;
  for (const RemotePoint& point : run.remote_io.points) inputs += point.input ? 1 : 0;
  emit(stdout, "plchost: modbus-io: " + std::to_string(run.remote_io.devices.size()) +
                   " devices from " + run.options.modbus_io_path + ": " + std::to_string(inputs) +
                   " inputs, " + std::to_string(run.remote_io.points.size() - inputs) + " outputs");
}

// Every output file is created, and the Modbus socket opened, before the start: a path that cannot
// be written or an address in use ends the run before it begins.
int open_outputs(RunState* run) {
  const Options& options = run->options;
  run->title = scenario_title(options.library, options);
  run->commands = run->plan.uses_debugger() && input_takes_commands();
  run->watching = run->plan.uses_debugger() && !options.quiet && output_is_terminal();
  bool remote_io = !run->remote_io.devices.empty();
  if (remote_io) announce_remote_io(*run);
  if (run->plan.uses_debugger() || options.modbus || options.web || remote_io) {
    make_sinks(run);
    std::vector<uint32_t> codes;
    run->library->debug_table_codes(&codes);
    uint32_t last_tick = static_cast<uint32_t>(options.cycles);  // --cycles N shows N cycles
    run->session = std::make_unique<DebugSession>(
        run->library->debugger(), run->plan, run->period_ns, codes, last_tick,
        [](const std::string& note) { emit(stderr, "plchost: " + note); });
    std::string error;
    if (!run->session->open(run->sinks.all(), &error)) {
      error_line(error);
      // The Modbus server's errors (address in use, a map the debugger cannot hold) end the run
      // as a failed start; the others are bad files or a bad selection.
      bool server = error.find("Modbus") != std::string::npos || error.find("--web") == 0;
      return server ? kExitRunFailed : kExitUsage;
    }
  }
  if (run->sinks.modbus) announce_modbus(*run);
  if (options.web) announce_web(*run);
  if (!run->has_length && !run->overview) {
    std::string length = "running " + std::to_string(options.cycles) + " cycles";
    if (run->interactive) length = "running until quit";
    if (options.modbus || options.web || remote_io) length = "serving until Ctrl-C";
    emit(stderr, "plchost: " + length + " (give --cycles N or --seconds S for " +
                     (options.cycles ? "another length)" : "a length)"));
  }
  if (!run->library->missing_log_exports().empty()) {
    warning_line(options.library + " does not export " + run->library->missing_log_exports() +
                 "; its log is not shown");
  }
  return kGoOn;
}

int start_plc(RunState* run) {
  const Options& options = run->options;
  const LifecycleApi& plc = run->library->lifecycle();
  if (options.period_ms != 0) *plc.tick_period_ns = run->period_ns;
  snprintf(plc_id_storage, sizeof plc_id_storage, "%s", run->plc_id.c_str());
  *plc.PLC_ID = plc_id_storage;

  install_interrupt_handler(&interrupted);
  run->log = std::make_unique<LogMonitor>(run->library->log(), options.log_levels,
                                          [run](const LogLine& line) {
                                            emit(stdout, format_log_line(line));
#ifdef ORLINTA_HAVE_WEB
                                            if (run->sinks.web) run->sinks.web->log(line);
#endif
                                          });

  // What startPLC prints is passed on, and quoted in the error when the start fails.
  StdoutCapture capture;
  bool capturing = capture.begin();
  std::vector<std::string> start_texts = start_arguments(options);
  std::vector<char*> start_argv;
  for (std::string& text : start_texts) start_argv.push_back(text.data());
  start_argv.push_back(nullptr);
  if (options.realtime) raise_process_priority_class();
  int started = plc.startPLC(static_cast<int>(start_texts.size()), start_argv.data());
  std::string printed = capturing ? capture.end() : "";
  if (!printed.empty()) {
    HostLock lock(output_mutex);
    fputs(printed.c_str(), stdout);
    fflush(stdout);
  }
  if (started != 0) {
    std::string said = one_line(printed);
    error_line("startPLC failed (result " + std::to_string(started) + ")" +
               (said.empty() ? ", and printed nothing" : ": " + said));
    run->log->drain();
    // The runtime keeps what it created before the failure; the library stays loaded until exit.
    run->library->keep_loaded();
    return kExitRunFailed;
  }
  run->log->poll();
  return kGoOn;
}

void start_debug_session(RunState* run) {
  if (run->sinks.watch) {
    HostLock lock(output_mutex);
    active_watch = run->sinks.watch.get();
  }
  std::string error;
  if (!run->session->start(&error)) {
    error_line(error);
    run->failed = true;
  }
}

void start_commands(RunState* run) {
  CommandDesk& desk = command_desk();
  {
    HostLock lock(desk.mutex);
    desk.session = run->session.get();
    desk.variables = &run->variables;
    desk.watch = run->sinks.watch.get();
    desk.accepting = true;
  }
  run->keystrokes = run->watching && input_is_terminal() && begin_keystroke_input();
  static CommandInput* input = nullptr;  // never freed: see CommandDesk
  input = new CommandInput(
      run->keystrokes, [&desk](const std::string& line) { desk.handle(line); },
      [&desk](const std::string& typed, size_t cursor) { desk.typing(typed, cursor); },
      [&desk](int pages) { desk.scroll(pages); });
  if (!input->start()) warning_line("cannot read commands: no thread for standard input");
  if (!run->watching && !run->options.quiet) {
    emit(stderr, std::string("plchost: ") + command_help());
  }
}

// The threads beside the PLC; a failure here still stops the PLC through the normal path.
void start_services(RunState* run) {
  const Options& options = run->options;
  if (run->session) start_debug_session(run);
  if (run->commands && run->session && !run->failed) start_commands(run);
  if (options.python && !run->failed) {
    run->python = std::make_unique<PythonServer>(
        run->library->python(), options.has_python_reply ? &options.python_reply : nullptr,
        [](const std::string& note) { emit(stdout, note); });
    if (!run->python->start()) {
      error_line("cannot start the Python thread");
      run->failed = true;
    }
  }
}

int start(RunState* run) {
  int status = open_outputs(run);
  if (status == kGoOn) status = start_plc(run);
  if (status == kGoOn) start_services(run);
  return status;
}

// --- supervise: until the length is reached, Ctrl-C, quit, or a failure.

void print_status(const RunState& run) {
  CycleStatus status{};
  if (run.library->status().GetCycleStatus && run.library->status().GetCycleStatus(&status)) {
    std::string remote = run.sinks.remote_io ? ", " + run.sinks.remote_io->status_text() : "";
    emit(stdout, "plchost: " + format_cycle_status(status) + remote);
  } else {
    warning_line(run.options.library + " does not export GetCycleStatus; no status to show");
  }
}

// Whether the loop is done at this tick: the last cycle's block seen (or waited for long enough),
// or the seconds passed.
bool length_reached(const RunState& run, uint32_t tick, int64_t now, int64_t started_ms,
                    int64_t* last_cycle_reached_ms) {
  const uint32_t last_cycle = static_cast<uint32_t>(run.options.cycles);  // 0 with --seconds
  if (last_cycle && tick >= last_cycle) {
    // Cycle N has run; its block follows within microseconds, unless the host fell behind.
    if (*last_cycle_reached_ms < 0) *last_cycle_reached_ms = now;
    bool block_seen = !run.session || run.session->last_block_tick() >= last_cycle;
    if (block_seen || now - *last_cycle_reached_ms > kLastBlockWaitMs) return true;
  }
  return run.options.seconds && static_cast<double>(now - started_ms) >= run.options.seconds * 1000;
}

void supervise(RunState* run) {
  const LifecycleApi& plc = run->library->lifecycle();
  int64_t next_status_ms = wall_clock_ms() + 1000;
  int64_t started_ms = wall_clock_ms();
  uint32_t last_tick = read_tick(plc);
  int64_t last_progress_ms = started_ms;
  int64_t last_cycle_reached_ms = -1;
  while (!run->failed) {
    run->log->poll();
    if (run->sinks.watch) run->sinks.watch->redraw_if_changed();
    if (interrupted.load()) {
      emit(stderr,
           "plchost: interrupted after cycle " + std::to_string(read_tick(plc)) + "; stopping");
      break;
    }
    if (run->options.status && wall_clock_ms() >= next_status_ms) {
      print_status(*run);
      next_status_ms += 1000;
    }
    if (command_desk().quit.load()) break;
    if (run->session && run->session->failed()) {
      error_line(run->session->failure());
      run->failed = true;
      break;
    }
    uint32_t tick = read_tick(plc);
    int64_t now = wall_clock_ms();
    if (tick != last_tick) {
      last_tick = tick;
      last_progress_ms = now;
    } else if (now - last_progress_ms > kStallLimitMs) {
      error_line("no cycle ran for " + std::to_string(kStallLimitMs / 1000) + " s (last tick " +
                 std::to_string(tick) + ")");
      run->failed = true;
      break;
    }
    if (length_reached(*run, tick, now, started_ms, &last_cycle_reached_ms)) break;
    sleep_ms(2);
  }
}

// --- stop: no registration may overlap stopPLC; stopPLC wakes the debug and Python threads.

void stop_web_writes(RunState* run) {
#ifdef ORLINTA_HAVE_WEB
  if (run->sinks.web) run->sinks.web->stop_writes();
#else
  (void)run;
#endif
}

void stop(RunState* run) {
  command_desk().close();
  stop_web_writes(run);
  bool threads_ended = true;
  if (run->session && !run->session->stop_control(kJoinLimitMs)) {
    warning_line("the control thread did not end within 2 s");
    threads_ended = false;
  }
  if (run->sinks.modbus) run->sinks.modbus->stop_serving();
  run->library->lifecycle().stopPLC();
  if (run->session && !run->session->wait_for_debug_thread(kJoinLimitMs)) {
    warning_line("the debug thread did not end within 2 s after stopPLC");
    threads_ended = false;
  }
  if (run->python && !run->python->wait(kJoinLimitMs)) {
    warning_line("the Python thread did not end within 2 s after stopPLC");
    threads_ended = false;
  }
  // A thread still inside the library must not find it unloaded.
  if (!threads_ended) run->library->keep_loaded();
  run->log->drain();
  if (run->keystrokes) end_keystroke_input();
  if (run->sinks.watch) {
    {
      HostLock lock(output_mutex);
      active_watch = nullptr;
    }
    run->sinks.watch->finish();
  }
}

// --- write: the summary, the trace files, and the exit status.

void write_trace_files(RunState* run) {
  if (!run->session->close_sinks()) run->failed = true;
  if (run->plan.uses_debugger() && run->session->blocks() == 0 && !run->failed &&
      !interrupted.load()) {
    warning_line("no trace block arrived during the run");
  }
}

int write_results(RunState* run) {
  if (run->options.status) print_status(*run);
  uint32_t ran = read_tick(run->library->lifecycle());
  emit(stdout, "plchost: " + std::to_string(ran) + " cycles ran (__tick " + std::to_string(ran) +
                   ", counting the final cycle the runtime runs while it stops)");
  if (run->session) write_trace_files(run);
  if (run->overview && run->have_variables) {
    print_overview(run->options.library, run->vars_path, run->variables);
  }
  if (run->failed) return kExitRunFailed;
  if (interrupted.load()) return kExitInterrupted;
  return kExitOk;
}

int run(int argc, char** argv) {
  RunState state;
  int status = validate(argc, argv, &state);
  if (status == kGoOn) status = start(&state);
  if (status != kGoOn) {
    stop_web_writes(&state);  // the session ends before the sinks do
    return status;
  }
  supervise(&state);
  stop(&state);
  return write_results(&state);
}

}  // namespace
}  // namespace plchost

int main(int argc, char** argv) { return plchost::run(argc, argv); }
