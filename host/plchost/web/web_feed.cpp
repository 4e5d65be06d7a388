/*
 * Moves a run's events from the threads that produce them to the browsers in two stages. The take_
 * methods put items into one inbound queue; a single thread swaps that queue out, encodes the rows
 * in batches and pushes shared events into the browsers' queues. inbound_mutex_ guards the first
 * stage, browsers_mutex_ the browser list and the state a new browser is greeted with, and the two
 * are never held together. Nothing is delivered before start, and stop ends the thread before it
 * closes the queues.
 */
#include "host/plchost/web/web_feed.h"

#include <chrono>

#include "host/plchost/host_os.h"

namespace plchost {
namespace {

// Wall-clock time, which can step when the system clock is set; the status timing uses the steady
// clock instead.
int64_t now_us() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

WebFeed::WebFeed(const WebFeedSettings& settings, std::string info_json, StatusSource status)
    : settings_(settings), info_json_(std::move(info_json)), status_(std::move(status)) {}

WebFeed::~WebFeed() { stop(); }

bool WebFeed::start() {
  // Its work grows with the browsers: it runs below the PLC thread.
  thread_ = std::thread([this] {
    rank_current_thread_below_plc();
    fan_out_main();
  });
  return true;
}

// Can run twice, as when the destructor follows an explicit call: the thread is joined only while
// joinable, and the browser list is empty by then. Items still in inbound_ are not delivered.
void WebFeed::stop() {
  {
    std::lock_guard<std::mutex> lock(inbound_mutex_);
    stopping_ = true;
  }
  inbound_ready_.notify_all();
  if (thread_.joinable()) thread_.join();
  // After the join the fan-out thread publishes nothing more. Setting closed_ under this lock
  // makes a later attach return null, so no queue is added that stop would not close.
  std::lock_guard<std::mutex> lock(browsers_mutex_);
  closed_ = true;
  for (const auto& browser : browsers_) browser->close();
  browsers_.clear();
}

void WebFeed::hand_over(Inbound&& item) {
  {
    std::lock_guard<std::mutex> lock(inbound_mutex_);
    if (stopping_) return;
    if (item.kind == Inbound::kRow) {
      // The fan-out thread fell behind: the oldest row goes (never the debug thread waits).
      if (inbound_rows_ >= settings_.handover_rows) {
        // Only rows are bounded, so the search passes over column, log and note items. With the
        // default 16384 rows waiting, the next row evicts the oldest and the count stays at 16384.
        for (auto it = inbound_.begin(); it != inbound_.end(); ++it) {
          if (it->kind != Inbound::kRow) continue;
          inbound_.erase(it);
          --inbound_rows_;
          handover_dropped_.fetch_add(1);
          break;
        }
      }
      ++inbound_rows_;
    }
    inbound_.push_back(std::move(item));
  }
  inbound_ready_.notify_one();
}

void WebFeed::take_row(const TraceRow& row) {
  rows_received_.fetch_add(1, std::memory_order_relaxed);
  // The time is taken on the caller's thread, so waiting in the inbound queue does not shift it.
  Inbound item{Inbound::kRow, row, now_us(), {}};
  // The runtime's block is lent only for the call.
  item.row.block = nullptr;
  item.row.block_size = 0;
  item.row.offsets.clear();
  hand_over(std::move(item));
}

void WebFeed::take_columns(const std::vector<Variable>& columns) {
  // Encoded before the lock is taken, and the item keeps no reference to the caller's columns.
  hand_over({Inbound::kColumns, {}, 0, json_variables(columns)});
}

void WebFeed::take_log(const LogLine& line) {
  hand_over({Inbound::kLog, {}, 0, json_log_line(line)});
}

void WebFeed::take_note(const std::string& note) {
  hand_over({Inbound::kNote, {}, 0, "{\"text\":" + json_string(note) + "}"});
}

// The caller must hold browsers_mutex_, as attach does, because the fan-out thread changes the
// columns, history and log under it. The entries are already JSON and are joined as they are; a
// size above 1 means something follows the opening bracket, so a comma is due.
std::string WebFeed::hello_json() {
  std::string log = "[";
  for (const std::string& line : recent_log_) log += (log.size() > 1 ? "," : "") + line;
  std::string history = "[";
  for (const std::string& row : history_) history += (history.size() > 1 ? "," : "") + row;
  return "{\"info\":" + info_json_ + ",\"columns\":" + columns_json_ + ",\"history\":" + history +
         "],\"log\":" + log + "]}";
}

std::shared_ptr<BrowserQueue> WebFeed::attach() {
  std::lock_guard<std::mutex> lock(browsers_mutex_);
  if (closed_) return nullptr;
  auto queue = std::make_shared<BrowserQueue>(settings_.browser_rows);
  // Pushed before the queue joins the list, under the lock publish also takes, so hello is the
  // first event in the queue.
  queue->push({std::make_shared<const std::string>(web_event("hello", hello_json())), 0});
  browsers_.push_back(queue);
  return queue;
}

void WebFeed::detach(const std::shared_ptr<BrowserQueue>& queue) {
  std::lock_guard<std::mutex> lock(browsers_mutex_);
  // After stop the list is already empty, so this finds nothing and the second close changes
  // nothing.
  std::erase(browsers_, queue);
  queue->close();
}

size_t WebFeed::browsers() const {
  std::lock_guard<std::mutex> lock(browsers_mutex_);
  return browsers_.size();
}

void WebFeed::publish(const WebEvent& event) {
  // Each queue gets a copy of the event that shares the one text. push does not wait for a reader,
  // so a slow browser does not keep this lock held.
  std::lock_guard<std::mutex> lock(browsers_mutex_);
  for (const auto& browser : browsers_) browser->push(event);
}

// One event for the batch; the newest rows are what a browser that connects next starts from.
void WebFeed::send_rows(std::vector<std::string>* rows) {
  if (rows->empty()) return;
  std::string data = "[";
  for (const std::string& row : *rows) data += (data.size() > 1 ? "," : "") + row;
  data += "]";
  {
    // This scope must end before publish, which locks the same non-recursive mutex.
    std::lock_guard<std::mutex> lock(browsers_mutex_);
    for (const std::string& row : *rows) history_.push_back(row);
    while (history_.size() > settings_.history_rows) history_.pop_front();
  }
  publish({std::make_shared<const std::string>(web_event("rows", data)),
           static_cast<uint32_t>(rows->size())});
  rows->clear();
}

void WebFeed::send_status() {
  // Called before browsers_mutex_ is taken, so a slow source does not hold up attach or detach.
  // Without a source the defaults stand, and json_status writes cycle, retain and the Modbus
  // fields as null.
  WebStatus status = status_ ? status_() : WebStatus{};
  {
    std::lock_guard<std::mutex> lock(browsers_mutex_);
    status.browsers = static_cast<uint32_t>(browsers_.size());
    // Adds 1 for a browser that has ever missed an update; its total does not go back down.
    for (const auto& browser : browsers_) status.browsers_behind += browser->dropped_total() != 0;
  }
  status.blocks = rows_received_.load(std::memory_order_relaxed);
  std::string json = json_status(status);
  uint64_t dropped = handover_dropped_.load();
  // The running total is told only when it has changed. The JSON ends in a brace, so inserting
  // before the last character adds a field: "browsers_behind":0} becomes
  // "browsers_behind":0,"feed_dropped":12}.
  if (dropped != handover_dropped_told_) {
    json.insert(json.size() - 1, ",\"feed_dropped\":" + std::to_string(dropped));
    handover_dropped_told_ = dropped;
  }
  publish({std::make_shared<const std::string>(web_event("status", json)), 0});
}

void WebFeed::fan_out_main() {
  // Due at once, so the first status goes out without waiting an interval.
  auto next_status = std::chrono::steady_clock::now();
  std::vector<std::string> rows;
  for (;;) {
    std::deque<Inbound> items;
    {
      std::unique_lock<std::mutex> lock(inbound_mutex_);
      inbound_ready_.wait_until(lock, next_status,
                                [this] { return stopping_ || !inbound_.empty(); });
      if (stopping_) return;
      // The swap takes the whole backlog in one quick step, so producers do not wait while rows
      // are encoded. The row count must be reset with it, or hand_over would drop rows too early.
      items.swap(inbound_);
      inbound_rows_ = 0;
    }
    for (Inbound& item : items) {
      if (item.kind == Inbound::kRow) {
        rows.push_back(json_row(item.row, item.received_us));
        if (rows.size() >= settings_.batch_rows) send_rows(&rows);
        continue;
      }
      send_rows(&rows);  // what came before this event goes first
      if (item.kind == Inbound::kColumns) {
        std::lock_guard<std::mutex> lock(browsers_mutex_);
        columns_json_ = item.json;
        history_.clear();  // rows of the old layout
      } else if (item.kind == Inbound::kLog) {
        std::lock_guard<std::mutex> lock(browsers_mutex_);
        recent_log_.push_back(item.json);
        if (recent_log_.size() > settings_.log_lines_kept) recent_log_.pop_front();
      }
      const char* name = item.kind == Inbound::kColumns ? "columns"
                         : item.kind == Inbound::kLog   ? "log"
                                                        : "note";
      publish({std::make_shared<const std::string>(web_event(name, item.json)), 0});
    }
    // Sends the partial batch too, so rows do not wait for later ones: 150 rows at 64 a batch go
    // out as 64, 64 and 22.
    send_rows(&rows);
    if (std::chrono::steady_clock::now() >= next_status) {
      send_status();
      next_status += std::chrono::milliseconds(settings_.status_interval_ms);
      // When more than an interval behind, the schedule restarts from now instead of sending a
      // burst. With a status due at 1000 ms but sent at 1600, the next time would be 1250 and
      // becomes 1600.
      if (next_status < std::chrono::steady_clock::now()) {
        next_status = std::chrono::steady_clock::now();
      }
    }
  }
}

}  // namespace plchost
