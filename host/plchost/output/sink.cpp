/*
 * Helpers that filter the block layout and build requests and notes from it. Rows and variables go
 * through the same shown_at test in the same order, so position i of a filtered row belongs to
 * position i of the filtered variables.
 */
#include "host/plchost/output/sink.h"

namespace plchost {

TraceRow TraceColumns::shown_row(const TraceRow& row) const {
  TraceRow shown;
  shown.tick = row.tick;
  shown.time_ns = row.time_ns;
  for (size_t i = 0; i < variables.size(); ++i) {
    if (!shown_at(i)) continue;
    // A missing value becomes an empty string; skipping it would shift the later columns.
    shown.values.push_back(i < row.values.size() ? row.values[i] : std::string());
    shown.forced.push_back(i < row.forced.size() && row.forced[i]);
  }
  return shown;
}

std::vector<Variable> TraceColumns::shown_variables() const {
  std::vector<Variable> shown;
  for (size_t i = 0; i < variables.size(); ++i) {
    if (shown_at(i)) shown.push_back(variables[i]);
  }
  return shown;
}

std::vector<SessionRequest> own_trace_requests(const std::vector<Variable>& variables,
                                               const std::string& origin) {
  std::vector<SessionRequest> requests;
  for (const Variable& variable : variables) {
    SessionRequest request;
    request.kind = SessionRequest::kTrace;
    request.variable = variable;
    request.origin = origin;
    request.shown = false;
    requests.push_back(request);
  }
  return requests;
}

std::string file_keeps_columns_note(const std::string& path, const TraceColumns& columns,
                                    size_t shown_before) {
  std::vector<Variable> shown = columns.shown_variables();
  std::string added;
  // Added columns sit at the end, so with 2 shown before and 3 now only shown[2] is named.
  for (size_t i = shown_before; i < shown.size(); ++i) {
    added += (added.empty() ? "" : ", ") + shown[i].name;
  }
  return path + " keeps the variables of the start; " + added + " is shown here only";
}

}  // namespace plchost
