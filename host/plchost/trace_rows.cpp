/*
 * Turns the raw bytes of a trace block into a TraceRow by walking the columns in order, and
 * formats cycle times and BOOL levels from the results.
 */
#include "host/plchost/trace_rows.h"

#include <cinttypes>
#include <cstdio>

namespace plchost {

// Digits beyond the chosen precision are cut, not rounded: 1999999 ns in milliseconds gives 0.001.
std::string format_cycle_time(int64_t time_ns, bool microseconds) {
  char text[40];
  if (microseconds) {
    snprintf(text, sizeof text, "%" PRId64 ".%06" PRId64, time_ns / 1000000000,
             (time_ns % 1000000000) / 1000);
  } else {
    snprintf(text, sizeof text, "%" PRId64 ".%03" PRId64, time_ns / 1000000000,
             (time_ns % 1000000000) / 1000000);
  }
  return text;
}

TraceRow decode_block(const std::vector<Variable>& columns, const uint8_t* block, uint32_t size) {
  TraceRow row;
  row.block = block;
  row.block_size = size;
  row.values.resize(columns.size());
  row.forced.resize(columns.size(), false);
  uint32_t at = 0;
  for (size_t i = 0; i < columns.size(); ++i) {
    uint32_t used = decode_value(*columns[i].type, block + at, size - at, &row.values[i]);
    if (used == 0) break;  // the runtime cut the block before this value: the rest is missing
    // Recorded only after a successful decode, so the number of offsets is the number of values
    // present.
    row.offsets.push_back(at);
    at += used;
  }
  return row;
}

int bool_level(const Variable& column, const std::string& value) {
  if (column.type->kind != ValueKind::kBool || value.empty()) return -1;
  return value == "TRUE" ? 1 : 0;
}

}  // namespace plchost
