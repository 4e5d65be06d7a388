#include "host/plchost/variable_list.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "host/plchost/text_util.h"
#include "orlinta/interface.h"

namespace plchost {

bool VariableList::load(const std::string& path, std::string* error) {
  std::string text;
  if (!read_text_file(path, "variable list", &text, error)) return false;
  return parse(text, path, error);
}

bool VariableList::parse(const std::string& text, const std::string& origin, std::string* error) {
  variables_.clear();
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  bool header_seen = false;
  while (std::getline(lines, line)) {
    ++number;
    line = trim(line);
    if (line.empty()) continue;
    std::string where = origin + ":" + std::to_string(number) + ": ";
    std::vector<std::string> fields = split(line, ',');
    if (!header_seen) {
      header_seen = true;
      if (to_upper(line) == "INDEX,NAME,TYPE") continue;
      *error = where + "expected the header index,name,type";
      return false;
    }
    if (fields.size() != 3) {
      *error = where + "expected index,name,type";
      return false;
    }
    long long index = 0;
    if (!parse_count(trim(fields[0]), &index) ||
        index != static_cast<long long>(variables_.size())) {
      *error = where + "index '" + trim(fields[0]) + "' should be " +
               std::to_string(variables_.size()) + " (rows are numbered from 0 without gaps)";
      return false;
    }
    std::string name = trim(fields[1]);
    if (name.empty()) {
      *error = where + "empty name";
      return false;
    }
    const ValueType* type = find_value_type(trim(fields[2]));
    if (!type) {
      *error = where + "unknown type '" + trim(fields[2]) + "'";
      return false;
    }
    for (const Variable& earlier : variables_) {
      if (to_upper(earlier.name) == to_upper(name)) {
        *error = where + "name '" + name + "' appears twice";
        return false;
      }
    }
    variables_.push_back({static_cast<uint32_t>(index), name, type});
  }
  if (variables_.empty()) {
    *error = origin + ": no variables";
    return false;
  }
  return true;
}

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
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Only names that are plausibly what was meant: within a third of the length, at least 2 edits.
  size_t limit = std::max<size_t>(2, name.size() / 3);
  std::vector<std::string> names;
  for (const auto& [distance, candidate] : ranked) {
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
    bool fits = orlinta::value_size_of_code(code) == variable.type->size && variable.type->size;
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
  size_t dot = file.find('.');
  std::string stem = dot == std::string::npos ? file : file.substr(0, dot);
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
