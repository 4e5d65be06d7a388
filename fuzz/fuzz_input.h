// Reads a fuzzer's byte stream as a sequence of small numbers; past the end every read gives 0, so
// any input decodes to a finite sequence of calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace orl_fuzz {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool empty() const { return offset_ >= size_; }
  size_t remaining() const { return empty() ? 0 : size_ - offset_; }
  uint8_t u8() { return empty() ? 0 : data_[offset_++]; }
  uint16_t u16() { return static_cast<uint16_t>(u8() | u8() << 8); }
  uint32_t u32() { return static_cast<uint32_t>(u16()) | static_cast<uint32_t>(u16()) << 16; }
  // Up to `wanted` raw bytes; how many were available.
  size_t take(uint8_t* out, size_t wanted) {
    size_t n = wanted < remaining() ? wanted : remaining();
    for (size_t i = 0; i < n; ++i) out[i] = data_[offset_ + i];
    offset_ += n;
    return n;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
};

// A broken property: report it and abort, so libFuzzer keeps the input as a crash.
[[noreturn]] inline void fail(const char* what, long long a = 0, long long b = 0) {
  fprintf(stderr, "property broken: %s (%lld, %lld)\n", what, a, b);
  abort();
}

inline void check(bool holds, const char* what, long long a = 0, long long b = 0) {
  if (!holds) fail(what, a, b);
}

}  // namespace orl_fuzz
