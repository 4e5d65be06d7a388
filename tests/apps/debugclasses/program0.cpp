#include "program0.h"

#include <atomic>
#include <cstring>

namespace {
template <typename T>
void init_reference(RefCell<T>& cell, Cell<T>& location) {
  cell.value = &location.value;
}

// The pointer of a reference cell may be turned by the debugger while the program runs: one
// indivisible load, acquire, so the copy it designates is complete. The copies in the force buffer
// lie back to back without alignment, so the value is read bytewise.
template <typename T>
T read_through(const RefCell<T>& cell) {
  const T* location = std::atomic_ref<T* const>(cell.value).load(std::memory_order_acquire);
  T value;
  memcpy(&value, location, sizeof value);
  return value;
}
}  // namespace

ORL_API void PROGRAM0_init__(PROGRAM0* p, BOOL retain) {
  init_cell(p->V_BOOL, FALSE_VALUE, retain);
  init_cell(p->V_U16, UINT{0}, retain);
  init_cell(p->V_U32, UDINT{0}, retain);
  init_cell(p->V_U64, ULINT{0}, retain);
  init_cell(p->V_STR, empty_string(), retain);
  init_cell(p->R_BOOL_AT, FALSE_VALUE, retain);
  init_cell(p->R_U16_AT, UINT{0}, retain);
  init_cell(p->R_U32_AT, UDINT{0}, retain);
  init_cell(p->R_U64_AT, ULINT{0}, retain);
  init_cell(p->R_STR_AT, empty_string(), retain);
  init_cell(p->W_BOOL_AT, FALSE_VALUE, retain);
  init_cell(p->W_U16_AT, UINT{0}, retain);
  init_cell(p->W_U32_AT, UDINT{0}, retain);
  init_cell(p->W_U64_AT, ULINT{0}, retain);
  init_cell(p->W_STR_AT, empty_string(), retain);
  init_reference(p->R_BOOL, p->R_BOOL_AT);
  init_reference(p->R_U16, p->R_U16_AT);
  init_reference(p->R_U32, p->R_U32_AT);
  init_reference(p->R_U64, p->R_U64_AT);
  init_reference(p->R_STR, p->R_STR_AT);
  init_reference(p->W_BOOL, p->W_BOOL_AT);
  init_reference(p->W_U16, p->W_U16_AT);
  init_reference(p->W_U32, p->W_U32_AT);
  init_reference(p->W_U64, p->W_U64_AT);
  init_reference(p->W_STR, p->W_STR_AT);
  init_cell(p->CYCLES, UDINT{0}, retain);
  init_cell(p->SEEN_R_U64, ULINT{0}, retain);
  init_cell(p->SEEN_W_U64, ULINT{0}, retain);
  init_cell(p->UNHANDLED_60, FALSE_VALUE, retain);
  init_cell(p->UNHANDLED_61, FALSE_VALUE, retain);
}

// Every cycle: count, let the outside (an I/O image, say) write the cycle count into the two 8-byte
// locations, and read both back through their reference cells.
ORL_API void PROGRAM0_body__(PROGRAM0* p) {
  assign(p->CYCLES, [&] { return p->CYCLES.value + 1; });
  assign(p->R_U64_AT, [&] { return ULINT{p->CYCLES.value}; });
  assign(p->W_U64_AT, [&] { return ULINT{p->CYCLES.value}; });
  assign(p->SEEN_R_U64, [&] { return read_through(p->R_U64); });
  assign(p->SEEN_W_U64, [&] { return read_through(p->W_U64); });
}
