// Typed standard functions of the resource unit: ADD, EQ and AND over the operand types the
// standard blocks use. Each takes an enable input, an optional enable output, the operand count,
// the first operand and the further operands as variadic arguments (each promoted to int and taken
// back as the operand type). They are static: every unit that includes this header gets its own
// file-local copy, and no library exports them.
#pragma once

#include <cstdarg>

#include "iec/iec_types.h"

namespace standard_functions_detail {
// The common entry: with EN FALSE the result is 0 and no operand is read.
inline bool enter(BOOL en, BOOL* eno) {
  if (eno != nullptr) *eno = en ? TRUE_VALUE : FALSE_VALUE;
  return en != FALSE_VALUE;
}
inline UINT uint_operand(va_list& operands) { return static_cast<UINT>(va_arg(operands, int)); }
inline bool bool_operand(va_list& operands) {
  return static_cast<uint8_t>(va_arg(operands, int)) != 0;
}
}  // namespace standard_functions_detail

// The first operand is declared with its operand type, as generated callers pass it; va_start only
// needs its position, which the compilers this builds with take from the declaration.

// Sum of all operands modulo 65536.
static inline UINT ADD__UINT__UINT(BOOL EN, BOOL* ENO, UINT count, UINT first, ...) {
  if (!standard_functions_detail::enter(EN, ENO)) return 0;
  UINT sum = first;
  va_list operands;
  va_start(operands, first);
  for (UINT i = 1; i < count; ++i) {
    sum = static_cast<UINT>(sum + standard_functions_detail::uint_operand(operands));
  }
  va_end(operands);
  return sum;
}

// TRUE when every further operand equals the first; stops reading at the first one that differs.
static inline BOOL EQ__BOOL__UINT(BOOL EN, BOOL* ENO, UINT count, UINT first, ...) {
  if (!standard_functions_detail::enter(EN, ENO)) return FALSE_VALUE;
  BOOL equal = TRUE_VALUE;
  va_list operands;
  va_start(operands, first);
  for (UINT i = 1; i < count; ++i) {
    if (standard_functions_detail::uint_operand(operands) != first) {
      equal = FALSE_VALUE;
      break;
    }
  }
  va_end(operands);
  return equal;
}

// TRUE when every operand is TRUE; short-circuits at the first FALSE. With a single operand the
// first is returned exactly as passed.
static inline BOOL AND__BOOL__BOOL(BOOL EN, BOOL* ENO, UINT count, BOOL first, ...) {
  if (!standard_functions_detail::enter(EN, ENO)) return FALSE_VALUE;
  BOOL result = first;
  va_list operands;
  va_start(operands, first);
  for (UINT i = 1; i < count && result != FALSE_VALUE; ++i) {
    result = standard_functions_detail::bool_operand(operands) ? TRUE_VALUE : FALSE_VALUE;
  }
  va_end(operands);
  return result;
}
