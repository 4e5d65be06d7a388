// Small helpers the benchmark tools share for their command lines.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

// "1,20,100" -> {1, 20, 100}.
inline std::vector<int> parse_list(const std::string& list) {
  std::vector<int> values;
  for (size_t at = 0; at < list.size();) {
    size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    values.push_back(atoi(list.substr(at, comma - at).c_str()));
    at = comma + 1;
  }
  return values;
}
