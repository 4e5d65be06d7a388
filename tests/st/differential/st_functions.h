// The evaluator's standard functions and the rules of values they share with its operators:
// results the docs leave open, the range of the time types, ordering, the maths library.
#pragma once

#include <vector>

#include "tests/st/differential/st_program.h"
#include "tests/st/differential/st_value.h"

namespace st_diff {

Value undefined(Value v);                                      // the value, marked open
Value with_defined(Value v, bool defined);                     // open also when `defined` is false
bool in_time_range(__int128 ns);                               // what a time cell holds
Value time_result(__int128 ns);                                // a TIME, open beyond the range
int compare(const Value& a, const Value& b, bool* unordered);  // a NaN is unordered
Value library_result(Ty t, double got, long double reference);
// An explicit conversion A_TO_B; open where the docs leave the result open.
Value convert(const Value& v, Ty to);
// An implicit conversion to a wider type (always exact).
Value widen(const Value& v, Ty to);
// A standard function of the result type over its inputs in parameter order.
Value standard_function(Fn fn, Ty result, const std::vector<Value>& a);

}  // namespace st_diff
