/*
 * Loads and checks the variable list, then answers questions about it: lookup by name, suggestions
 * for unknown names, declared types and a fingerprint of the retained variables. load passes the
 * file's text to parse, which reads the header once into ListColumns and uses that for each later
 * row. A row is appended only after read_row has checked it against the rows before it, so
 * positions and indexes agree. list_matches_table then compares the list with the type codes of a
 * library.
 */
#include "host/plchost/variable_list.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "host/plchost/text_util.h"
#include "orlinta/interface.h"

namespace plchost {

// The path is also passed as the origin, so messages from parse name the file.
bool VariableList::load(const std::string& path, std::string* error) {
  std::string text;
  if (!read_text_file(path, "variable list", &text, error)) return false;
  return parse(text, path, error);
}

// The columns of a list: index,name,type, then optionally length, retain, location and written,
// found by their names.
struct ListColumns {
  size_t count = 3;
  int length = -1;  // field number, -1 when absent
  int retain = -1;
  int location = -1;
  int written = -1;
};

namespace {

// Spaces and case do not matter in the header. The first three names are fixed; the optional ones
// may follow in any order.
bool read_header(const std::string& line, ListColumns* columns) {
  std::vector<std::string> names = split(to_upper(remove_char(line, ' ')), ',');
  if (names.size() < 3 || names[0] != "INDEX" || names[1] != "NAME" || names[2] != "TYPE") {
    return false;
  }
  columns->count = names.size();
  for (size_t i = 3; i < names.size(); ++i) {
    int* field = names[i] == "LENGTH"     ? &columns->length
                 : names[i] == "RETAIN"   ? &columns->retain
                 : names[i] == "LOCATION" ? &columns->location
                 : names[i] == "WRITTEN"  ? &columns->written
                                          : nullptr;
    // Refuses an unknown column, and one named twice: a field number of 0 or more means it was set
    // before.
    if (!field || *field >= 0) return false;
    *field = static_cast<int>(i);
  }
  return true;
}

// A 1/0/empty flag column; false with the reason.
bool read_flag(const std::vector<std::string>& fields, int column, const char* name, bool* flag,
               std::string* error) {
  // An absent column reads like an empty field, so the flag becomes false.
  std::string text = column >= 0 ? trim(fields[column]) : "";
  if (!text.empty() && text != "0" && text != "1") {
    *error = std::string(name) + " is 1, 0 or empty, not '" + text + "'";
    return false;
  }
  *flag = text == "1";
  return true;
}

// The optional fields of a row; false with the reason.
bool read_extras(const std::vector<std::string>& fields, const ListColumns& columns,
                 const ValueType& type, Variable* variable, std::string* error) {
  std::string length_text = columns.length >= 0 ? trim(fields[columns.length]) : "";
  long long length = 0;
  // A blank length is fine for any type, but a given one needs a STRING and must leave room for
  // the length byte: a size of 127 allows 1 to 126.
  if (!length_text.empty() &&
      (type.kind != ValueKind::kString || !parse_count(length_text, &length) || length < 1 ||
       length > static_cast<long long>(type.size) - 1)) {
    *error = "length '" + length_text + "' is not a STRING length from 1 to " +
             std::to_string(type.size - 1);
    return false;
  }
  // A blank field leaves 0 here, which cannot be mistaken for a declared length because those
  // start at 1.
  variable->declared_length = static_cast<uint32_t>(length);
  variable->location = columns.location >= 0 ? to_upper(trim(fields[columns.location])) : "";
  return read_flag(fields, columns.retain, "retain", &variable->retained, error) &&
         read_flag(fields, columns.written, "written", &variable->written, error);
}

}  // namespace

bool VariableList::parse(const std::string& text, const std::string& origin, std::string* error) {
  // Starts afresh, so a second parse replaces the first list instead of adding to it.
  variables_.clear();
  tells_retain_ = false;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  bool header_seen = false;
  ListColumns columns;
  while (std::getline(lines, line)) {
    // Blank lines are counted before they are skipped, so that messages give the line number an
    // editor shows.
    ++number;
    line = trim(line);
    if (line.empty()) continue;
    std::string where = origin + ":" + std::to_string(number) + ": ";
    if (!header_seen) {
      header_seen = true;
      if (read_header(line, &columns)) {
        // The column's presence is what counts: a list with a retain column and no flag set still
        // tells that nothing is retained.
        tells_retain_ = columns.retain >= 0;
        continue;
      }
      *error =
          where +
          "expected the header index,name,type (then length, retain, location, written if given)";
      return false;
    }
    Variable variable{};
    if (!read_row(line, columns, &variable, error)) {
      *error = where + *error;
      return false;
    }
    variables_.push_back(variable);
  }
  // Reached with an empty text as well as with a header that has no rows.
  if (variables_.empty()) {
    *error = origin + ": no variables";
    return false;
  }
  return true;
}

// Checks one row against the header and against the rows already in variables_, so parse must
// append each row before it reads the next.
bool VariableList::read_row(const std::string& line, const ListColumns& columns, Variable* variable,
                            std::string* error) const {
  std::vector<std::string> fields = split(line, ',');
  if (fields.size() != columns.count) {
    *error = columns.count == 3 ? "expected index,name,type"
                                : "expected " + std::to_string(columns.count) + " fields";
    return false;
  }
  long long index = 0;
  // The index must equal the number of rows so far; the third row must carry 2. This makes a
  // variable's index its position in variables(), which list_matches_table relies on when it pairs
  // rows with codes.
  if (!parse_count(trim(fields[0]), &index) || index != static_cast<long long>(variables_.size())) {
    *error = "index '" + trim(fields[0]) + "' should be " + std::to_string(variables_.size()) +
             " (rows are numbered from 0 without gaps)";
    return false;
  }
  variable->index = static_cast<uint32_t>(index);
  variable->name = trim(fields[1]);
  if (variable->name.empty()) {
    *error = "empty name";
    return false;
  }
  variable->type = find_value_type(trim(fields[2]));
  if (!variable->type) {
    *error = "unknown type '" + trim(fields[2]) + "'";
    return false;
  }
  // Names that differ only in case count as the same, so the case-insensitive pass of find has at
  // most one match.
  for (const Variable& earlier : variables_) {
    if (to_upper(earlier.name) == to_upper(variable->name)) {
      *error = "name '" + variable->name + "' appears twice";
      return false;
    }
  }
  return read_extras(fields, columns, *variable->type, variable, error);
}

// Names go in upper case, so a change of case alone keeps the fingerprint, while STRING[10] turned
// into STRING[20] changes it. Any edit to the text hashed here gives unchanged programs a new
// fingerprint.
std::string retained_layout_fingerprint(const VariableList& list) {
  uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a, 64 bits
  auto add = [&hash](const std::string& text) {
    // The bytes must be unsigned: a negative char would be sign-extended and disturb the upper
    // bits of the hash. The product wraps modulo 2 to the 64.
    for (unsigned char c : text) hash = (hash ^ c) * 0x100000001b3ULL;
  };
  add("retained variables\n");
  for (const Variable& variable : list.variables()) {
    // The colon and the line end keep neighbouring names and types from running together into the
    // same text.
    if (variable.retained) add(to_upper(variable.name) + ":" + declared_type(variable) + "\n");
  }
  // 16 digits and the terminating zero; the format pads with zeros, so the length is constant.
  char text[17];
  snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

uint32_t string_capacity(const Variable& variable) {
  if (variable.type->kind != ValueKind::kString) return 0;
  return variable.declared_length ? variable.declared_length : variable.type->size - 1;
}

std::string declared_type(const Variable& variable) {
  if (variable.declared_length == 0) return variable.type->name;
  return std::string(variable.type->name) + "[" + std::to_string(variable.declared_length) + "]";
}

bool parse_variable_value(const Variable& variable, const std::string& text,
                          std::vector<uint8_t>* bytes, std::string* error) {
  if (!parse_value(*variable.type, text, bytes, error)) return false;
  uint32_t capacity = string_capacity(variable);
  // The first byte is the length parse_value stored. Twelve characters pass its general limit but
  // fail here for a STRING[10]; *bytes is already filled then, so callers must go by the return
  // value.
  if (variable.type->kind == ValueKind::kString && (*bytes)[0] > capacity) {
    *error = "a " + declared_type(variable) + " holds at most " + std::to_string(capacity) +
             " bytes, this is " + std::to_string((*bytes)[0]);
    return false;
  }
  return true;
}

// The pointer leads into variables_ and is valid until the list is parsed again or destroyed.
const Variable* VariableList::find(const std::string& name) const {
  for (const Variable& variable : variables_) {
    if (variable.name == name) return &variable;
  }
  std::string upper = to_upper(name);
  for (const Variable& variable : variables_) {
    if (to_upper(variable.name) == upper) return &variable;
  }
  return nullptr;
}

std::vector<std::string> VariableList::closest(const std::string& name) const {
  std::vector<std::pair<size_t, std::string>> ranked;
  for (const Variable& variable : variables_) {
    ranked.emplace_back(edit_distance(name, variable.name), variable.name);
  }
  // Equal distances stay in list order because the sort is stable.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Only names that are plausibly what was meant: within a third of the length, at least 2 edits.
  size_t limit = std::max<size_t>(2, name.size() / 3);
  std::vector<std::string> names;
  for (const auto& [distance, candidate] : ranked) {
    // The names are ranked, so the first one beyond the limit ends the search. A name of 5
    // characters allows 2 edits, one of 12 allows 4.
    if (distance > limit || names.size() == 3) break;
    names.push_back(candidate);
  }
  return names;
}

bool list_matches_table(const VariableList& list, const std::vector<uint32_t>& codes,
                        const std::string& origin, std::string* error) {
  constexpr uint32_t kBoolBase = orlinta::BASE_BOOL;
  constexpr uint32_t kStringBase = orlinta::BASE_STRING;
  const std::vector<Variable>& variables = list.variables();
  // Compared first because the loop below uses one position for both vectors.
  if (variables.size() != codes.size()) {
    *error = origin + " lists " + std::to_string(variables.size()) +
             " variables, but the library's debug table has " + std::to_string(codes.size()) +
             " (is it the list of another application?)";
    return false;
  }
  for (size_t i = 0; i < codes.size(); ++i) {
    const Variable& variable = variables[i];
    uint32_t code = codes[i];
    uint32_t base = code % orlinta::kCodesPerClass;
    // The last operand refuses a size of 0 even if both sides agree on it.
    bool fits = orlinta::value_size_of_code(code) == variable.type->size && variable.type->size;
    // Size alone cannot tell a BOOL from another one-byte type, so BOOL and STRING rows must also
    // match the base. Other rows are judged by size only.
    if (variable.type->kind == ValueKind::kBool) fits = fits && base == kBoolBase;
    if (variable.type->kind == ValueKind::kString) fits = fits && base == kStringBase;
    if (!fits) {
      *error = origin + ": " + variable.name + " (index " + std::to_string(i) + ") is listed as " +
               variable.type->name + ", but the library's debug table has type code " +
               std::to_string(code) + " there (is it the list of another application?)";
      return false;
    }
  }
  return true;
}

std::string variable_list_path(const std::string& library_path) {
  size_t slash = library_path.find_last_of("/\\");
  std::string dir = slash == std::string::npos ? "" : library_path.substr(0, slash + 1);
  std::string file = slash == std::string::npos ? library_path : library_path.substr(slash + 1);
  // Cuts at the first dot of the file name, so libplc.so.1 gives plc; dots in the directory do not
  // count.
  size_t dot = file.find('.');
  std::string stem = dot == std::string::npos ? file : file.substr(0, dot);
  // The prefix goes only if something is left after it: lib.so keeps the stem lib.
  if (stem.rfind("lib", 0) == 0 && stem.size() > 3) stem = stem.substr(3);
  return dir + stem + ".vars.csv";
}

std::string unknown_variable_message(const VariableList& list, const std::string& name) {
  std::string message = "unknown variable '" + name + "'";
  std::vector<std::string> names = list.closest(name);
  if (names.empty()) return message + " (plchost LIB without options lists the variables)";
  message += " (did you mean ";
  for (size_t i = 0; i < names.size(); ++i) message += (i ? ", " : "") + names[i];
  return message + "?)";
}

}  // namespace plchost
