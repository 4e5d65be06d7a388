// The monotonic clock of the POSIX platform (the manual clock in test builds).
#include "platform/os.h"
#include "platform/posix/futex.h"

int64_t os_monotonic_ns(void) { return orl_posix::monotonic_ns(); }
