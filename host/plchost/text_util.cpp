/*
 * Stateless string helpers that build their result in a new string or vector, plus a file reader
 * and a number parser that report success as a bool and deliver through pointers. The splitters
 * return at least one part, so an empty text gives one empty string and not an empty list.
 * Character handling is by byte, which leaves the bytes of UTF-8 sequences together when text is
 * split at an ASCII separator.
 */
#include "host/plchost/text_util.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace plchost {

std::string to_upper(const std::string& text) {
  std::string upper = text;
  // std::toupper is undefined for negative values, which a plain char above 0x7F may have, hence
  // the cast to unsigned char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

std::string trim(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\r\n");
  // Blank text ends here; past this point a last character is sure to be found.
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::string remove_char(const std::string& text, char removed) {
  std::string kept;
  for (char c : text) {
    if (c != removed) kept += c;
  }
  return kept;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    // Empty parts are kept: "a,,b" gives "a", "" and "b", and a separator at the end gives a last
    // empty part.
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

std::vector<std::string> split_names(const std::string& text) {
  std::vector<std::string> parts(1);
  int depth = 0;
  for (char c : text) {
    if (c == '[') ++depth;
    // A stray closing bracket is kept as text but can't take the depth below 0, which would stop
    // later commas from separating.
    if (c == ']' && depth > 0) --depth;
    if (c == ',' && depth == 0)
      parts.emplace_back();
    else
      parts.back() += c;
  }
  return parts;
}

std::vector<std::string> split_csv(const std::string& line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (char c : line) {
    if (c == '"')
      quoted = !quoted;
    else if (c == ',' && !quoted)
      fields.emplace_back();
    else
      fields.back() += c;
  }
  return fields;
}

std::string escape_text(const char* data, size_t size) {
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    if (c >= 0x20 && c < 0x7f) {
      text += static_cast<char>(c);
    } else {
      char code[8];
      snprintf(code, sizeof code, "\\x%02X", c);
      text += code;
    }
  }
  return text;
}

size_t edit_distance(const std::string& a, const std::string& b) {
  std::string x = to_upper(a);
  std::string y = to_upper(b);
  // One row of the distance table is enough: row[j] holds the distance between the first i
  // characters of x and the first j of y. It starts as 0, 1, 2 and so on, the cost of inserting j
  // characters.
  std::vector<size_t> row(y.size() + 1);
  for (size_t j = 0; j <= y.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= x.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= y.size(); ++j) {
      size_t above = row[j];
      // The three candidates are a deletion, an insertion and a substitution, the last free when
      // the characters match. diagonal is the previous row's value at j - 1, saved before it was
      // overwritten. "TON" against "TOF" ends at 1.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[y.size()];
}

bool parse_count(const std::string& text, long long* value) {
  // The digit check refuses the leading blanks and signs that strtoll would accept.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
      })) {
    return false;
  }
  // strtoll sets errno on overflow but doesn't clear it, so an older ERANGE would look like a
  // failure. 9223372036854775808 is refused and *value stays as it was.
  errno = 0;
  long long parsed = std::strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE) return false;
  *value = parsed;
  return true;
}

std::string xml_escape(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        // XML 1.0 has no place for the other control characters.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') {
          escaped += '?';
        } else {
          // Bytes of 0x80 and above arrive here because of the unsigned comparison, so UTF-8 text
          // passes unchanged.
          escaped += c;
        }
    }
  }
  return escaped;
}

bool read_text_file(const std::string& path, const std::string& what, std::string* text,
                    std::string* error) {
  // Binary mode keeps the line ends as they are in the file, CR LF included.
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = "cannot read the " + what + " " + path;
    return false;
  }
  std::stringstream content;
  content << file.rdbuf();
  *text = content.str();
  if (text->rfind("\xEF\xBB\xBF", 0) == 0) text->erase(0, 3);
  return true;
}

}  // namespace plchost
