#include "tests/support/plc_variables.h"

#include <fstream>
#include <vector>

#include "tests/support/debug_rows.h"

namespace orl_test {

std::vector<std::string> csv_fields(const std::string& line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"' && quoted && i + 1 < line.size() && line[i + 1] == '"')
      fields.back() += line[++i];  // "" in a quoted field is one quote
    else if (c == '"')
      quoted = !quoted;
    else if (c == ',' && !quoted)
      fields.emplace_back();
    else
      fields.back() += c;
  }
  return fields;
}

std::map<std::string, PlcVariable> plc_variables(const PlcLibrary& lib, const std::string& name) {
  std::map<std::string, PlcVariable> vars;
  std::vector<DebugRow> rows = debug_rows(lib);
  std::string dir = library_path(name);
  dir = dir.substr(0, dir.find_last_of("/\\") + 1);
  std::ifstream list(dir + name + ".vars.csv");
  std::string line;
  std::getline(list, line);  // header
  while (std::getline(list, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // index,name,type[,length[,retain[,values]]]: the optional columns follow the type.
    std::vector<std::string> fields = csv_fields(line);
    if (fields.size() < 3) continue;
    size_t index = std::stoul(fields[0]);
    if (index < rows.size()) vars[fields[1]] = {rows[index].cell_ptr, fields[2]};
  }
  return vars;
}

}  // namespace orl_test
