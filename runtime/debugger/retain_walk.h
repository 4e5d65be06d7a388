// The walk over the application's retained variables (cells with FLAG_RETAIN, in debug-table order,
// at ascending offsets of the retain data area from 0 without gaps).
#pragma once

#include <cstdint>

namespace orl {
uint32_t retained_data_size();  // bytes of the data area: what GetRetainSize reports
void retain_restore_values();   // after a successful start-up check: Remind every retained value
void retain_save_values();      // during a save: hand every retained value to Retain
}  // namespace orl
