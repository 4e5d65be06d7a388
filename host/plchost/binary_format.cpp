/*
 * Reads the first 64 bytes of a file, picks the ELF or PE check by the magic bytes and returns an
 * empty string or a one-line reason for refusal. The ELF check needs only those bytes; the PE
 * check also seeks in the open file, because the DOS header merely stores where the PE header
 * starts. Both compare machine names as text with the one fixed for this build.
 */
#include "host/plchost/binary_format.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace plchost {
namespace {

// Little-endian read that gives 0 past the end, so a short file needs no separate test: bytes 3E
// 00 give 62.
uint16_t u16(const std::vector<uint8_t>& b, size_t at) {
  return at + 2 <= b.size() ? static_cast<uint16_t>(b[at] | (b[at + 1] << 8)) : 0;
}
uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
  return at + 4 <= b.size() ? static_cast<uint32_t>(u16(b, at) | (u16(b, at + 2) << 16)) : 0;
}

std::string elf_machine(uint16_t machine) {
  switch (machine) {
    case 3:
      return "x86";
    case 62:
      return "x86-64";
    case 40:
      return "ARM";
    case 183:
      return "AArch64";
    default:
      return "machine " + std::to_string(machine);
  }
}

std::string pe_machine(uint16_t machine) {
  switch (machine) {
    case 0x14c:
      return "x86";
    case 0x8664:
      return "x86-64";
    case 0xaa64:
      return "ARM64";
    default:
      return "machine " + std::to_string(machine);
  }
}

#if defined(_WIN32)
constexpr bool kHostIsWindows = true;
#else
constexpr bool kHostIsWindows = false;
#endif

#if defined(__x86_64__) || defined(_M_X64)
const char* const kHostMachine = "x86-64";
#elif defined(__i386__) || defined(_M_IX86)
const char* const kHostMachine = "x86";
#elif defined(__aarch64__)
const char* const kHostMachine = "AArch64";
#else
// An empty name switches off the architecture comparison in both checks.
const char* const kHostMachine = "";
#endif

std::string check_elf(const std::string& path, const std::vector<uint8_t>& b) {
  if (kHostIsWindows) {
    return path +
           " is a Linux shared library (ELF), not a Windows DLL; load it with the Linux "
           "plchost";
  }
  // Used in the message only. b[4] is read without a range test, so the caller must pass at least
  // 5 bytes.
  int bits = b[4] == 1 ? 32 : 64;
  uint16_t type = u16(b, 16);
  std::string machine = elf_machine(u16(b, 18));
  if (type != 3) return path + " is an ELF file but not a shared library";
  if (*kHostMachine && machine != kHostMachine) {
    return path + " is a " + std::to_string(bits) + "-bit " + machine +
           " library; this plchost runs " + kHostMachine + " code (wrong architecture)";
  }
  return "";
}

std::string check_pe(const std::string& path, const std::vector<uint8_t>& b, FILE* file) {
  // The offset fills bytes 60 to 63, which is why the caller asks for 64 bytes before choosing
  // this check.
  uint32_t header = u32(b, 0x3c);
  uint8_t pe[24] = {};
  if (fseek(file, static_cast<long>(header), SEEK_SET) != 0 || fread(pe, 1, 24, file) != 24 ||
      std::memcmp(pe, "PE\0\0", 4) != 0) {
    return path + " is a DOS program, not a library";
  }
  std::vector<uint8_t> coff(pe, pe + 24);
  std::string machine = pe_machine(u16(coff, 4));
  // Characteristics sit at 22, after the 4-byte signature and 18 bytes of the COFF header; bit
  // 0x2000 marks a DLL.
  bool dll = (u16(coff, 22) & 0x2000) != 0;
  if (!kHostIsWindows) {
    return path + " is a Windows " + (dll ? "DLL" : "program") + " (" + machine +
           "); this plchost loads Linux shared libraries: use plchost.exe of the win32 build";
  }
  if (!dll) return path + " is a Windows program, not a DLL";
  if (*kHostMachine && machine != kHostMachine) {
    return path + " is a " + machine + " DLL; this plchost.exe runs " + kHostMachine +
           " code (wrong architecture)";
  }
  return "";
}

}  // namespace

std::string check_binary_format(const std::string& path) {
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) return "cannot open " + path;
  std::vector<uint8_t> b(64, 0);
  size_t got = fread(b.data(), 1, b.size(), file);
  b.resize(got);
  std::string verdict;
  // 20 bytes reach the end of the machine field at 18. The literal is split because E is a
  // hexadecimal digit and would join the \x7f escape.
  if (got >= 20 && std::memcmp(b.data(),
                               "\x7f"
                               "ELF",
                               4) == 0) {
    verdict = check_elf(path, b);
  } else if (got >= 64 && b[0] == 'M' && b[1] == 'Z') {
    verdict = check_pe(path, b, file);
  } else {
    verdict = path + " is not a shared library (neither an ELF nor a PE file)";
  }
  fclose(file);
  return verdict;
}

}  // namespace plchost
