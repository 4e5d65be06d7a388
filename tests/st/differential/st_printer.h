// Structured Text of a generated program.
#pragma once

#include <string>
#include <vector>

#include "tests/st/differential/st_program.h"

namespace st_diff {

std::string literal_text(const Expr& literal);
std::string expr_text(const Program& p, const Expr& e);
std::string counted_name(const Program& p, Ty t);
// The program's FUNCTION_BLOCK, after its counted functions.
std::string pou_text(const Program& p);
// A PROGRAM that calls one instance of each program's block per cycle: instance i is Ci.
std::string batch_text(const std::vector<const Program*>& programs);
std::string instance_name(size_t index);

}  // namespace st_diff
