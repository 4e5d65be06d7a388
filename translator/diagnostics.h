// Source files and the error report of one translation: every error with its place, the source line
// and a caret under the column.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace stc {

struct SourceFile {
  std::string name;
  std::string text;
};

struct Loc {
  int file = -1;   // index into the translation's files; -1 for none
  int line = 0;    // from 1
  int column = 0;  // from 1
};

class Diagnostics {
 public:
  explicit Diagnostics(const std::vector<SourceFile>* files) : files_(files) {}

  void error(const Loc& loc, const std::string& message);
  // An error whose message ends with a hint that is worked out only if the error is shown (the
  // nearest name of thousands, say).
  void error(const Loc& loc, const std::string& message, std::function<std::string()> hint);
  // A note at another place, shown under the last error ("to match this 'IF'").
  void note(const Loc& loc, const std::string& message);
  // Reported like an error, but the translation goes on and succeeds; notes attach to it.
  void warning(const Loc& loc, const std::string& message);
  // A note of its own, not an error: the translation still succeeds ("pragma ignored").
  void notice(const Loc& loc, const std::string& message);
  bool has_errors() const { return count_ > 0; }
  // A report of its own over the same files, and where the next report goes: reports made apart
  // (the lexer's) join this one at a mark taken before them, in their order.
  Diagnostics sibling() const { return Diagnostics(files_); }
  size_t mark() const { return entries_.size(); }
  void insert_at(size_t mark, Diagnostics&& other);
  int count() const { return count_; }
  // FILE:LINE:COL: error: MESSAGE, the source line and a caret, for the first errors (and
  // warnings and notes of their own) in the order of their places in the files (errors found
  // later at an earlier place
  // come first).
  std::string text() const;

 private:
  static constexpr int kMaxReported = 100;  // one broken line should not bury the rest
  std::string format(const Loc& loc, const char* kind, const std::string& message) const;
  struct Entry {
    Loc loc;
    std::string message;
    std::function<std::string()> hint;
    std::vector<std::pair<Loc, std::string>> notes;
    enum Kind { kError, kWarning, kNotice } kind = kError;
  };
  const std::vector<SourceFile>* files_;
  std::vector<Entry> entries_;
  int count_ = 0;
};

// The candidate closest to name by edit distance (case-insensitive), when it is plausibly what was
// meant; empty otherwise.
std::string nearest_name(const std::string& name, const std::vector<std::string>& candidates);

// ", did you mean 'X'?" or nothing.
std::string suggestion(const std::string& name, const std::vector<std::string>& candidates);

}  // namespace stc
