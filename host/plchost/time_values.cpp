/*
 * Converts between IEC time literals and the pair of 32-bit seconds and nanoseconds. Both
 * directions choose the notation by the type's name, and a type that is not TIME, TOD or DATE is
 * handled as DT. Dates pass through a day count from 1970-01-01, durations through a 64-bit count
 * of nanoseconds. Parsing works in 64 bits and narrows the seconds after a range check.
 * Throughout, the nanoseconds are not negative, so a negative value has its seconds rounded down.
 */
#include "host/plchost/time_values.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/plchost/text_util.h"

namespace plchost {
namespace {

constexpr int64_t kNsPerSecond = 1000000000;
constexpr int64_t kSecondsPerDay = 86400;

bool is(const ValueType& type, const char* name) { return std::strcmp(type.name, name) == 0; }

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian calendar).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the end: January and February belong
  // to the year before.
  y -= m <= 2;
  // Rounds down for negative years too, so that the year within the 400-year era stays in 0 to
  // 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Months from March on follow a pattern of 153 days in five months. For May 1 this is (153 * 2 +
  // 2) / 5 = 61, the 31 days of March and 30 of April.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 is the day number of 1970-01-01 counted from March 1 of
  // year 0. For that date era is 4 and doe 135080: 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civil_from_days(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. On the last day of an era, 146096, this leaves
  // 145999 and so year 399; a plain division would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // The inverse of the 153-day pattern. mp counts from March as 0, so 10 and 11 are January and
  // February, for which the year is raised by one again below.
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

// ".5", ".000001": the fraction of a second without trailing zeros, empty for none.
std::string fraction_text(int32_t nanoseconds) {
  // Besides giving the empty text, this ensures a digit other than 0 for the loop below to stop
  // at.
  if (nanoseconds == 0) return "";
  char text[16];
  snprintf(text, sizeof text, ".%09" PRId32, nanoseconds);
  std::string fraction = text;
  while (fraction.back() == '0') fraction.pop_back();
  return fraction;
}

std::string clock_text(int64_t seconds_of_day, int32_t nanoseconds) {
  char text[32];
  snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(seconds_of_day / 3600),
           static_cast<int>(seconds_of_day / 60 % 60), static_cast<int>(seconds_of_day % 60));
  return text + fraction_text(nanoseconds);
}

std::string date_text(int64_t days) {
  int64_t y = 0;
  unsigned m = 0;
  unsigned d = 0;
  civil_from_days(days, &y, &m, &d);
  char text[32];
  snprintf(text, sizeof text, "%04" PRId64 "-%02u-%02u", y, m, d);
  return text;
}

std::string duration_text(int64_t total_ns) {
  if (total_ns == 0) return "T#0s";
  std::string text = total_ns < 0 ? "T#-" : "T#";
  // The magnitude is formed in unsigned arithmetic, because negating the lowest int64_t would
  // overflow.
  uint64_t rest = total_ns < 0 ? 0 - static_cast<uint64_t>(total_ns) : total_ns;
  static const struct {
    const char* unit;
    uint64_t ns;
  } kUnits[] = {{"d", 86400000000000ULL},
                {"h", 3600000000000ULL},
                {"m", 60000000000ULL},
                {"s", 1000000000ULL},
                {"ms", 1000000ULL},
                {"us", 1000ULL},
                {"ns", 1ULL}};
  // Goes from the largest unit down and leaves out those that are zero: 90 s become "1m30s", and
  // 3600.25 s become "1h250ms".
  for (const auto& unit : kUnits) {
    if (rest >= unit.ns) {
      text += std::to_string(rest / unit.ns) + unit.unit;
      rest %= unit.ns;
    }
  }
  return text;
}

// "1d2h3m4s5ms6us7ns", "1.5s", "-250ms" (underscores allowed) as nanoseconds.
bool parse_duration(const std::string& body, int64_t* total_ns) {
  std::string text = to_upper(remove_char(body, '_'));
  bool negative = !text.empty() && text[0] == '-';
  size_t at = negative ? 1 : 0;
  if (at >= text.size()) return false;
  long double total = 0;
  static const struct {
    const char* unit;
    // The two-letter units must come before D, H, M and S: with M first, "5MS" would be read as
    // five minutes and then fail at the "S".
    long double ns;
  } kUnits[] = {{"MS", 1e6L},   {"US", 1e3L}, {"NS", 1},  {"D", 86400e9L},
                {"H", 3600e9L}, {"M", 60e9L}, {"S", 1e9L}};
  while (at < text.size()) {
    char* end = nullptr;
    long double number = std::strtold(text.c_str() + at, &end);
    size_t used = static_cast<size_t>(end - (text.c_str() + at));
    // strtold would also take a sign, blanks or "INF"; each number has to start with a digit, so
    // ".5s" is refused and a minus is accepted only before the whole duration.
    if (used == 0 || !(text[at] >= '0' && text[at] <= '9')) return false;
    at += used;
    bool found = false;
    for (const auto& unit : kUnits) {
      size_t length = std::strlen(unit.unit);
      if (text.compare(at, length, unit.unit) == 0) {
        // Parts add up in whatever order they come: "1m30s" is 60e9 + 30e9 ns.
        total += number * unit.ns;
        at += length;
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  // Keeps the rounded count well within int64_t. The limit is on the magnitude, so it holds for
  // negative durations too.
  if (total > 2147483647e9L) return false;
  *total_ns = static_cast<int64_t>(std::llround(static_cast<double>(negative ? -total : total)));
  return true;
}

// "12:30:05.25" as seconds of the day and nanoseconds.
bool parse_clock(const std::string& text, int64_t* seconds, int32_t* nanoseconds) {
  unsigned h = 0, m = 0;
  double s = 0;
  int used = 0;
  // %n stores how many characters were read and isn't counted in the result of 3. Comparing it
  // with the size refuses text after the seconds.
  if (sscanf(text.c_str(), "%u:%u:%lf%n", &h, &m, &s, &used) != 3 ||
      used != static_cast<int>(text.size()) || h > 23 || m > 59 || s < 0 || s >= 60) {
    return false;
  }
  double whole = std::floor(s);
  *seconds = h * 3600 + m * 60 + static_cast<int64_t>(whole);
  *nanoseconds = static_cast<int32_t>(std::llround((s - whole) * 1e9));
  // A fraction such as .9999999999 rounds up to a full second; it is held at 999999999 instead of
  // being carried into the seconds.
  if (*nanoseconds >= kNsPerSecond) *nanoseconds = static_cast<int32_t>(kNsPerSecond - 1);
  return true;
}

bool parse_date(const std::string& text, int64_t* days) {
  int y = 0;
  unsigned m = 0, d = 0;
  int used = 0;
  // February is given 29 days here; the conversion back at the end settles whether the year has
  // them.
  static const unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (sscanf(text.c_str(), "%d-%u-%u%n", &y, &m, &d, &used) != 3 ||
      used != static_cast<int>(text.size()) || m < 1 || m > 12 || d < 1 || d > kDays[m - 1]) {
    return false;
  }
  *days = days_from_civil(y, m, d);
  int64_t back_y = 0;
  unsigned back_m = 0, back_d = 0;
  civil_from_days(*days, &back_y, &back_m, &back_d);
  // 2023-02-29 converts to the day number of 2023-03-01, so month and day come back different.
  return back_m == m && back_d == d;  // not Feb 29 of a common year
}

// The text after the first of the prefixes, or false.
bool strip_prefix(const std::string& text, std::initializer_list<const char*> prefixes,
                  std::string* body) {
  // The comparison ignores case, while the body is cut from the text as it was written; both have
  // the same length, so the position fits.
  std::string upper = to_upper(text);
  for (const char* prefix : prefixes) {
    if (upper.rfind(prefix, 0) == 0) {
      *body = text.substr(std::strlen(prefix));
      return true;
    }
  }
  return false;
}

bool fits(int64_t seconds) { return seconds >= INT32_MIN && seconds <= INT32_MAX; }

}  // namespace

std::string format_time_value(const ValueType& type, TimeValue value) {
  int64_t seconds = value.seconds;
  // Seconds -2 with 500000000 ns add up to -1.5 s, shown as T#-1s500ms.
  if (is(type, "TIME")) return duration_text(seconds * kNsPerSecond + value.nanoseconds);
  if (is(type, "TOD")) {
    // The double modulo brings negative seconds into the day as well: -1 becomes 86399, shown as
    // 23:59:59.
    return "TOD#" + clock_text(((seconds % kSecondsPerDay) + kSecondsPerDay) % kSecondsPerDay,
                               value.nanoseconds);
  }
  // Rounds down before 1970, so that the rest passed to clock_text is not negative: -1 is day -1
  // and second 86399, which is 1969-12-31-23:59:59.
  int64_t days =
      seconds >= 0 ? seconds / kSecondsPerDay : (seconds - kSecondsPerDay + 1) / kSecondsPerDay;
  if (is(type, "DATE")) return "D#" + date_text(days);
  return "DT#" + date_text(days) + "-" +
         clock_text(seconds - days * kSecondsPerDay, value.nanoseconds);
}

bool parse_time_value(const ValueType& type, const std::string& text, TimeValue* value,
                      std::string* error) {
  std::string body;
  std::string t = trim(text);
  int64_t seconds = 0;
  int32_t nanoseconds = 0;
  bool ok = false;
  if (is(type, "TIME")) {
    int64_t total = 0;
    // Without a prefix, text made up of digits, dots and minus signs is taken as seconds. Other
    // text goes to parse_duration unchanged, so "250ms" works as well.
    if (!strip_prefix(t, {"TIME#", "T#"}, &body))
      body = t + (t.find_first_not_of("0123456789.-") == std::string::npos ? "s" : "");
    ok = parse_duration(body, &total);
    // Rounded down so that the nanoseconds come out positive: -1500000000 gives -2 seconds and
    // 500000000 ns.
    seconds = total >= 0 ? total / kNsPerSecond : -((-total + kNsPerSecond - 1) / kNsPerSecond);
    nanoseconds = static_cast<int32_t>(total - seconds * kNsPerSecond);
    if (!ok) *error = "a TIME is written T#1s500ms (units d, h, m, s, ms, us, ns) or in seconds";
  } else if (is(type, "TOD")) {
    ok = strip_prefix(t, {"TIME_OF_DAY#", "TOD#"}, &body) &&
         parse_clock(body, &seconds, &nanoseconds);
    if (!ok) *error = "a TOD is written TOD#12:30:00 (or with a fraction: TOD#12:30:00.5)";
  } else if (is(type, "DATE")) {
    int64_t days = 0;
    ok = strip_prefix(t, {"DATE#", "D#"}, &body) && parse_date(body, &days);
    seconds = days * kSecondsPerDay;
    if (!ok) *error = "a DATE is written D#2024-03-01";
  } else {
    int64_t days = 0;
    int64_t clock = 0;
    size_t split_at = std::string::npos;
    ok = strip_prefix(t, {"DATE_AND_TIME#", "DT#"}, &body);
    // The third dash separates date and clock, index 10 in "2024-03-01-12:30:00". The search
    // starts at 1 so that a minus before the year isn't counted.
    if (ok) split_at = body.find('-', body.find('-', body.find('-', 1) + 1) + 1);
    ok = ok && split_at != std::string::npos && parse_date(body.substr(0, split_at), &days) &&
         parse_clock(body.substr(split_at + 1), &clock, &nanoseconds);
    seconds = days * kSecondsPerDay + clock;
    if (!ok) *error = "a DT is written DT#2024-03-01-12:30:00";
  }
  // Has to come before the narrowing below. For DT the last second that fits is
  // 2038-01-19-03:14:07.
  if (ok && !fits(seconds)) {
    *error = std::string("out of the range of ") + type.name;
    ok = false;
  }
  if (!ok) return false;
  // *value is written on success alone; after a failure the caller still has its old value.
  value->seconds = static_cast<int32_t>(seconds);
  value->nanoseconds = nanoseconds;
  return true;
}

double time_value_seconds(TimeValue value) {
  // The nanoseconds are added for negative values too: -2 and 500000000 give -1.5.
  return static_cast<double>(value.seconds) + value.nanoseconds / 1e9;
}

}  // namespace plchost
