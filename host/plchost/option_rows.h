// The options of plchost as rows of data: each row names its option, says how it takes its value
// and whether a scenario file may give it, carries its --help entry and applies itself to Options.
// The command line, the scenario reader and the help text all read these rows.
#pragma once

#include <span>
#include <string>

#include "host/plchost/options.h"

namespace plchost {

enum class OptionValue {
  kNone,            // --quiet
  kRequired,        // --cycles N, --cycles=N
  kOptionalJoined,  // --realtime or --realtime=PRIO
  kOptionalWord,    // --modbus-map alone, or --modbus-map FILE (a next word that is no option)
  kWords,           // --test FILE...: one or more next words that are no option, applied one by one
};

// The part of --help an option is listed in, in the order of the help text.
enum class HelpSection {
  kHidden,
  kRun,
  kDebugger,
  kCommands,
  kTest,
  kLog,
  kPython,
  kModbus,
  kWeb,
  kRealtime
};

// One way of writing an option in --help: "--cycles N" and what it does. The text's lines after
// the first are indented to the text column by the help layout; an example line starts with two
// spaces of its own.
struct HelpForm {
  const char* usage = nullptr;  // nullptr: no such form
  const char* text = nullptr;
};

struct OptionRow {
  const char* name;  // without the leading "--"
  OptionValue value;
  bool joined_value;  // --name=VALUE as well as --name VALUE (--force keeps the '=' of NAME=VALUE)
  bool in_scenario;   // a scenario describes the run, not the machine or other files
  HelpSection section;
  HelpForm forms[2];  // the second for an option written two ways (--log-level N / L1,L2)
  // Applies the value (empty when none is given); false with the reason. where is the
  // "FILE:LINE: " of a scenario line, else empty; the caller puts it before the reason.
  bool (*apply)(const std::string& value, const std::string& where, Options* options,
                std::string* error);
};

// Every row, in the order of --help.
std::span<const OptionRow> option_rows();
const OptionRow* find_option(const std::string& name);
// "cycles, seconds, ..." : the options a scenario file may give, for its error message.
std::string scenario_directive_names();

}  // namespace plchost
