// plchost: loads a PLC library by path, starts it, traces and forces its variables as a scenario
// says, shows its log, and stops it cleanly (also on Ctrl-C).
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/plchost/debug_session.h"
#include "host/plchost/deliverable.h"
#include "host/plchost/host_os.h"
#include "host/plchost/log_monitor.h"
#include "host/plchost/modbus_service.h"
#include "host/plchost/options.h"
#include "host/plchost/python_server.h"
#include "host/plchost/text_util.h"
#include "host/plchost/timing_svg.h"
#include "host/plchost/trace_output.h"
#include "host/plchost/trace_plan.h"
#include "host/plchost/variable_list.h"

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

HostMutex output_mutex;
std::atomic<bool> interrupted{false};
// PLC_ID points here for the whole run.
char plc_id_storage[512];

void emit(FILE* stream, const std::string& line) {
  HostLock lock(output_mutex);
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
  char row[160];
  snprintf(row, sizeof row, "  %5s  %-24s %s\n", "index", "name", "type");
  text += row;
  for (const Variable& variable : variables) {
    snprintf(row, sizeof row, "  %5" PRIu32 "  %-24s %s\n", variable.index, variable.name.c_str(),
             variable.type->name);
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

int run(int argc, char** argv) {
  Options options;
  std::string error;
  if (!parse_command_line(argc, argv, &options, &error)) {
    error_line(error);
    return kExitUsage;
  }
  if (options.help) {
    fputs(help_text(), stdout);
    if (!ModbusServer::available()) {
      fputs("\nThis plchost was built without libmodbus: --modbus is not available.\n", stdout);
    }
    return kExitOk;
  }
  auto library = std::make_unique<Deliverable>();
  if (!library->open(options.library, &error)) {
    error_line(error);
    return kExitRunFailed;
  }

  bool wants_debugger = !options.trace.empty() || !options.forces.empty();
  bool has_length = options.cycles != 0 || options.seconds != 0;
  bool overview = !wants_debugger && !has_length && !options.modbus && !options.modbus_map_print;
  if (options.modbus &&
      (wants_debugger || !options.csv_path.empty() || !options.svg_path.empty())) {
    error_line(
        "--modbus traces and forces the mapped variables itself; it cannot be combined "
        "with --trace, --force, --csv or --svg");
    return kExitUsage;
  }
  if (!wants_debugger && (!options.csv_path.empty() || !options.svg_path.empty())) {
    error_line("--csv and --svg write the trace: add --trace NAMES or --force NAME=VALUE");
    return kExitUsage;
  }
  std::string vars_path =
      options.vars_path.empty() ? variable_list_path(options.library) : options.vars_path;
  VariableList variables;
  bool have_variables = variables.load(vars_path, &error);
  if (!have_variables) {
    if (wants_debugger) {
      error_line(error + " (plchost finds names there; --vars FILE names another list)");
      return kExitRunFailed;
    }
    if (overview || !options.vars_path.empty()) warning_line(error);
  }
  ModbusMap modbus_map;
  if (options.modbus || options.modbus_map_print || !options.modbus_map_path.empty()) {
    if (!have_variables) {
      error_line(error + " (the Modbus map is made from it; --vars FILE names another list)");
      return kExitRunFailed;
    }
    if (!build_modbus_map(options, variables, &modbus_map, &error)) {
      error_line(error);
      return kExitUsage;
    }
    if (options.modbus_map_print) {
      emit(stdout, file_name(options.library) + ": Modbus map" +
                       (options.modbus_map_path.empty() ? "" : " from " + options.modbus_map_path) +
                       "\n" + format_modbus_map(modbus_map));
      return kExitOk;
    }
    if (options.modbus && !library->missing_debugger_exports().empty()) {
      error_line(options.library + " cannot be served over Modbus: it does not export " +
                 library->missing_debugger_exports());
      return kExitRunFailed;
    }
    if (options.modbus && !ModbusServer::available()) {
      error_line(
          "this plchost was built without Modbus (libmodbus was not available for its "
          "build)");
      return kExitRunFailed;
    }
  }
  // A Modbus server runs until Ctrl-C unless a length is given.
  if (!has_length && !options.modbus) {
    options.cycles = overview ? kOverviewCycles : kDefaultTraceCycles;
  }
  TracePlan plan;
  if (wants_debugger &&
      !build_trace_plan(options, variables, static_cast<uint32_t>(options.cycles), &plan, &error)) {
    error_line(error);
    return kExitUsage;
  }
  if (wants_debugger && !library->missing_debugger_exports().empty()) {
    error_line(options.library + " cannot be traced or forced: it does not export " +
               library->missing_debugger_exports());
    return kExitRunFailed;
  }
  if (options.python && !library->missing_python_exports().empty()) {
    error_line(options.library + " has no Python bridge: it does not export " +
               library->missing_python_exports());
    return kExitRunFailed;
  }
  if (!has_length && !overview) {
    emit(stderr, "plchost: running " + std::to_string(options.cycles) +
                     " cycles (give --cycles N or --seconds S for another length)");
  }
  if (!library->missing_log_exports().empty()) {
    warning_line(options.library + " does not export " + library->missing_log_exports() +
                 "; its log is not shown");
  }

  // PLC_ID: the retain identity reads it as hex pairs.
  if (options.has_plc_id && !plc_id_is_hex(options.plc_id)) {
    warning_line("PLC_ID '" + options.plc_id +
                 "' is not pairs of hex digits; the retain identity reads a pair that is not "
                 "hex as 0 (and drops an odd last digit)");
  }
  if (options.plc_id.size() >= sizeof plc_id_storage) {
    error_line("--plc-id is longer than " + std::to_string(sizeof plc_id_storage - 1) +
               " characters");
    return kExitUsage;
  }
  snprintf(plc_id_storage, sizeof plc_id_storage, "%s", options.plc_id.c_str());
  const LifecycleApi& plc = library->lifecycle();
  *plc.PLC_ID = plc_id_storage;

  install_interrupt_handler(&interrupted);
  LogMonitor log(library->log(), options.log_levels,
                 [](const LogLine& line) { emit(stdout, format_log_line(line)); });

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
    log.drain();
    // The runtime keeps what it created before the failure; the library stays loaded until exit.
    library->keep_loaded();
    return kExitRunFailed;
  }
  log.poll();

  TracePrinter printer(plan.columns);
  std::unique_ptr<DebugSession> session;
  bool failed = false;
  if (plan.uses_debugger()) {
    if (!options.quiet) emit(stdout, printer.header());
    session = std::make_unique<DebugSession>(
        library->debugger(), plan,
        [&](const TraceRow& row) {
          if (!options.quiet) emit(stdout, printer.line(row));
        },
        [](const std::string& note) { emit(stderr, "plchost: " + note); });
    if (!session->start(&error)) {
      error_line(error);
      failed = true;
    }
  }
  std::unique_ptr<PythonServer> python;
  if (options.python && !failed) {
    python = std::make_unique<PythonServer>(
        library->python(), options.has_python_reply ? &options.python_reply : nullptr,
        [](const std::string& note) { emit(stdout, note); });
    if (!python->start()) {
      error_line("cannot start the Python thread");
      failed = true;
    }
  }

  std::unique_ptr<ModbusService> modbus;
  if (options.modbus && !failed) {
    modbus = std::make_unique<ModbusService>(
        *library, modbus_map, [](const std::string& note) { emit(stdout, "plchost: " + note); });
    if (!modbus->start(options, &error)) {
      error_line(error);
      failed = true;
    }
  }
  int64_t next_status_ms = wall_clock_ms() + 1000;
  auto print_status = [&] {
    CycleStatusRecord status{};
    if (library->status().GetCycleStatus && library->status().GetCycleStatus(&status)) {
      emit(stdout, "plchost: " + format_cycle_status(status));
    } else {
      warning_line(options.library + " does not export GetCycleStatus; no status to show");
    }
  };

  int64_t started_ms = wall_clock_ms();
  uint32_t last_tick = read_tick(plc);
  int64_t last_progress_ms = started_ms;
  while (!failed) {
    log.poll();
    if (interrupted.load()) {
      emit(stderr,
           "plchost: interrupted after cycle " + std::to_string(read_tick(plc)) + "; stopping");
      break;
    }
    if (modbus && modbus->failed()) {
      error_line(modbus->failure());
      failed = true;
      break;
    }
    if (options.status && wall_clock_ms() >= next_status_ms) {
      print_status();
      next_status_ms += 1000;
    }
    if (session && session->failed()) {
      error_line(session->failure());
      failed = true;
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
      failed = true;
      break;
    }
    if (options.cycles && tick >= options.cycles) break;
    if (options.seconds && static_cast<double>(now - started_ms) >= options.seconds * 1000) break;
    sleep_ms(2);
  }

  // Stop order: no registration may overlap stopPLC; stopPLC wakes the debug and Python threads.
  bool threads_ended = true;
  if (session && !session->stop_control(kJoinLimitMs)) {
    warning_line("the control thread did not end within 2 s");
    threads_ended = false;
  }
  if (modbus) modbus->stop_before_plc_stop();
  plc.stopPLC();
  if (modbus && !modbus->finish(kJoinLimitMs)) {
    warning_line("the Modbus debugger thread did not end within 2 s after stopPLC");
    threads_ended = false;
  }
  if (session && !session->wait_for_debug_thread(kJoinLimitMs)) {
    warning_line("the debug thread did not end within 2 s after stopPLC");
    threads_ended = false;
  }
  if (python && !python->wait(kJoinLimitMs)) {
    warning_line("the Python thread did not end within 2 s after stopPLC");
    threads_ended = false;
  }
  // A thread still inside the library must not find it unloaded.
  if (!threads_ended) library->keep_loaded();
  log.drain();

  if (options.status) print_status();
  uint32_t ran = read_tick(plc);
  emit(stdout, "plchost: " + std::to_string(ran) + " cycles ran (__tick " + std::to_string(ran) +
                   ", counting the final cycle the runtime runs while it stops)");

  if (session) {
    std::vector<TraceRow> rows = session->rows();
    if (!options.csv_path.empty()) {
      if (write_trace_csv(options.csv_path, plan.columns, rows, &error)) {
        emit(stderr,
             "plchost: wrote " + std::to_string(rows.size()) + " blocks to " + options.csv_path);
      } else {
        error_line(error);
        failed = true;
      }
    }
    if (!options.svg_path.empty()) {
      if (write_timing_svg(options.svg_path, scenario_title(options.library, options), plan.columns,
                           rows, &error)) {
        emit(stderr, "plchost: wrote the timing diagram to " + options.svg_path);
      } else {
        error_line(error);
        failed = true;
      }
    }
    if (rows.empty() && !failed && !interrupted.load()) {
      warning_line("no trace block arrived during the run");
    }
  }
  if (overview && have_variables) print_overview(options.library, vars_path, variables);
  if (failed) return kExitRunFailed;
  if (interrupted.load()) return kExitInterrupted;
  return kExitOk;
}

}  // namespace
}  // namespace plchost

int main(int argc, char** argv) { return plchost::run(argc, argv); }
