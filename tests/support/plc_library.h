// Loads a built PLC library the way a host does (dlopen / LoadLibrary). Each PlcLibrary loads a
// private copy of the file, so every test starts from the library's load values.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace orl_test {

// Path of a built library by its target name ("toggleplc" -> build dir/libtoggleplc.so).
std::string library_path(const std::string& name);

class PlcLibrary {
 public:
  explicit PlcLibrary(const std::string& name);
  ~PlcLibrary();
  PlcLibrary(const PlcLibrary&) = delete;
  PlcLibrary& operator=(const PlcLibrary&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  const std::string& copy_path() const { return copy_path_; }
  void* symbol(const char* name) const;      // null when the library does not export it
  std::vector<std::string> exports() const;  // every name in the export table, sorted

  template <typename F>
  F* fn(const char* name) const {
    return reinterpret_cast<F*>(symbol(name));
  }
  template <typename T>
  T* var(const char* name) const {
    return static_cast<T*>(symbol(name));
  }

 private:
  void* handle_ = nullptr;
  std::string copy_path_;
};

// Waits, up to the limit, until done() is true; true when it became true in time.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace orl_test
