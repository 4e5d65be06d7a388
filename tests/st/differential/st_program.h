// A generated program as a tree: the generator builds it, the printer writes it as Structured
// Text, the evaluator runs it. Each program is one FUNCTION_BLOCK whose variables are compared.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/st/differential/st_value.h"

namespace st_diff {

enum class Op : uint8_t {
  kLiteral,
  kVar,
  kWiden,  // an implicit conversion to a wider type: printed as its operand alone
  kNeg,
  kNot,
  kAdd,
  kSub,
  kMul,
  kDiv,
  kMod,
  kPow,
  kAnd,
  kOr,
  kXor,
  kEq,
  kNe,
  kLt,
  kLe,
  kGt,
  kGe,
  kCall,  // a standard function, `fn`
  kBit,   // bit `bit` of the bit-string variable `var` (V3.5)
};

// The standard functions the generator calls; kConvert is A_TO_B from the operand's type to the
// call's.
enum class Fn : uint8_t {
  kAbs,
  kSqrt,
  kLn,
  kExp,
  kSin,
  kCos,
  kAtan,
  kTrunc,
  kShl,
  kShr,
  kRol,
  kRor,
  kSel,
  kMux,
  kMax,
  kMin,
  kLimit,
  kMove,
  kLen,
  kLeft,
  kRight,
  kMid,
  kConcat,
  kFind,
  kInsert,
  kDelete,
  kReplace,
  kConvert,
  kCounted,  // the program's own FUNCTION of the type: counts its calls in an in-out, gives X
};

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

struct Expr {
  Op op = Op::kLiteral;
  Type type;                   // the type of the result
  std::vector<ExprPtr> args;   // operands, or a call's inputs in parameter order
  Value value;                 // a literal's value, of `type`
  bool bare = false;           // a literal without type prefix, arithmetic or a call over such only
  int var = -1;                // kVar, kBit: index into Program::vars
  int bit = 0;                 // kBit
  Fn fn = Fn::kAbs;            // kCall
  bool formal = false;         // a call written with its parameter names (IN1 := ...)
  bool as_call = false;        // an operator written as its standard function (ADD(a, b))
  bool parenthesised = false;  // extra parentheses the precedence does not need
  bool ampersand = false;      // AND written as &
};

// kAssignBit writes bit `bit` of the bit-string variable `target`; kContinueIf ends the FOR
// loop's round when its condition holds.
enum class StmtKind : uint8_t { kAssign, kAssignBit, kIf, kCase, kFor, kExitIf, kContinueIf };

struct Stmt;
using StmtPtr = std::unique_ptr<Stmt>;
using Block = std::vector<StmtPtr>;

struct CaseArm {
  std::vector<std::pair<__int128, __int128>> labels;  // single values have low == high
  Block body;
};

struct Stmt {
  StmtKind kind = StmtKind::kAssign;
  int target = -1;                  // kAssign: the variable; kFor: the control variable
  int bit = 0;                      // kAssignBit
  ExprPtr value;                    // kAssign: the value; kCase: the selector; kExitIf: condition
  std::vector<ExprPtr> conditions;  // kIf: IF and ELSIF conditions; kFor: start, end, step
  std::vector<Block> branches;      // kIf: one per condition; kFor: the body
  Block otherwise;                  // kIf / kCase: ELSE
  bool has_otherwise = false;
  std::vector<CaseArm> arms;  // kCase
};

struct Variable {
  std::string name;
  Type type;
  Value initial;
  bool initialised = false;  // written with := in the declaration
};

struct Program {
  uint64_t seed = 0;
  std::string pou;  // the FUNCTION_BLOCK's name
  std::vector<Variable> vars;
  Block body;
  int counter = -1;               // the DINT variable the counted functions increment
  std::set<Ty> counted_types;     // a counted FUNCTION per type
  int counted_text_length = 126;  // the declared length of the STRING counted function's input
  std::set<std::string> open_constructs;  // constructs of open findings this program uses
};

}  // namespace st_diff
