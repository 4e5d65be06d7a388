// Parses the tokens of one file into POUs and the configuration, recovering at statement and
// declaration level so that one run reports every syntax error.
#pragma once

#include <vector>

#include "translator/ast.h"

namespace stc {

void parse(const std::vector<Token>& tokens, Unit& unit, Diagnostics& diagnostics, bool library);

// True for the words the language reserves, which cannot name anything.
bool is_keyword(const std::string& name);

}  // namespace stc
