// Commands on standard input while plchost runs: force NAME VALUE, release NAME, trace NAME...,
// quit. Names and values are read as the options read them, with the same messages.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/plchost/host_os.h"
#include "host/plchost/output/sink.h"
#include "host/plchost/variable_list.h"

namespace plchost {

struct Command {
  bool quit = false;
  bool help = false;
  std::vector<SessionRequest> changes;
};

// One line: false with a one-line reason (an unknown name with its suggestions, a value that is
// not of the variable's type, an unknown command). An empty line is an empty command.
bool parse_command(const std::string& line, const VariableList& list, Command* command,
                   std::string* error);

const char* command_help();

// A thread that reads standard input and hands over each finished line; with keystrokes (a
// terminal in keystroke mode) it edits the line (line_editor.h) and reports it as it is typed. It
// ends at the end of the input; a thread still blocked reading when plchost ends goes with the
// process.
class CommandInput {
 public:
  using LineSink = std::function<void(const std::string& line)>;
  // The line being typed and the cursor in it.
  using TypingSink = std::function<void(const std::string& line, size_t cursor)>;
  // Page Up (-1) and Page Down (+1).
  using ScrollSink = std::function<void(int pages)>;
  CommandInput(bool keystrokes, LineSink on_line, TypingSink on_typing, ScrollSink on_scroll);
  bool start();

 private:
  static void read_main(void* self);
  bool keystrokes_;
  LineSink on_line_;
  TypingSink on_typing_;
  ScrollSink on_scroll_;
  HostThread thread_;
};

}  // namespace plchost
