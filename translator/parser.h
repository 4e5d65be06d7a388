// Parses one file (`text`, the translation's file number `file`) into POUs and the configuration,
// recovering at statement and declaration level so that one run reports every syntax error.
#pragma once

#include <string>

#include "translator/ast.h"

namespace stc {

void parse(const std::string& text, int file, Unit& unit, Diagnostics& diagnostics, bool library);

// The statements of an application POU that parse() read from `text` (its file) again, as they
// were then; their errors were reported then.
Block parse_body(const std::string& text, const Pou& pou);

// True for the words the language reserves, which cannot name anything.
bool is_keyword(const std::string& name);

}  // namespace stc
