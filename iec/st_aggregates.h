// Arrays, structures and subranges of the C++ generated from Structured Text: the array record,
// the slot of an element by its indices (an index out of bounds never reaches memory outside the
// array), copies of whole aggregates that skip forced cells, and subrange saturation.
#pragma once

#include <cstdint>
#include <type_traits>

#include "iec/iec_types.h"
#include "orlinta/export.h"  // LogMessage

// N elements in index order, then the spare element that a read with an index out of bounds
// gives (it keeps the element type's initial value: no write reaches it) and the scratch element
// that a write with an index out of bounds goes to (nothing reads it).
template <typename E, int64_t N>
struct Array {
  E at[N + 2];
};

// Assigns a whole value cell by cell; a forced cell keeps its value.
template <typename T>
inline void copy_cells(Cell<T>& to, const Cell<T>& from) {
  if (!is_forced(to)) to.value = from.value;
}

template <typename E, int64_t N>
inline void copy_cells(Array<E, N>& to, const Array<E, N>& from) {
  for (int64_t i = 0; i < N; ++i) copy_cells(to.at[i], from.at[i]);
}

// A function's copy of an array or structure input is its own: the caller's forced bits do not
// come with it.
template <typename T>
inline void clear_forced(Cell<T>& cell) {
  cell.flags = static_cast<uint8_t>(cell.flags & ~FLAG_FORCED);
}

template <typename E, int64_t N>
inline void clear_forced(Array<E, N>& array) {
  for (E& element : array.at) clear_forced(element);
}

namespace st {

// What one dimension adds to the element's slot; kOutside for an index out of its bounds, so
// that the sum of up to eight dimensions stays negative when any one is out.
constexpr int64_t kOutside = INT64_MIN / 16;

template <typename I>
inline int64_t dimension(I index, int64_t low, int64_t count, int64_t stride) {
  if constexpr (std::is_unsigned_v<I>) {
    if (static_cast<uint64_t>(index) > static_cast<uint64_t>(INT64_MAX)) return kOutside;
  }
  const int64_t i = static_cast<int64_t>(index);
  if (i < low) return kOutside;
  const uint64_t offset = static_cast<uint64_t>(i) - static_cast<uint64_t>(low);
  if (offset >= static_cast<uint64_t>(count)) return kOutside;
  return static_cast<int64_t>(offset) * stride;
}

// One message per library load: an index out of bounds is a fault of the program.
inline void report_index_out_of_bounds() {
  static bool reported = false;
  if (reported) return;
  reported = true;
  char text[] =
      "array index out of bounds in the program: a read gives the element type's initial value, "
      "a write is skipped";
  LogMessage(0, text, sizeof text - 1);
}

// The slot a read uses: the element's, or the spare one when an index is out of bounds.
template <int64_t N>
inline int64_t read_slot(int64_t offset) {
  if (offset >= 0 && offset < N) return offset;
  report_index_out_of_bounds();
  return N;
}

// The slot a write uses: the element's, or the scratch one when an index is out of bounds.
template <int64_t N>
inline int64_t write_slot(int64_t offset) {
  if (offset >= 0 && offset < N) return offset;
  report_index_out_of_bounds();
  return N + 1;
}

// A value held to a subrange: below it gives the lowest value, above it the highest.
template <typename T>
inline T saturate(T value, T low, T high) {
  if (value < low) return low;
  if (value > high) return high;
  return value;
}

}  // namespace st
