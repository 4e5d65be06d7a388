#include "host/plchost/trace_rows.h"

namespace plchost {

TraceRow decode_block(const std::vector<Variable>& columns, const uint8_t* block, uint32_t size) {
  TraceRow row;
  row.values.resize(columns.size());
  row.forced.resize(columns.size(), false);
  uint32_t at = 0;
  for (size_t i = 0; i < columns.size(); ++i) {
    uint32_t used = decode_value(*columns[i].type, block + at, size - at, &row.values[i]);
    if (used == 0) break;  // the runtime cut the block before this value: the rest is missing
    at += used;
  }
  return row;
}

int bool_level(const Variable& column, const std::string& value) {
  if (column.type->kind != ValueKind::kBool || value.empty()) return -1;
  return value == "TRUE" ? 1 : 0;
}

}  // namespace plchost
