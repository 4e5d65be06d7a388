// Debugger: trace and force registration, per-cycle publication and the hand-over of trace blocks.
#pragma once

#include <cstdint>

#include "orlinta/interface.h"
#include "runtime/export.h"

constexpr int TRACE_LIST_ENTRIES = orlinta::TRACE_LIST_ENTRIES;
constexpr int FORCE_LIST_ENTRIES = orlinta::FORCE_LIST_ENTRIES;
constexpr int FORCE_BUFFER_BYTES = orlinta::FORCE_BUFFER_SIZE;
constexpr int TRACE_BUFFER_BYTES = orlinta::TRACE_BUFFER_SIZE;

struct ForceEntry {
  uint32_t var_index;
  void* saved_ptr;  // reference classes: what the cell pointed at before it was forced
};

// The exported functions and buffers (ORL_EXPORTED_FUNCTIONS, ORL_EXPORTED_DATA): registration
// (host thread, inside the debug section), the cycle hooks and the hand-over of trace blocks.

namespace orl {
// startPLC, before it creates debug_sem: no host holds the new section yet.
void forget_debug_section_hold();
}  // namespace orl
