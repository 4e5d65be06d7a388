/*
 * Turns generated program text into a loaded library and reads its variables back as typed values.
 * BatchBuilder writes a small CMake project into a work directory, configures it on the first
 * build and from then on only replaces batch.st and builds again. Its translate runs the
 * translator alone, in a directory of its own. LoadedBatch opens the library by the name the
 * generated project gives it, so build comes first.
 */
#include "tests/st/differential/st_batch.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace st_diff {
namespace {

namespace fs = std::filesystem;

// Runs a command (our own paths, quoted), its output captured.
BuildResult run(const std::string& command) {
  BuildResult r;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) {
    r.log = "cannot run: " + command;
    return r;
  }
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) r.log.append(buffer, n);
  // pclose waits for the command and returns its status, so ok means exit status 0; the log is
  // kept either way.
  r.ok = pclose(pipe) == 0;
  return r;
}

// Keeps the shell from splitting or expanding s, which must not contain a single quote itself.
std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Writes the file only when its text changes, so that the build redoes only what it must.
void write_if_changed(const fs::path& path, const std::string& text) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream old;
  old << in.rdbuf();
  // A missing file leaves the stream failed, so it is created even when text is empty.
  if (in && old.str() == text) return;
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

BatchBuilder::BatchBuilder() : work_(ORLINTA_ST_DIFF_WORK) {}

bool BatchBuilder::configure(std::string* log) {
  fs::create_directories(fs::path(work_) / "src");
  std::string lists =
      "# Written by the differential test: the batch of generated programs as one library.\n"
      "cmake_minimum_required(VERSION 3.25)\n"
      "project(orlinta_st_differential LANGUAGES CXX)\n"
      "include(\"" ORLINTA_SOURCE_DIR
      "/cmake/OrlintaApps.cmake\")\n"
      "orlinta_add_st_plc(" +
      std::string(library_name()) + " SOURCES \"" + work_ + "/batch.st\")\n";
  write_if_changed(fs::path(work_) / "src" / "CMakeLists.txt", lists);
  // Only a placeholder; an existing batch.st is left as it is.
  if (!fs::exists(fs::path(work_) / "batch.st")) write_if_changed(fs::path(work_) / "batch.st", "");
  BuildResult r = run(quoted(ORLINTA_ST_DIFF_CMAKE) + " -S " + quoted(work_ + "/src") + " -B " +
                      quoted(work_ + "/build") + " " + ORLINTA_ST_DIFF_CONFIGURE +
                      " -DORLINTA_STC=" + quoted(ORLINTA_STC_PATH) +
                      " -DORLINTA_OUTPUT_DIR=" + quoted(ORLINTA_LIBRARY_DIR));
  if (!r.ok) *log = r.log;
  return r.ok;
}

BuildResult BatchBuilder::translate(const std::string& source) {
  fs::path dir = fs::path(work_) / "check";
  fs::create_directories(dir);
  write_if_changed(dir / "check.st", source);
  return run(quoted(ORLINTA_STC_PATH) + " -o " + quoted((dir / "out").string()) + " " +
             quoted((dir / "check.st").string()));
}

BuildResult BatchBuilder::build(const std::string& source) {
  BuildResult r;
  // A failed configure leaves configured_ unset, so the next build tries it again.
  if (!configured_ && !configure(&r.log)) return r;
  configured_ = true;
  write_if_changed(fs::path(work_) / "batch.st", source);
  return run(quoted(ORLINTA_ST_DIFF_CMAKE) + " --build " + quoted(work_ + "/build") + " -j4");
}

LoadedBatch::LoadedBatch() : lib_(BatchBuilder::library_name()) {
  // With no library vars_ stays empty, and read then returns false for every name.
  if (!lib_.loaded()) return;
  vars_ = orl_test::plc_variables(lib_, BatchBuilder::library_name());
  lib_.api().config_init__();
}

bool LoadedBatch::read(const std::string& name, const Type& type, Value* out) const {
  auto it = vars_.find(name);
  if (it == vars_.end() || it->second.type != name_of(type.ty)) return false;
  const auto* cell = static_cast<const uint8_t*>(it->second.cell);
  // The argument only selects the type and size to copy.
  auto get = [cell](auto sample) {
    std::memcpy(&sample, cell, sizeof sample);
    return sample;
  };
  Ty t = type.ty;
  switch (kind_of(t)) {
    case Kind::kBool:
      *out = boolean(cell[0] != 0);
      return true;
    case Kind::kReal:
      *out = t == Ty::kReal ? real(t, get(float{})) : real(t, get(double{}));
      return true;
    case Kind::kTime:
    case Kind::kStamp: {
      // Seconds and nanoseconds, each a signed 32-bit number.
      int64_t ns = static_cast<int64_t>(get(int32_t{})) * 1000000000LL;
      // The second half starts at byte 4: 1 and 500000000 make 1500000000 ns. The seconds are
      // widened first because 3 s in nanoseconds already exceeds 32 bits.
      int32_t rest;
      std::memcpy(&rest, cell + 4, sizeof rest);
      *out = stamp(t, ns + rest);
      return true;
    }
    // Byte 0 holds the length and the text follows; the length is capped at kStringCapacity.
    case Kind::kString:
      *out = string(std::string(reinterpret_cast<const char*>(cell + 1),
                                std::min<size_t>(cell[0], kStringCapacity)));
      return true;
    default: {
      // Zeroed because narrow types fill only the low bytes: a 16-bit -1 reaches whole as 65535.
      uint64_t bits = 0;
      std::memcpy(&bits, cell, static_cast<size_t>(bits_of(t) / 8));
      Value v = whole(t, static_cast<__int128>(bits));
      *out = v;
      return true;
    }
  }
}

}  // namespace st_diff
