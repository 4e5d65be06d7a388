// Program model of the generated code: variable cells (a value followed by its flags byte), the
// guarded assignment that skips forced targets, and the STRING value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

typedef uint8_t BOOL;
typedef uint16_t UINT;
typedef uint32_t UDINT;
typedef int32_t ENUM32;

constexpr BOOL FALSE_VALUE = 0;
constexpr BOOL TRUE_VALUE = 1;

constexpr uint8_t FLAG_FORCED = 0x02;
constexpr uint8_t FLAG_RETAIN = 0x04;

constexpr int STRING_CAPACITY = 126;

// One length byte (0 to 126) and 126 characters, 127 bytes, no terminator.
struct STRING {
  uint8_t len;
  char body[STRING_CAPACITY];
};
static_assert(sizeof(STRING) == 127, "STRING must stay 127 bytes: length byte plus 126 characters");

// A variable cell: the value, immediately followed by its flags byte.
template <typename T>
struct Cell {
  T value;
  uint8_t flags;
};
static_assert(offsetof(Cell<BOOL>, flags) == 1, "a BOOL cell's flags byte follows its value");
static_assert(offsetof(Cell<UINT>, flags) == 2, "a UINT cell's flags byte follows its value");
static_assert(offsetof(Cell<STRING>, flags) == 127, "a STRING cell's flags byte is its 128th byte");

// A reference cell: a pointer to the value, immediately followed by its flags byte.
template <typename T>
struct RefCell {
  T* value;
  uint8_t flags;
};

template <typename T>
inline bool is_forced(const Cell<T>& cell) {
  return (cell.flags & FLAG_FORCED) != 0;
}

// Assigns compute() to the cell unless it is forced; a forced target's right-hand side is not
// evaluated at all.
template <typename T, typename Compute>
inline void assign(Cell<T>& target, Compute compute) {
  if (!is_forced(target)) target.value = compute();
}

// Init step of one cell: the initial value, and FLAG_RETAIN when the instance is retained.
template <typename T>
inline void init_cell(Cell<T>& cell, const T& initial, BOOL retain) {
  cell.value = initial;
  if (retain) cell.flags |= FLAG_RETAIN;
}

inline STRING empty_string() {
  STRING value;
  memset(&value, 0, sizeof value);
  return value;
}
