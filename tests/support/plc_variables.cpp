#include "tests/support/plc_variables.h"

#include <fstream>
#include <vector>

#include "tests/support/debug_rows.h"

namespace orl_test {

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
    // index,name,type[,length[,retain]]: the optional columns follow the type.
    size_t a = line.find(','), b = line.find(',', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    size_t c = line.find(',', b + 1);
    size_t index = std::stoul(line.substr(0, a));
    if (index < rows.size()) {
      vars[line.substr(a + 1, b - a - 1)] = {
          rows[index].cell_ptr,
          line.substr(b + 1, c == std::string::npos ? std::string::npos : c - b - 1)};
    }
  }
  return vars;
}

}  // namespace orl_test
