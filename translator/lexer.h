// Tokens of Structured Text: names (upper-cased, as IEC names ignore case), literals with their
// values (typed literals keep their type prefix), symbols; comments (nested ones too), pragmas
// and blanks are skipped. The parser pulls them one by one, so that a large file's tokens are
// never held all at once.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "translator/diagnostics.h"

namespace stc {

// kLocation: a directly represented variable, %IX0.0, upper-cased and checked by the parser.
enum class Tok { kName, kInt, kReal, kTime, kString, kSymbol, kLocation, kEnd };

// What kind of point in time or duration a time literal is.
enum class TimeKind { kDuration, kDate, kTimeOfDay, kDateAndTime };

struct Token {
  Tok kind = Tok::kEnd;
  std::string text;  // a name upper-cased, a symbol as written
  Loc loc;
  size_t offset = 0;  // of its first character in the text
  Loc end;            // just behind the token's last character
  uint64_t int_value = 0;
  double real_value = 0;
  int64_t time_ns = 0;
  TimeKind time_kind = TimeKind::kDuration;
  std::string str;          // the characters of a string literal
  std::string type_prefix;  // INT of INT#5, upper-cased; empty for none
  bool negative = false;    // a typed literal with a sign: INT#-5
  bool boolean = false;     // TRUE or FALSE after a type prefix (BOOL#TRUE)
};

class Lexer;

// Where lexing starts: the start of a token lexed before (its offset and place).
struct TextPlace {
  size_t offset = 0;
  int line = 1;
  int column = 1;
};

// The tokens of one file, lexed as they are asked for; after the last one, kEnd again and again.
// Lexical errors are reported and lexing goes on after them. `library` admits the names with two
// underscores in a row that only the built-in library uses.
class TokenStream {
 public:
  TokenStream(const std::string& text, int file, Diagnostics& diagnostics, bool library = false,
              TextPlace from = {});
  ~TokenStream();
  TokenStream(const TokenStream&) = delete;
  TokenStream& operator=(const TokenStream&) = delete;

  // The token at `index` (from 0): one of the last kKept lexed, or one further on. A reference
  // stays good until the stream has lexed kKept tokens beyond it. Inline, as the parser asks for
  // the current token many times over.
  const Token& at(size_t index) {
    assert(index + kKept >= lexed_);  // the parser looks back one token only
    if (index >= lexed_) lex_to(index);
    return kept_[index % kKept];
  }

  static constexpr size_t kKept = 8;

 private:
  void lex_to(size_t index);

  std::unique_ptr<Lexer> lexer_;
  Token kept_[kKept];
  size_t lexed_ = 0;  // the tokens lexed so far
};

}  // namespace stc
