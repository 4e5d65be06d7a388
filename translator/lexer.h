// Tokens of Structured Text: names (upper-cased, as IEC names ignore case), literals with their
// values (typed literals keep their type prefix), symbols; comments (nested ones too), pragmas
// and blanks are skipped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
  Loc end;  // just behind the token's last character
  uint64_t int_value = 0;
  double real_value = 0;
  int64_t time_ns = 0;
  TimeKind time_kind = TimeKind::kDuration;
  std::string str;          // the characters of a string literal
  std::string type_prefix;  // INT of INT#5, upper-cased; empty for none
  bool negative = false;    // a typed literal with a sign: INT#-5
  bool boolean = false;     // TRUE or FALSE after a type prefix (BOOL#TRUE)
};

// Splits one file into tokens; reports lexical errors and goes on after them. `library` admits the
// names with two underscores in a row that only the built-in library uses.
std::vector<Token> tokenize(const std::string& text, int file, Diagnostics& diagnostics,
                            bool library = false);

}  // namespace stc
