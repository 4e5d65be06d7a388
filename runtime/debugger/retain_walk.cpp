// Placeholder until the retain store lands: no variable is retained.
#include "runtime/debugger/retain_walk.h"

namespace orl {
uint32_t retained_data_size() { return 0; }
void retain_restore_values() {}
void retain_save_values() {}
}  // namespace orl
