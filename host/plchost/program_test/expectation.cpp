/*
 * Reads the conditions of a test and evaluates them against variable values. tokenize_line splits
 * a line into tokens with their columns, ConditionParser turns these into a Condition tree, and
 * evaluate walks the tree with values fetched by variable index. Types are checked while parsing,
 * so evaluation has no error path. A comparison first reads both sides into a Scalar, which lets
 * widths and signedness differ; a literal is kept as bytes in the left variable's type and read
 * the same way.
 */
#include "host/plchost/program_test/expectation.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "host/plchost/text_util.h"

namespace plchost {
namespace {

bool is_operator_char(char c) { return c == '=' || c == '<' || c == '>' || c == '~'; }
bool is_word_end(char c) {
  return std::isspace(static_cast<unsigned char>(c)) || c == '(' || c == ')' ||
         is_operator_char(c) || c == '@';
}

// Values are compared as one of these, whatever their width.
struct Scalar {
  enum Kind { kSigned, kUnsigned, kReal, kText } kind = kUnsigned;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  std::string text;
};

Scalar scalar_of(const ValueType& type, const uint8_t* data) {
  Scalar scalar;
  scalar.kind = Scalar::kUnsigned;
  uint64_t raw = 0;
  // Copying fewer than eight bytes fills the low end of raw only on a little-endian host; raw
  // starts at 0, so the upper bytes stay 0. A value other than a string must not be larger than
  // eight bytes.
  if (type.kind != ValueKind::kString) std::memcpy(&raw, data, type.size);  // little-endian
  switch (type.kind) {
    case ValueKind::kBool:
      scalar.u = data[0] != 0;
      break;
    case ValueKind::kUnsigned:
    case ValueKind::kBits:
      scalar.u = raw;
      break;
    case ValueKind::kSigned: {
      scalar.kind = Scalar::kSigned;
      // Sign extension: the value's top bit is moved to bit 63 and shifted back with its sign. For
      // two bytes the shift is 48, and 0xFFFE becomes -2.
      unsigned shift = 64 - 8 * type.size;
      scalar.i = static_cast<int64_t>(raw << shift) >> shift;
      break;
    }
    case ValueKind::kReal: {
      scalar.kind = Scalar::kReal;
      if (type.size == 4) {
        float narrow;
        std::memcpy(&narrow, data, 4);
        scalar.d = narrow;
      } else {
        std::memcpy(&scalar.d, data, 8);
      }
      break;
    }
    case ValueKind::kTime: {
      // Seconds and nanoseconds, as the runtime's TimeSpec lays them out.
      int32_t seconds;
      int32_t nanoseconds;
      std::memcpy(&seconds, data, 4);
      std::memcpy(&nanoseconds, data + 4, 4);
      scalar.kind = Scalar::kSigned;
      scalar.i = int64_t{seconds} * 1000000000 + nanoseconds;
      break;
    }
    case ValueKind::kString: {
      scalar.kind = Scalar::kText;
      // The first byte is the length and the text follows. The cap bounds the read at 126
      // characters even when the length byte holds 255.
      uint32_t length = data[0] > 126 ? 126 : data[0];
      scalar.text.assign(reinterpret_cast<const char*>(data + 1), length);
      break;
    }
  }
  return scalar;
}

double as_double(const Scalar& s) {
  switch (s.kind) {
    case Scalar::kSigned:
      return static_cast<double>(s.i);
    case Scalar::kUnsigned:
      return static_cast<double>(s.u);
    default:
      return s.d;
  }
}

// -1, 0 or 1; integers exactly (also signed against unsigned), REALs as doubles.
int order(const Scalar& a, const Scalar& b) {
  if (a.kind == Scalar::kText || b.kind == Scalar::kText)
    return a.text.compare(b.text) < 0 ? -1 : a.text == b.text ? 0 : 1;
  if (a.kind == Scalar::kReal || b.kind == Scalar::kReal) {
    double x = as_double(a);
    double y = as_double(b);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (a.kind == Scalar::kSigned && b.kind == Scalar::kSigned) return a.i < b.i ? -1 : a.i > b.i;
  // A negative signed value is below every unsigned one. This is settled first, because the cast
  // below would turn -1 into 18446744073709551615 and make it the larger.
  if (a.kind == Scalar::kSigned && a.i < 0) return -1;
  if (b.kind == Scalar::kSigned && b.i < 0) return 1;
  uint64_t x = a.kind == Scalar::kSigned ? static_cast<uint64_t>(a.i) : a.u;
  uint64_t y = b.kind == Scalar::kSigned ? static_cast<uint64_t>(b.i) : b.u;
  return x < y ? -1 : x > y ? 1 : 0;
}

bool compare_scalars(const Scalar& a, Compare compare, const Scalar& b, double tolerance) {
  // The bound is inclusive: 1.5 against 1.25 with tolerance 0.25 holds. With a NaN on either side
  // the difference is NaN and the result is false.
  if (compare == Compare::kNear) return std::fabs(as_double(a) - as_double(b)) <= tolerance;
  // A NaN is unequal to everything, also to itself.
  if ((a.kind == Scalar::kReal && std::isnan(a.d)) ||
      (b.kind == Scalar::kReal && std::isnan(b.d))) {
    return compare == Compare::kNotEqual;
  }
  // NaN must be dealt with by here: order finds neither side smaller and would call the two equal.
  int o = order(a, b);
  switch (compare) {
    case Compare::kEqual:
      return o == 0;
    case Compare::kNotEqual:
      return o != 0;
    case Compare::kLess:
      return o < 0;
    case Compare::kGreater:
      return o > 0;
    case Compare::kLessEqual:
      return o <= 0;
    case Compare::kGreaterEqual:
      return o >= 0;
    case Compare::kNear:
      break;
  }
  return false;
}

// Which values may be compared with each other: numbers with numbers, else the same kind.
int kind_group(ValueKind kind) {
  switch (kind) {
    case ValueKind::kBool:
      return 0;
    case ValueKind::kString:
      return 1;
    case ValueKind::kTime:
      return 2;
    default:
      return 3;
  }
}

bool parse_compare(const std::string& text, Compare* compare) {
  static const struct {
    const char* text;
    Compare compare;
  } kCompares[] = {{"=", Compare::kEqual},      {"<>", Compare::kNotEqual},
                   {"<", Compare::kLess},       {">", Compare::kGreater},
                   {"<=", Compare::kLessEqual}, {">=", Compare::kGreaterEqual},
                   {"~=", Compare::kNear}};
  for (const auto& entry : kCompares) {
    if (text == entry.text) {
      *compare = entry.compare;
      return true;
    }
  }
  return false;
}

// A TIME value: T#2s, TIME#120ms or 2.5s, as seconds and nanoseconds.
bool parse_time_value(const std::string& text, std::vector<uint8_t>* bytes) {
  std::string upper = to_upper(text);
  std::string span = text;
  if (upper.rfind("TIME#", 0) == 0) span = text.substr(5);
  if (upper.rfind("T#", 0) == 0) span = text.substr(2);
  bool negative = !span.empty() && span[0] == '-';
  int64_t ns = 0;
  // parse_time_span refuses signs, so the minus is taken off here and put back afterwards; T#--2s
  // is therefore refused.
  if (!parse_time_span(negative ? span.substr(1) : span, &ns)) return false;
  if (negative) ns = -ns;
  // Division truncates toward zero, so both parts keep the sign: T#-2.5s is stored as -2 and
  // -500000000, which scalar_of adds up again.
  int64_t seconds = ns / 1000000000;
  int64_t rest = ns % 1000000000;
  // parse_time_span accepts up to 9.2e18 ns, about 9.2e9 s, which is more than the 32-bit seconds
  // field holds.
  if (seconds > INT32_MAX || seconds < INT32_MIN) return false;
  int32_t fields[2] = {static_cast<int32_t>(seconds), static_cast<int32_t>(rest)};
  bytes->assign(8, 0);
  std::memcpy(bytes->data(), fields, 8);
  return true;
}

// Recursive descent: parse_binary calls itself one level tighter until it reaches parse_unary, and
// a parenthesis starts again at level 0. next_ stands at the first token not yet consumed. A
// method that returns false has already written the error with its column, and its callers pass
// the false up without touching the message; the Condition may then be half filled, and the
// caller's position is left unmoved.
class ConditionParser {
 public:
  ConditionParser(const std::vector<Token>& tokens, size_t* next, const VariableList& list,
                  std::string* error)
      : tokens_(tokens), next_(*next), list_(list), error_(error) {}

  bool parse(Condition* condition, size_t* next) {
    if (!parse_binary(0, condition)) return false;
    *next = next_;
    return true;
  }

 private:
  // The timing part of an expectation (an @ token, or the word within or from in any letter case)
  // ends the condition just as the end of the tokens does.
  bool at_end() const {
    if (next_ >= tokens_.size()) return true;
    const Token& token = tokens_[next_];
    if (token.kind == Token::kAt) return true;
    std::string word = to_lower(token.text);
    return token.kind == Token::kWord && (word == "within" || word == "from");
  }
  static std::string to_lower(const std::string& text) {
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
  }
  bool is_word(const char* upper) const {
    return !at_end() && tokens_[next_].kind == Token::kWord &&
           to_upper(tokens_[next_].text) == upper;
  }
  // Past the last token this is the column just behind it, so that an error about something absent
  // points to the end: a last token of 3 characters at column 10 gives 13.
  int column() const {
    if (next_ < tokens_.size()) return tokens_[next_].column;
    return tokens_.empty() ? 1
                           : tokens_.back().column + static_cast<int>(tokens_.back().text.size());
  }
  bool fail(int at, const std::string& reason) {
    *error_ = std::to_string(at) + ": " + reason;
    return false;
  }

  // Levels: 0 OR, 1 XOR, 2 AND (also &); then NOT and the primaries.
  bool parse_binary(int level, Condition* condition) {
    if (level == 3) return parse_unary(condition);
    static const char* const kWords[] = {"OR", "XOR", "AND"};
    static const Condition::Kind kKinds[] = {Condition::kOr, Condition::kXor, Condition::kAnd};
    if (!parse_binary(level + 1, condition)) return false;
    // Repeats for operators of the same level, so A AND B AND C becomes (A AND B) AND C. The right
    // side is read one level tighter, so A OR B AND C becomes A OR (B AND C). The & arrives as a
    // word token, hence the same test as for AND.
    while (is_word(kWords[level]) || (level == 2 && is_word("&"))) {
      ++next_;
      Condition right;
      if (!parse_binary(level + 1, &right)) return false;
      Condition both;
      both.kind = kKinds[level];
      both.operands = {std::move(*condition), std::move(right)};
      *condition = std::move(both);
    }
    return true;
  }

  bool parse_unary(Condition* condition) {
    // Deeper nesting than any condition needs would only exhaust the stack.
    if (++depth_ > kMaxDepth) return fail(column(), "the condition nests too deeply");
    bool parsed = parse_unary_operand(condition);
    // The count measures nesting, not length: it drops after each operand, so a chain of many ANDs
    // does not add up to kMaxDepth.
    --depth_;
    return parsed;
  }

  bool parse_unary_operand(Condition* condition) {
    if (is_word("NOT")) {
      ++next_;
      Condition operand;
      // The recursion accepts NOT NOT A. NOT binds tighter than AND but looser than a comparison:
      // NOT x = 5 means NOT (x = 5).
      if (!parse_unary(&operand)) return false;
      condition->kind = Condition::kNot;
      condition->operands = {std::move(operand)};
      return true;
    }
    return parse_primary(condition);
  }

  bool parse_primary(Condition* condition) {
    if (at_end()) return fail(column(), "a condition is missing here");
    const Token& token = tokens_[next_];
    if (token.kind == Token::kOpen) {
      ++next_;
      if (!parse_binary(0, condition)) return false;
      if (at_end() || tokens_[next_].kind != Token::kClose) return fail(column(), "')' expected");
      ++next_;
      return true;
    }
    if (token.kind != Token::kWord)
      return fail(token.column, "'" + token.text + "' is not a condition");
    std::string upper = to_upper(token.text);
    if (upper == "TRUE" || upper == "FALSE") {
      ++next_;
      condition->kind = Condition::kConstant;
      condition->constant = upper == "TRUE";
      return true;
    }
    const Variable* variable = list_.find(token.text);
    if (!variable) return fail(token.column, unknown_variable_message(list_, token.text));
    ++next_;
    condition->left = *variable;
    if (at_end() || tokens_[next_].kind != Token::kCompare) {
      // Only a BOOL can stand alone, because evaluate looks at just the first byte of a
      // kBoolVariable.
      if (variable->type->kind != ValueKind::kBool) {
        return fail(token.column, variable->name + " is a " + variable->type->name +
                                      ": compare it (=, <>, <, >, <=, >=, ~=)");
      }
      condition->kind = Condition::kBoolVariable;
      return true;
    }
    condition->kind = Condition::kCompare;
    return parse_comparison(condition);
  }

  bool parse_comparison(Condition* condition) {
    const Token& op = tokens_[next_++];
    // The result needs no check for tokens from tokenize_line, which lets through only operators
    // that parse_compare knows.
    parse_compare(op.text, &condition->compare);
    const ValueType& type = *condition->left.type;
    bool ordered =
        condition->compare != Compare::kEqual && condition->compare != Compare::kNotEqual;
    if (ordered && (type.kind == ValueKind::kBool || type.kind == ValueKind::kString)) {
      return fail(op.column, std::string("a ") + type.name + " compares only with = and <>");
    }
    if (condition->compare == Compare::kNear && type.kind != ValueKind::kReal) {
      return fail(op.column, "~= compares REAL and LREAL values; " + condition->left.name +
                                 " is a " + type.name);
    }
    if (at_end() || tokens_[next_].kind != Token::kWord)
      return fail(column(), "a value is missing after '" + op.text + "'");
    const Token& operand = tokens_[next_++];
    std::string reason;
    // The operand is tried as a value first and looked up as a variable only when that fails. The
    // bytes are in the left side's type, which evaluate relies on to read them back.
    bool parsed = type.kind == ValueKind::kTime
                      ? parse_time_value(operand.text, &condition->value)
                      : parse_value(type, operand.text, &condition->value, &reason);
    if (!parsed) {
      const Variable* other = list_.find(operand.text);
      if (!other) {
        return fail(operand.column, "'" + operand.text + "' is neither a value of type " +
                                        type.name + " nor a variable" +
                                        (reason.empty() ? "" : " (" + reason + ")"));
      }
      // Numbers of different types pass, such as a signed integer against a REAL; a TIME against a
      // number does not.
      if (kind_group(other->type->kind) != kind_group(type.kind)) {
        return fail(operand.column, condition->left.name + " (" + type.name + ") and " +
                                        other->name + " (" + other->type->name +
                                        ") cannot be compared");
      }
      condition->right_is_variable = true;
      condition->right = *other;
    }
    if (condition->compare == Compare::kNear) return parse_tolerance(condition, op);
    return true;
  }

  bool parse_tolerance(Condition* condition, const Token& op) {
    if (at_end() || tokens_[next_].text != "+-") {
      return fail(column(), "~= wants its tolerance: VALUE +- TOLERANCE");
    }
    ++next_;
    if (at_end()) return fail(column(), "the tolerance is missing after '+-'");
    const Token& tolerance = tokens_[next_++];
    char* end = nullptr;
    condition->tolerance = std::strtod(tolerance.text.c_str(), &end);
    // The negated test refuses NaN together with negative numbers, and *end makes sure that the
    // whole word was a number, so 0.1x fails.
    if (tolerance.text.empty() || *end != '\0' || !(condition->tolerance >= 0) ||
        std::isinf(condition->tolerance)) {
      return fail(tolerance.column, "the tolerance of '" + op.text + "' is a number from 0, not '" +
                                        tolerance.text + "'");
    }
    return true;
  }

  static constexpr int kMaxDepth = 100;
  const std::vector<Token>& tokens_;
  size_t next_;
  int depth_ = 0;
  const VariableList& list_;
  std::string* error_;
};

}  // namespace

// Appends to tokens, with columns counted from first_column: offset 3 in a text that starts at
// column 8 is column 11. On false, bad_column is the start of the word with an unclosed quote or
// of an unknown operator, and the tokens appended so far stay in the list.
bool tokenize_line(const std::string& line, int first_column, std::vector<Token>* tokens,
                   int* bad_column) {
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    int column = first_column + static_cast<int>(i);
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '(' || c == ')') {
      tokens->push_back({c == '(' ? Token::kOpen : Token::kClose, std::string(1, c), column});
      ++i;
    } else if (is_operator_char(c)) {
      size_t length =
          i + 1 < line.size() && (line[i + 1] == '=' || (c == '<' && line[i + 1] == '>')) ? 2 : 1;
      tokens->push_back({Token::kCompare, line.substr(i, length), column});
      i += length;
    } else {
      size_t start = i;
      bool at = c == '@';
      if (at) ++i;
      bool quoted = false;
      // Inside quotes, spaces, parentheses and operators belong to the word. A doubled quote
      // closes and reopens at once, so 'it''s' stays one word.
      while (i < line.size() && (quoted || !is_word_end(line[i]) || (i == start && at))) {
        if (line[i] == '\'') quoted = !quoted;
        ++i;
      }
      if (quoted) {
        *bad_column = column;
        return false;
      }
      tokens->push_back({at ? Token::kAt : Token::kWord, line.substr(start, i - start), column});
    }
  }
  // The split above takes any run that looks like an operator, so a lone ~ or a == becomes a token
  // first and is refused here.
  for (const Token& token : *tokens) {
    Compare unused;
    if (token.kind == Token::kCompare && !parse_compare(token.text, &unused)) {
      *bad_column = token.column;
      return false;
    }
  }
  return true;
}

bool parse_condition(const std::vector<Token>& tokens, size_t* next, const VariableList& list,
                     Condition* condition, std::string* error) {
  ConditionParser parser(tokens, next, list, error);
  return parser.parse(condition, next);
}

bool evaluate(const Condition& condition, const ValueSource& values) {
  switch (condition.kind) {
    case Condition::kConstant:
      return condition.constant;
    case Condition::kBoolVariable:
      return values(condition.left.index)[0] != 0;
    case Condition::kNot:
      return !evaluate(condition.operands[0], values);
    case Condition::kAnd:
      return evaluate(condition.operands[0], values) && evaluate(condition.operands[1], values);
    case Condition::kOr:
      return evaluate(condition.operands[0], values) || evaluate(condition.operands[1], values);
    case Condition::kXor:
      return evaluate(condition.operands[0], values) != evaluate(condition.operands[1], values);
    case Condition::kCompare: {
      // Both sides become Scalar copies, so the pointer from the first lookup is no longer needed
      // when the second is made.
      Scalar left = scalar_of(*condition.left.type, values(condition.left.index));
      Scalar right = condition.right_is_variable
                         ? scalar_of(*condition.right.type, values(condition.right.index))
                         : scalar_of(*condition.left.type, condition.value.data());
      return compare_scalars(left, condition.compare, right, condition.tolerance);
    }
  }
  return false;
}

// Appends the variables in the order they first appear, one entry per index, also compared with
// entries already in the list. The recursion relies on that, since the operands add to the same
// list.
void condition_variables(const Condition& condition, std::vector<Variable>* variables) {
  auto add = [variables](const Variable& variable) {
    for (const Variable& known : *variables) {
      if (known.index == variable.index) return;
    }
    variables->push_back(variable);
  };
  if (condition.kind == Condition::kCompare || condition.kind == Condition::kBoolVariable) {
    add(condition.left);
    if (condition.right_is_variable) add(condition.right);
  }
  for (const Condition& operand : condition.operands) condition_variables(operand, variables);
}

bool parse_time_span(const std::string& text, int64_t* nanoseconds) {
  static const struct {
    const char* unit;
    double ns;
  } kUnits[] = {{"ms", 1e6}, {"s", 1e9}, {"m", 60e9}, {"min", 60e9}, {"h", 3600e9}};
  char* end = nullptr;
  double amount = std::strtod(text.c_str(), &end);
  // strtod would take a sign, and -0 would pass the range test, so a sign is refused by its
  // character. NaN fails amount >= 0.
  if (end == text.c_str() || !(amount >= 0) || text[0] == '+' || text[0] == '-') return false;
  std::string unit = end;
  for (const auto& entry : kUnits) {
    // The whole rest of the text must equal a unit, so 5ms is not taken for 5 m, and a bare number
    // without a unit fails.
    if (unit == entry.unit) {
      double ns = amount * entry.ns;
      // Keeps the rounded value within int64_t, whose largest value is about 9.22e18, before
      // llround converts it; infinity is refused here too.
      if (ns > 9.2e18) return false;
      *nanoseconds = static_cast<int64_t>(std::llround(ns));
      return true;
    }
  }
  return false;
}

}  // namespace plchost
