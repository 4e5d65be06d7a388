// The one walk over the debug variable table that the library exports.
#include "runtime/debugger/debug_table.h"

ORL_API void __for_each_variable_do(dbgvardsc_visitor visitor) {
  for (uint32_t i = 0; i < dbgvardsc_count; ++i) {
    if (dbgvardsc[i].type_code != TYPE_CODE_UNHANDLED) visitor(&dbgvardsc[i]);
  }
}
