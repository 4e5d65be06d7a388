// Type checking and lowering of declarations and bodies to C++: every assignment to a cell is
// guarded by its forced bit, arithmetic wraps, function block calls copy inputs, run the body and
// copy outputs.
#pragma once

#include <string>
#include <vector>

#include "translator/model.h"

namespace stc {

// Resolves the variables of a POU (types, initial values); reports what is wrong with them.
void declare_pou(Model& model, PouInfo& pou, Diagnostics& diagnostics);

// Registers the TYPE declarations and resolves them (lower_types.cpp).
void declare_types(Model& model, const Unit& unit, Diagnostics& diagnostics);

// Lowers the POU's functions into pou.code; marks the library POUs it uses.
void lower_pou(Model& model, PouInfo& pou, Diagnostics& diagnostics);

// The names of the standard functions, and a few conversions for suggestions.
std::vector<std::string> standard_function_names();

// Whether the variable has storage: every one but the elementary CONSTANTs, whose uses are
// their values.
inline bool stored(const VarInfo& v) { return !v.constant || is_aggregate(v.type); }

// Whether a FUNCTION gives a result (one declared without ": TYPE" is called as a statement).
bool has_result(const PouInfo& function);

// The C++ type of a POU's record ("TON") or of a function ("static int16_t F(...)") prototype.
std::string function_prototype(const PouInfo& pou);

// The value of a constant expression that the configuration gives (the task INTERVAL), in
// nanoseconds; false with an error when it is not a TIME constant.
bool constant_time(Model& model, const Expr& expr, Diagnostics& diagnostics, int64_t* ns);

// The value of a constant expression of the configuration (literals and folding only); of type
// kError, reported, when it is not constant.
Value configuration_constant(Model& model, const Expr& expr, Diagnostics& diagnostics);

}  // namespace stc
