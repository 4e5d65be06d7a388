// The live watch table that plchost shows when standard output is a terminal: one row per traced
// variable (value, * when forced, how often the value changed; a value that changed within the
// last second in bold), the newest log lines and notes below it, and the command line being typed,
// all redrawn in place. The drawing fits the terminal: when the rows do not, the table shows a
// page of them (Page Up/Page Down scroll) and says how many are hidden; a resized terminal is
// drawn anew from its top.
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
  void set_input(const std::string& typed, size_t cursor);
  // Pages of variable rows up (negative) or down.
  void scroll(int pages);

  // Main thread: redraws when something changed since the last drawing (or the terminal's size).
  void redraw_if_changed();
  // The last drawing, with the cursor left below it; the view draws nothing more afterwards.
  void finish();

  // What a drawing on a terminal of that many rows shows (0: no limit), without the bold marks.
  std::vector<std::string> lines(int rows = 0) const;

 private:
  struct Drawing {
    std::vector<std::string> lines;
    std::vector<bool> bold;
    size_t input_line = SIZE_MAX;  // the command line's index
  };
  Drawing drawing_locked(int rows, int64_t now_ms) const;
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
  std::vector<int64_t> changed_ms_;  // per column: when its value last changed
  uint64_t blocks_ = 0;
  uint32_t tick_ = 0;
  int64_t time_ns_ = 0;
  std::deque<std::string> messages_;
  std::string input_;
  size_t cursor_ = 0;
  mutable size_t first_row_ = 0;  // the first variable row shown
  int page_rows_ = 0;             // variable rows of the last drawing
  bool dirty_ = true;
  bool finished_ = false;
  size_t drawn_lines_ = 0;
  int drawn_rows_ = -1;  // the terminal's size at the last drawing
  int drawn_columns_ = -1;
  int64_t bold_until_ms_ = 0;  // a redraw is due then, to take a bold mark off
};

}  // namespace plchost
