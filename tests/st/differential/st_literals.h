// The values of generated literals and initial values: the edges of each type's range, small
// values, powers of two, random bits; reals from tiny to the range's end; durations from a
// millisecond to days; points in time from 1950 to 2037; texts that are numbers and others.
#pragma once

#include <functional>
#include <string>

#include "tests/st/differential/st_random.h"
#include "tests/st/differential/st_value.h"

namespace st_diff {

class Literals {
 public:
  // allowed(construct): whether the construct of an open finding may be generated.
  Literals(Rng& rng, std::function<bool(const char*)> allowed)
      : rng_(rng), allowed_(std::move(allowed)) {}
  Value value(Ty t);

 private:
  __int128 whole_value(Ty t);
  double real_value(Ty t);
  int64_t time_value();
  int64_t stamp_value(Ty t);
  std::string text_value();
  bool allowed(const char* construct) { return allowed_(construct); }

  Rng& rng_;
  std::function<bool(const char*)> allowed_;
};

}  // namespace st_diff
