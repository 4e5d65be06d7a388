// The JSON texts the web view sends: strings escaped for JSON and for a page (no raw '<', '>',
// '&' or control characters; bytes that are not UTF-8 become U+FFFD), and the events of a run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/plchost/log_monitor.h"
#include "host/plchost/trace_rows.h"
#include "host/plchost/variable_list.h"
#include "orlinta/interface.h"

namespace plchost {

// "text" with its quotes.
std::string json_string(const std::string& text);

// [{"name":..,"type":..,"index":..,"kind":"bool"|"number"|"text"}, ...]
std::string json_variables(const std::vector<Variable>& variables);

// {"t":tick,"ns":cycle time,"w":received (µs since the epoch),"v":[values],"f":"0110"}
std::string json_row(const TraceRow& row, int64_t received_us);

// {"level":L,"name":"WARNING","index":N,"tick":T,"ms":epoch ms,"text":..,"lost":false}
std::string json_log_line(const LogLine& line);

// What the status line shows; a field the run does not have is null.
struct WebStatus {
  bool have_cycle_status = false;
  CycleStatus cycle{};
  bool have_retain_status = false;  // the library exports GetRetainStatus
  RetainStatus retain{};
  int modbus_port = -1;  // -1: no Modbus server in this run
  uint32_t modbus_clients = 0;
  uint64_t blocks = 0;
  uint32_t browsers = 0;
  uint32_t browsers_behind = 0;  // browsers whose queue overflowed at least once
};
std::string json_status(const WebStatus& status);

// One event for the page: {"type":NAME,"data":JSON}.
std::string web_event(const char* name, const std::string& json);

}  // namespace plchost
