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
  kCall,       // a standard function, `fn`
  kBit,        // bit `bit` of the bit-string variable `var` (V3.5)
  kElement,    // an element of an array by a computed index: `aggregate`, the index in args[0]
  kEnumValue,  // a value of an enumeration, qualified (MODE#RUN): `enumeration`, `var` its value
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
  int aggregate = -1;          // kElement: index into Program::aggregates
  int enumeration = -1;        // kEnumValue: index into Program::enumerations
};

// kAssignBit writes bit `bit` of the bit-string variable `target`; kContinueIf ends the FOR
// loop's round when its condition holds; kCopy: a whole array or structure assigned, `aggregate`
// := `source`.
enum class StmtKind : uint8_t {
  kAssign,
  kAssignBit,
  kIf,
  kCase,
  kFor,
  kExitIf,
  kContinueIf,
  kCopy
};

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
  int aggregate = -1;  // kAssign to an element by a computed index (`index`); kCopy: the target
  ExprPtr index;
  int source = -1;  // kCopy
};

struct Variable {
  std::string name;
  Type type;
  Value initial;
  bool initialised = false;  // written with := in the declaration
  int aggregate = -1;        // the array or structure it is an element or field of
  int enumeration = -1;      // of an enumeration (held and listed as a DINT)
};

// An enumeration: its names with their values (held as DINT), printed qualified (E#A).
struct Enumeration {
  std::string name;
  std::vector<std::string> names;
  std::vector<int32_t> values;
  std::vector<bool> explicit_value;  // written with := in the TYPE
};

// An array or structure: its elements or fields are variables of their own (Program::vars, named
// as the variable list names them, VA3[2] or VS4.F0), declared together as one variable.
struct Aggregate {
  std::string name;                 // VA3
  std::string structure;            // a structure's TYPE name; empty for an array
  int low = 0;                      // an array's lowest index
  std::vector<int> members;         // the element or field variables, in order
  std::vector<std::string> fields;  // a structure's field names
};

struct Program {
  uint64_t seed = 0;
  std::string pou;  // the FUNCTION_BLOCK's name
  std::vector<Variable> vars;
  std::vector<Aggregate> aggregates;
  std::vector<Enumeration> enumerations;
  Block body;
  int counter = -1;               // the DINT variable the counted functions increment
  std::set<Ty> counted_types;     // a counted FUNCTION per type
  int counted_text_length = 126;  // the declared length of the STRING counted function's input
  std::set<std::string> open_constructs;  // constructs of open findings this program uses
};

}  // namespace st_diff
