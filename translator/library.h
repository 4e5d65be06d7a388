// The built-in library: the standard function blocks written in Structured Text (compiled with
// the application when it uses them), the interfaces of the runtime's own blocks (LOGGER,
// PYTHON_EVAL, PYTHON_POLL, PYTHON_GEAR).
#pragma once

#include <string>
#include <vector>

namespace stc {

const std::string& library_source();
// Blocks whose records and functions the runtime's resource unit already carries.
bool is_runtime_block(const std::string& name);

}  // namespace stc
