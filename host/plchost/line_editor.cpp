/*
 * Edits one line from single bytes and reports what each byte did. Bytes of an escape sequence are
 * gathered across calls and acted on only once it is complete, while other bytes act at once.
 * History and draft share one index, which Enter resets to the draft. The caller must read
 * entered() before feeding more, since the next Enter overwrites it.
 */
#include "host/plchost/line_editor.h"

namespace plchost {
namespace {
constexpr size_t kHistoryKept = 100;
constexpr size_t kEscapeLimit = 8;  // longer is no key this editor knows
}  // namespace

LineEditor::Event LineEditor::feed(unsigned char byte) {
  if (in_escape_) {
    escape_ += static_cast<char>(byte);
    // ESC [ ... final byte (a letter or ~), or ESC O letter.
    bool final = escape_.size() >= 2 &&
                 ((byte >= 'A' && byte <= 'Z') || byte == '~' || (byte >= 'a' && byte <= 'z'));
    // The size test above keeps the O of ESC O from ending the sequence as a letter; here, a first
    // byte that opens neither form ends it at once.
    if (escape_.size() == 1 && byte != '[' && byte != 'O') final = true;
    if (!final && escape_.size() < kEscapeLimit) return Event::kNone;
    in_escape_ = false;
    return escape_done(escape_);
  }
  switch (byte) {
    case 0x1b:
      in_escape_ = true;
      escape_.clear();
      return Event::kNone;
    case '\r':
    case '\n':
      entered_ = line_;
      // An empty line or a repeat of the newest one is still reported as entered, but not stored.
      if (!line_.empty() && (history_.empty() || history_.back() != line_)) {
        history_.push_back(line_);
        if (history_.size() > kHistoryKept) history_.erase(history_.begin());
      }
      recalled_ = history_.size();
      line_.clear();
      cursor_ = 0;
      return Event::kEntered;
    case 0x7f:
    case 0x08:  // backspace
      if (cursor_ == 0) return Event::kNone;
      line_.erase(--cursor_, 1);
      return Event::kEdited;
    case 0x15:  // Ctrl-U
      line_.clear();
      cursor_ = 0;
      return Event::kEdited;
    case 0x01:  // Ctrl-A
      cursor_ = 0;
      return Event::kEdited;
    case 0x05:  // Ctrl-E
      cursor_ = line_.size();
      return Event::kEdited;
    default:
      // Bytes from 0x80 up are inserted one by one, so the cursor counts bytes, not characters.
      if (byte < 0x20) return Event::kNone;
      line_.insert(cursor_++, 1, static_cast<char>(byte));
      return Event::kEdited;
  }
}

LineEditor::Event LineEditor::escape_done(const std::string& sequence) {
  if (sequence == "[A" || sequence == "OA") return recall(-1);
  if (sequence == "[B" || sequence == "OB") return recall(+1);
  if (sequence == "[C" || sequence == "OC") {
    if (cursor_ < line_.size()) ++cursor_;
  } else if (sequence == "[D" || sequence == "OD") {
    if (cursor_ > 0) --cursor_;
  } else if (sequence == "[H" || sequence == "OH" || sequence == "[1~" || sequence == "[7~") {
    cursor_ = 0;
  } else if (sequence == "[F" || sequence == "OF" || sequence == "[4~" || sequence == "[8~") {
    cursor_ = line_.size();
  } else if (sequence == "[3~") {
    if (cursor_ < line_.size()) line_.erase(cursor_, 1);
  } else if (sequence == "[5~") {
    return Event::kPageUp;
  } else if (sequence == "[6~") {
    return Event::kPageDown;
  } else {
    return Event::kNone;  // a key this editor does not know: nothing typed
  }
  return Event::kEdited;
}

// With two stored lines the index starts at 2, the draft; Up shows entry 1, then 0, and a further
// Up does nothing. Down past entry 1 brings the draft back.
LineEditor::Event LineEditor::recall(int step) {
  if (step < 0 && recalled_ == 0) return Event::kNone;
  if (step > 0 && recalled_ >= history_.size()) return Event::kNone;
  // Saved only on leaving the draft, so changes made to a recalled line are dropped at the next
  // step and history stays as entered.
  if (recalled_ == history_.size()) draft_ = line_;
  recalled_ = step < 0 ? recalled_ - 1 : recalled_ + 1;
  line_ = recalled_ == history_.size() ? draft_ : history_[recalled_];
  cursor_ = line_.size();
  return Event::kEdited;
}

}  // namespace plchost
