/*
 * Turns the words of a command line, or the lines of a scenario text, into an Options by looking
 * up the row of each name and letting that row apply the value. Both readers check the value
 * against the kind the row takes and then go through apply_option. Values land as they are read
 * and stay when a later one fails, so Options is complete only after a true return. The force and
 * log level parsers each work on a single value text.
 */
#include "host/plchost/options.h"

#include <cctype>
#include <sstream>

#include "host/plchost/option_rows.h"
#include "host/plchost/text_util.h"

namespace plchost {
namespace {

// Applies a row's value; a reason from a scenario line is prefixed with its "FILE:LINE: ".
bool apply_option(const OptionRow& row, const std::string& value, const std::string& where,
                  Options* options, std::string* error) {
  if (row.apply(value, where, options, error)) return true;
  *error = where + *error;
  return false;
}

// A comment starts at a '#' that opens the line or follows white space: a '#' inside a word
// belongs to it, as in 16#FF.
std::string without_comment(const std::string& line) {
  for (size_t i = 0; i < line.size(); ++i) {
    // In "force X=16#FF # note" the first '#' follows a 6 and stays, the second follows a space
    // and cuts the line. The cast is needed because isspace is undefined for a negative char.
    if (line[i] == '#' && (i == 0 || std::isspace(static_cast<unsigned char>(line[i - 1])))) {
      return line.substr(0, i);
    }
  }
  return line;
}

}  // namespace

// Splits at the first '=' and then at the last '@': "X=16#FF@5" gives name X, value 16#FF and
// cycle 5. A quoted value such as 'a@b' stays whole, because b' is no number. After a false return
// the directive may be partly filled.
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
      // The range is checked while the number is still a long long; the cast to uint32_t below
      // would otherwise wrap a larger one.
      if (cycle < 1 || cycle > 0xffffffffLL) {
        *error = "'" + text + "': cycles count from 1 (the first cycle of the run)";
        return false;
      }
      directive->cycle = static_cast<uint32_t>(cycle);
      directive->has_cycle = true;
      // What is left may be empty, as in X=@5; the check for a missing value below turns that
      // down.
      value = value.substr(0, at);
    } else if (value.find('\'') == std::string::npos) {
      *error = "'" + text + "': after @ comes the cycle number, not '" + cycle_text + "'";
      return false;
    }
  }
  if (to_upper(value) == "RELEASE") {
    // cycle is 1 by default, so only has_cycle tells a written @1 from none.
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

// Collects the levels as bits, bit L for level L, and writes them to levels only once the whole
// text has parsed.
bool parse_log_levels(const std::string& text, uint8_t* levels, std::string* error) {
  std::vector<std::string> parts = split(text, ',');
  uint8_t chosen = 0;
  for (const std::string& part : parts) {
    long long level = -1;
    for (uint8_t named = 0; named < 4; ++named) {
      if (to_upper(trim(part)) == log_level_name(named)) level = named;
    }
    // A name found above skips the number parse. A level over 3 has to stop here, before it is
    // used as a shift.
    if (level < 0 && (!parse_count(trim(part), &level) || level > 3)) {
      *error =
          "--log-level wants a level 0 to 3 (CRITICAL, WARNING, INFO, DEBUG) or a list such "
          "as 0,1, not '" +
          text + "'";
      return false;
    }
    // A single 2 sets 4, and (4 << 1) - 1 = 7 below shows levels 0 to 2; the list 0,2 stays at 1 |
    // 4 = 5.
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
    // Counted before blank and comment lines are skipped, so messages give the line as the file
    // has it.
    ++number;
    line = trim(without_comment(line));
    if (line.empty()) continue;
    std::string where = origin + ":" + std::to_string(number) + ": ";
    if (line.rfind("--", 0) == 0) line = line.substr(2);
    // Only a space or tab ends the name: "cycles=40" is looked up whole, as a name.
    size_t space = line.find_first_of(" \t");
    std::string name = line.substr(0, space);
    std::string value = space == std::string::npos ? "" : trim(line.substr(space + 1));
    const OptionRow* row = find_option(name);
    if (!row || !row->in_scenario) {
      *error =
          where + "'" + name + "' is not a scenario directive (" + scenario_directive_names() + ")";
      return false;
    }
    bool takes_value = row->value == OptionValue::kRequired;
    // True in both bad cases: a required value that is missing, or a value given to a row of
    // another kind.
    if (takes_value == value.empty()) {
      *error = where + "'" + name + (takes_value ? "' needs a value" : "' takes no value");
      return false;
    }
    if (!apply_option(*row, value, where, options, error)) return false;
  }
  return true;
}

namespace {

// " (did you mean --cycles?)" for a misspelt option, empty when nothing is close.
std::string option_suggestion(const std::string& name) {
  std::string best;
  size_t best_distance = 3;  // at most two edits away
  for (const OptionRow& row : option_rows()) {
    if (row.section == HelpSection::kHidden) continue;
    size_t distance = edit_distance(name, row.name);
    // Strictly less, so the earliest row in help order wins a tie.
    if (distance < best_distance) {
      best_distance = distance;
      best = row.name;
    }
  }
  return best.empty() ? "" : " (did you mean --" + best + "?)";
}

bool is_number_word(const std::string& word) {
  return !word.empty() && word.find_first_not_of("0123456789") == std::string::npos;
}

// The value of option `name` at argv[*i]: joined (has_value) or the next word, as its row takes
// it; *i moves past a word taken. False with the reason.
bool take_option_value(const OptionRow& row, const std::string& name, int argc,
                       const char* const* argv, int* at, std::string* value_out, bool has_value,
                       std::string* error) {
  // A reference to the caller's loop index: taking a word with ++i makes the loop go on behind it.
  int& i = *at;
  std::string& value = *value_out;
  switch (row.value) {
    case OptionValue::kRequired:
      if (!has_value) {
        if (i + 1 >= argc) {
          *error = "option --" + name + " needs a value";
          return false;
        }
        // The next word is taken as it stands, even one that begins with "--".
        value = argv[++i];
      }
      break;
    case OptionValue::kNone:
      if (has_value) {
        *error = "option --" + name + " takes no value";
        return false;
      }
      break;
    case OptionValue::kOptionalJoined:
      // --realtime 80 would take 80 for the library: the value goes with '='.
      if (!has_value && i + 1 < argc && is_number_word(argv[i + 1])) {
        *error = "--" + name + " takes its value joined: --" + name + "=" + argv[i + 1];
        return false;
      }
      break;
    case OptionValue::kOptionalWord:
      // --modbus-map FILE uses a map file; --modbus-map alone (or before another option)
      // prints it.
      if (!has_value && i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0) {
        // Any word without a leading "--" is taken, so a library path placed right after the
        // option becomes its file name.
        value = argv[++i];
        // Set here too, so that an empty next word is refused like an empty joined value.
        has_value = true;
      }
      if (has_value && value.empty()) {
        *error = "--" + name + "= needs a file name";
        return false;
      }
      break;
  }
  return true;
}

}  // namespace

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
    // --cycles=40 as well as --cycles 40, for the options whose value may be joined.
    if (equals != std::string::npos) {
      // An unknown name is split as well, so that --cylces=40 gets its suggestion from "cylces"
      // alone.
      const OptionRow* joined = find_option(name.substr(0, equals));
      if (!joined || joined->joined_value) {
        // The value is cut first, since equals is a position in the uncut name.
        value = name.substr(equals + 1);
        name = name.substr(0, equals);
        has_value = true;
      }
    }
    const OptionRow* row = find_option(name);
    if (!row) {
      *error = "unknown option '" + arg + "'" + option_suggestion(name) +
               " (plchost --help lists the options)";
      return false;
    }
    if (!take_option_value(*row, name, argc, argv, &i, &value, has_value, error)) return false;
    // Applied at once, so options take effect in the order written.
    if (!apply_option(*row, value, "", options, error)) return false;
  }
  // --help lifts only the need for a library; the length check below still holds.
  if (!options->help && options->library.empty()) {
    *error = "no library given (plchost --help shows how to run one)";
    return false;
  }
  // Checked after the loop because either one may come from any word or from a scenario; 0 means
  // not given.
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
  // CPU 0 is a real choice, so -1 stands for none.
  if (options.cpu >= 0) arguments.push_back("--cpu=" + std::to_string(options.cpu));
  if (options.lock_memory) arguments.push_back("--lock-memory");
  return arguments;
}

// An odd length fails, since each byte takes two digits; an empty text passes.
bool plc_id_is_hex(const std::string& text) {
  if (text.size() % 2 != 0) return false;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace plchost
