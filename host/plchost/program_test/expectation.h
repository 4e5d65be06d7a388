// The conditions of a test file's expectations: comparisons of variables with values (written as
// --force writes them) or with other variables, combined with NOT, AND, OR and XOR, parsed from one
// line with the column of every token, and evaluated on the values of one cycle.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/plchost/variable_list.h"

namespace plchost {

// A word of a test file line and the column (from 1) it starts at.
struct Token {
  enum Kind { kWord, kOpen, kClose, kCompare, kAt };
  Kind kind;
  std::string text;
  int column;
};

// Splits a line into words, parentheses, comparison operators (= <> < > <= >= ~=) and @ marks
// (@120, @2.5s). A quoted '...' STRING is one word. False with the column of a quote left open.
bool tokenize_line(const std::string& line, int first_column, std::vector<Token>* tokens,
                   int* bad_column);

enum class Compare { kEqual, kNotEqual, kLess, kGreater, kLessEqual, kGreaterEqual, kNear };

struct Condition {
  enum Kind { kCompare, kBoolVariable, kConstant, kNot, kAnd, kOr, kXor };
  Kind kind = kConstant;
  bool constant = false;
  std::vector<Condition> operands;  // kNot: one; kAnd, kOr, kXor: two
  // kCompare and kBoolVariable: the variable on the left.
  Variable left{};
  Compare compare = Compare::kEqual;
  bool right_is_variable = false;
  Variable right{};
  std::vector<uint8_t> value;  // the right-hand value as the variable holds it
  double tolerance = 0;        // kNear
};

// The bytes of a variable's value in the current cycle, by debug index.
using ValueSource = std::function<const uint8_t*(uint32_t index)>;

// Reads a condition from tokens[*next..end), stopping before a word `within` or `from` or an @
// mark. False with "COL: reason" (the column of the offending token) in *error.
bool parse_condition(const std::vector<Token>& tokens, size_t* next, const VariableList& list,
                     Condition* condition, std::string* error);

bool evaluate(const Condition& condition, const ValueSource& values);

// The variables a condition reads, each once, in the order written.
void condition_variables(const Condition& condition, std::vector<Variable>* variables);

// A span of program time: 2s, 2.5s, 120ms, 10m or 1.5min, 1h. False when it is not one.
bool parse_time_span(const std::string& text, int64_t* nanoseconds);

}  // namespace plchost
