// plchost LIB --test FILE...: the test files read and checked first, then every case run on
// virtual time, a line per case, the closing count, the JUnit file and, for a failed case, its VCD.
#pragma once

#include "host/plchost/options.h"

namespace plchost {

// The exit status: 0 all passed, 1 a case failed (or the library cannot run), 2 a bad test file or
// command line.
int run_program_tests(const Options& options);

}  // namespace plchost
