// The independent evaluator: runs a generated program on the test's own value model, following the
// language definition and the choices docs/st.md states.
#pragma once

#include <vector>

#include "tests/st/differential/st_program.h"

namespace st_diff {

// The exact value of a bare integer expression (literals without a type and arithmetic over them,
// which the language computes as literals before they meet a typed operand); false on division
// by zero or when a step leaves 64 bits.
bool exact_integer(const Expr& e, __int128* value);

// A value stored into a variable of the type: a STRING cut to its declared length.
Value stored(const Value& v, const Type& t);

class Evaluator {
 public:
  explicit Evaluator(const Program& p);
  void cycle();  // one call of the block
  const std::vector<Value>& values() const { return vars_; }
  Value eval(const Expr& e);

 private:
  // kUnknown: an EXIT or CONTINUE on an open condition.
  enum class Flow { kNext, kExit, kContinue, kUnknown };
  Flow run(const Block& block);
  Flow run(const Stmt& s);
  void run_for(const Stmt& s);
  void taint(const Stmt& s);
  void taint_assigned(const Block& block);
  void assign(int var, Value v);
  Value call(const Expr& e, std::vector<Value>& args);
  int element_slot(const Aggregate& a, const Value& index) const;

  const Program& p_;
  std::vector<Value> vars_;
};

}  // namespace st_diff
