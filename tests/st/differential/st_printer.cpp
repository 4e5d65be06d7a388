/*
 * Turns a program tree into Structured Text, from single literals up to a batch of function blocks
 * with a PROGRAM that calls them. A block is written in the order its parts depend on each other:
 * counted functions, then TYPE blocks, then the variables and the body. Statements recurse through
 * nested blocks and pass each expression to Printer, which compares binding levels to decide where
 * parentheses are needed. Nothing here draws random numbers: variations in spelling come from
 * flags in the tree or from the value itself, so the same program gives the same text each time.
 */
#include "tests/st/differential/st_printer.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace st_diff {
namespace {

// Binding strength, loosest first; operands that bind less than their place needs are
// parenthesised. '**' and the unary operators take only primaries (the language's own texts
// disagree on which of the two binds tighter).
enum Level { kOr, kXor, kAnd, kEquality, kOrdering, kSum, kProduct, kUnary, kPower, kPrimary };

// One operator in its two spellings, infix symbol and standard function, with its binding level.
// The function is null for negation, so as_call must not be set on a kNeg: building a std::string
// from null is undefined.
struct OpRow {
  Op op;
  const char* symbol;
  const char* function;
  Level level;
};
constexpr OpRow kOps[] = {
    {Op::kAdd, "+", "ADD", kSum},       {Op::kSub, "-", "SUB", kSum},
    {Op::kMul, "*", "MUL", kProduct},   {Op::kDiv, "/", "DIV", kProduct},
    {Op::kMod, "MOD", "MOD", kProduct}, {Op::kPow, "**", "EXPT", kPower},
    {Op::kAnd, "AND", "AND", kAnd},     {Op::kOr, "OR", "OR", kOr},
    {Op::kXor, "XOR", "XOR", kXor},     {Op::kEq, "=", "EQ", kEquality},
    {Op::kNe, "<>", "NE", kEquality},   {Op::kLt, "<", "LT", kOrdering},
    {Op::kLe, "<=", "LE", kOrdering},   {Op::kGt, ">", "GT", kOrdering},
    {Op::kGe, ">=", "GE", kOrdering},   {Op::kNeg, "-", nullptr, kUnary},
    {Op::kNot, "NOT", "NOT", kUnary},
};
// Meant for operators only. Literals, variables, calls and the other operations without a row are
// handled by level_of and own_text before they get here; one that slipped through would be printed
// as ADD.
const OpRow& op_row(Op op) {
  for (const OpRow& r : kOps)
    if (r.op == op) return r;
  return kOps[0];
}

struct FnRow {
  Fn fn;
  const char* name;
  std::vector<const char*> params;  // formal names; an extensible tail repeats the last prefix
};
// The table is indexed by the value of the enum, not searched, so its rows must stay in the order
// of Fn; a new function needs its row at the same place. The names of kConvert and kCounted are
// empty because call_text builds them from types.
const FnRow& fn_row(Fn fn) {
  static const std::vector<FnRow> rows = {
      {Fn::kAbs, "ABS", {"IN"}},
      {Fn::kSqrt, "SQRT", {"IN"}},
      {Fn::kLn, "LN", {"IN"}},
      {Fn::kExp, "EXP", {"IN"}},
      {Fn::kSin, "SIN", {"IN"}},
      {Fn::kCos, "COS", {"IN"}},
      {Fn::kAtan, "ATAN", {"IN"}},
      {Fn::kTrunc, "TRUNC", {"IN"}},
      {Fn::kShl, "SHL", {"IN", "N"}},
      {Fn::kShr, "SHR", {"IN", "N"}},
      {Fn::kRol, "ROL", {"IN", "N"}},
      {Fn::kRor, "ROR", {"IN", "N"}},
      {Fn::kSel, "SEL", {"G", "IN0", "IN1"}},
      {Fn::kMux, "MUX", {"K", "IN0"}},
      {Fn::kMax, "MAX", {"IN1"}},
      {Fn::kMin, "MIN", {"IN1"}},
      {Fn::kLimit, "LIMIT", {"MN", "IN", "MX"}},
      {Fn::kMove, "MOVE", {"IN"}},
      {Fn::kLen, "LEN", {"IN"}},
      {Fn::kLeft, "LEFT", {"IN", "L"}},
      {Fn::kRight, "RIGHT", {"IN", "L"}},
      {Fn::kMid, "MID", {"IN", "L", "P"}},
      {Fn::kConcat, "CONCAT", {"IN1"}},
      {Fn::kFind, "FIND", {"IN1", "IN2"}},
      {Fn::kInsert, "INSERT", {"IN1", "IN2", "P"}},
      {Fn::kDelete, "DELETE", {"IN", "L", "P"}},
      {Fn::kReplace, "REPLACE", {"IN1", "IN2", "L", "P"}},
      {Fn::kConvert, "", {"IN"}},
      {Fn::kCounted, "", {"X", "C"}},
  };
  return rows[static_cast<size_t>(fn)];
}

// The formal name of input i: past the listed names, an extensible input counts on (IN2, IN3 for
// MAX; IN1, IN2 for MUX).
// A value of an enumeration, qualified by its type: E#B.
std::string enum_text(const Program& p, int enumeration, int value) {
  // The value is a position in names, not the number the name stands for: 1 gives the second name.
  const Enumeration& e = p.enumerations[enumeration];
  return e.name + "#" + e.names[value];
}

std::string param_name(const FnRow& row, size_t i) {
  if (i < row.params.size()) return row.params[i];
  std::string last = row.params.back();
  int number = last.back() - '0';
  // For MAX with i = 1 the last listed name is IN1, so the number is 1 + 0 + 1 and the result IN2;
  // for MUX with i = 2 it is 0 + 0 + 1, hence IN1. This works only if the last listed name ends in
  // a digit, so functions with a fixed number of inputs must not be given more.
  return last.substr(0, last.size() - 1) + std::to_string(number + (i - row.params.size()) + 1);
}

std::string string_literal(const std::string& s) {
  std::string out = "'";
  // Unsigned, so that a byte such as 0xE9 compares as 233 and prints as the two digits of $E9; as
  // a negative char it would be widened to eight digits and cut off by the buffer.
  for (unsigned char c : s) {
    if (c == '\'') {
      out += "$'";
    } else if (c == '$') {
      out += "$$";
    } else if (c == '\n') {
      out += "$N";
    } else if (c == '\t') {
      out += "$T";
    } else if (c < 0x20 || c >= 0x7f) {
      char hex[4];
      snprintf(hex, sizeof hex, "$%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "'";
}

std::string time_literal(int64_t ns, bool long_prefix) {
  std::string out = long_prefix ? "TIME#" : "T#";
  if (ns < 0) out += "-";
  // Negating after the cast to unsigned also gives the right magnitude for the lowest int64_t,
  // which has no positive counterpart.
  uint64_t rest = ns < 0 ? -static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  const struct {
    uint64_t size;
    const char* unit;
  } units[] = {{86400000000000ULL, "d"},
               {3600000000000ULL, "h"},
               {60000000000ULL, "m"},
               {1000000000ULL, "s"},
               {1000000ULL, "ms"}};
  bool any = false;
  for (const auto& u : units) {
    // Units that come out as zero are skipped: 3600500 ms gives 1h500ms.
    if (rest >= u.size) {
      out += std::to_string(rest / u.size) + u.unit;
      rest %= u.size;
      any = true;
    }
  }
  if (rest != 0) {
    out += std::to_string(rest / 1000) + "us";  // the generator keeps whole microseconds
    if (rest % 1000 != 0) out += std::to_string(rest % 1000) + "ns";
    any = true;
  }
  // Zero has no unit to print, but a duration literal needs at least one.
  if (!any) out += "0ms";
  return out;
}

// A point in time: D#2024-03-01, TOD#12:30:00.5, DT#2024-03-01-12:30:00 (the long prefixes
// DATE#, TIME_OF_DAY#, DATE_AND_TIME# now and then).
std::string stamp_literal(const Value& v, bool long_prefix) {
  // Rounds towards minus infinity so that the time within the day is never negative: one second
  // before the epoch is day -1 at 23:59:59, where plain division would give day 0 and -1 second.
  int64_t day = v.ns >= 0 ? v.ns / kNanosPerDay : -((-v.ns + kNanosPerDay - 1) / kNanosPerDay);
  int64_t in_day = v.ns - day * kNanosPerDay;
  // The civil date of a count of days since 1970-01-01 (proleptic Gregorian).
  int64_t z = day + 719468, era = (z >= 0 ? z : z - 146096) / 146097;
  // The count now starts at 1 March of year 0 and is split into eras of 400 years, 146097 days
  // each; with years beginning in March, a leap day is the last day of its year. Day 0 gives z =
  // 719468, era 4, doe 135080 and yoe 369.
  int64_t doe = z - era * 146097, yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  // The day of the March-based year, and the month counted from March as 0. For day 0 of the epoch
  // these are 306 and 10.
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they belong to the next civil one: 369 +
  // 1600 + 1 = 1970.
  int64_t y = yoe + era * 400 + (m <= 2);
  char date[64], clock[64];
  snprintf(date, sizeof date, "%04lld-%02lld-%02lld", static_cast<long long>(y),
           static_cast<long long>(m), static_cast<long long>(d));
  int64_t ms = in_day / kNanosPerMs;
  snprintf(clock, sizeof clock, "%02lld:%02lld:%02lld", static_cast<long long>(ms / 3600000),
           static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60));
  std::string time = clock;
  // Adding 1000 and dropping the first digit keeps leading zeros: 5 ms becomes 1005 and then .005.
  if (ms % 1000) time += "." + std::to_string(1000 + ms % 1000).substr(1);
  if (v.ty == Ty::kDate) return std::string(long_prefix ? "DATE#" : "D#") + date;
  if (v.ty == Ty::kTod) return std::string(long_prefix ? "TIME_OF_DAY#" : "TOD#") + time;
  return std::string(long_prefix ? "DATE_AND_TIME#" : "DT#") + date + "-" + time;
}

// Nine significant digits for REAL and seventeen for LREAL are enough to read back exactly the
// same float or double. The E format also guarantees a decimal point, so the text cannot be taken
// for an integer.
std::string real_text(const Value& v) {
  char text[64];
  if (v.ty == Ty::kReal) {
    snprintf(text, sizeof text, "%.8E", v.real);
  } else {
    snprintf(text, sizeof text, "%.16E", v.real);
  }
  return text;
}

std::string whole_text(const Value& v) {
  __int128 i = int_of(v);
  char text[48];
  if (i < 0) {
    // The negation happens in 128 bits, so the lowest 64-bit value has a magnitude that fits.
    snprintf(text, sizeof text, "-%" PRIu64, static_cast<uint64_t>(-i));
  } else if (v.bits % 7 == 3) {  // now and then in hexadecimal
    snprintf(text, sizeof text, "16#%" PRIX64, v.bits);
  } else {
    snprintf(text, sizeof text, "%" PRIu64, v.bits);
  }
  return text;
}

// Writes expressions with the parentheses precedence demands plus those the tree asks for. It
// keeps a reference to the program for the names of variables, arrays and enumerations, so the
// program must outlive it.
class Printer {
 public:
  explicit Printer(const Program& p) : p_(p) {}

  std::string expr(const Expr& e, Level needed) {
    std::string text = bare_expr(e, needed);
    // The extra pair comes on top of one that precedence may already have added, so a sum inside a
    // product can appear as ((a + b)) * c. Primaries never get it.
    return e.parenthesised && level_of(e) != kPrimary ? "(" + text + ")" : text;
  }

 private:
  const Program& p_;

  static Level level_of(const Expr& e) {
    switch (e.op) {
      case Op::kLiteral:
        // A bare -5 binds like a unary minus and needs parentheses under ** or another minus;
        // INT#-5 starts with its prefix and counts as a primary.
        return literal_text(e)[0] == '-' ? kUnary : kPrimary;
      case Op::kVar:
      case Op::kCall:
      case Op::kBit:
      case Op::kElement:
      case Op::kEnumValue:
        return kPrimary;
      case Op::kWiden:
        // A widening leaves no trace in the text, so it binds as its operand does; any other level
        // would lose or add parentheses.
        return level_of(*e.args[0]);
      default:
        return e.as_call ? kPrimary : op_row(e.op).level;
    }
  }

  std::string bare_expr(const Expr& e, Level needed) {
    Level own = level_of(e);
    std::string text = own_text(e);
    return own < needed ? "(" + text + ")" : text;
  }

  std::string own_text(const Expr& e) {
    switch (e.op) {
      case Op::kLiteral:
        return literal_text(e);
      case Op::kVar:
        return p_.vars[e.var].name;
      case Op::kBit:
        return p_.vars[e.var].name + "." + std::to_string(e.bit);
      case Op::kWiden:
        return own_text(*e.args[0]);
      case Op::kCall:
        return call_text(e);
      case Op::kElement:
        return p_.aggregates[e.aggregate].name + "[" + expr(*e.args[0], kOr) + "]";
      case Op::kEnumValue:
        return enum_text(p_, e.enumeration, e.var);
      default:
        break;
    }
    const OpRow& row = op_row(e.op);
    if (e.as_call) {
      // The commas separate the inputs, so each one is printed with the loosest level and needs no
      // parentheses.
      std::string out = std::string(row.function) + "(";
      for (size_t i = 0; i < e.args.size(); ++i) {
        if (i) out += ", ";
        if (e.formal) out += e.args.size() == 1 ? "IN := " : "IN" + std::to_string(i + 1) + " := ";
        out += expr(*e.args[i], kOr);
      }
      return out + ")";
    }
    if (e.args.size() == 1) {
      std::string space = e.op == Op::kNot ? " " : "";
      // The operand must be a primary, which gives -(-5) instead of two adjacent minus signs.
      return std::string(row.symbol) + space + expr(*e.args[0], kPrimary);
    }
    Level left = row.level == kPower ? kPrimary : row.level;
    // Operators of one level group from the left, so an equal level is accepted on the left but
    // not on the right: a - (b - c) keeps its parentheses, while (a - b) - c is written a - b - c.
    // For ** both sides must be primaries.
    Level right = row.level == kPower ? kPrimary : static_cast<Level>(row.level + 1);
    std::string symbol = row.symbol;
    if (e.op == Op::kAnd && e.ampersand) symbol = "&";
    return expr(*e.args[0], left) + " " + symbol + " " + expr(*e.args[1], right);
  }

  std::string call_text(const Expr& e) {
    const FnRow& row = fn_row(e.fn);
    std::string name = row.name;
    if (e.fn == Fn::kConvert) {
      name = std::string(name_of(e.args[0]->type.ty)) + "_TO_" + name_of(e.type.ty);
    }
    // The counter is not among the arguments of the call; it is the program's counter variable, so
    // that index must be set once a counted call exists. Without names, the order X, C must match
    // the declaration in pou_text.
    if (e.fn == Fn::kCounted) {
      std::string x = expr(*e.args[0], kOr), c = p_.vars[p_.counter].name;
      return counted_name(p_, e.type.ty) +
             (e.formal ? "(C := " + c + ", X := " + x + ")" : "(" + x + ", " + c + ")");
    }
    std::string out = name + "(";
    for (size_t i = 0; i < e.args.size(); ++i) {
      if (i) out += ", ";
      if (e.formal) out += param_name(row, i) + " := ";
      out += expr(*e.args[i], kOr);
    }
    return out + ")";
  }
};

// Declared ahead because blocks, statements and CASE arms call each other.
void statements(Printer& printer, const Program& p, const Block& block, int indent,
                std::string& out);

void case_statement(Printer& pr, const Program& p, const Stmt& s, int indent, std::string& out) {
  std::string pad(indent * 2, ' ');
  out += pad + "CASE " + pr.expr(*s.value, kOr) + " OF\n";
  // One literal node is reused for all labels; it takes the selector's type, and being bare it
  // prints without a type prefix.
  Expr label;
  label.op = Op::kLiteral;
  label.bare = true;
  label.type = s.value->type;
  for (const CaseArm& arm : s.arms) {
    std::string labels;
    // The labels (1, 1) and (4, 6) come out as 1, 4..6.
    for (const auto& [low, high] : arm.labels) {
      if (!labels.empty()) labels += ", ";
      label.value = whole(label.type.ty, low);
      labels += literal_text(label);
      if (high != low) {
        label.value = whole(label.type.ty, high);
        labels += ".." + literal_text(label);
      }
    }
    out += pad + "  " + labels + ":\n";
    statements(pr, p, arm.body, indent + 2, out);
  }
  if (s.has_otherwise) {
    out += pad + "  ELSE\n";
    statements(pr, p, s.otherwise, indent + 2, out);
  }
  out += pad + "END_CASE;\n";
}

void statement(Printer& pr, const Program& p, const Stmt& s, int indent, std::string& out) {
  std::string pad(indent * 2, ' ');
  switch (s.kind) {
    case StmtKind::kAssign:
      // An index expression means an array element chosen at run time. An element with a constant
      // index is a variable of its own, whose name already contains the brackets.
      out += pad +
             (s.index ? p.aggregates[s.aggregate].name + "[" + pr.expr(*s.index, kOr) + "]"
                      : p.vars[s.target].name) +
             " := " + pr.expr(*s.value, kOr) + ";\n";
      return;
    case StmtKind::kCopy:
      out += pad + p.aggregates[s.aggregate].name + " := " + p.aggregates[s.source].name + ";\n";
      return;
    case StmtKind::kAssignBit:
      out += pad + p.vars[s.target].name + "." + std::to_string(s.bit) +
             " := " + pr.expr(*s.value, kOr) + ";\n";
      return;
    case StmtKind::kExitIf:
      out += pad + "IF " + pr.expr(*s.value, kOr) + " THEN EXIT; END_IF;\n";
      return;
    case StmtKind::kContinueIf:
      out += pad + "IF " + pr.expr(*s.value, kOr) + " THEN CONTINUE; END_IF;\n";
      return;
    case StmtKind::kIf:
      for (size_t i = 0; i < s.conditions.size(); ++i) {
        // Condition i guards branch i, so the two lists must have the same length.
        out += pad + (i ? "ELSIF " : "IF ") + pr.expr(*s.conditions[i], kOr) + " THEN\n";
        statements(pr, p, s.branches[i], indent + 1, out);
      }
      // The flag decides, not the block, so an ELSE with no statements is still written.
      if (s.has_otherwise) {
        out += pad + "ELSE\n";
        statements(pr, p, s.otherwise, indent + 1, out);
      }
      out += pad + "END_IF;\n";
      return;
    case StmtKind::kCase:
      case_statement(pr, p, s, indent, out);
      return;
    case StmtKind::kFor:
      out += pad + "FOR " + p.vars[s.target].name + " := " + pr.expr(*s.conditions[0], kOr) +
             " TO " + pr.expr(*s.conditions[1], kOr);
      // The first two conditions, start and end, are required; the step is optional.
      if (s.conditions.size() > 2) out += " BY " + pr.expr(*s.conditions[2], kOr);
      out += " DO\n";
      statements(pr, p, s.branches[0], indent + 1, out);
      out += pad + "END_FOR;\n";
      return;
  }
}

void statements(Printer& printer, const Program& p, const Block& block, int indent,
                std::string& out) {
  for (const StmtPtr& s : block) statement(printer, p, *s, indent, out);
}

}  // namespace

// Without bare, the text carries its type, as in INT#5. Durations and points in time need a prefix
// either way, so for them bare only selects the short form, and strings have none. level_of looks
// at the first character of this result.
std::string literal_text(const Expr& e) {
  const Value& v = e.value;
  std::string prefix = e.bare ? "" : std::string(name_of(v.ty)) + "#";
  switch (kind_of(v.ty)) {
    case Kind::kBool:
      if (!e.bare) return v.bits ? "BOOL#1" : "BOOL#0";
      return v.bits ? "TRUE" : "FALSE";
    case Kind::kSigned:
    case Kind::kUnsigned:
    case Kind::kBits:
      return prefix + whole_text(v);
    case Kind::kReal:
      return prefix + real_text(v);
    case Kind::kTime:
      return time_literal(v.ns, !e.bare);
    case Kind::kStamp:
      return stamp_literal(v, !e.bare);
    case Kind::kString:
      return string_literal(v.text);
  }
  return "?";
}

std::string expr_text(const Program& p, const Expr& e) { return Printer(p).expr(e, kOr); }

// Used for both the declaration and the calls, which keeps them in step. The block's name in front
// keeps the functions of several programs in one batch apart, as long as the blocks are named
// differently.
std::string counted_name(const Program& p, Ty t) { return p.pou + "_" + name_of(t); }

namespace {

std::string initial_text(const Program& p, const Variable& v) {
  if (v.enumeration >= 0) {
    const Enumeration& e = p.enumerations[v.enumeration];
    for (size_t k = 0; k < e.values.size(); ++k) {
      // If two names share a value, the first is printed; if none matches, the plain number below
      // is used.
      if (int_of(v.initial) == e.values[k]) return enum_text(p, v.enumeration, static_cast<int>(k));
    }
  }
  Expr literal;
  literal.value = v.initial;
  literal.type = v.type;
  literal.bare = true;
  return literal_text(literal);
}

// The TYPE blocks of the program's enumerations and structures, each once.
std::string structure_types(const Program& p) {
  std::string out;
  for (const Enumeration& e : p.enumerations) {
    out += "TYPE " + e.name + " : (";
    for (size_t k = 0; k < e.names.size(); ++k) {
      out += (k ? ", " : "") + e.names[k];
      // A value without := is left for the language to number, so the one held in the tree must
      // already agree with that numbering.
      if (e.explicit_value[k]) out += " := " + std::to_string(e.values[k]);
    }
    out += ");\nEND_TYPE\n\n";
  }
  std::string last;
  for (const Aggregate& a : p.aggregates) {
    // Only the previous name is remembered, so variables of one structure must be adjacent in the
    // list or their TYPE is written twice.
    if (a.structure.empty() || a.structure == last) continue;
    last = a.structure;
    out += "TYPE " + a.structure + " : STRUCT\n";
    for (size_t f = 0; f < a.fields.size(); ++f) {
      // Field types and initial values are read from the first variable of the structure; the
      // others must have the same ones.
      const Variable& v = p.vars[a.members[f]];
      out += "  " + a.fields[f] + " : " + type_text(v.type);
      if (v.initialised) out += " := " + initial_text(p, v);
      out += ";\n";
    }
    out += "END_STRUCT;\nEND_TYPE\n\n";
  }
  return out;
}

std::string aggregate_declaration(const Program& p, const Aggregate& a) {
  if (!a.structure.empty()) return "  " + a.name + " : " + a.structure + ";\n";
  const Variable& first = p.vars[a.members[0]];
  std::string out = "  " + a.name + " : ARRAY[" + std::to_string(a.low) + ".." +
                    std::to_string(a.low + static_cast<int>(a.members.size()) - 1) + "] OF " +
                    type_text(first.type);
  // The first element's flag stands for the whole array, and then the initial value of every
  // element is listed.
  if (first.initialised) {
    out += " := [";
    for (size_t k = 0; k < a.members.size(); ++k)
      out += (k ? ", " : "") + initial_text(p, p.vars[a.members[k]]);
    out += "]";
  }
  return out + ";\n";
}
}  // namespace

std::string pou_text(const Program& p) {
  std::string out;
  for (Ty t : p.counted_types) {
    std::string name = counted_name(p, t);
    Type input = type_of(t);
    if (t == Ty::kString) input.length = p.counted_text_length;
    // The function adds one to C and returns X unchanged, so how often it was evaluated shows in a
    // variable of the block.
    out += "FUNCTION " + name + " : " + name_of(t) + "\nVAR_INPUT\n  X : " + type_text(input) +
           ";\nEND_VAR\nVAR_IN_OUT\n  C : DINT;\nEND_VAR\n  C := C + 1;\n  " + name +
           " := X;\nEND_FUNCTION\n\n";
  }
  out += structure_types(p);
  out += "FUNCTION_BLOCK " + p.pou + "\n(* seed " + std::to_string(p.seed) + " *)\nVAR\n";
  for (const Variable& v : p.vars) {
    if (v.aggregate >= 0) {
      const Aggregate& a = p.aggregates[v.aggregate];
      // Members are declared together, when the loop reaches the first one. The pointer difference
      // yields the position in vars, so v has to stay a reference; with a copy it would be
      // meaningless.
      if (a.members[0] == &v - p.vars.data()) out += aggregate_declaration(p, a);
      continue;
    }
    out += "  " + v.name + " : " +
           (v.enumeration >= 0 ? p.enumerations[v.enumeration].name : type_text(v.type));
    if (v.initialised) out += " := " + initial_text(p, v);
    out += ";\n";
  }
  out += "END_VAR\n";
  Printer printer(p);
  statements(printer, p, p.body, 1, out);
  return out + "END_FUNCTION_BLOCK\n";
}

std::string instance_name(size_t index) { return "C" + std::to_string(index); }

std::string batch_text(const std::vector<const Program*>& programs) {
  std::string out;
  // The blocks come before the PROGRAM that declares instances of them, and their names must
  // differ within a batch.
  for (const Program* p : programs) out += pou_text(*p) + "\n";
  out += "PROGRAM DIFF\nVAR\n";
  for (size_t i = 0; i < programs.size(); ++i) {
    out += "  " + instance_name(i) + " : " + programs[i]->pou + ";\n";
  }
  out += "END_VAR\n";
  for (size_t i = 0; i < programs.size(); ++i) out += "  " + instance_name(i) + "();\n";
  return out + "END_PROGRAM\n";
}

}  // namespace st_diff
