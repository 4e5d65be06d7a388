// Loads a built PLC library the way a host does (dlopen / LoadLibrary). Each PlcLibrary loads a
// private copy of the file, so every test starts from the library's load values.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "orlinta/interface.h"

namespace orl_test {

// Path of a built library by its target name ("toggleplc" -> build dir/libtoggleplc.so).
std::string library_path(const std::string& name);

// Every export of the lists of orlinta/interface.h as a typed pointer, null where the library does
// not export the name (the test hooks outside test-only builds). An exported array is reached
// through a pointer to its first element.
struct PlcExports {
#define ORL_FUNCTION_SLOT(name, result, params) result(*name) params = nullptr;
#define ORL_DATA_SLOT(name, type) std::remove_extent_t<type>* name = nullptr;
  ORL_EXPORTED_FUNCTIONS(ORL_FUNCTION_SLOT)
  ORL_TEST_HOOKS(ORL_FUNCTION_SLOT)
  ORL_EXPORTED_DATA(ORL_DATA_SLOT)
#undef ORL_FUNCTION_SLOT
#undef ORL_DATA_SLOT
};

// Looks up every listed export through lookup(name), which gives the export's address or null.
template <typename Lookup>
PlcExports bind(Lookup lookup) {
  PlcExports api;
#define ORL_BIND_FUNCTION(name, result, params) \
  api.name = reinterpret_cast<decltype(api.name)>(lookup(#name));
#define ORL_BIND_DATA(name, type) api.name = static_cast<decltype(api.name)>(lookup(#name));
  ORL_EXPORTED_FUNCTIONS(ORL_BIND_FUNCTION)
  ORL_TEST_HOOKS(ORL_BIND_FUNCTION)
  ORL_EXPORTED_DATA(ORL_BIND_DATA)
#undef ORL_BIND_FUNCTION
#undef ORL_BIND_DATA
  return api;
}
// The listed names (with the test hooks or without) that the library does not export, comma
// separated; empty when it exports them all.
std::string missing_exports(const PlcExports& api, bool with_test_hooks);

class PlcLibrary {
 public:
  explicit PlcLibrary(const std::string& name);
  ~PlcLibrary();
  PlcLibrary(const PlcLibrary&) = delete;
  PlcLibrary& operator=(const PlcLibrary&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  const std::string& copy_path() const { return copy_path_; }
  void* symbol(const char* name) const;           // null when the library does not export it
  std::vector<std::string> exports() const;       // every name in the export table, sorted
  const PlcExports& api() const { return api_; }  // the listed exports, bound at load

  // By-name lookups, for the exports of an application of its own and for names that must be
  // missing; the listed exports are reached through api().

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
  PlcExports api_;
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
