// The time types as plchost reads and shows them, in IEC notation: TIME as T#1s500ms, TOD as
// TOD#12:30:00.5, DATE as D#2024-03-01, DT as DT#2024-03-01-12:30:00. The runtime holds each as
// 32-bit seconds and nanoseconds (0 to 999,999,999; seconds rounded down for a negative TIME),
// since midnight for TOD and since 1970-01-01 UTC for DATE and DT.
#pragma once

#include <cstdint>
#include <string>

#include "host/plchost/value_types.h"

namespace plchost {

struct TimeValue {
  int32_t seconds = 0;
  int32_t nanoseconds = 0;
};

std::string format_time_value(const ValueType& type, TimeValue value);
// The text of the type (T#, TIME#, TOD#, TIME_OF_DAY#, D#, DATE#, DT#, DATE_AND_TIME#; a TIME
// may also be a plain number of seconds); false with the reason.
bool parse_time_value(const ValueType& type, const std::string& text, TimeValue* value,
                      std::string* error);
// The value in seconds (since midnight or 1970 for the points in time).
double time_value_seconds(TimeValue value);

}  // namespace plchost
