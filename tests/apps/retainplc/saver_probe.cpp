// Test-only window on the retain saver of this library: whether a handed image still waits for its
// save to finish, so that tests can wait for the file work of a cycle before they look at the
// files.
#include "runtime/export.h"
#include "runtime/retain_store.h"

ORL_API int retainplc_save_pending(void) { return orl::retain_save_pending() ? 1 : 0; }
