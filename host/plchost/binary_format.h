// Tells what kind of file a library path names before the loader sees it, so that a Windows DLL
// given to the Linux host, a library of another architecture or a file that is no library at all
// gets a message that says so instead of a loader's generic complaint.
#pragma once

#include <string>

namespace plchost {

// Empty when the file looks loadable by this build of plchost; otherwise a one-line reason.
std::string check_binary_format(const std::string& path);

}  // namespace plchost
