// Trace and force registration: the host's selection of traced and forced variables, kept in the
// fixed trace list, force list and force buffer. Runs on a host thread inside the debug section;
// the program may run meanwhile, so every write to a cell is ordered to keep what it reads whole.
#include <atomic>
#include <cstring>

#include "iec/iec_types.h"
#include "runtime/debugger/debug_state.h"
#include "runtime/debugger/debug_table.h"

extern "C" {
ORL_EXPORT uint32_t trace_list[TRACE_LIST_ENTRIES];
ORL_EXPORT ForceEntry force_list[FORCE_LIST_ENTRIES];
ORL_EXPORT uint8_t force_buffer[FORCE_BUFFER_BYTES];
}

namespace orl {
uint32_t* trace_list_addvar_cursor = trace_list;
ForceEntry* force_list_addvar_cursor = force_list;
uint8_t* force_buffer_cursor = force_buffer;
}  // namespace orl

namespace {
using namespace orl;

using orlinta::FORCE_BUFFER_FULL;
using orlinta::FORCE_LIST_FULL;
using orlinta::REGISTERED;
using orlinta::TRACE_LIST_FULL;

// The flags byte is read by the program at any time: one indivisible read-modify-write that
// touches FLAG_FORCED only, and a full barrier, so the value written after it cannot overtake it.
void set_forced(uint8_t* flags) {
  std::atomic_ref<uint8_t>(*flags).fetch_or(FLAG_FORCED, std::memory_order_seq_cst);
}

void clear_forced(uint8_t* flags) {
  std::atomic_ref<uint8_t>(*flags).fetch_and(static_cast<uint8_t>(~FLAG_FORCED),
                                             std::memory_order_seq_cst);
}

void** pointer_of(const dbgvardsc_row* row) { return static_cast<void**>(row->cell_ptr); }

// One store of the whole pointer; release, so that whoever loads the new pointer also sees the
// complete copy it designates.
void point_cell_at(const dbgvardsc_row* row, void* target) {
  std::atomic_ref<void*>(*pointer_of(row)).store(target, std::memory_order_release);
}

// The pointer a reference cell held before the current selection redirected it. A cell that
// already points at a copy in the force buffer (the variable is forced a second time since the
// last reset) gives back the pointer saved by the force that made that copy, so every entry of the
// variable remembers the original location: the reset restores it whatever the order of entries,
// and the write-through always lands where the cell pointed before the first force.
void* pointer_before_forcing(void* held) {
  const uint8_t* copy = force_buffer;
  for (const ForceEntry* entry = force_list; entry < force_list_addvar_cursor; ++entry) {
    const dbgvardsc_row* row = debug_table::row(entry->var_index);
    if (row == nullptr || !debug_table::is_reference(row->type_code)) continue;
    if (copy == held) return entry->saved_ptr;
    copy += debug_table::value_size(row->type_code);
  }
  return held;
}

int fail(int code) {
  ResetDebugVariables();
  store_trace_buffer_state(TRACE_BUFFER_FREE);
  return code;
}

// Value class: the flag first, so that an assignment running meanwhile is skipped instead of
// mixing its bytes into the forced value; then the value (127 bytes for a string).
void force_value_cell(const dbgvardsc_row* row, const void* force, uint32_t size) {
  set_forced(debug_table::flags_location(row));
  memcpy(row->cell_ptr, force, size);
}

// The copy that a reference cell is turned to. The program may still read through a pointer it
// loaded before the last reset, into bytes that this copy now reuses: the same race as its plain
// reads of a value cell during a force.
void store_forced_copy(uint8_t* copy, const void* force, uint32_t size) {
  memcpy(copy, force, size);
}

// Reference classes: the copy complete, then the one-store pointer change, then the flag.
int force_reference_cell(ForceEntry* entry, uint32_t idx, const dbgvardsc_row* row,
                         const void* force, uint32_t size) {
  if (force_buffer_cursor + size > force_buffer + FORCE_BUFFER_BYTES) return FORCE_BUFFER_FULL;
  entry->var_index = idx;
  entry->saved_ptr = pointer_before_forcing(*pointer_of(row));
  store_forced_copy(force_buffer_cursor, force, size);
  point_cell_at(row, force_buffer_cursor);
  set_forced(debug_table::flags_location(row));
  force_buffer_cursor += size;
  return REGISTERED;
}
}  // namespace

ORL_API int RegisterDebugVariable(uint32_t idx, void* force) {
  const dbgvardsc_row* row = debug_table::row(idx);
  if (row == nullptr) return REGISTERED;  // beyond the table: not an error, nothing registered
  if (trace_list_addvar_cursor >= trace_list + TRACE_LIST_ENTRIES) return fail(TRACE_LIST_FULL);
  *trace_list_addvar_cursor++ = idx;
  if (force == nullptr) return REGISTERED;
  if (force_list_addvar_cursor >= force_list + FORCE_LIST_ENTRIES) return fail(FORCE_LIST_FULL);

  const uint32_t code = row->type_code;
  // A code above 59 has no defined value size or flags byte: the force is accepted (0) but writes
  // nothing and takes no force-list entry, so every entry keeps naming a forced variable.
  if (!debug_table::handled(code)) return REGISTERED;

  ForceEntry* entry = force_list_addvar_cursor;
  const uint32_t size = debug_table::value_size(code);
  if (debug_table::is_reference(code)) {
    int result = force_reference_cell(entry, idx, row, force, size);
    if (result != REGISTERED) return fail(result);
  } else {
    entry->var_index = idx;
    force_value_cell(row, force, size);
  }
  ++force_list_addvar_cursor;
  return REGISTERED;
}

ORL_API void ResetDebugVariables(void) {
  trace_list_addvar_cursor = trace_list;
  for (const ForceEntry* entry = force_list; entry < force_list_addvar_cursor; ++entry) {
    const dbgvardsc_row* row = debug_table::row(entry->var_index);
    if (row == nullptr || !debug_table::handled(row->type_code)) continue;
    clear_forced(debug_table::flags_location(row));
    // The value of a value-class cell stays until the program next assigns it.
    if (debug_table::is_reference(row->type_code)) {
      point_cell_at(row, entry->saved_ptr);
    }
  }
  force_list_addvar_cursor = force_list;
  force_buffer_cursor = force_buffer;
}
