/*
 * Turns the text of a test file into a TestFile: a period and a list of cases with their length,
 * trace plan, retained values and expectations. TestFileReader takes one line at a time and picks
 * a method by its first word. Between `case` and `end` the lines gather in current_ and options_;
 * close_case() then settles the length, checks the expectations against it, builds the plan and
 * appends the case. Reading stops at the first error, reported as path:line:column and a reason
 * for errors found here.
 */
#include "host/plchost/program_test/test_file.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "host/plchost/option_rows.h"
#include "host/plchost/text_util.h"

namespace plchost {
namespace {

// A '#' that opens the line or follows white space starts a comment (16#FF is a value), but not
// inside a quoted STRING.
std::string without_comment(const std::string& line) {
  // In `expect A = 16#FF # note` the first '#' follows a 6 and stays, the second follows a space
  // and cuts the line. Only the tail is removed, so columns counted later still match the file.
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\'') quoted = !quoted;
    if (!quoted && line[i] == '#' &&
        (i == 0 || std::isspace(static_cast<unsigned char>(line[i - 1])))) {
      return line.substr(0, i);
    }
  }
  return line;
}

// Gives text.size() when only white space is left. The cast is needed because isspace is undefined
// for negative char values.
size_t first_non_space(const std::string& text, size_t from) {
  while (from < text.size() && std::isspace(static_cast<unsigned char>(text[from]))) ++from;
  return from;
}

// Reads one text and is then used up, since the line number and the case state are not reset. The
// list, file and error objects belong to the caller and must outlive the reader. After a failure
// the file may already hold the cases closed before it.
class TestFileReader {
 public:
  TestFileReader(const std::string& path, const VariableList& list, uint64_t period_ns,
                 TestFile* file, std::string* error)
      : path_(path), list_(list), file_(file), error_(error) {
    file_->path = path;
    file_->period_ns = period_ns;
  }

  bool read(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      ++line_number_;
      // getline removes only the '\n'; a file with Windows line ends would otherwise keep a '\r'
      // on each line.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!read_line(without_comment(line))) return false;
    }
    // Reported at the `case` line, since the end of the file says nothing about which case was
    // left open.
    if (in_case_) return fail(current_.where, "case '" + current_.name + "' has no 'end'");
    if (file_->cases.empty()) {
      return fail(place(1, 1), "no test case in the file (case NAME, its lines, end)");
    }
    return true;
  }

 private:
  std::string place(int line, int column) const {
    return path_ + ":" + std::to_string(line) + ":" + std::to_string(column) + ": ";
  }
  std::string place(int column) const { return place(line_number_, column); }
  bool fail(const std::string& where, const std::string& reason) {
    *error_ = where + reason;
    return false;
  }

  // Columns count from 1: for `  expect X @5` the keyword starts at index 2, column 3, and the
  // rest at index 9, column 10. Keywords match in any letter case, while messages quote them as
  // written. A blank line, or one holding just a comment, is accepted.
  bool read_line(const std::string& line) {
    size_t start = first_non_space(line, 0);
    if (start >= line.size()) return true;
    size_t end = start;
    while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end]))) ++end;
    std::string keyword = line.substr(start, end - start);
    size_t rest_start = first_non_space(line, end);
    std::string rest = trim(line.substr(std::min(rest_start, line.size())));
    int column = static_cast<int>(start) + 1;
    int rest_column = static_cast<int>(rest_start) + 1;
    std::string lower = keyword;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "case") return open_case(rest, column);
    if (lower == "end")
      return rest.empty() ? close_case(column)
                          : fail(place(rest_column), "'end' takes nothing after it");
    if (lower == "period") return read_period(rest, column, rest_column);
    if (lower == "trace" || lower == "force" || lower == "cycles" || lower == "seconds") {
      if (!in_case_) return fail(place(column), "'" + keyword + "' belongs inside a case");
      return read_scenario_directive(lower, rest, rest_column);
    }
    if (lower == "expect" || lower == "always") {
      if (!in_case_) return fail(place(column), "'" + keyword + "' belongs inside a case");
      return read_expectation(lower == "always", line, column, rest_column);
    }
    if (lower == "retain") {
      if (!in_case_) return fail(place(column), "'retain' belongs inside a case");
      return read_retained(rest, rest_column);
    }
    return fail(place(column), "'" + keyword +
                                   "' is not a test file line (case, end, period, trace, force, "
                                   "expect, always, retain, cycles, seconds)");
  }

  // Names are unique within a file, compared exactly. A missing name is reported right after the
  // four letters of `case`.
  bool open_case(const std::string& name, int column) {
    if (in_case_)
      return fail(place(column), "case '" + current_.name + "' is not closed with 'end'");
    if (name.empty()) return fail(place(column + 4), "the case needs a name: case NAME");
    for (const TestCase& known : file_->cases) {
      if (known.name == name) return fail(place(column), "a second case named '" + name + "'");
    }
    current_ = TestCase{};
    current_.name = name;
    current_.where = place(column);
    // Starts from fresh options, so that no force, trace or length of the previous case carries
    // over.
    options_ = Options{};
    in_case_ = true;
    return true;
  }

  // Has to come before the cases because cycle_at() turns their times into cycles with this period
  // while they are being read. Of several `period` lines the last one holds.
  bool read_period(const std::string& value, int column, int value_column) {
    if (in_case_ || !file_->cases.empty()) {
      return fail(place(column), "'period' comes before the first case (it holds for the file)");
    }
    // A local Options lets the command line's own option row parse the value without touching
    // options_. The result of find_option is used directly, so the rows must keep one with this
    // name.
    Options options;
    std::string error;
    if (value.empty() || !find_option("period")->apply(value, "", &options, &error)) {
      return fail(place(value_column), value.empty() ? "'period' needs a value" : error);
    }
    file_->period_ns = static_cast<uint64_t>(options.period_ms * 1e6 + 0.5);
    return true;
  }

  // The cycle whose end lies at or after the time: cycle N ends N periods after the start.
  uint32_t cycle_at(int64_t ns) const {
    uint64_t period = file_->period_ns;
    // Rounds up: with a period of 20 ms, 30 ms gives cycle 2 and 2.5 s gives cycle 125. Time 0
    // gives 0, which callers refuse where a cycle is needed. The period must not be 0, as it
    // divides here.
    uint64_t cycle = (static_cast<uint64_t>(ns) + period - 1) / period;
    return cycle > 0xffffffffULL ? 0xffffffffu : static_cast<uint32_t>(cycle);
  }

  // These lines share their syntax with the command line options of the same name, whose rows
  // parse them into options_; nothing reaches the case until close_case().
  bool read_scenario_directive(const std::string& name, std::string value, int value_column) {
    std::string where = place(value_column);
    if (value.empty()) return fail(where, "'" + name + "' needs a value");
    // force NAME=VALUE@2.5s: the time as the cycle it falls in.
    size_t at = value.rfind('@');
    int64_t ns = 0;
    if (name == "force" && at != std::string::npos && parse_time_span(value.substr(at + 1), &ns)) {
      uint32_t cycle = cycle_at(ns);
      if (cycle == 0) return fail(where, "'" + value + "': the time lies before cycle 1");
      value = value.substr(0, at + 1) + std::to_string(cycle);
    }
    std::string error;
    if (!find_option(name)->apply(value, where, &options_, &error)) return fail(where, error);
    return true;
  }

  // Splits at the first '=', so a STRING value may contain more of them. The value is checked
  // against the variable's type here and stored as bytes.
  bool read_retained(const std::string& value, int value_column) {
    size_t equals = value.find('=');
    if (equals == std::string::npos) return fail(place(value_column), "retain wants NAME=VALUE");
    std::string name = trim(value.substr(0, equals));
    std::string text = trim(value.substr(equals + 1));
    const Variable* variable = list_.find(name);
    if (!variable) return fail(place(value_column), unknown_variable_message(list_, name));
    RetainedValue retained{*variable, {}};
    std::string reason;
    if (!parse_value(*variable->type, text, &retained.value, &reason)) {
      // Points at the value, not the name: in `retain N = x` the rest starts at column 8 and x
      // lies 4 further, at column 12.
      int column = value_column + static_cast<int>(value.find(text, equals));
      return fail(place(column), "'" + text + "' is not a value of type " + variable->type->name +
                                     " for " + variable->name + " (" + reason + ")");
    }
    current_.retained.push_back(retained);
    return true;
  }

  bool read_expectation(bool always, const std::string& line, int column, int rest_column) {
    std::vector<Token> tokens;
    int bad_column = 0;
    // The untrimmed line and rest_column go in together, so that token columns are columns of the
    // file.
    if (!tokenize_line(line.substr(rest_column - 1), rest_column, &tokens, &bad_column)) {
      return fail(place(bad_column), "this is no comparison, or a quote is left open");
    }
    Expectation expectation;
    expectation.where = place(column);
    expectation.text = trim(line.substr(column - 1));
    size_t next = 0;
    std::string error;
    if (!parse_condition(tokens, &next, list_, &expectation.condition, &error)) {
      // The error has the form "COL: reason": from "12: reason" the column 12 goes into place(),
      // and the text after the colon and space is kept.
      size_t colon = error.find(':');
      return fail(place(std::stoi(error.substr(0, colon))), error.substr(colon + 2));
    }
    // One past the last token: where a message points when a word is missing at the end of the
    // line.
    int end_column = tokens.empty()
                         ? rest_column
                         : tokens.back().column + static_cast<int>(tokens.back().text.size());
    // `next` now stands at the first token the condition did not use, where the timing begins.
    if (!read_timing(always, tokens, next, end_column, &expectation)) return false;
    current_.expectations.push_back(std::move(expectation));
    return true;
  }

  // @N or @TIME: a cycle; false with the place of the token.
  bool read_cycle_mark(const Token& token, uint32_t* cycle) {
    std::string text = token.text.substr(1);
    long long count = 0;
    int64_t ns = 0;
    // A bare number is tried first and taken as a cycle: @120 is cycle 120, while @2.5s is cycle
    // 125 at a 20 ms period.
    if (parse_count(text, &count)) {
      if (count < 1 || count > 0xffffffffLL)
        return fail(place(token.column), "cycles count from 1");
      *cycle = static_cast<uint32_t>(count);
      return true;
    }
    if (!parse_time_span(text, &ns)) {
      return fail(place(token.column),
                  "'" + token.text + "' is neither @CYCLE nor @TIME (such as @120 or @2.5s)");
    }
    *cycle = cycle_at(ns);
    if (*cycle == 0) return fail(place(token.column), "'" + token.text + "' lies before cycle 1");
    return true;
  }

  // Accepts `@MARK`, `within SPAN [from @MARK]` or, for `always`, just the optional `from @MARK`.
  // Unlike the keyword that opens the line, `within` and `from` must be in lower case.
  bool read_timing(bool always, const std::vector<Token>& tokens, size_t next, int end_column,
                   Expectation* expectation) {
    auto word_is = [&](size_t i, const char* word) {
      return i < tokens.size() && tokens[i].kind == Token::kWord && tokens[i].text == word;
    };
    auto column_of = [&](size_t i) { return i < tokens.size() ? tokens[i].column : end_column; };
    if (always) {
      expectation->timing = Expectation::kAlways;
    } else if (next < tokens.size() && tokens[next].kind == Token::kAt) {
      expectation->timing = Expectation::kAt;
      if (!read_cycle_mark(tokens[next++], &expectation->first_cycle)) return false;
    } else if (word_is(next, "within")) {
      expectation->timing = Expectation::kWithin;
      int64_t span = 0;
      if (next + 1 >= tokens.size() || !parse_time_span(tokens[next + 1].text, &span)) {
        return fail(place(column_of(next + 1)), "within wants a span of time, such as 2s or 500ms");
      }
      next += 2;
      expectation->last_cycle = cycle_at(span);  // from cycle 1 unless `from` says otherwise
    } else {
      return fail(place(column_of(next)),
                  "say when: expect CONDITION @CYCLE, @TIME or within SPAN (or always CONDITION)");
    }
    // A `from` after `@MARK` is not read here and ends up refused below as an unexpected word.
    if (word_is(next, "from") && expectation->timing != Expectation::kAt) {
      if (next + 1 >= tokens.size() || tokens[next + 1].kind != Token::kAt) {
        return fail(place(column_of(next + 1)), "from wants @CYCLE or @TIME");
      }
      uint32_t from = 0;
      if (!read_cycle_mark(tokens[next + 1], &from)) return false;
      if (expectation->timing == Expectation::kWithin) {
        // The span counts from the given cycle: at 20 ms, `within 2s from @50` gives 50 + 100, so
        // cycles 50 to 150. The sum is made in 64 bits and capped, as it could wrap in 32.
        uint64_t last = uint64_t{from} + expectation->last_cycle;
        expectation->last_cycle = last > 0xffffffffULL ? 0xffffffffu : static_cast<uint32_t>(last);
      }
      expectation->first_cycle = from;
      next += 2;
    }
    if (next < tokens.size()) {
      return fail(place(tokens[next].column), "'" + tokens[next].text + "' is not expected here");
    }
    return true;
  }

  // The last cycle a case names: its length when it gives none.
  uint32_t last_named_cycle() const {
    uint32_t last = 0;
    for (const ForceDirective& force : options_.forces) last = std::max(last, force.cycle);
    for (const Expectation& expectation : current_.expectations) {
      last = std::max(last, std::max(expectation.first_cycle, expectation.last_cycle));
    }
    return last;
  }

  // Settles the case in a fixed order: length first, then the expectations checked against it,
  // then the trace plan, which needs the length.
  bool close_case(int column) {
    if (!in_case_) return fail(place(column), "'end' without a case");
    in_case_ = false;
    TestCase& test = current_;
    if (options_.cycles != 0 && options_.seconds != 0) {
      return fail(test.where, "the case gives both cycles and seconds: it has one length");
    }
    uint64_t cycles = static_cast<uint64_t>(options_.cycles);
    if (options_.seconds != 0)
      cycles = cycle_at(static_cast<int64_t>(options_.seconds * 1e9 + 0.5));
    bool always =
        std::any_of(test.expectations.begin(), test.expectations.end(),
                    [](const Expectation& e) { return e.timing == Expectation::kAlways; });
    // Has to come before the fallback below: `always` names no end, so a length taken from other
    // lines would decide unnoticed how long it is checked.
    if (cycles == 0 && always) {
      return fail(test.where, "case '" + test.name +
                                  "' checks a condition always: give its length (cycles N or "
                                  "seconds S)");
    }
    // Without a given length the case runs as far as its last named cycle: a force at cycle 10 and
    // an expectation up to cycle 150 make 150 cycles.
    if (cycles == 0) cycles = last_named_cycle();
    if (cycles == 0) return fail(test.where, "case '" + test.name + "' expects nothing");
    test.cycles = static_cast<uint32_t>(std::min<uint64_t>(cycles, 0xffffffffULL));
    for (Expectation& expectation : test.expectations) {
      uint32_t named = std::max(expectation.first_cycle, expectation.last_cycle);
      // Such an expectation could not be decided within the run. It can fail only with a given
      // length, since the fallback already covers the cycles named.
      if (named > test.cycles) {
        return fail(expectation.where, "cycle " + std::to_string(named) +
                                           " comes after the last cycle of the case (" +
                                           std::to_string(test.cycles) + ")");
      }
    }
    std::string error;
    if (!build_trace_plan(options_, list_, test.cycles, &test.plan, &error)) {
      *error_ = error;
      return false;
    }
    std::vector<Variable> read;
    for (const Expectation& expectation : test.expectations) {
      condition_variables(expectation.condition, &read);
    }
    // Variables the conditions read join the traced columns, so the recording of a failed case
    // shows them too. Comparing by index keeps a variable that is already traced from appearing
    // twice.
    for (const Variable& variable : read) {
      bool known =
          std::any_of(test.plan.columns.begin(), test.plan.columns.end(),
                      [&](const Variable& column) { return column.index == variable.index; });
      if (!known) test.plan.columns.push_back(variable);
    }
    // `test` refers to current_, which is left moved-from until open_case() assigns a new one.
    file_->cases.push_back(std::move(test));
    return true;
  }

  std::string path_;
  const VariableList& list_;
  TestFile* file_;
  std::string* error_;
  int line_number_ = 0;
  bool in_case_ = false;
  TestCase current_;
  Options options_;
};

}  // namespace

// Works on text alone; `path` is used just for messages and as the name stored in the file. The
// library's period holds unless a `period` line replaces it.
bool parse_test_file(const std::string& path, const std::string& text, const VariableList& list,
                     uint64_t library_period_ns, TestFile* file, std::string* error) {
  TestFileReader reader(path, list, library_period_ns, file, error);
  return reader.read(text);
}

bool load_test_file(const std::string& path, const VariableList& list, uint64_t library_period_ns,
                    TestFile* file, std::string* error) {
  // Binary mode keeps '\r' characters, which read() strips. An empty file gets past this point and
  // is refused there for having no case.
  std::ifstream stream(path, std::ios::binary);
  if (!stream) {
    *error = "cannot read the test file " + path;
    return false;
  }
  std::stringstream text;
  text << stream.rdbuf();
  return parse_test_file(path, text.str(), list, library_period_ns, file, error);
}

}  // namespace plchost
