// A debugging host for tests: loads a PLC library, drives its debugger through the exported
// interface, and receives trace blocks on a reader thread with bounded waits, so that a test never
// hangs. With the manual clock (test-only libraries) cycles run only when the test advances it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/plc_library.h"

namespace orl_test {

struct TraceBlock {
  int result = -1;  // of GetDebugData
  uint32_t tick = 0;
  std::vector<uint8_t> bytes;
};

class DebugSession {
 public:
  explicit DebugSession(const std::string& library) : lib_(library) {}

  ~DebugSession() {
    if (started_) stop();
    if (reader_.joinable()) reader_.join();  // released by the stop at the latest
  }

  PlcLibrary& lib() { return lib_; }
  bool ready() const {
    return lib_.loaded() && lib_.api().RegisterDebugVariable && lib_.api().ResetDebugVariables &&
           lib_.api().suspendDebug && lib_.api().resumeDebug && lib_.api().GetDebugData &&
           lib_.api().FreeDebugData;
  }

  // Starts the runtime; with manual_clock the timer never expires until advance_cycles.
  bool start(bool manual_clock) {
    if (manual_clock) {
      auto manual = lib_.api().orlinta_test_manual_clock;
      if (!manual) return false;
      manual(1, 1700000000, 0);
    }
    auto start_plc = lib_.api().startPLC;
    if (!start_plc || start_plc(0, nullptr) != 0) return false;
    started_ = true;
    return true;
  }

  int stop() {
    started_ = false;
    return lib_.api().stopPLC();
  }

  // Moves the manual clock by n base periods and waits until the nth cycle has begun.
  bool advance_cycles(int n) {
    auto advance = lib_.api().orlinta_test_advance_clock;
    uint64_t period = *lib_.api().common_ticktime__;
    for (int i = 0; i < n; ++i) {
      uint32_t before = tick();
      advance(static_cast<int64_t>(period));
      if (!wait_until([&] { return tick() != before; })) return false;
    }
    return true;
  }

  uint32_t tick() {
    return std::atomic_ref<uint32_t>(*lib_.api().__tick).load(std::memory_order_relaxed);
  }

  int register_variable(uint32_t idx, const void* force = nullptr) {
    return lib_.api().RegisterDebugVariable(idx, const_cast<void*>(force));
  }
  void reset() { lib_.api().ResetDebugVariables(); }
  int suspend(int disable) { return lib_.api().suspendDebug(disable); }
  void resume() { lib_.api().resumeDebug(); }
  void free_block() { lib_.api().FreeDebugData(); }
  void publish() { lib_.api().__publish_debug(); }

  // Replaces the selection inside the debug section, in this order; an entry with a value is
  // forced to it (and traced), one without is traced only.
  struct Entry {
    uint32_t idx;
    std::vector<uint8_t> force = {};
  };
  void select(const std::vector<Entry>& entries) {
    suspend(0);
    reset();
    for (const Entry& e : entries) {
      EXPECT_EQ(register_variable(e.idx, e.force.empty() ? nullptr : e.force.data()), 0) << e.idx;
    }
    resume();
  }

  // The next block, copied out of the library's buffer before returning (the buffer stays taken
  // until free_block). nullopt when none arrived within the limit; the waiting reader is kept and
  // a later call picks up its block.
  std::optional<TraceBlock> next_block(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    if (!pending_.valid()) launch_reader();
    if (pending_.wait_for(limit) != std::future_status::ready) return std::nullopt;
    TraceBlock block = pending_.get();
    reader_.join();
    return block;
  }

  // Next block of a manually clocked runtime: advance one period and receive.
  std::optional<TraceBlock> cycle_block() {
    if (!advance_cycles(1)) return std::nullopt;
    return next_block();
  }

  // Whether a block arrives within the limit; it stays for the next next_block.
  bool block_pending(std::chrono::milliseconds limit) {
    if (!pending_.valid()) launch_reader();
    return pending_.wait_for(limit) == std::future_status::ready;
  }

 private:
  void launch_reader() {
    if (reader_.joinable()) reader_.join();
    auto promise = std::make_shared<std::promise<TraceBlock>>();
    pending_ = promise->get_future();
    auto get = lib_.api().GetDebugData;
    reader_ = std::thread([promise, get] {
      TraceBlock block;
      uint32_t size = 0xFFFFFFFFu;
      void* buffer = nullptr;
      block.result = get(&block.tick, &size, &buffer);
      if (block.result == 0 && buffer != nullptr) {
        const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
        block.bytes.assign(bytes, bytes + size);
      }
      promise->set_value(std::move(block));
    });
  }

  PlcLibrary lib_;
  bool started_ = false;
  std::thread reader_;
  std::future<TraceBlock> pending_;
};

// Little-endian value of n bytes at offset.
inline uint64_t read_le(const std::vector<uint8_t>& bytes, size_t offset, size_t n) {
  uint64_t value = 0;
  for (size_t i = 0; i < n; ++i) value |= uint64_t{bytes.at(offset + i)} << (8 * i);
  return value;
}

inline std::vector<uint8_t> le_bytes(uint64_t value, size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return bytes;
}

}  // namespace orl_test
