// The calling thread's last system error code, as GetLastError keeps it on Windows.
#pragma once

namespace orl_posix {
int fail_with(int error_code);  // records the code and returns it negated
}
