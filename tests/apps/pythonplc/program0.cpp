/*
 * Runs the standard blocks once per cycle in a fixed order and measures how many cycles a Python
 * request takes. Only the probe's trigger is driven from here; the other blocks work on what their
 * input cells hold. The cycle number is worked out first, handed to the probe and stored at the
 * end.
 */
#include "program0.h"

#include <atomic>

ORL_API void PROGRAM0_init__(PROGRAM0* instance, BOOL retain) {
  init_cell(instance->CYCLES_RUN, UDINT{0}, retain);
  LOGGER_init__(&instance->LOG0, retain);
  PYTHON_EVAL_init__(&instance->EVAL0, retain);
  PYTHON_EVAL_init__(&instance->EVAL1, retain);
  PYTHON_POLL_init__(&instance->POLL0, retain);
  PYTHON_GEAR_init__(&instance->GEAR0, retain);
  init_cell(instance->RT_ENABLE, FALSE_VALUE, retain);
  init_cell(instance->RT_EDGE_AT, UDINT{0}, retain);
  init_cell(instance->RT_COUNT, UDINT{0}, retain);
  init_cell(instance->RT_SUM, UDINT{0}, retain);
  init_cell(instance->RT_MIN, UDINT{0}, retain);
  init_cell(instance->RT_MAX, UDINT{0}, retain);
  PYTHON_EVAL_init__(&instance->RT_EVAL, retain);
}

namespace {
void run_round_trip_probe(PROGRAM0* p, UDINT cycle) {
  BOOL trigger = p->RT_ENABLE.value && !p->RT_EVAL.DONE.value ? TRUE_VALUE : FALSE_VALUE;
  // Must come before the trigger is assigned: the cell still holds the last cycle's value, which
  // is how the rising edge is recognised.
  if (trigger && !p->RT_EVAL.TRIGGER.value) assign(p->RT_EDGE_AT, [&] { return cycle; });
  assign(p->RT_EVAL.TRIGGER, [&] { return trigger; });
  PYTHON_EVAL_body__(&p->RT_EVAL);
  if (!p->RT_EVAL.DONE.value) return;
  // An edge in cycle 10 and DONE in cycle 13 give 3. The unsigned difference stays right when the
  // cycle number wraps.
  UDINT cycles = cycle - p->RT_EDGE_AT.value;
  UDINT count = p->RT_COUNT.value;
  // RT_MIN starts at 0, which no sample could undercut, so the first sample replaces it outright.
  assign(p->RT_MIN,
         [&] { return count == 0 || cycles < p->RT_MIN.value ? cycles : p->RT_MIN.value; });
  assign(p->RT_MAX, [&] { return cycles > p->RT_MAX.value ? cycles : p->RT_MAX.value; });
  assign(p->RT_SUM, [&] { return p->RT_SUM.value + cycles; });
  assign(p->RT_COUNT, [&] { return count + 1; });
}
}  // namespace

ORL_API void PROGRAM0_body__(PROGRAM0* instance) {
  UDINT cycle = instance->CYCLES_RUN.value + 1;
  LOGGER_body__(&instance->LOG0);
  PYTHON_EVAL_body__(&instance->EVAL0);
  PYTHON_EVAL_body__(&instance->EVAL1);
  PYTHON_POLL_body__(&instance->POLL0);
  PYTHON_GEAR_body__(&instance->GEAR0);
  run_round_trip_probe(instance, cycle);
  // Tests wait for this count to know that the body finished and its cells may be read.
  std::atomic_ref<UDINT>(instance->CYCLES_RUN.value).store(cycle, std::memory_order_release);
}
