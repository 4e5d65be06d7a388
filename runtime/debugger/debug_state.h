// The debugger's cursors and ownership word, shared between its registration, publication and
// hand-over units (hidden; never exported). The buffers themselves are the exported arrays of
// runtime/plc_debugger.h.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/plc_debugger.h"

namespace orl {
// Guarded by the debug section (debug_sem): the host moves them while it registers, the PLC
// thread while it publishes.
extern uint32_t* trace_list_addvar_cursor;
extern ForceEntry* force_list_addvar_cursor;
extern uint8_t* force_buffer_cursor;

// End of the collected block. Written by the PLC thread before it signals a block (and by the
// stop thread at clean-up), read by the host after it was woken; an atomic, because the clean-up
// may rewind it while a host that was woken for an earlier block still reads the size.
extern std::atomic<uint8_t*> trace_buffer_cursor;

// Ownership of trace_buffer: 0 free, 1 taken (filled, or signalled and not yet received), 2 taken
// and handed to the host. Moved 0 -> 1 by the publication's compare-exchange, 1 -> 2 by the wait
// that receives the block, 2 -> 0 by FreeDebugData's, so a release frees only a block the host was
// handed; the plain stores at start and on a failed registration are release stores.
extern int32_t trace_buffer_state;
constexpr int32_t TRACE_BUFFER_FREE = 0;
constexpr int32_t TRACE_BUFFER_TAKEN = 1;
constexpr int32_t TRACE_BUFFER_HANDED = 2;

inline void store_trace_buffer_state(int32_t value) {
  std::atomic_ref<int32_t>(trace_buffer_state).store(value, std::memory_order_release);
}

// Set by suspendDebug(0) once the host holds the debug section, cleared by the resumeDebug that
// hands it back; false again at every start.
extern std::atomic<bool> host_holds_debug_section;
}  // namespace orl
