// The syntax tree of a Structured Text translation: POUs with their declarations and statements,
// and the configuration.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "translator/diagnostics.h"
#include "translator/lexer.h"
#include "translator/operators.h"

namespace stc {

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

// kNamedValues: (NAME := value, ...), the initial values of a block instance's variables, in
// `arguments`.
enum class ExprKind {
  kInt,
  kReal,
  kBool,
  kString,
  kTime,
  kName,
  kMember,
  kUnary,
  kBinary,
  kCall,
  kNamedValues
};

struct Argument {
  std::string name;  // empty for a positional argument
  Loc name_loc;
  bool output = false;  // connected with =>
  ExprPtr value;
};

struct Expr {
  ExprKind kind;
  Loc loc;
  std::string text;  // the name, member name, operator or called name
  Op op = Op::kAdd;  // of a unary or binary expression
  uint64_t int_value = 0;
  double real_value = 0;
  int64_t time_ns = 0;
  TimeKind time_kind = TimeKind::kDuration;
  std::string str;
  std::string type_prefix;        // of a typed literal
  bool negative = false;          // a typed literal with a sign
  bool bit = false;               // a member that is a bit's number (W.3), in int_value
  std::vector<ExprPtr> operands;  // unary: 1, binary: 2, member: 1 (the instance)
  int height = 1;                 // of the tree below it, this node included
  std::vector<Argument> arguments;
};

struct TypeRef {
  std::string name;  // upper-cased
  Loc loc;
  int string_length = -1;  // STRING[n]; -1 when not given
};

enum class Section { kInput, kOutput, kInOut, kVar, kTemp };

struct VarDecl {
  std::string name;
  Loc loc;
  TypeRef type;
  ExprPtr init;
  Section section = Section::kVar;
  bool retain = false;
  bool constant = false;
};

struct Stmt;
using StmtPtr = std::unique_ptr<Stmt>;
using Block = std::vector<StmtPtr>;

enum class StmtKind {
  kAssign,
  kCall,
  kIf,
  kCase,
  kFor,
  kWhile,
  kRepeat,
  kExit,
  kReturn,
  kContinue
};

struct CaseLabel {
  ExprPtr low;
  ExprPtr high;  // null unless a range
};

struct CaseBranch {
  std::vector<CaseLabel> labels;
  Block body;
};

struct Stmt {
  StmtKind kind;
  Loc loc;
  ExprPtr target;  // assignment target, FOR control variable
  ExprPtr value;   // assignment value, call, condition, selector, FOR start
  ExprPtr end, step;
  std::vector<std::pair<ExprPtr, Block>> branches;  // IF and ELSIF
  std::vector<CaseBranch> cases;
  Block body;  // loop body; ELSE of IF and CASE
  bool has_else = false;
};

enum class PouKind { kProgram, kFunctionBlock, kFunction };

struct Pou {
  PouKind kind;
  std::string name;
  Loc loc;
  TypeRef result;  // functions
  std::vector<VarDecl> vars;
  Block body;
  bool library = false;  // from the built-in library
};

struct Configuration {
  bool present = false;
  Loc loc;
  std::string task_name;
  Loc task_loc;
  ExprPtr interval;  // null when the task gives none
  std::string instance_name;
  std::string program_type;
  Loc program_loc;
  int tasks = 0;
  int instances = 0;
  int resources = 0;
};

struct Unit {
  std::vector<Pou> pous;
  Configuration configuration;
};

}  // namespace stc
