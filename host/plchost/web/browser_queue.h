// What one browser has still to receive: a bounded queue between the thread that fans the run's
// events out and the thread that writes them to that browser's connection. The fan-out never
// waits: when a browser reads too slowly its queue is full, the oldest trace rows are dropped
// (their count is told to the browser with the next write), and nobody else is held up.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace plchost {

struct WebEvent {
  std::shared_ptr<const std::string> text;  // one event (JSON), shared by every browser
  uint32_t rows = 0;                        // trace rows it carries (0: any other event)
};

class BrowserQueue {
 public:
  // capacity_rows: trace rows kept at most; other events (log lines, status) are kept up to
  // kOtherEvents. A dropped event counts as one update missed, a dropped batch as its rows.
  static constexpr size_t kOtherEvents = 1024;
  explicit BrowserQueue(size_t capacity_rows) : capacity_rows_(capacity_rows) {}

  // Never waits for the browser's writer; drops the oldest rows (or events) beyond the bound.
  void push(const WebEvent& event);
  // Waits up to wait_ms for events, then moves every queued event into *events and the count of
  // updates dropped since the previous take into *dropped. False once closed.
  bool take(std::vector<WebEvent>* events, uint64_t* dropped, int wait_ms);
  void close();
  uint64_t dropped_total() const;

 private:
  void drop_oldest(bool row);

  const size_t capacity_rows_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<WebEvent> events_;
  size_t queued_rows_ = 0;
  size_t queued_other_ = 0;
  uint64_t dropped_ = 0;  // since the last take
  uint64_t dropped_total_ = 0;
  bool closed_ = false;
};

}  // namespace plchost
