// The live watch table that plchost shows when standard output is a terminal: one row per traced
// variable (value, * when forced, how often the value changed), the newest log lines and notes
// below it, and the command line being typed, all redrawn in place.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "host/plchost/host_os.h"
#include "host/plchost/output/sink.h"
#include "host/plchost/trace_rows.h"
#include "host/plchost/variable_list.h"

namespace plchost {

class WatchView : public TraceSink {
 public:
  // title: the library; microseconds: the cycle time has a fraction finer than milliseconds.
  WatchView(FILE* out, const std::string& title, bool microseconds, bool takes_commands);

  // Any thread. Columns may only grow (a column added by a command keeps the old ones in place).
  void set_columns(const std::vector<Variable>& columns);
  void add_row(const TraceRow& row);

  // As a sink of the session: the shown columns and their values.
  bool open(SessionControl* control, std::string* error) override;
  void columns(const TraceColumns& columns) override;
  void write(const TraceRow& row) override;
  bool close(std::string* summary, std::string* error) override;
  void add_message(const std::string& line);
  void set_input(const std::string& typed);

  // Main thread: redraws when something changed since the last drawing.
  void redraw_if_changed();
  // The last drawing, with the cursor left below it; the view draws nothing more afterwards.
  void finish();

  std::vector<std::string> lines() const;  // what a drawing shows, for the tests' eyes too

 private:
  std::vector<std::string> lines_locked() const;
  void draw_locked();

  FILE* out_;
  std::string title_;
  bool microseconds_;
  bool takes_commands_;
  TraceColumns session_columns_;  // the session's threads only
  mutable HostMutex mutex_;
  std::vector<Variable> columns_;
  std::vector<std::string> values_;
  std::vector<bool> forced_;
  std::vector<uint64_t> changes_;
  std::vector<bool> seen_;
  uint64_t blocks_ = 0;
  uint32_t tick_ = 0;
  int64_t time_ns_ = 0;
  std::deque<std::string> messages_;
  std::string input_;
  bool dirty_ = true;
  bool finished_ = false;
  size_t drawn_lines_ = 0;
};

}  // namespace plchost
