// Late copies in a log ring. A writer reserves its ring space and then copies its record without a
// lock. One that is held up in between (preempted on a loaded machine) while the others fill the
// whole ring copies its record over newer records when it resumes, and those stay torn in the ring.
// Tests that check records for being whole therefore note, per writer, the calls during which so
// many messages were logged that the ring may have come round (the count before and after); a torn
// or missing record is accepted only when a late copy of such a call can have hit it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "orlinta/interface.h"

namespace orl_test {

class LateLogCopies {
 public:
  // `largest_record` is the largest message a writer logs plus the trailer.
  LateLogCopies(uint32_t largest_record, int writers)
      : largest_record_(largest_record),
        writers_(writers),
        in_call_since_(std::make_unique<std::atomic<int64_t>[]>(writers)) {
    for (int w = 0; w < writers_; ++w) in_call_since_[w].store(kNotInCall);
  }

  // True when the messages logged from `before` (read just before a call or a lookup) to `after`
  // (just after it) may have filled the ring meanwhile.
  bool ring_may_have_come_round(uint32_t before, uint32_t after) const {
    return uint64_t{after - before} * largest_record_ >= orlinta::LOG_RING_SIZE;
  }

  // Marks a writer's call that begins with the count at `before`.
  void begin_call(int writer, uint32_t before) { in_call_since_[writer].store(before); }

  // Ends the call begun at `before`; true when it was one whose copy may have come late.
  bool end_call(int writer, uint32_t before, uint32_t after) {
    bool lapped = ring_may_have_come_round(before, after);
    if (lapped) {
      std::lock_guard<std::mutex> guard(mutex_);
      // Spans far behind the newest record can no longer meet a record in the ring.
      std::erase_if(spans_, [after](const Span& span) {
        return after - span.end > 4 * orlinta::LOG_RING_SIZE;
      });
      spans_.push_back({before, after});
    }
    // The span is noted before the mark is cleared, so a look-up never misses both.
    in_call_since_[writer].store(kNotInCall);
    return lapped;
  }

  // Whether a late copy can have hit the record at `index`, with the count now at `now`. A call
  // reserved at index `before` or later and done before the count reached `after` can only have
  // hit records reserved in between.
  bool may_have_hit(uint32_t index, uint32_t now) {
    // Calls still under way first: one that ends meanwhile has noted its span before it clears
    // its mark, so the spans are looked at last.
    for (int w = 0; w < writers_; ++w) {
      int64_t start = in_call_since_[w].load();
      if (start == kNotInCall) continue;
      auto before = static_cast<uint32_t>(start);
      if (index - before < now - before && ring_may_have_come_round(before, now)) return true;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    for (const Span& span : spans_) {
      if (index - span.begin < span.end - span.begin) return true;
    }
    return false;
  }

 private:
  static constexpr int64_t kNotInCall = -1;
  struct Span {
    uint32_t begin, end;
  };

  const uint32_t largest_record_;
  const int writers_;
  std::unique_ptr<std::atomic<int64_t>[]> in_call_since_;
  std::mutex mutex_;
  std::vector<Span> spans_;
};

}  // namespace orl_test
