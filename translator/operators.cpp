/*
 * Holds the operators of Structured Text in one constant table and finds a row in two ways.
 * operator_row() goes from the enumerator straight to its row, and operator_by_text() searches by
 * spelling for the parser. Both read the same rows.
 */
#include "translator/operators.h"

namespace stc {
namespace {
// The rows stand in the order of the enumerators of Op, because operator_row() uses the enumerator
// as the index.
constexpr OperatorRow kRows[] = {
    {Op::kAdd, "+", OpKind::kArithmetic, "+", "", "add"},
    {Op::kSub, "-", OpKind::kArithmetic, "-", "", "sub"},
    {Op::kMul, "*", OpKind::kArithmetic, "*", "", "mul"},
    {Op::kDiv, "/", OpKind::kArithmetic, "/", "", "div"},
    {Op::kMod, "MOD", OpKind::kArithmetic, "%", "", "mod"},
    {Op::kPower, "**", OpKind::kArithmetic, "", "", ""},
    {Op::kEq, "=", OpKind::kComparison, "==", "", ""},
    {Op::kNe, "<>", OpKind::kComparison, "!=", "", ""},
    {Op::kLt, "<", OpKind::kComparison, "<", "", ""},
    {Op::kGt, ">", OpKind::kComparison, ">", "", ""},
    {Op::kLe, "<=", OpKind::kComparison, "<=", "", ""},
    {Op::kGe, ">=", OpKind::kComparison, ">=", "", ""},
    {Op::kAnd, "AND", OpKind::kLogical, "&", "&&", ""},
    {Op::kOr, "OR", OpKind::kLogical, "|", "||", ""},
    {Op::kXor, "XOR", OpKind::kLogical, "^", "!=", ""},
    {Op::kNot, "NOT", OpKind::kUnary, "~", "!", ""},
    {Op::kNegate, "-", OpKind::kUnary, "-", "", ""},
    {Op::kPlus, "+", OpKind::kUnary, "+", "", ""},
};
}  // namespace

const OperatorRow& operator_row(Op op) { return kRows[static_cast<int>(op)]; }

// The kind tells equal spellings apart: "-" gives kSub, or kNegate with `unary`. On false, *op is
// left as it was.
bool operator_by_text(const std::string& text, bool unary, Op* op) {
  for (const OperatorRow& r : kRows) {
    if (text == r.text && (r.kind == OpKind::kUnary) == unary) {
      *op = r.op;
      return true;
    }
  }
  if (text == "&" && !unary) {
    *op = Op::kAnd;
    return true;
  }
  return false;
}

}  // namespace stc
