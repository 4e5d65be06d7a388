// The application's debug variable table and the lookups on its type codes. The rows are generated
// with the application ("debug_table_rows.h" on the application's include path) and are file-local
// to every debugger unit that includes this header.
#pragma once

#include <cstdint>

#include "orlinta/interface.h"
#include "runtime/export.h"

// dbgvardsc_row, the row that __for_each_variable_do hands over, is in orlinta/interface.h.
constexpr uint32_t TYPE_CODE_UNHANDLED = orlinta::TYPE_CODE_UNHANDLED;
constexpr uint32_t TYPE_CLASS_VALUE = 0;
constexpr uint32_t TYPE_CLASS_REFERENCE = 1;
constexpr uint32_t TYPE_CLASS_WRITE_THROUGH = 2;
constexpr uint32_t BASE_BOOL = orlinta::BASE_BOOL;
constexpr uint32_t BASE_STRING = orlinta::BASE_STRING;
static_assert(TYPE_CLASS_REFERENCE * orlinta::kCodesPerClass ==
                  orlinta::CLASS_REFERENCE_FIRST_CODE &&
              TYPE_CLASS_WRITE_THROUGH * orlinta::kCodesPerClass ==
                  orlinta::CLASS_WRITE_THROUGH_FIRST_CODE);

typedef void (*dbgvardsc_visitor)(const dbgvardsc_row* row);

// The rows (static const dbgvardsc[]) and their count (dbgvardsc_count), generated per application.
#include "debug_table_rows.h"

namespace debug_table {
constexpr bool handled(uint32_t code) { return code < TYPE_CODE_UNHANDLED; }
constexpr uint32_t type_class(uint32_t code) { return code / 20; }
constexpr uint32_t base_type(uint32_t code) { return code % 20; }

#define ORL_BASE_TYPE_SIZE(code, name, size) size,
inline constexpr uint8_t kBaseTypeSizes[orlinta::kBaseTypeCount] = {
    ORL_BASE_TYPES(ORL_BASE_TYPE_SIZE)};
#undef ORL_BASE_TYPE_SIZE
static_assert(orlinta::kCodesPerClass == 20, "a code is class * 20 + base type");
// Value size of a handled code (0 to 59); 0 for every other code.
constexpr uint32_t value_size(uint32_t code) {
  return handled(code) ? kBaseTypeSizes[base_type(code)] : 0;
}

inline const dbgvardsc_row* row(uint32_t index) {
  return index < dbgvardsc_count ? &dbgvardsc[index] : nullptr;
}

inline bool is_reference(uint32_t code) {
  return handled(code) && type_class(code) != TYPE_CLASS_VALUE;
}

// Where the value lies: the cell itself, or where the reference cell's pointer points.
inline void* value_location(const dbgvardsc_row* r) {
  if (is_reference(r->type_code)) return *static_cast<void**>(r->cell_ptr);
  return r->cell_ptr;
}

// Where the flags byte lies: behind the value, or behind the pointer of a reference cell; null for
// codes without a defined size.
inline uint8_t* flags_location(const dbgvardsc_row* r) {
  uint8_t* cell = static_cast<uint8_t*>(r->cell_ptr);
  if (!handled(r->type_code)) return nullptr;
  if (is_reference(r->type_code)) return cell + sizeof(void*);
  return cell + value_size(r->type_code);
}
}  // namespace debug_table
