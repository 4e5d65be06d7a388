// The trace as text: one aligned line per block on the console, and the CSV file.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "host/plchost/trace_rows.h"
#include "host/plchost/variable_list.h"

namespace plchost {

class TracePrinter {
 public:
  explicit TracePrinter(const std::vector<Variable>& columns);
  std::string header() const;
  // tick, local time, then each value (a forced one marked *), padded to the column widths.
  std::string line(const TraceRow& row) const;

 private:
  std::vector<Variable> columns_;
  std::vector<size_t> widths_;
};

// tick,wall_time,<one column per variable>,forced; wall_time in seconds since 1970 with ms,
// forced the names under force in that block, separated by spaces. False when it cannot be written.
bool write_trace_csv(const std::string& path, const std::vector<Variable>& columns,
                     const std::vector<TraceRow>& rows, std::string* error);

std::string csv_field(const std::string& text);

}  // namespace plchost
