// Shared pieces of the retain tests: a private working directory, an independent reader and
// writer of the retain file layout, and the retaining test application (libretainplc) with its
// exported retain functions.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include "runtime/retain.h"
#include "tests/apps/retainplc/program0.h"
#include "tests/support/plc_library.h"

namespace retain_test {

using Bytes = std::vector<uint8_t>;

constexpr const char* kMain = "retain_buffer_file";
constexpr const char* kBackup = "retain_buffer_file.bak";
constexpr uint32_t kRetainSize = 140;  // ODD 1 + COUNTER 4 + TWICE 8 + LABEL 127
constexpr const char* kPlcId = "C0FFEE";
constexpr int32_t kEpoch = 1700000000;  // wall-clock seconds the tests start from

// Runs a test in a fresh temporary directory: the retain files are relative to it.
class WorkDir {
 public:
  WorkDir() {
    namespace fs = std::filesystem;
    static std::atomic<int> serial{0};
    previous_ = fs::current_path();
#if defined(_WIN32)
    long process = _getpid();
#else
    long process = getpid();
#endif
    // Unique across the test processes that ctest runs side by side.
    dir_ = fs::temp_directory_path() /
           ("orlinta-retain-" + std::to_string(process) + "-" +
            std::to_string(std::random_device{}()) + "-" + std::to_string(serial.fetch_add(1)));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
  }
  ~WorkDir() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
    std::filesystem::remove_all(dir_, ignored);
  }
  const std::filesystem::path& path() const { return dir_; }

 private:
  std::filesystem::path previous_;
  std::filesystem::path dir_;
};

inline bool exists(const char* path) { return std::filesystem::exists(path); }

inline Bytes read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const char* path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Bit-by-bit CRC-32, written independently of the library's table.
inline uint32_t reference_crc32(const uint8_t* data, size_t size, uint32_t crc = 0) {
  uint32_t reg = ~crc;
  for (size_t i = 0; i < size; ++i) {
    reg ^= data[i];
    for (int bit = 0; bit < 8; ++bit) reg = (reg >> 1) ^ (0xEDB88320u & (0u - (reg & 1u)));
  }
  return ~reg;
}
inline uint32_t reference_crc32(const Bytes& bytes) {
  return reference_crc32(bytes.data(), bytes.size());
}

inline void append_le32(Bytes& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
inline uint32_t le32(const Bytes& in, size_t at) {
  return uint32_t{in[at]} | uint32_t{in[at + 1]} << 8 | uint32_t{in[at + 2]} << 16 |
         uint32_t{in[at + 3]} << 24;
}

// Identity bytes of a well-formed hexadecimal PLC_ID.
inline Bytes identity(const std::string& hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Header and data, without the trailing CRC.
inline Bytes file_body(const Bytes& hash, const Bytes& data, uint32_t stored_size) {
  Bytes file;
  append_le32(file, stored_size);
  append_le32(file, static_cast<uint32_t>(hash.size()));
  file.insert(file.end(), hash.begin(), hash.end());
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

// A complete retain file: header, data, CRC-32 of everything before it.
inline Bytes retain_file(const Bytes& hash, const Bytes& data, uint32_t stored_size) {
  Bytes file = file_body(hash, data, stored_size);
  append_le32(file, reference_crc32(file));
  return file;
}
inline Bytes retain_file(const Bytes& hash, const Bytes& data) {
  return retain_file(hash, data, static_cast<uint32_t>(data.size()));
}

inline Bytes with_flipped_byte(Bytes file, size_t at) {
  file[at] ^= 0x40;
  return file;
}
inline Bytes cut(Bytes file, size_t size) {
  file.resize(size);
  return file;
}

// The retained values of the test application, in data-area order.
struct Values {
  BOOL odd = 0;
  UDINT counter = 0;
  ULINT twice = 0;
  STRING label = empty_string();

  bool operator==(const Values& other) const {
    return odd == other.odd && counter == other.counter && twice == other.twice &&
           memcmp(&label, &other.label, sizeof label) == 0;
  }
};

inline STRING make_string(const std::string& chars) {
  STRING value = empty_string();
  value.len = static_cast<uint8_t>(chars.size());
  memcpy(value.body, chars.data(), chars.size());
  return value;
}

inline std::string label_text(const STRING& s) {
  return std::string(s.body, s.len <= STRING_CAPACITY ? s.len : STRING_CAPACITY);
}

inline Values defaults() {
  Values v;
  v.label = make_string("none");
  return v;
}

// What the program holds after its counter reached n (n > 0).
inline Values values_after(UDINT n) {
  Values v;
  v.odd = static_cast<BOOL>(n & 1);
  v.counter = n;
  v.twice = ULINT{n} << 32 | n;
  v.label = make_string("count " + std::to_string(n));
  return v;
}

// The values all stem from one counter value (or are the defaults).
inline bool consistent(const Values& v) { return v == defaults() || v == values_after(v.counter); }

inline Bytes encode(const Values& v) {
  Bytes data(kRetainSize);
  data[0] = v.odd;
  memcpy(&data[1], &v.counter, 4);
  memcpy(&data[5], &v.twice, 8);
  memcpy(&data[13], &v.label, 127);
  return data;
}

inline Values decode(const uint8_t* data) {
  Values v;
  v.odd = data[0];
  memcpy(&v.counter, data + 1, 4);
  memcpy(&v.twice, data + 5, 8);
  memcpy(&v.label, data + 13, 127);
  return v;
}

// The values of a file that a runtime with this identity would accept, read independently of the
// library; nothing when it would reject it.
inline std::optional<Values> accepted_values(const char* path, const Bytes& hash) {
  if (!exists(path)) return std::nullopt;
  Bytes file = read_file(path);
  size_t header = 8 + hash.size();
  if (file.size() < header + 4 || reference_crc32(file) != 0x2144DF1Cu) return std::nullopt;
  if (le32(file, 4) != hash.size() || !std::equal(hash.begin(), hash.end(), file.begin() + 8)) {
    return std::nullopt;
  }
  // As long as its header says, with the whole data area of this application.
  if (file.size() != header + le32(file, 0) + 4 || le32(file, 0) < kRetainSize) return std::nullopt;
  return decode(file.data() + header);
}

inline Bytes our_hash() { return identity(kPlcId); }
inline Bytes valid_file(const Values& v) { return retain_file(our_hash(), encode(v)); }

// The retaining test application in a private copy, with its retain functions.
class RetainPlc {
 public:
  explicit RetainPlc(const char* library = "retainplc") : lib_(library) {
    if (lib_.loaded()) {
      EXPECT_EQ(orl_test::missing_exports(lib_.api(), true), "");
    }
  }
  ~RetainPlc() {
    if (running_) stop();
  }
  RetainPlc(const RetainPlc&) = delete;
  RetainPlc& operator=(const RetainPlc&) = delete;
  bool loaded() const { return lib_.loaded(); }
  const orl_test::PlcLibrary& lib() const { return lib_; }

  const orl_test::PlcExports& api() const { return lib_.api(); }
  // An export of the retaining application itself, by name.
  template <typename T>
  T& var(const char* name) const {
    T* v = lib_.var<T>(name);
    EXPECT_NE(v, nullptr) << name;
    return *v;
  }

  void set_id(const char* id) {
    id_text_ = id ? std::string(id) : std::string();
    *api().PLC_ID = id ? id_text_.data() : nullptr;
  }

  // Starts the runtime with the manual clock standing at wall time (s, ms), and parks the cycle
  // timer far in the future: the PLC thread waits for an expiry that never comes while the test
  // moves the clock by seconds and drives the cycles itself with cycle().
  int start(int32_t seconds = kEpoch, uint16_t ms = 0) {
    api().orlinta_test_manual_clock(1, seconds, ms);
    return restart();
  }
  // Starts it again with the manual clock where it stands.
  int restart() {
    int result = api().startPLC(0, nullptr);
    running_ = result == 0;
    // PLC_shutdown stays 1 from a previous stop until the new PLC thread clears it; cycles driven
    // from here must not run before that, or they would look like the last one.
    int32_t* shutdown = lib_.api().PLC_shutdown;
    if (running_ && shutdown != nullptr) {
      EXPECT_TRUE(
          orl_test::wait_until([&] { return std::atomic_ref<int32_t>(*shutdown).load() == 0; }));
    }
    if (running_) park_timer();
    return result;
  }
  void park_timer() {
    constexpr int64_t kFarNs = int64_t{1} << 60;
    api().PLC_SetTimer(kFarNs, uint64_t{kFarNs});
  }
  // Stops it: the PLC thread runs the last cycle (with PLC_shutdown set) and ends; its save is on
  // the disk when this returns.
  void stop() {
    running_ = false;
    api().stopPLC();
  }
  void set_wall_clock(int32_t seconds, uint16_t ms) {
    api().orlinta_test_set_wall_clock(seconds, ms);
  }
  // Moves the monotonic clock (and the wall clock with it) forward.
  void advance_ms(int64_t ms) { api().orlinta_test_advance_clock(ms * 1000000); }
  // Waits until the saver has finished the image the last cycle handed it (if any).
  void settle() const {
    auto pending = lib_.fn<int()>("retainplc_save_pending");
    if (pending == nullptr) return;  // a library without retained variables: nothing is saved
    EXPECT_TRUE(orl_test::wait_until([&] { return pending() == 0; })) << "the saver is stuck";
  }
  // One full scan cycle on the calling thread, then the file work it started.
  void cycle() {
    api().PLC_timer_notify();
    settle();
  }
  void cycle_at(int32_t seconds, uint16_t ms) {
    set_wall_clock(seconds, ms);
    cycle();
  }

  PROGRAM0& program() const { return var<PROGRAM0>("RES0__INSTANCE0"); }
  Values values() const {
    const PROGRAM0& p = program();
    Values v;
    v.odd = p.ODD.value;
    v.counter = p.COUNTER.value;
    v.twice = p.TWICE.value;
    v.label = p.LABEL.value;
    return v;
  }

  RetainInfo& info() const { return *api().retain_info; }
  FILE*& buffer() const { return *api().retain_buffer; }

 private:
  orl_test::PlcLibrary lib_;
  std::string id_text_;
  bool running_ = false;
};

// Starts a loaded application with this test's identity; the "Retain size" line each start prints
// is taken off stdout. Call under ASSERT_NO_FATAL_FAILURE.
inline void start_with_our_id(RetainPlc& plc) {
  ASSERT_TRUE(plc.loaded());
  plc.set_id(kPlcId);
  ::testing::internal::CaptureStdout();
  const int started = plc.start();
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(started, 0);
}

}  // namespace retain_test
