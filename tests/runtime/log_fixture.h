// The log exports of a freshly loaded test library, with helpers that log byte vectors and look
// messages up with every out-argument preset, so a test sees exactly what a lookup wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "orlinta/interface.h"
#include "tests/support/plc_library.h"

namespace orl_log_test {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kRingSize = orlinta::LOG_RING_SIZE;
constexpr uint32_t kTrailerSize = orlinta::LOG_TRAILER_SIZE;
constexpr uint32_t kMaxMessageSize = orlinta::LOG_MAX_MESSAGE_SIZE;

// Values a lookup must leave alone when it finds nothing.
constexpr uint8_t kUntouchedByte = 0xEE;
constexpr uint32_t kUntouchedTick = 0xDEADBEEF;
constexpr int32_t kUntouchedSeconds = -7;
constexpr int32_t kUntouchedNanoseconds = -9;

struct Lookup {
  uint32_t result;
  Bytes buffer;  // the whole buffer handed over, max_size bytes plus a guard of 8
  uint32_t tick;
  int32_t tv_sec;
  int32_t tv_nsec;

  Bytes copied(uint32_t length) const { return Bytes(buffer.begin(), buffer.begin() + length); }
  bool untouched() const {
    for (uint8_t byte : buffer) {
      if (byte != kUntouchedByte) return false;
    }
    return tick == kUntouchedTick && tv_sec == kUntouchedSeconds &&
           tv_nsec == kUntouchedNanoseconds;
  }
};

// Little-endian trailer bytes as the ring holds them.
inline Bytes trailer_bytes(uint32_t index, uint32_t size, uint32_t tick, int32_t tv_sec,
                           int32_t tv_nsec) {
  Bytes bytes;
  for (uint32_t value :
       {index, size, tick, static_cast<uint32_t>(tv_sec), static_cast<uint32_t>(tv_nsec)}) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
  return bytes;
}

// Distinct contents per seed, so that a byte out of place shows.
inline Bytes pattern(uint32_t size, uint32_t seed) {
  Bytes bytes(size);
  for (uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed * 37 + i * 11 + 1);
  return bytes;
}

class LogLibrary {
 public:
  explicit LogLibrary(const char* name = "toggleplc_testing") : lib_(name) {
    tick_ = lib_.api().__tick;
  }

  bool ready() const {
    return lib_.loaded() && lib_.api().LogMessage && lib_.api().GetLogCount &&
           lib_.api().GetLogMessage && lib_.api().ResetLogCount && tick_ &&
           lib_.api().orlinta_test_manual_clock && lib_.api().orlinta_test_set_wall_clock;
  }
  const orl_test::PlcLibrary& library() const { return lib_; }

  int log(uint8_t level, const Bytes& message) const {
    return lib_.api().LogMessage(level,
                                 reinterpret_cast<char*>(const_cast<uint8_t*>(message.data())),
                                 static_cast<uint32_t>(message.size()));
  }
  int log_raw(uint8_t level, const char* buffer, uint32_t size) const {
    return lib_.api().LogMessage(level, const_cast<char*>(buffer), size);
  }
  uint32_t count(uint8_t level) const { return lib_.api().GetLogCount(level); }
  void reset() const { lib_.api().ResetLogCount(); }

  Lookup get(uint8_t level, uint32_t index, uint32_t max_size = kRingSize) const {
    Lookup found{0, Bytes(max_size + 8, kUntouchedByte), kUntouchedTick, kUntouchedSeconds,
                 kUntouchedNanoseconds};
    found.result =
        lib_.api().GetLogMessage(level, index, reinterpret_cast<char*>(found.buffer.data()),
                                 max_size, &found.tick, &found.tv_sec, &found.tv_nsec);
    return found;
  }

  // Stamps of the next messages: the cycle counter and a wall clock that stands still.
  void set_tick(uint32_t tick) const { *tick_ = tick; }
  void set_time(int32_t seconds, uint16_t milliseconds) const {
    lib_.api().orlinta_test_manual_clock(1, seconds, milliseconds);
    lib_.api().orlinta_test_set_wall_clock(seconds, milliseconds);
  }

 private:
  orl_test::PlcLibrary lib_;
  uint32_t* tick_ = nullptr;
};

}  // namespace orl_log_test
