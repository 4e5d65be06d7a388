#include "host/plchost/web/browser_queue.h"

#include <chrono>

namespace plchost {

// The oldest event of the kind that is over its bound: a row batch when rows are (the newest row
// has every value, so an old one is what a browser misses least), else the oldest other event.
void BrowserQueue::drop_oldest(bool row) {
  for (auto it = events_.begin(); it != events_.end(); ++it) {
    if ((it->rows != 0) != row) continue;
    if (row) {
      queued_rows_ -= it->rows;
    } else {
      --queued_other_;
    }
    uint64_t missed = row ? it->rows : 1;
    dropped_ += missed;
    dropped_total_ += missed;
    events_.erase(it);
    return;
  }
}

void BrowserQueue::push(const WebEvent& event) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    events_.push_back(event);
    if (event.rows) {
      queued_rows_ += event.rows;
    } else {
      ++queued_other_;
    }
    while (queued_rows_ > capacity_rows_) drop_oldest(true);
    while (queued_other_ > kOtherEvents) drop_oldest(false);
  }
  ready_.notify_one();
}

bool BrowserQueue::take(std::vector<WebEvent>* events, uint64_t* dropped, int wait_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  ready_.wait_for(lock, std::chrono::milliseconds(wait_ms),
                  [this] { return closed_ || !events_.empty(); });
  events->assign(events_.begin(), events_.end());
  events_.clear();
  queued_rows_ = 0;
  queued_other_ = 0;
  *dropped = dropped_;
  dropped_ = 0;
  return !closed_;
}

void BrowserQueue::close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

uint64_t BrowserQueue::dropped_total() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_total_;
}

}  // namespace plchost
