// The operators of Structured Text, one row each: their text, what kind of operator each is, the
// C++ operator it becomes and the helper of iec/st_support.h that wraps integer arithmetic.
#pragma once

#include <string>

namespace stc {

enum class Op {
  kAdd,
  kSub,
  kMul,
  kDiv,
  kMod,
  kPower,  // arithmetic
  kEq,
  kNe,
  kLt,
  kGt,
  kLe,
  kGe,  // comparisons
  kAnd,
  kOr,
  kXor,  // logical and bitwise
  kNot,
  kNegate,
  kPlus,  // unary
};

enum class OpKind { kArithmetic, kComparison, kLogical, kUnary };

struct OperatorRow {
  Op op;
  const char* text;  // as written in Structured Text ("MOD", "<>", "AND")
  OpKind kind;
  const char* cpp;       // the C++ operator on numbers and bit strings ("%" for MOD)
  const char* cpp_bool;  // on BOOL, where it differs ("&&"; XOR compares the truth values)
  const char* helper;    // st::add, st::sub, ... for integers; empty when there is none
};

const OperatorRow& operator_row(Op op);
// The binary (or, with `unary`, the prefix) operator written as `text`; false if none.
bool operator_by_text(const std::string& text, bool unary, Op* op);
inline const char* op_text(Op op) { return operator_row(op).text; }

}  // namespace stc
