// Windows only: a second process that holds a file open through the system's sharing rules
// (tests/win32/hold_file.cpp, beside the test programs), for the retain tests under Wine.
#pragma once

#include <memory>

namespace orl_test {

class HeldFile {
 public:
  // Opens `path` in the holder process with no sharing ("none") or read sharing only ("read");
  // holding() tells whether it holds the file now.
  HeldFile(const char* path, const char* share);
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  bool holding() const;
  void release();  // the holder closes the file and ends

 private:
  struct Process;
  std::unique_ptr<Process> process_;
};

}  // namespace orl_test
