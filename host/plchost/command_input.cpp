/*
 * Turns text on standard input into requests for the debug session. A reader thread collects bytes
 * into lines, by itself or through a LineEditor, and passes finished lines, typing and paging to
 * the callbacks given at construction. Apart from that thread, parse_command looks up a line's
 * names in the variable list and fills a Command. The callbacks run on the reader thread, so what
 * they share with other threads needs its own protection.
 */
#include "host/plchost/command_input.h"

#include "host/plchost/line_editor.h"
#include "host/plchost/terminal.h"
#include "host/plchost/text_util.h"

namespace plchost {
namespace {

// The words of a line, separated by spaces or tabs.
std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  for (char c : line) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

}  // namespace

const char* command_help() {
  return "commands: force NAME VALUE | release NAME | trace NAME... | quit";
}

// Clears the command first, so nothing carries over from an earlier line. After a failure the
// command can still hold changes for the names before the bad one, so a caller must drop it when
// the result is false.
bool parse_command(const std::string& line, const VariableList& list, Command* command,
                   std::string* error) {
  *command = Command{};
  std::string text = trim(line);
  std::vector<std::string> words = words_of(text);
  if (words.empty()) return true;
  std::string verb = to_upper(words[0]);
  auto find = [&](const std::string& name, const Variable** variable) {
    *variable = list.find(name);
    if (!*variable) *error = text + ": " + unknown_variable_message(list, name);
    return *variable != nullptr;
  };
  if (verb == "QUIT" || verb == "Q") {
    command->quit = true;
  } else if (verb == "HELP" || verb == "?") {
    command->help = true;
  } else if (verb == "FORCE") {
    // force NAME VALUE, or force NAME=VALUE as --force writes it; the value is the rest of the
    // line, so a STRING may hold spaces.
    std::string rest = trim(text.substr(words[0].size()));
    // The first separator ends the name and later ones belong to the value: 'force S x=y' splits
    // at the space into S and x=y.
    size_t split_at = rest.find_first_of(" \t=");
    if (split_at == std::string::npos) {
      *error = text + ": force wants NAME VALUE";
      return false;
    }
    std::string name = trim(rest.substr(0, split_at));
    std::string value = trim(rest.substr(split_at + 1));
    if (value.empty()) {
      *error = text + ": no value after " + name;
      return false;
    }
    const Variable* variable = nullptr;
    if (!find(name, &variable)) return false;
    SessionRequest change;
    change.kind = SessionRequest::kForce;
    change.variable = *variable;
    change.origin = "command";
    std::string reason;
    if (!parse_variable_value(*variable, value, &change.value, &reason)) {
      *error = text + ": '" + value + "' is not a value of type " + declared_type(*variable) +
               " for " + variable->name + " (" + reason + ")";
      return false;
    }
    command->changes.push_back(change);
  } else if (verb == "RELEASE" || verb == "TRACE") {
    if (words.size() < 2) {
      *error = text + ": " + to_upper(words[0]) + " wants one or more names";
      return false;
    }
    for (size_t i = 1; i < words.size(); ++i) {
      for (const std::string& part : split_names(words[i])) {
        // An empty piece is skipped instead of being looked up as a name.
        if (trim(part).empty()) continue;
        const Variable* variable = nullptr;
        if (!find(trim(part), &variable)) return false;
        SessionRequest change;
        change.kind = verb == "TRACE" ? SessionRequest::kTrace : SessionRequest::kRelease;
        change.variable = *variable;
        change.origin = "command";
        command->changes.push_back(change);
      }
    }
  } else {
    *error = "unknown command '" + words[0] + "' (" + command_help() + ")";
    return false;
  }
  return true;
}

CommandInput::CommandInput(bool keystrokes, LineSink on_line, TypingSink on_typing,
                           ScrollSink on_scroll)
    : keystrokes_(keystrokes),
      on_line_(std::move(on_line)),
      on_typing_(std::move(on_typing)),
      on_scroll_(std::move(on_scroll)) {}

// The thread keeps a pointer to this object, which must stay in place while the thread reads.
bool CommandInput::start() { return thread_.start(read_main, this, ThreadRank::kBelowPlc); }

void CommandInput::read_main(void* arg) {
  auto* self = static_cast<CommandInput*>(arg);
  LineEditor editor;
  std::string line;  // without keystrokes: the line as it comes
  for (;;) {
    int byte = read_input_byte();
    if (byte < 0) {
      // Input that ends without a line break still counts: the unfinished text goes out as a last
      // line.
      std::string rest = self->keystrokes_ ? editor.line() : line;
      if (!rest.empty()) self->on_line_(rest);
      return;
    }
    if (!self->keystrokes_) {
      // Either character ends a line, so a CR LF pair gives a second, empty line, which
      // parse_command takes as an empty command.
      if (byte == '\n' || byte == '\r') {
        self->on_line_(line);
        line.clear();
      } else {
        line += static_cast<char>(byte);
      }
      continue;
    }
    switch (editor.feed(static_cast<unsigned char>(byte))) {
      case LineEditor::Event::kEntered:
        self->on_line_(editor.entered());
        self->on_typing_(editor.line(), editor.cursor());
        break;
      case LineEditor::Event::kEdited:
        self->on_typing_(editor.line(), editor.cursor());
        break;
      case LineEditor::Event::kPageUp:
        self->on_scroll_(-1);
        break;
      case LineEditor::Event::kPageDown:
        self->on_scroll_(+1);
        break;
      case LineEditor::Event::kNone:
        break;
    }
  }
}

}  // namespace plchost
