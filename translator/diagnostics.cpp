/*
 * Collects the errors, warnings and notes of a translation in one list and renders them as a text
 * sorted by place and cut per kind. An entry is appended as it is found, and a note attaches to
 * the entry appended last, so it has to follow its error or warning directly. text() sorts
 * pointers, which leaves the list in order of arrival, as positions taken with mark() need. The
 * functions at the end pick a similar name for a hint.
 */
#include "translator/diagnostics.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace stc {

void Diagnostics::error(const Loc& loc, const std::string& message) {
  error(loc, message, nullptr);
}

void Diagnostics::error(const Loc& loc, const std::string& message,
                        std::function<std::string()> hint) {
  // Errors alone are counted: a warning or notice leaves count_ as it is, so has_errors() stays
  // false for it.
  ++count_;
  entries_.push_back({loc, message, std::move(hint), {}, Entry::kError});
}

// The mark must come from this report and be no larger than its list. Entries added since the mark
// move behind the inserted ones, and the stable sort in text() keeps that order for equal places.
void Diagnostics::insert_at(size_t mark, Diagnostics&& other) {
  entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(mark),
                  std::make_move_iterator(other.entries_.begin()),
                  std::make_move_iterator(other.entries_.end()));
  count_ += other.count_;
  other.entries_.clear();
  other.count_ = 0;
}

void Diagnostics::warning(const Loc& loc, const std::string& message) {
  entries_.push_back({loc, message, nullptr, {}, Entry::kWarning});
}

// Without an entry to attach to, the note is dropped.
void Diagnostics::note(const Loc& loc, const std::string& message) {
  if (!entries_.empty()) entries_.back().notes.push_back({loc, message});
}

void Diagnostics::notice(const Loc& loc, const std::string& message) {
  entries_.push_back({loc, message, nullptr, {}, Entry::kNotice});
}

std::string Diagnostics::format(const Loc& loc, const char* kind,
                                const std::string& message) const {
  // A place without a file (index -1) gives the bare message, with no source line or caret.
  if (loc.file < 0 || loc.file >= static_cast<int>(files_->size())) {
    return std::string(kind) + ": " + message + "\n";
  }
  std::string text;
  const SourceFile& file = (*files_)[loc.file];
  text += file.name + ":" + std::to_string(loc.line) + ":" + std::to_string(loc.column) + ": " +
          kind + ": " + message + "\n";
  // The source line, then a caret under the column (tabs kept so that the caret lines up).
  size_t start = 0;
  for (int line = 1; line < loc.line && start != std::string::npos; ++line) {
    start = file.text.find('\n', start);
    if (start != std::string::npos) ++start;
  }
  if (start == std::string::npos || start > file.text.size()) return text;
  size_t end = file.text.find('\n', start);
  std::string line =
      file.text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // Control characters of the line (a NUL byte would end the report where it is printed) show as
  // '?'.
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 32 && c != '\t') c = '?';
  }
  std::string caret;
  // Column 5 gets four characters of padding. A column beyond the line puts the caret right after
  // its last character.
  for (int i = 0; i + 1 < loc.column && i < static_cast<int>(line.size()); ++i) {
    caret += line[i] == '\t' ? '\t' : ' ';
  }
  text += line + "\n" + caret + "^\n";
  return text;
}

std::string Diagnostics::text() const {
  // Sorted first, then cut: the errors shown are the first ones in the files.
  std::vector<const Entry*> sorted;
  for (const Entry& e : entries_) sorted.push_back(&e);
  // Stable, so that several errors at one place keep the order of the list.
  std::stable_sort(sorted.begin(), sorted.end(), [](const Entry* a, const Entry* b) {
    if (a->loc.file != b->loc.file) return a->loc.file < b->loc.file;
    if (a->loc.line != b->loc.line) return a->loc.line < b->loc.line;
    return a->loc.column < b->loc.column;
  });
  // Errors and notes of their own are cut each at kMaxReported, so that notes never hide an error.
  std::string all;
  int errors = 0, warnings = 0, notices = 0;
  for (const Entry* entry : sorted) {
    const Entry& e = *entry;
    int& shown = e.kind == Entry::kError ? errors : e.kind == Entry::kWarning ? warnings : notices;
    if (shown >= kMaxReported) continue;
    ++shown;
    static const char* const kKinds[] = {"error", "warning", "note"};
    // The hint is computed here, after the cut, so an error that is not shown costs no search.
    all += format(e.loc, kKinds[e.kind], e.hint ? e.message + e.hint() : e.message);
    for (const auto& [loc, message] : e.notes) all += format(loc, "note", message);
  }
  int all_notices = 0;  // warnings beyond the cut are dropped unsaid
  for (const Entry& e : entries_) all_notices += e.kind == Entry::kNotice ? 1 : 0;
  if (all_notices > notices) {
    all += "note: " + std::to_string(all_notices - notices) + " more notes not shown\n";
  }
  // With 130 errors, 100 are shown and this line reports 30 more.
  if (count_ > errors) {
    all += "error: " + std::to_string(count_ - errors) + " more errors not shown\n";
  }
  return all;
}

namespace {
// Levenshtein distance, ignoring case, in a single row: after round i, row[j] is the distance
// between the first i characters of a and the first j of b. RUN and runs differ by 1.
size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // The old row[j] is the diagonal of the next column, so it is saved before it is
      // overwritten.
      size_t above = row[j];
      bool same = std::toupper(static_cast<unsigned char>(a[i - 1])) ==
                  std::toupper(static_cast<unsigned char>(b[j - 1]));
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}
}  // namespace

// A name of 3 letters allows 2 edits, one of 12 letters allows 4. Of equally close candidates the
// first wins, so their order matters.
std::string nearest_name(const std::string& name, const std::vector<std::string>& candidates) {
  std::string best;
  size_t best_distance = 0;
  // Plausible only: within a third of the length, and at least 2 edits allowed.
  size_t limit = std::max<size_t>(2, name.size() / 3);
  for (const std::string& candidate : candidates) {
    size_t gap = candidate.size() > name.size() ? candidate.size() - name.size()
                                                : name.size() - candidate.size();
    if (gap > limit) continue;  // at least that many edits
    size_t distance = edit_distance(name, candidate);
    if (best.empty() || distance < best_distance) {
      best = candidate;
      best_distance = distance;
    }
  }
  return best_distance <= limit ? best : std::string();
}

std::string suggestion(const std::string& name, const std::vector<std::string>& candidates) {
  std::string best = nearest_name(name, candidates);
  return best.empty() ? std::string() : "; did you mean '" + best + "'?";
}

}  // namespace stc
