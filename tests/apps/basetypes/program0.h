// Test-only application for the base types: for every base type of the interface's list, one
// variable of each class (value, reference, write-through) and the two locations that the
// reference cells designate, each of those a value row of its own. Nothing else: the program
// assigns nothing, so whatever the debugger writes stays where it wrote it.
#pragma once

#include <cstdint>

#include "iec/iec_types.h"
#include "orlinta/interface.h"
#include "runtime/export.h"

// A value cell of any base type: the value's bytes from the first byte, the flags byte right behind
// them (at the base's value size). The slot is as wide as the widest value, so that one array holds
// a cell of every base.
struct AnyValueCell {
  uint8_t bytes[orlinta::kBaseTypes[orlinta::BASE_STRING].size + 1];
};

// A reference cell: the pointer to the value, then the flags byte.
struct AnyReferenceCell {
  uint8_t* value;
  uint8_t flags;
};

struct BaseTypesProgram {
  AnyValueCell value[orlinta::kBaseTypeCount];
  AnyReferenceCell reference[orlinta::kBaseTypeCount];
  AnyReferenceCell write_through[orlinta::kBaseTypeCount];
  AnyValueCell reference_at[orlinta::kBaseTypeCount];      // designated by reference[base]
  AnyValueCell write_through_at[orlinta::kBaseTypeCount];  // designated by write_through[base]
};
// The resource frame names the program record PROGRAM0; the struct keeps a name of its own so that
// tests may include this header beside another application's.
typedef BaseTypesProgram PROGRAM0;

// The debug table has five rows per base type, in this order, the bases in code order.
enum BaseTypeRow : uint32_t {
  VALUE_ROW,
  REFERENCE_ROW,
  WRITE_THROUGH_ROW,
  REFERENCE_AT_ROW,
  WRITE_THROUGH_AT_ROW,
  ROWS_PER_BASE_TYPE
};
constexpr uint32_t debug_index(uint32_t base, BaseTypeRow row) {
  return base * ROWS_PER_BASE_TYPE + row;
}

ORL_API void PROGRAM0_init__(PROGRAM0* instance, BOOL retain);
ORL_API void PROGRAM0_body__(PROGRAM0* instance);
