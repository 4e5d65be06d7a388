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

// kIndex: operands[0] indexed by operands[1..]; kArrayInit [a, b, n(c)] holds its elements,
// kRepeat n(c) its count in int_value and its value; kStructInit (X := 1) its arguments: the
// fields of a structure or the initial values of a block instance's variables.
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
  kIndex,
  kArrayInit,
  kRepeat,
  kStructInit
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
  std::string type_prefix;          // of a typed literal
  bool negative = false;            // a typed literal with a sign
  bool bit = false;                 // a member that is a bit's number (W.3), in int_value
  std::vector<ExprPtr> operands;    // unary: 1, binary: 2, member: 1 (the instance)
  int height = 1;                   // of the tree below it, this node included
  std::vector<Argument> arguments;  // a call's; of a call of an indexed instance, operands[0]
};

struct TypeShape;

struct TypeRef {
  std::string name;  // upper-cased
  Loc loc;
  int string_length = -1;            // STRING[n]; -1 when not given
  std::shared_ptr<TypeShape> shape;  // ARRAY, STRUCT, an enumeration or a subrange written out
};

// kGlobal: VAR_GLOBAL (of the configuration or its resource); kExternal: VAR_EXTERNAL, a POU's use
// of a global.
enum class Section { kInput, kOutput, kInOut, kVar, kTemp, kGlobal, kExternal };

struct VarDecl {
  std::string name;
  Loc loc;
  TypeRef type;
  ExprPtr init;
  Section section = Section::kVar;
  bool retain = false;
  bool constant = false;
  std::string location;  // AT %IX0.0: as written, upper-cased; empty when none
  Loc location_loc;
};

// A type written out: ARRAY[l..h, ...] OF element, STRUCT fields END_STRUCT, (A, B := 5), or a
// subrange element (low..high).
struct TypeShape {
  enum Kind { kArray, kStruct, kEnum, kSubrange } kind = kArray;
  std::vector<std::pair<ExprPtr, ExprPtr>> ranges;  // of an array's dimensions, of a subrange
  TypeRef element;                                  // of an array; the base of a subrange
  std::vector<VarDecl> fields;
  std::vector<Argument> values;  // an enumeration's names, each with its value or none
};

// TYPE NAME : type [:= initial value]; END_TYPE
struct TypeDecl {
  std::string name;
  Loc loc;
  TypeRef type;
  ExprPtr init;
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
  // An application POU's statements are parsed (and their errors reported) with the file, then
  // dropped, and parsed again from `body_from` when the POU is lowered (parse_body): a large
  // program's syntax trees are never held all at once. The library's stay.
  Block body;
  int file = -1;
  TextPlace body_from;   // the token before the statements
  bool library = false;  // from the built-in library
};

// A TASK of the resource: its place and its properties as written.
struct TaskDecl {
  std::string name;
  Loc loc;
  ExprPtr interval;  // null when the task gives none
  ExprPtr priority;  // null when the task gives none
};

// PROGRAM NAME [WITH TASK] : TYPE; in the resource.
struct InstanceDecl {
  std::string name;
  Loc loc;
  std::string task;  // empty without WITH
  Loc task_loc;
  std::string program_type;
  Loc program_loc;
};

struct Configuration {
  bool present = false;
  Loc loc;
  std::string name;           // of the CONFIGURATION
  std::string resource_name;  // of its RESOURCE; empty without one
  std::vector<TaskDecl> tasks;
  std::vector<InstanceDecl> instances;
  std::vector<VarDecl> globals;           // VAR_GLOBAL of the configuration
  std::vector<VarDecl> resource_globals;  // VAR_GLOBAL of the resource
  int resources = 0;
};

struct Unit {
  std::vector<Pou> pous;
  std::vector<TypeDecl> types;
  Configuration configuration;
};

}  // namespace stc
