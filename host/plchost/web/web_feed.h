// The fan-out of a run's events to every browser: the debug thread hands each trace row over
// without waiting (a bounded hand-over), and a thread of the feed encodes the rows once, in
// batches, and puts them into every browser's own bounded queue. Log lines, column changes,
// notes and the status go the same way; a new browser first gets the run's present state.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/plchost/log_monitor.h"
#include "host/plchost/trace_rows.h"
#include "host/plchost/variable_list.h"
#include "host/plchost/web/browser_queue.h"
#include "host/plchost/web/web_json.h"

namespace plchost {

struct WebFeedSettings {
  size_t browser_rows = 4096;    // rows a browser's queue holds (4 s of a 1 ms cycle)
  size_t handover_rows = 16384;  // rows waiting for the fan-out thread at most
  size_t batch_rows = 64;        // rows per event
  int status_interval_ms = 250;
  size_t log_lines_kept = 200;  // the log a new browser is shown
  size_t history_rows = 2000;   // the newest rows a new browser starts its trend from
};

class WebFeed {
 public:
  using StatusSource = std::function<WebStatus()>;
  // info_json: the run's fixed facts for the page ({"title":..,"variables":[..],..}).
  WebFeed(const WebFeedSettings& settings, std::string info_json, StatusSource status);
  ~WebFeed();

  bool start();
  // Closes every browser's queue (their writers end) and ends the fan-out thread.
  void stop();

  // Any thread; none waits for a browser or for the fan-out thread.
  void take_columns(const std::vector<Variable>& columns);
  void take_row(const TraceRow& row);
  void take_log(const LogLine& line);
  void take_note(const std::string& note);

  // A browser that connects gets a queue that starts with the "hello" event (the run's facts,
  // the columns, the newest rows and log lines); null after stop.
  std::shared_ptr<BrowserQueue> attach();
  void detach(const std::shared_ptr<BrowserQueue>& queue);
  size_t browsers() const;
  // Rows the hand-over dropped because the fan-out thread fell behind (told to every browser).
  uint64_t handover_dropped() const { return handover_dropped_.load(); }

 private:
  struct Inbound {
    enum Kind { kRow, kColumns, kLog, kNote } kind;
    TraceRow row;
    int64_t received_us = 0;
    std::string json;  // kColumns, kLog, kNote
  };
  void hand_over(Inbound&& item);
  void fan_out_main();
  void publish(const WebEvent& event);
  void send_rows(std::vector<std::string>* rows);
  void send_status();
  std::string hello_json();

  const WebFeedSettings settings_;
  const std::string info_json_;
  StatusSource status_;

  std::mutex inbound_mutex_;
  std::condition_variable inbound_ready_;
  std::deque<Inbound> inbound_;
  size_t inbound_rows_ = 0;
  std::atomic<uint64_t> handover_dropped_{0};
  std::atomic<uint64_t> rows_received_{0};
  uint64_t handover_dropped_told_ = 0;  // fan-out thread only
  bool stopping_ = false;               // under inbound_mutex_

  mutable std::mutex browsers_mutex_;  // browsers_ and the present state below
  std::vector<std::shared_ptr<BrowserQueue>> browsers_;
  bool closed_ = false;
  std::string columns_json_ = "[]";
  std::deque<std::string> history_;  // the newest rows, for a browser that connects
  std::deque<std::string> recent_log_;

  std::thread thread_;
};

}  // namespace plchost
