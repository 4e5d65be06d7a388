#include "translator/lexer.h"

#include <cctype>
#include <cmath>
#include <set>

#include "translator/types.h"

namespace stc {
namespace {

// The cast matters: a negative char, such as a byte of a UTF-8 sequence, is outside what the
// character functions accept.
bool is_name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Names and keywords are stored in upper case, which makes them compare without regard to case.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Days from 1970-01-01 to the civil date y-m-d (proleptic Gregorian).
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the year's end.
  y -= m <= 2;
  // Rounds down for negative years as well, which keeps yoe within 0 to 399.
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  // Day of the year from March 1: that day gives 0, January 1 gives 306.
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days. For 1970-01-01, era 4 and doe 135080 add up to 719468, so the
  // result is 0.
  return era * 146097 + doe - 719468;
}

}  // namespace

class Lexer {
 public:
  // Holds a reference to the text, which must outlive the lexer. The start may lie within the
  // text, given with its line and column. Skipping the byte-order mark leaves the column alone, so
  // the first visible character keeps its place.
  Lexer(const std::string& text, int file, Diagnostics& diagnostics, bool library, TextPlace from)
      : text_(text),
        file_(file),
        diagnostics_(diagnostics),
        library_(library),
        pos_(from.offset),
        line_(from.line),
        column_(from.column) {
    // The UTF-8 byte-order mark that Windows editors write at the start of a file.
    if (pos_ == 0 && text_.compare(0, 3, "\xEF\xBB\xBF") == 0) pos_ = 3;
  }

  // The next token; at the end of the text, kEnd (again on every further call).
  void next(Token* token) {
    // Goes round again when lex_token has reported and skipped a character that starts no token.
    while (true) {
      skip_blanks_and_comments();
      *token = Token();
      token->loc = here();
      token->offset = pos_;
      if (pos_ >= text_.size()) {
        token->kind = Tok::kEnd;
        return;
      }
      if (lex_token(*token)) {
        token->end = here();
        return;
      }
    }
  }

 private:
  Loc here() const { return Loc{file_, line_, column_}; }
  // Gives NUL beyond the end, so looking ahead needs no bounds check. A NUL in the text looks the
  // same, which is why loops that run to the end compare pos_ instead.
  char peek(size_t ahead = 0) const {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  }
  // Columns count bytes: a tab is one column and a two-byte UTF-8 character is two.
  void advance() {
    if (pos_ >= text_.size()) return;
    if (text_[pos_] == '\n') {
      ++line_;
      column_ = 1;
    } else {
      ++column_;
    }
    ++pos_;
  }
  void error(const Loc& loc, const std::string& message) { diagnostics_.error(loc, message); }

  void skip_blanks_and_comments() {
    while (pos_ < text_.size()) {
      char c = peek();
      if (std::isspace(static_cast<unsigned char>(c))) {
        advance();
      } else if (c == '/' && peek(1) == '/') {
        while (pos_ < text_.size() && peek() != '\n') advance();
      } else if ((c == '(' || c == '/') && peek(1) == '*') {
        skip_comment(c, c == '(' ? ')' : '/');
      } else if (c == '{') {
        skip_pragma();
      } else {
        return;
      }
    }
  }

  // A comment from its opening "(*" (or "/*") to its closing "*)" (or "*/"); comments of the same
  // kind nest, so a commented-out block may hold comments of its own.
  void skip_comment(char open, char close) {
    Loc start = here();
    // Both characters of the opening are taken before the search, so the star of (*) does not also
    // close it.
    advance();
    advance();
    int depth = 1;
    while (pos_ < text_.size()) {
      if (peek() == '*' && peek(1) == close) {
        advance();
        advance();
        // In (* a (* b *) c *) the depth goes 1, 2, 1, 0, and the comment ends at the last
        // closing.
        if (--depth == 0) return;
      } else if (peek() == open && peek(1) == '*') {
        advance();
        advance();
        ++depth;
      } else {
        advance();
      }
    }
    error(start, "comment is not closed");
  }

  // A pragma {...} carries directives for other tools; this translator follows none of them and
  // says so with a note.
  void skip_pragma() {
    Loc start = here();
    while (pos_ < text_.size() && peek() != '}') advance();
    if (pos_ >= text_.size()) {
      error(start, "pragma is not closed (a '{' without its '}')");
      return;
    }
    advance();
    diagnostics_.notice(start, "pragma ignored");
  }

  // Literals with a prefix, such as T#1s, start with a letter and so go through lex_name. A false
  // result comes from lex_symbol alone.
  bool lex_token(Token& token) {
    char c = peek();
    if (is_name_start(c)) return lex_name(token);
    if (is_digit(c)) return lex_number(token);
    if (c == '\'') return lex_string(token);
    if (c == '%') return lex_location(token);
    return lex_symbol(token);
  }

  // %, then letters, digits and dots as one token (%IX0.0, %QW2); what they say is checked where
  // a location is expected.
  bool lex_location(Token& token) {
    std::string text(1, peek());
    advance();
    // A dot belongs to the location only before a digit, so the dot in %IX0.0 is taken and one
    // before anything else is left.
    while (is_name_char(peek()) || (peek() == '.' && is_digit(peek(1)))) {
      text += peek();
      advance();
    }
    token.kind = Tok::kLocation;
    token.text = upper(text);
    return true;
  }

  std::string take_name() {
    std::string name;
    while (is_name_char(peek())) {
      name += peek();
      advance();
    }
    return name;
  }

  bool lex_name(Token& token) {
    std::string name = upper(take_name());
    // Library sources may use such names; elsewhere they are an error, which keeps them apart from
    // generated names such as CONFIG__GLOBALS.
    if (!library_ && name.find("__") != std::string::npos) {
      error(token.loc, "name '" + name + "' has two underscores in a row");
    }
    if (peek() != '#') {
      token.kind = Tok::kName;
      token.text = name;
      return true;
    }
    advance();  // '#'
    if (name == "T" || name == "TIME" || name == "LT" || name == "LTIME") {
      token.time_kind = TimeKind::kDuration;
      return lex_duration(token);
    }
    if (name == "D" || name == "DATE" || name == "TOD" || name == "TIME_OF_DAY" || name == "DT" ||
        name == "DATE_AND_TIME") {
      return lex_point_in_time(token, name);
    }
    // Needs a letter or underscore after the '#', so MODE#RUN becomes one name, while MODE#5 falls
    // through to the error below.
    if (!is_literal_prefix(name) && is_name_start(peek())) {
      // A value of an enumeration, qualified by its type: MODE#RUN.
      token.kind = Tok::kName;
      token.text = name + "#" + upper(take_name());
      return true;
    }
    if (!is_literal_prefix(name)) {
      error(token.loc,
            "'" + name + "#' is not a literal prefix (a type name, T#, D#, TOD# or DT#)");
      token.kind = Tok::kInt;
      return true;
    }
    token.type_prefix = name;
    // The sign is kept apart from the digits, because int_value is read as unsigned: INT#-5 gives
    // negative and 5.
    if (peek() == '-' || peek() == '+') {
      token.negative = peek() == '-';
      advance();
    }
    if (is_digit(peek())) {
      bool ok = lex_number(token);
      return ok;
    }
    if (peek() == '\'') return lex_string(token);
    // BOOL#TRUE becomes an integer token of value 1 marked boolean. Any other word is consumed too
    // and then reported.
    if (is_name_start(peek())) {
      std::string word = upper(take_name());
      if (word == "TRUE" || word == "FALSE") {
        token.kind = Tok::kInt;
        token.boolean = true;
        token.int_value = word == "TRUE" ? 1 : 0;
        return true;
      }
    }
    error(token.loc, "expected a value after '" + name + "#'");
    token.kind = Tok::kInt;
    return true;
  }

  // digits with '_' separators in the given base; false when there is none or it overflows.
  bool take_digits(int base, uint64_t* value, std::string* written) {
    bool any = false;
    bool overflow = false;
    uint64_t v = 0;
    while (true) {
      char c = peek();
      if (c == '_') {
        advance();
        continue;
      }
      int digit = -1;
      if (is_digit(c))
        digit = c - '0';
      else if (std::isalpha(static_cast<unsigned char>(c)))
        digit = std::toupper(c) - 'A' + 10;
      // A letter is a digit only below the base: F is 15 in base 16, but the m of 10ms stops a
      // decimal number.
      if (digit < 0 || digit >= base) break;
      // Tested before multiplying. In base 10, 18446744073709551615 still passes, and a last digit
      // of 6 overflows. Digits are consumed even then, so the literal stays one token.
      if (v > (UINT64_MAX - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base))
        overflow = true;
      v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
      if (written) *written += c;
      any = true;
      advance();
    }
    *value = v;
    return any && !overflow;
  }

  // The leading decimal digits may turn out to be a base (16#FF), an integer or the whole part of
  // a real, so they are kept both as a value and as text.
  bool lex_number(Token& token) {
    Loc start = here();
    std::string digits;
    uint64_t value = 0;
    bool ok = take_digits(10, &value, &digits);
    if (peek() == '#') {
      advance();
      if (value != 2 && value != 8 && value != 16) {
        error(start, "the base of a number is 2#, 8# or 16#, not " + std::to_string(value) + "#");
      }
      uint64_t based = 0;
      // A wrong base has been reported by now; its digits are read as base 16 so that they do not
      // turn into tokens of their own.
      if (!take_digits(static_cast<int>(value == 2 || value == 8 ? value : 16), &based, nullptr)) {
        error(start, "expected the digits of a based number, within 64 bits");
      }
      token.kind = Tok::kInt;
      token.int_value = based;
      return true;
    }
    bool real = false;
    std::string spelled = digits;
    // The digit after the dot is required, so 1..8 is read as 1, then "..", then 8.
    if (peek() == '.' && is_digit(peek(1))) {
      real = true;
      advance();
      spelled += '.';
      uint64_t ignored;
      // The numeric value may overflow and is not used; the digits added to spelled are what
      // counts.
      take_digits(10, &ignored, &spelled);
    }
    // Without digits after it, an e is left for the next token. With them the number is a real
    // even without a dot, as in 1e5.
    if ((peek() == 'e' || peek() == 'E') &&
        (is_digit(peek(1)) || ((peek(1) == '+' || peek(1) == '-') && is_digit(peek(2))))) {
      real = true;
      spelled += 'e';
      advance();
      if (peek() == '+' || peek() == '-') {
        spelled += peek();
        advance();
      }
      uint64_t ignored;
      take_digits(10, &ignored, &spelled);
    }
    if (real) {
      token.kind = Tok::kReal;
      // Converted from the collected spelling, without underscores: 1_000.5E-3 is read as
      // 1000.5e-3.
      token.real_value = std::strtod(spelled.c_str(), nullptr);
      if (std::isinf(token.real_value)) error(start, "number is too large");
      return true;
    }
    // Checked after the real case, since the whole part of a real may exceed 64 bits.
    if (!ok) {
      error(start, "integer does not fit in 64 bits");
      value = 0;  // reported once; the literal does not fail again where it is used
    }
    token.kind = Tok::kInt;
    token.int_value = value;
    return true;
  }

  // T#1d2h3m4s5ms6us7ns, T#1.5s, T#-250ms: added up in whole nanoseconds (a fraction's digits
  // exactly, rounded to the nearest nanosecond).
  bool lex_duration(Token& token) {
    // Set first, so that the early returns after an error still hand out a time token.
    token.kind = Tok::kTime;
    bool negative = false;
    if (peek() == '-') {
      negative = true;
      advance();
    }
    __int128 total = 0;
    bool any = false, too_long = false;
    while (is_digit(peek())) {
      uint64_t whole = 0;
      // take_digits stands first in the condition, so the digits are consumed even when the
      // duration is already too long.
      too_long = !take_digits(10, &whole, nullptr) || too_long;
      std::string fraction;
      if (peek() == '.' && is_digit(peek(1))) {
        advance();
        uint64_t ignored;
        take_digits(10, &ignored, &fraction);
      }
      std::string unit;
      while (std::isalpha(static_cast<unsigned char>(peek()))) {
        unit += static_cast<char>(std::toupper(peek()));
        advance();
      }
      int64_t scale = unit == "D"    ? 86400000000000
                      : unit == "H"  ? 3600000000000
                      : unit == "M"  ? 60000000000
                      : unit == "S"  ? 1000000000
                      : unit == "MS" ? 1000000
                      : unit == "US" ? 1000
                      : unit == "NS" ? 1
                                     : 0;
      // A number without a unit, such as T#5, ends here as well, with an empty unit.
      if (scale == 0) {
        error(token.loc, "unknown time unit '" + unit + "' (d, h, m, s, ms, us, ns)");
        return true;
      }
      // T#1.5s adds 1 * 1000000000 and 500000000. The product needs 128 bits, since a large count
      // of days overflows 64.
      total += static_cast<__int128>(whole) * scale + fraction_nanos(fraction, scale);
      too_long = too_long || total > (static_cast<__int128>(1) << 80);
      any = true;
      // Allows one underscore between parts, as in T#1h_30m.
      if (peek() == '_') advance();
    }
    if (!any) {
      error(token.loc, "expected a duration after T#, such as T#1s500ms");
      return true;
    }
    // The sign covers the whole sum: T#-1s500ms is -1500000000 ns. It is applied before the range
    // check because the lowest duration is larger in size than the highest.
    if (negative) total = -total;
    if (too_long || !in_range(total, Base::kTime)) {
      error(token.loc,
            "duration outside the range of TIME (T#-2147483648s to T#2147483647.999999999s)");
      return true;
    }
    token.time_ns = static_cast<int64_t>(total);
    return true;
  }

  // The nanoseconds of a fraction of a unit of `scale` nanoseconds, rounded half up.
  static __int128 fraction_nanos(const std::string& digits, int64_t scale) {
    // The 20-digit limit also keeps the products within 128 bits. Adding half the denominator
    // rounds: 0.5ns gives (10 + 10) / 20 = 1, and 0.4ns gives (8 + 10) / 20 = 0.
    __int128 numerator = 0, denominator = 1;
    for (size_t i = 0; i < digits.size() && i < 20; ++i) {  // finer than 1 ns beyond
      numerator = numerator * 10 + (digits[i] - '0');
      denominator *= 10;
    }
    return (numerator * scale * 2 + denominator) / (denominator * 2);
  }

  bool take_number(int64_t* value) {
    uint64_t v = 0;
    // The cap of 1000000 keeps the later arithmetic on years, hours and days far from overflow.
    if (!take_digits(10, &v, nullptr) || v > 1000000) return false;
    *value = static_cast<int64_t>(v);
    return true;
  }
  bool expect_char(char c) {
    if (peek() != c) return false;
    advance();
    return true;
  }
  // Returns false for a malformed date. A day that the month lacks is reported here and returns
  // true with day 0, so the caller adds no second error.
  bool take_date(int64_t* days, const Loc& at) {
    int64_t y, m, d;
    if (!take_number(&y) || !expect_char('-') || !take_number(&m) || !expect_char('-') ||
        !take_number(&d) || m < 1 || m > 12 || d < 1) {
      return false;
    }
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 2000 and 2024 are leap years, 1900 is not. February 29 of 2023 is refused because 29 is more
    // than 28.
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    int month_days = kDays[m - 1] + (m == 2 && leap ? 1 : 0);
    if (d > month_days) {
      error(at, "there is no day " + std::to_string(d) + " in month " + std::to_string(m) + " of " +
                    std::to_string(y) + " (it has " + std::to_string(month_days) + " days)");
      *days = 0;
      return true;
    }
    *days = days_from_civil(y, m, d);
    return true;
  }
  bool take_time_of_day(int64_t* nanos, const Loc& at) {
    int64_t h, m, s;
    if (!take_number(&h) || !expect_char(':') || !take_number(&m) || !expect_char(':') ||
        !take_number(&s)) {
      return false;
    }
    if (h > 23 || m > 59 || s > 59) {
      error(at, "outside the range of TOD (hours 0 to 23, minutes and seconds 0 to 59)");
      // Continues with midnight after the report, which spares the literal a second error.
      h = m = s = 0;
    }
    int64_t fraction = 0;
    if (peek() == '.') {
      advance();
      std::string digits;
      uint64_t ignored;
      take_digits(10, &ignored, &digits);
      // Pads or cuts to nine digits: .5 becomes 500000000. Further digits are cut, not rounded, so
      // 23:59:59 with a long fraction stays within the day.
      digits = (digits + "000000000").substr(0, 9);
      fraction = std::strtoll(digits.c_str(), nullptr, 10);
    }
    *nanos = ((h * 60 + m) * 60 + s) * 1000000000LL + fraction;
    return true;
  }

  bool lex_point_in_time(Token& token, const std::string& prefix) {
    token.kind = Tok::kTime;
    int64_t days = 0, nanos = 0;
    bool ok = true;
    Base base = Base::kTod;
    if (prefix == "D" || prefix == "DATE") {
      token.time_kind = TimeKind::kDate;
      base = Base::kDate;
      ok = take_date(&days, token.loc);
    } else if (prefix == "TOD" || prefix == "TIME_OF_DAY") {
      token.time_kind = TimeKind::kTimeOfDay;
      ok = take_time_of_day(&nanos, token.loc);
    } else {
      token.time_kind = TimeKind::kDateAndTime;
      base = Base::kDt;
      // The parts are read in order and the first failure stops the rest, as in
      // DT#2024-05-01-12:30:00 with a '-' before the time.
      ok = take_date(&days, token.loc) && expect_char('-') && take_time_of_day(&nanos, token.loc);
    }
    if (!ok) {
      error(token.loc, "malformed " + prefix + "# literal");
      return true;
    }
    // A date counts as its midnight: D#1970-01-02 is 86400000000000. The 128 bits hold any year
    // that take_number lets through, so the range check sees the true value.
    __int128 ns = static_cast<__int128>(days) * 86400 * 1000000000 + nanos;
    if (!in_range(ns, base)) {
      error(token.loc, base == Base::kDate
                           ? "date outside the range of DATE (D#1901-12-14 to D#2038-01-19)"
                           : "date and time outside the range of DT (DT#1901-12-13-20:45:52 to "
                             "DT#2038-01-19-03:14:07.999999999)");
      return true;
    }
    token.time_ns = static_cast<int64_t>(ns);
    return true;
  }

  bool lex_string(Token& token) {
    Loc start = here();
    advance();  // opening quote
    std::string value;
    while (true) {
      // Stops before the newline, so a missing quote costs one line, and the text read so far
      // still becomes the token.
      if (pos_ >= text_.size() || peek() == '\n') {
        error(start, "string is not closed");
        break;
      }
      char c = peek();
      if (c == '\'') {
        advance();
        break;
      }
      if (c == '$') {
        Loc at = here();
        advance();
        char e = static_cast<char>(std::toupper(static_cast<unsigned char>(peek())));
        if (e == '$' || e == '\'')
          value += e;
        else if (e == 'L' || e == 'N')
          value += '\n';
        else if (e == 'P')
          value += '\f';
        else if (e == 'R')
          value += '\r';
        else if (e == 'T')
          value += '\t';
        else if (std::isxdigit(static_cast<unsigned char>(peek())) &&
                 std::isxdigit(static_cast<unsigned char>(peek(1)))) {
          // $41 gives 'A'. One digit is consumed here and the other by the advance() that the
          // escapes share below.
          std::string hex{peek(), peek(1)};
          advance();
          value += static_cast<char>(std::strtol(hex.c_str(), nullptr, 16));
        } else {
          error(at, "unknown escape in a string (use $$, $', $L, $N, $P, $R, $T or $hh)");
        }
        advance();
        continue;
      }
      value += c;
      advance();
    }
    token.kind = Tok::kString;
    token.str = value;
    return true;
  }

  bool lex_symbol(Token& token) {
    // Two-character symbols come first; otherwise := would be read as ':' and '='.
    static const char* const kSymbols[] = {":=", "=>", "..", "**", "<>", "<=", ">=", "(",
                                           ")",  ",",  ";",  ":",  ".",  "+",  "-",  "*",
                                           "/",  "=",  "<",  ">",  "&",  "[",  "]"};
    for (const char* symbol : kSymbols) {
      if (symbol[0] != peek()) continue;  // most are told apart by their first character
      size_t n = std::char_traits<char>::length(symbol);
      if (text_.compare(pos_, n, symbol) == 0) {
        for (size_t i = 0; i < n; ++i) advance();
        token.kind = Tok::kSymbol;
        token.text = symbol;
        return true;
      }
    }
    char c = peek();
    std::string shown = std::isprint(static_cast<unsigned char>(c))
                            ? std::string("'") + c + "'"
                            : "byte " + std::to_string(static_cast<unsigned char>(c));
    error(token.loc, "unexpected character " + shown);
    // Consuming the character is what lets next() move on; without it the same error would repeat
    // without end.
    advance();
    return false;
  }

  const std::string& text_;
  int file_;
  Diagnostics& diagnostics_;
  bool library_;
  size_t pos_;
  int line_;
  int column_;
};

TokenStream::TokenStream(const std::string& text, int file, Diagnostics& diagnostics, bool library,
                         TextPlace from)
    : lexer_(std::make_unique<Lexer>(text, file, diagnostics, library, from)) {}

// Defined here because deleting the lexer needs the complete class.
TokenStream::~TokenStream() = default;

// Token i lies in slot i % kKept, so a token is overwritten once kKept more have been read. An
// index already reached reads nothing, and indices past the end of the text get kEnd tokens.
void TokenStream::lex_to(size_t index) {
  while (lexed_ <= index) lexer_->next(&kept_[lexed_++ % kKept]);
}

}  // namespace stc
