/*
 * Defines the command line's options as one table whose rows carry the name, the kind of value,
 * the scenario flag, the help section and text, and a function that checks the value and stores it
 * in Options. Lookup by name, the help text and the list of scenario directives all read this
 * table, so they cannot disagree about which options exist. A row's function returns false to
 * refuse its value; Options may be partly changed by then, so it must not be used after a failure.
 * Files named by options are only recorded here, except the scenario, which is read at once.
 */
#include "host/plchost/option_rows.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "host/plchost/modbus/modbus_map.h"
#include "host/plchost/text_util.h"
#include "host/plchost/web/web_endpoint.h"

namespace plchost {
namespace {

// Reads the file and hands its text to parse_scenario together with the same Options the command
// line fills, so directives and options end up in one place. The path goes along as the name of
// the source.
bool read_scenario_file(const std::string& path, Options* options, std::string* error) {
  struct stat info {};
  // Only a path that exists and is something else, such as a directory or a pipe, is refused here.
  // When stat fails the code goes on, so that read_text_file reports the reason. stat follows
  // symbolic links, so a link to a regular file is accepted.
  if (stat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) != S_IFREG) {
    *error = "the scenario " + path + " is not a file";
    return false;
  }
  std::string text;
  if (!read_text_file(path, "scenario file", &text, error)) return false;
  return parse_scenario(text, path, options, error);
}

// A decimal number in range, as --seconds and --period read it (strtod: decimals, exponents).
bool parse_decimal(const std::string& text, double* value) {
  // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
  // make a good number look out of range.
  errno = 0;
  // strtod stops at the first character it cannot use and leaves end there, which is how trailing
  // text is found: for "2.5s" end points at the "s" and the number is refused.
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  // The test for empty text is needed because strtod would leave end on the terminating zero and
  // return 0, which looks like a valid number. "1e999" fails by ERANGE and "nan" by isnan, but
  // "inf" gets through, so each caller needs an upper limit of its own.
  return !text.empty() && *end == '\0' && errno != ERANGE && !std::isnan(*value);
}

// Sets the reason and returns false in one step, so that a row's function can leave with a single
// return statement. error must not be null.
bool refuse(std::string* error, const std::string& reason) {
  *error = reason;
  return false;
}

using S = HelpSection;
using V = OptionValue;

// The fields are positional: name without the dashes, kind of value, a flag, whether a scenario
// may use it, help section, help forms, function. The function gets the value, the place it was
// given, the Options to fill and the error text. Apart from --scenario, which passes Options on,
// the functions look at their own value only, so a rule between options, such as --seconds
// excluding --cycles, is not checked in them. Row order shows in the help and in
// scenario_directive_names.
const OptionRow kRows[] = {
    {"help",
     V::kNone,
     true,
     false,
     S::kHidden,
     {},
     [](const std::string&, const std::string&, Options* options, std::string*) {
       // Only notes the request; printing the help is left to the code that reads the options.
       options->help = true;
       return true;
     }},

    {"cycles",
     V::kRequired,
     true,
     true,
     S::kRun,
     {{"--cycles N",
       "run until cycle N has run and show cycles 1 to N (the\n"
       "runtime runs one more, final cycle while it stops).\n"
       "  plchost build/native/libtoggleplc.so --cycles 100"}},
     [](const std::string& value, const std::string&, Options* options, std::string* error) {
       long long cycles = 0;
       // The upper limit is the largest 32-bit unsigned number, 4294967295. The value is parsed
       // into a long long so that 4294967296 is still seen as too large instead of wrapping to 0.
       if (!parse_count(value, &cycles) || cycles < 1 || cycles > 0xffffffffLL) {
         return refuse(error,
                       "--cycles wants a whole number of cycles from 1, not '" + value + "'");
       }
       options->cycles = cycles;
       return true;
     }},
    {"seconds",
     V::kRequired,
     true,
     true,
     S::kRun,
     {{"--seconds S",
       "run for S seconds (decimals allowed); not together with\n"
       "--cycles. With --trace/--force and neither, 50 cycles.\n"
       "  plchost build/native/libtoggleplc.so --seconds 2.5"}},
     [](const std::string& value, const std::string&, Options* options, std::string* error) {
       double seconds = 0;
       // The limit of 1e7 seconds, about 115 days, also refuses "inf", which parse_decimal
       // accepts. Writing the lower test as !(seconds > 0) would refuse a NaN too, should one ever
       // get here.
       if (!parse_decimal(value, &seconds) || !(seconds > 0) || seconds > 1e7) {
         return refuse(error, "--seconds wants a positive number of seconds, not '" + value + "'");
       }
       options->seconds = seconds;
       return true;
     }},
    {"period",
     V::kRequired,
     true,
     true,
     S::kRun,
     {{"--period MS",
       "the cycle period in milliseconds (decimals allowed),\n"
       "stored in the library's common_ticktime__ before the\n"
       "start. Default: the library's own (20 ms).\n"
       "  --period 10"}},
     [](const std::string& value, const std::string&, Options* options, std::string* error) {
       double period = 0;
       // Both ends are included: "0.1" parses to the same double as the constant and passes, 0.05
       // is refused, and 3600000 is one hour. The upper limit also stops "inf".
       if (!parse_decimal(value, &period) || !(period >= 0.1) || period > 3600000) {
         return refuse(error,
                       "--period wants the cycle period in milliseconds, 0.1 to 3600000, "
                       "not '" +
                           value + "'");
       }
       // Kept in milliseconds, as given; the unit is part of the field's name, so convert where it
       // is used.
       options->period_ms = period;
       return true;
     }},
    {"plc-id",
     V::kRequired,
     true,
     true,
     S::kRun,
     {{"--plc-id HEX",
       "the application's identity, stored in PLC_ID before the\n"
       "start: pairs of hex digits, read as bytes into the\n"
       "identity of the retain file (retain_buffer_file in the\n"
       "working directory), which a start accepts only under the\n"
       "same identity. A pair that is not hex reads as 0, so\n"
       "plchost warns about such a value. Default: 16 hex digits\n"
       "that stand for the library file's contents, so that two\n"
       "applications never take each other's retain file (a\n"
       "rebuilt library starts with defaults; give --plc-id to\n"
       "keep one identity across builds).\n"
       "  --plc-id 0123abcd"}},
     [](const std::string& value, const std::string&, Options* options, std::string*) {
       // The flag tells an identity that was given, even an empty one, from the default made from
       // the library file. The text is stored unchecked, because pairs that are not hex are
       // allowed and lead only to a warning.
       options->has_plc_id = true;
       options->plc_id = value;
       return true;
     }},

    {"trace",
     V::kRequired,
     true,
     true,
     S::kDebugger,
     {{"--trace NAMES",
       "trace these variables, comma-separated, or \"all\"; one\n"
       "line per cycle shows tick, the cycle's time and values,\n"
       "a value marked * is forced. On a terminal a watch table\n"
       "instead: one row per variable (value, *, changes),\n"
       "updated in place, the log below it.\n"
       "  --trace A_OUT,B_OUT     --trace all"}},
     [](const std::string& value, const std::string& where, Options* options, std::string* error) {
       // Spaces around a name are dropped, so "A_OUT, B_OUT" asks for A_OUT and B_OUT. "all" is
       // stored like any other name and not expanded here, since the variable list is not at hand.
       for (const std::string& part : split_names(value)) {
         std::string trace_name = trim(part);
         // Names before the blank one have already been added when this returns, so a failed
         // --trace leaves part of its list in options.
         if (trace_name.empty()) return refuse(error, "--trace wants names separated by commas");
         options->trace.push_back(trace_name);
         // Has to grow together with trace: entry i of trace_where tells where entry i of trace
         // was given. Adding to one without the other would attach later names to the wrong place.
         options->trace_where.push_back(where);
       }
       return true;
     }},
    {"force",
     V::kRequired,
     false,
     true,
     S::kDebugger,
     {{"--force NAME=VALUE[@N]",
       "force a variable to VALUE from cycle N (from the start\n"
       "when @N is left out); NAME=RELEASE@N unforces it, after\n"
       "which it keeps its value until the program writes it.\n"
       "Give --force once per change; forced variables are\n"
       "traced as well.\n"
       "  --force MASTER_IN=TRUE@5 --force MASTER_IN=FALSE@8\n"
       "What @N means: plchost registers the change while it\n"
       "holds the trace block of cycle N-1 (before releasing\n"
       "it), so the program of cycle N is normally the first to\n"
       "read the value and the block of cycle N is the first\n"
       "shown as forced. If the block of cycle N-1 is never\n"
       "seen (the host fell behind), the change is made at the\n"
       "first block after it and plchost says so. Without @N,\n"
       "or with @1, the force is registered before cycle 1.\n"
       "Values: BOOL TRUE/FALSE/1/0; integers in decimal or\n"
       "16#FF; REAL numbers; STRING text ('quotes' optional)."}},
     [](const std::string& value, const std::string& where, Options* options, std::string* error) {
       // Parsed into a local first, so a directive that fails adds nothing to forces. Those that
       // pass are kept in the order given, and one variable may appear many times, as in TRUE@5
       // followed by FALSE@8.
       ForceDirective directive;
       if (!parse_force_directive(value, &directive, error)) return false;
       // Remembers the place of the directive, so that a problem found later, when the variable
       // list is known, can still be traced to it.
       directive.where = where;
       options->forces.push_back(directive);
       return true;
     }},
    {"scenario",
     V::kRequired,
     true,
     false,
     S::kDebugger,
     {{"--scenario FILE",
       "read directives from FILE, one per line, written as\n"
       "the options without \"--\"; # starts a comment:\n"
       "  trace A_OUT,MASTER_ON\n"
       "  force MASTER_IN=TRUE@5\n"
       "  force MASTER_IN=FALSE@8\n"
       "  cycles 40"}},
     [](const std::string& value, const std::string&, Options* options, std::string* error) {
       // The file is read as soon as the option is met, so its directives are added to what
       // options holds at that moment.
       return read_scenario_file(value, options, error);
     }},
    {"csv",
     V::kRequired,
     true,
     true,
     S::kDebugger,
     {{"--csv FILE",
       "write the trace as CSV while it runs: tick, time_s (the\n"
       "cycle's time: tick times the period, from the start),\n"
       "one column per variable (STRINGs as they are, UTF-8),\n"
       "and the forced names."}},
     [](const std::string& value, const std::string&, Options* options, std::string*) {
       // Only the path is kept here, as for --vcd and --svg; a path that cannot be written is not
       // noticed at this point.
       options->csv_path = value;
       return true;
     }},
    {"vcd",
     V::kRequired,
     true,
     true,
     S::kDebugger,
     {{"--vcd FILE",
       "write the trace as a VCD file for waveform viewers, in\n"
       "ns of cycle time; each variable with NAME.forced beside\n"
       "it (STRINGs are left out)."}},
     [](const std::string& value, const std::string&, Options* options, std::string*) {
       options->vcd_path = value;
       return true;
     }},
    {"svg",
     V::kRequired,
     true,
     true,
     S::kDebugger,
     {{"--svg FILE",
       "write a timing diagram: a lane per BOOL (high = TRUE),\n"
       "an analog trace per numeric variable, forced stretches\n"
       "shaded (the newest 20000 blocks of a longer run)."}},
     [](const std::string& value, const std::string&, Options* options, std::string*) {
       options->svg_path = value;
       return true;
     }},
    {"quiet",
     V::kNone,
     true,
     true,
     S::kDebugger,
     {{"--quiet", "no line per trace block (the files are still written)."}},
     [](const std::string&, const std::string&, Options* options, std::string*) {
       options->quiet = true;
       return true;
     }},
    {"vars",
     V::kRequired,
     true,
     false,
     S::kDebugger,
     {{"--vars FILE",
       "the variable list (index,name,type); default: beside\n"
       "the library, build/native/toggleplc.vars.csv for\n"
       "build/native/libtoggleplc.so. It is checked against the\n"
       "library's debug table."}},
     [](const std::string& value, const std::string&, Options* options, std::string*) {
       options->vars_path = value;
       return true;
     }},

    {"log-level",
     V::kRequired,
     true,
     true,
     S::kLog,
     {{"--log-level N", "show log messages of levels 0 to N (default 3: all);"},
      {"--log-level L1,L2",
       "or exactly the levels listed, e.g. --log-level 0,2;\n"
       "by number or name: 0 CRITICAL, 1 WARNING, 2 INFO,\n"
       "3 DEBUG. Each message as it appears: level, tick, time,\n"
       "text."}},
     [](const std::string& value, const std::string&, Options* options, std::string* error) {
       // Both help forms share this function, and parse_log_levels tells them apart: a single N
       // means levels 0 to N, a list means exactly its levels.
       return parse_log_levels(value, &options->log_levels, error);
     }},

    {"python",
     V::kNone,
     true,
     true,
     S::kPython,
     {{"--python",
       "serve the program's Python evaluation requests: each\n"
       "request is printed and answered with its own text\n"
       "(echo). Nothing is evaluated."}},
     [](const std::string&, const std::string&, Options* options, std::string*) {
       options->python = true;
       return true;
     }},
    {"python-reply",
     V::kRequired,
     true,
     true,
     S::kPython,
     {{"--python-reply TEXT",
       "answer every request with TEXT instead (implies\n"
       "--python)."}},
     [](const std::string& value, const std::string&, Options* options, std::string*) {
       // Switches the service on as well, so --python is not needed beside it. Both options only
       // ever set this to true, so their order on the command line does not matter.
       options->python = true;
       // Separate from the text so that an empty TEXT still counts as a fixed reply and is not
       // mistaken for the echo of --python.
       options->has_python_reply = true;
       options->python_reply = value;
       return true;
     }},

    {"modbus",
     V::kRequired,
     true,
     false,
     S::kModbus,
     {{"--modbus [ADDR:]PORT",
       "serve the variables to Modbus TCP clients while the\n"
       "application runs (until Ctrl-C unless --cycles or\n"
       "--seconds is given). ADDR defaults to 127.0.0.1; Modbus\n"
       "has no authentication, so serving on another address\n"
       "is your explicit choice. Reads return the latest trace\n"
       "block; a write sets the variable: it is forced for one\n"
       "cycle, then released (an input keeps the value, a\n"
       "variable the program assigns is the program's again).\n"
       "Each write is shown on standard output. Combines with\n"
       "--trace, --force and the files. ADDR may be IPv6 in\n"
       "brackets ([::1]:1502) or a host name.\n"
       "  plchost build/native/libtoggleplc.so --modbus 1502"}},
     [](const std::string& value, const std::string&, Options* options, std::string* error) {
       // Set before the endpoint is parsed, so it is true even when the address or port is
       // refused; the returned false is what counts.
       options->modbus = true;
       return parse_modbus_endpoint(value, &options->modbus_address, &options->modbus_port, error);
     }},
    {"modbus-map",
     V::kOptionalWord,
     true,
     false,
     S::kModbus,
     {{"--modbus-map",
       "print the Modbus map as a map file and exit: BOOLs are\n"
       "coils from 0, other numeric variables holding registers\n"
       "from 0 in list order (32-bit: 2 registers, 64-bit: 4,\n"
       "most significant word first); a block's own variables\n"
       "(A.B) and those the program writes read-only; the cycle\n"
       "status and the map's fingerprint in input registers\n"
       "0-21. STRINGs only through a map file. A program with\n"
       "located variables has them alone, by location: %IX\n"
       "discrete inputs, %IW input registers from 1000, %QX\n"
       "coils and %QW holding registers (read-only), %MX and\n"
       "%MW from coil and holding register 1000."},
      {"--modbus-map FILE",
       "use the map in FILE (CSV name,table,address, then\n"
       "type,registers,word_order,access if given; table coil,\n"
       "discrete, holding or input, access read or read-write;\n"
       "# comments) instead; put LIB before it."}},
     [](const std::string& value, const std::string&, Options* options, std::string*) {
       // The value is optional, and its absence arrives as an empty string: "--modbus-map" alone
       // asks for the printout, "--modbus-map plant.csv" names a map to use. A word that follows
       // is taken as FILE, which is why the help wants LIB placed before the option.
       if (value.empty()) {
         options->modbus_map_print = true;
       } else {
         options->modbus_map_path = value;
       }
       return true;
     }},
    {"modbus-read-only",
     V::kNone,
     true,
     false,
     S::kModbus,
     {{"--modbus-read-only", "refuse every write (exception: illegal function)."}},
     [](const std::string&, const std::string&, Options* options, std::string*) {
       options->modbus_read_only = true;
       return true;
     }},
    {"modbus-clients",
     V::kRequired,
     true,
     false,
     S::kModbus,
     {{"--modbus-clients N",
       "serve at most N connections at once (default 32); a\n"
       "further one closes one that never sent anything, else\n"
       "the one idle the longest."}},
     [](const std::string& value, const std::string&, Options* options, std::string* error) {
       long long count = 0;
       // The range is checked before the cast to size_t below, where a negative number would turn
       // into a huge one. 1 and 1024 are both accepted.
       if (!parse_count(value, &count) || count < 1 || count > 1024) {
         *error =
             "--modbus-clients wants a number of connections from 1 to 1024, not '" + value + "'";
         return false;
       }
       options->modbus_clients = static_cast<size_t>(count);
       // Lets later code tell an explicit "--modbus-clients 32" from the default of the same
       // number.
       options->modbus_clients_given = true;
       return true;
     }},
    {"modbus-io",
     V::kRequired,
     true,
     false,
     S::kModbus,
     {{"--modbus-io FILE",
       "poll the Modbus TCP devices of FILE as remote I/O: their\n"
       "inputs set the program's %I variables, its %Q variables\n"
       "are written to them when they change (the locations come\n"
       "from the variable list). FILE has lines such as\n"
       "  device rack1 127.0.0.1:1502 unit 1 period 50ms\n"
       "  %IX0.0..%IX0.7 <- rack1 discrete 0..7\n"
       "  %QW0 -> rack1 holding 10\n"
       "A device that does not answer is reported once per\n"
       "outage and keeps its inputs; with --modbus, input\n"
       "register 22 counts the devices and 23 on are 1 while\n"
       "one is offline."}},
     [](const std::string& value, const std::string&, Options* options, std::string*) {
       // The device and location lines are not looked at here, because matching them needs the
       // locations in the variable list.
       options->modbus_io_path = value;
       return true;
     }},
    {"web",
     V::kRequired,
     true,
     false,
     S::kWeb,
     {{"--web [ADDR:]PORT",
       "serve a live page of the variables while the\n"
       "application runs (until Ctrl-C unless --cycles or\n"
       "--seconds is given): values, forces, trends, log and\n"
       "status of every variable (as many as a trace block\n"
       "holds; --trace still chooses the console's). ADDR\n"
       "defaults to 127.0.0.1; anyone who can reach another\n"
       "address can watch. Prints the page's address with the\n"
       "token that forcing needs.\n"
       "  plchost build/native/libtoggleplc.so --web 8080"}},
     [](const std::string& value, const std::string&, Options* options, std::string* error) {
       options->web = true;
       // Takes the same [ADDR:]PORT form as --modbus but has its own parser and its own fields, so
       // the two servers are set up independently.
       return parse_web_endpoint(value, &options->web_address, &options->web_port, error);
     }},
    {"web-token",
     V::kRequired,
     true,
     false,
     S::kWeb,
     {{"--web-token TOKEN",
       "the token that writes from the page need (16 to 128\n"
       "letters, digits, '-' or '_'); by default a random one\n"
       "is made at every start."}},
     [](const std::string& value, const std::string&, Options* options, std::string* error) {
       // With the flag set the given token is used in place of a random one made at the start. The
       // token is stored before it is checked, so after a refusal options still holds the bad text
       // and only the return value tells.
       options->has_web_token = true;
       options->web_token = value;
       return check_web_token(value, error);
     }},
    {"web-read-only",
     V::kNone,
     true,
     false,
     S::kWeb,
     {{"--web-read-only", "the page watches only: every force and release is refused."}},
     [](const std::string&, const std::string&, Options* options, std::string*) {
       options->web_read_only = true;
       return true;
     }},
    {"status",
     V::kNone,
     true,
     false,
     S::kRun,
     {{"--status",
       "print the cycle status (running, __tick, period, cycles\n"
       "late and missed, latest lateness, time since start)\n"
       "every second and at the end."}},
     [](const std::string&, const std::string&, Options* options, std::string*) {
       // The row stands here, but its section is kRun, so the help shows it as the last entry
       // under "Run:".
       options->status = true;
       return true;
     }},

    {"realtime",
     V::kOptionalJoined,
     true,
     false,
     S::kRealtime,
     {{"--realtime[=PRIO]",
       "the PLC thread under SCHED_FIFO at PRIO (1 to 99,\n"
       "default 49) on Linux; on Windows at\n"
       "THREAD_PRIORITY_TIME_CRITICAL, and plchost.exe puts its\n"
       "process in HIGH_PRIORITY_CLASS. Where the system refuses\n"
       "(no privilege), the run goes on at the default priority\n"
       "and the runtime says so at log level 1 and on stderr."}},
     [](const std::string& value, const std::string&, Options* options, std::string* error) {
       long long priority = 0;
       // An empty value means no PRIO was given and skips the check, leaving priority at 0. Since
       // 0 itself is refused when written out, a stored 0 can only mean the default: "--realtime"
       // stores 0, "--realtime=80" stores 80, and "--realtime=0" is an error.
       if (!value.empty() && (!parse_count(value, &priority) || priority < 1 || priority > 99)) {
         return refuse(error, "--realtime=PRIO wants a priority from 1 to 99, not '" + value + "'");
       }
       options->realtime = true;
       options->realtime_priority = static_cast<int>(priority);
       return true;
     }},
    {"cpu",
     V::kRequired,
     true,
     false,
     S::kRealtime,
     {{"--cpu N", "the PLC thread runs on CPU N only."}},
     [](const std::string& value, const std::string&, Options* options, std::string* error) {
       long long cpu = 0;
       // The highest CPU number accepted is 1023. Whether the machine has that CPU is not checked
       // here.
       if (!parse_count(value, &cpu) || cpu > 1023) {
         return refuse(error, "--cpu wants a CPU number from 0, not '" + value + "'");
       }
       options->cpu = static_cast<int>(cpu);
       return true;
     }},
    {"lock-memory",
     V::kNone,
     true,
     false,
     S::kRealtime,
     {{"--lock-memory",
       "lock the process's memory (Linux mlockall).\n"
       "  plchost build/native/libpassplc.so --realtime=80 \\\n"
       "      --cpu 3 --lock-memory --seconds 10"}},
     [](const std::string&, const std::string&, Options* options, std::string*) {
       options->lock_memory = true;
       return true;
     }},
    {"test",
     V::kWords,
     false,
     false,
     S::kTest,
     {{"--test FILE...",
       "run the test files against the library on virtual time:\n"
       "plchost runs the cycles itself, one period of program\n"
       "time per cycle and without waiting, checks each case's\n"
       "expectations and prints a line per case, then \"N passed,\n"
       "N failed\" (exit status 1 on a failure). A failed case is\n"
       "also written as STEM-CASE.vcd into the working directory;\n"
       "a library built with coverage gets FILE.st.gcov reports.\n"
       "  plchost build/native/libtoggleplc.so --test toggle.test"}},
     [](const std::string& value, const std::string&, Options* options, std::string*) {
       // Adds one file per call, so several files after one --test need one call each; they are
       // kept in the order given, and a repeated file is kept twice.
       options->test_files.push_back(value);
       return true;
     }},
    {"junit",
     V::kRequired,
     true,
     false,
     S::kTest,
     {{"--junit FILE", "with --test: the results as a JUnit XML report, for CI."}},
     [](const std::string& value, const std::string&, Options* options, std::string*) {
       // Stored whether or not --test is given, since this function does not see whether test
       // files were named.
       options->junit_path = value;
       return true;
     }},
    {"spin-margin",
     V::kRequired,
     true,
     false,
     S::kRealtime,
     {{"--spin-margin US|auto",
       "with --realtime: the PLC thread wakes US microseconds\n"
       "(1 to 10000) before each due time and spins on the clock\n"
       "to it, costing about US per period of CPU time; auto\n"
       "follows the recent wake-up lateness."}},
     [](const std::string& value, const std::string&, Options* options, std::string* error) {
       long long margin = 0;
       // "auto" is tested first so that it never reaches parse_count. Everything else must be a
       // whole number from 1 to 10000, so "0" and "10001" are refused.
       if (value != "auto" && (!parse_count(value, &margin) || margin < 1 || margin > 10000)) {
         return refuse(error,
                       "--spin-margin wants auto or 1 to 10000 microseconds, not '" + value + "'");
       }
       // The text is stored, not the number, because one field has to hold both "auto" and a
       // count. Code that uses it must convert it again, but can rely on the range checked above.
       options->spin_margin = value;
       return true;
     }},
};

}  // namespace

// A view of the table, not a copy. The table has static storage, so the span and the rows in it
// stay valid for the whole run.
std::span<const OptionRow> option_rows() { return kRows; }

// Finds a row by its exact name without dashes: "cycles" matches, while "--cycles", "Cycles" and
// the shortened "cycle" do not. An unknown name gives nullptr, which the caller must test for.
// With two rows of one name the first would win, so names have to be unique.
const OptionRow* find_option(const std::string& name) {
  for (const OptionRow& row : kRows) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

// Lists the names a scenario file may use, for showing to the user, in table order: the result
// begins "cycles, seconds, period, plc-id, trace, force". --scenario is not flagged, so it is not
// offered as a directive inside a scenario.
std::string scenario_directive_names() {
  std::string names;
  for (const OptionRow& row : kRows) {
    // The separator goes before every name but the first, which is the one added while names is
    // still empty, so no comma is left over at the end.
    if (row.in_scenario) names += (names.empty() ? "" : ", ") + std::string(row.name);
  }
  return names;
}

}  // namespace plchost
