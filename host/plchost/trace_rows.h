// One decoded trace block: the state at the end of the cycle whose tick it carries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/plchost/variable_list.h"

namespace plchost {

struct TraceRow {
  uint32_t tick = 0;
  // The cycle's time: tick times the cycle period, in ns from startPLC (cycle 1 runs one period
  // after it). Exact for every cycle that ran on schedule; the runtime's schedule is absolute.
  int64_t time_ns = 0;
  std::vector<std::string> values;  // per column; empty when the block ended before the value
  std::vector<bool> forced;         // per column: under a force registered before this block
  // The block as the runtime handed it, and where each column's value starts in it (as many as
  // were decoded). Valid only while a sink's write runs; empty in a copy for a sink's own use.
  const uint8_t* block = nullptr;
  uint32_t block_size = 0;
  std::vector<uint32_t> offsets = {};
};

// "12.340" (seconds, ms) or "0.000500" when the period is not whole milliseconds.
std::string format_cycle_time(int64_t time_ns, bool microseconds);

// Decodes a block laid out by the columns (registered in this order, each once).
TraceRow decode_block(const std::vector<Variable>& columns, const uint8_t* block, uint32_t size);

// 1 / 0 for a BOOL column's value, -1 when the value is missing or not a BOOL.
int bool_level(const Variable& column, const std::string& value);

}  // namespace plchost
