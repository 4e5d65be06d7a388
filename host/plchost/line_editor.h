// The command line of the watch table, fed one keystroke byte at a time: characters typed at the
// cursor, Left/Right/Home/End to move it, Backspace and Delete, Ctrl-U to clear, Up/Down through
// the lines entered before, Page Up/Page Down passed on to scroll the table.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace plchost {

class LineEditor {
 public:
  enum class Event { kNone, kEdited, kEntered, kPageUp, kPageDown };

  // One byte; kEntered leaves the line in entered() and starts an empty one.
  Event feed(unsigned char byte);
  const std::string& line() const { return line_; }
  size_t cursor() const { return cursor_; }
  const std::string& entered() const { return entered_; }

 private:
  Event escape_done(const std::string& sequence);
  Event recall(int step);

  std::string line_;
  size_t cursor_ = 0;
  std::string entered_;
  std::vector<std::string> history_;
  size_t recalled_ = 0;  // history_.size(): the draft
  std::string draft_;
  std::string escape_;  // an escape sequence being read
  bool in_escape_ = false;
};

}  // namespace plchost
