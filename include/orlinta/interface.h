// The values that the runtime, its hosts and its tests must agree on, each written down once: the
// base types of the debug type codes, the geometry of the log rings and of the debugger's buffers,
// and the results of a registration. Each list is an X-macro: a user defines X for the fields it
// needs and expands the list, so that every table of these values is produced from this one place.
#pragma once

#include <cstdint>

// Base types of the debug type codes: X(code, IEC name, value size in bytes). A type code is
// class * 20 + base type; the value size is the same in every class. Which elementary type stands
// for which base is fixed by the runtime only for BOOL (15) and STRING (16); the other names are
// this system's own choice, grouped by kind, and hosts decode the values by them.
#define ORL_BASE_TYPES(X) \
  X(0, REAL, 4)           \
  X(1, LREAL, 8)          \
  X(2, SINT, 1)           \
  X(3, INT, 2)            \
  X(4, DINT, 4)           \
  X(5, LINT, 8)           \
  X(6, USINT, 1)          \
  X(7, UINT, 2)           \
  X(8, UDINT, 4)          \
  X(9, ULINT, 8)          \
  X(10, TIME, 8)          \
  X(11, BYTE, 1)          \
  X(12, WORD, 2)          \
  X(13, DWORD, 4)         \
  X(14, LWORD, 8)         \
  X(15, BOOL, 1)          \
  X(16, STRING, 127)      \
  X(17, DATE, 8)          \
  X(18, TOD, 8)           \
  X(19, DT, 8)

// Classes of the type codes: X(class, first code). A reference cell holds a pointer to the value;
// the write-through class also has its forced value written to where the pointer pointed.
#define ORL_TYPE_CLASSES(X) \
  X(VALUE, 0)               \
  X(REFERENCE, 20)          \
  X(WRITE_THROUGH, 40)

// Sizes and counts: X(name, value).
#define ORL_CONSTANTS(X)                                                    \
  X(LOG_LEVELS, 4)            /* one ring per level */                      \
  X(LOG_RING_SIZE, 16384)     /* bytes per ring, a power of two */          \
  X(LOG_TRAILER_SIZE, 20)     /* index, size, tick, seconds, nanoseconds */ \
  X(TRACE_LIST_ENTRIES, 1024) /* debug indices traced */                    \
  X(FORCE_LIST_ENTRIES, 256)  /* forces registered */                       \
  X(FORCE_BUFFER_SIZE, 1024)  /* bytes of reference-class forced copies */  \
  X(TRACE_BUFFER_SIZE, 4096)  /* bytes of one trace block, at most */       \
  X(TYPE_CODE_UNHANDLED, 60)  /* a row the debugger skips */

// Results of RegisterDebugVariable: X(name, value).
#define ORL_REGISTRATION_RESULTS(X) \
  X(REGISTERED, 0)                  \
  X(TRACE_LIST_FULL, 1)             \
  X(FORCE_LIST_FULL, 2)             \
  X(FORCE_BUFFER_FULL, 3)

namespace orlinta {

#define ORL_DEFINE_CONSTANT(name, value) inline constexpr uint32_t name = value;
ORL_CONSTANTS(ORL_DEFINE_CONSTANT)
#undef ORL_DEFINE_CONSTANT

#define ORL_DEFINE_BASE_TYPE(code, name, size) BASE_##name = code,
enum BaseType : uint32_t { ORL_BASE_TYPES(ORL_DEFINE_BASE_TYPE) };
#undef ORL_DEFINE_BASE_TYPE

#define ORL_DEFINE_TYPE_CLASS(name, first) CLASS_##name##_FIRST_CODE = first,
enum TypeClassFirstCode : uint32_t { ORL_TYPE_CLASSES(ORL_DEFINE_TYPE_CLASS) };
#undef ORL_DEFINE_TYPE_CLASS

#define ORL_DEFINE_RESULT(name, value) name = value,
enum RegistrationResult : int { ORL_REGISTRATION_RESULTS(ORL_DEFINE_RESULT) };
#undef ORL_DEFINE_RESULT

struct BaseTypeInfo {
  uint32_t code;
  const char* name;
  uint32_t size;
};

#define ORL_BASE_TYPE_ROW(code, name, size) BaseTypeInfo{code, #name, size},
inline constexpr BaseTypeInfo kBaseTypes[] = {ORL_BASE_TYPES(ORL_BASE_TYPE_ROW)};
#undef ORL_BASE_TYPE_ROW

inline constexpr uint32_t kBaseTypeCount = sizeof kBaseTypes / sizeof kBaseTypes[0];
inline constexpr uint32_t kTypeClassCount = 3;
inline constexpr uint32_t kCodesPerClass = kBaseTypeCount;

// The longest message a ring takes: one record is at most one byte less than the ring.
inline constexpr uint32_t LOG_MAX_MESSAGE_SIZE = LOG_RING_SIZE - LOG_TRAILER_SIZE - 1;
// The most records a ring can hold: empty messages, trailers only.
inline constexpr uint32_t LOG_MOST_RECORDS = LOG_RING_SIZE / LOG_TRAILER_SIZE;

// The list is indexed by code: code n sits at position n, with no gaps.
constexpr bool base_types_in_code_order() {
  for (uint32_t i = 0; i < kBaseTypeCount; ++i) {
    if (kBaseTypes[i].code != i) return false;
  }
  return true;
}
static_assert(base_types_in_code_order(), "base types must be listed by code, from 0 without gaps");
static_assert(kBaseTypes[BASE_BOOL].size == 1 && kBaseTypes[BASE_STRING].size == 127);
static_assert(TYPE_CODE_UNHANDLED == kTypeClassCount * kCodesPerClass);
static_assert(CLASS_REFERENCE_FIRST_CODE == kCodesPerClass &&
              CLASS_WRITE_THROUGH_FIRST_CODE == 2 * kCodesPerClass);
static_assert((LOG_RING_SIZE & (LOG_RING_SIZE - 1)) == 0, "the ring offsets wrap by a mask");

// Value size of a type code: the size of its base for codes 0 to 59, 0 for every other code.
constexpr uint32_t value_size_of_code(uint32_t code) {
  return code < TYPE_CODE_UNHANDLED ? kBaseTypes[code % kCodesPerClass].size : 0;
}

}  // namespace orlinta
