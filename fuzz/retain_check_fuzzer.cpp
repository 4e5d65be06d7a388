// Fuzzes the retain start-up check of the retaining test application: arbitrary main and backup
// file contents (or no file) and arbitrary PLC_ID texts (null, empty, odd, not hexadecimal, up to
// 10,000 characters). The check must accept a file exactly when a reference says so: the whole
// file's CRC-32 (computed here bit by bit) leaves the residue 0x2144DF1C, the stored hash size is
// the identity's, the hash bytes are the identity's, and the file is as long as its header says
// (header, the stored retain size of data, CRC). The
// main file wins over the backup, the accepted file is left open at the start of its data area,
// and ASan sees every byte the check reads.
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "iec/configuration.h"
#include "runtime/plc_main.h"
#include "runtime/retain.h"

namespace {
using orl_fuzz::check;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kRetainSize = 140;  // the application's retained bytes
constexpr uint32_t kResidue = 0x2144DF1Cu;

uint32_t crc32_bitwise(const uint8_t* bytes, size_t size, uint32_t crc = 0) {
  uint32_t reg = ~crc;
  for (size_t i = 0; i < size; ++i) {
    reg ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) reg = (reg >> 1) ^ (0xEDB88320u & (0u - (reg & 1)));
  }
  return ~reg;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Identity byte i of a text: two hexadecimal digits give their value, one digit followed by
// something else its own value, a pair that starts with no digit 0. Where the scan format "%02X"
// does more than read digits (leading space, a sign, a 0x prefix) the C library's reading is the
// definition, so those pairs are read with it.
uint8_t identity_byte(const std::string& text, size_t i) {
  char first = text[2 * i];
  char second = text[2 * i + 1];
  int high = hex_digit(first), low = hex_digit(second);
  bool library_reads = isspace(static_cast<unsigned char>(first)) || first == '+' || first == '-' ||
                       (first == '0' && (second == 'x' || second == 'X'));
  if (library_reads) {
    unsigned int value = 0;
    if (sscanf(text.c_str() + 2 * i, "%02X", &value) != 1) return 0;
    return static_cast<uint8_t>(value);
  }
  if (high < 0) return 0;
  if (low < 0) return static_cast<uint8_t>(high);
  return static_cast<uint8_t>(high * 16 + low);
}

Bytes identity_of(const char* id) {
  Bytes hash;
  if (id == nullptr) return hash;
  std::string text(id);
  for (size_t i = 0; i < text.size() / 2; ++i) hash.push_back(identity_byte(text, i));
  return hash;
}

void put_le32(Bytes& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t le32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
         uint32_t{bytes[3]} << 24;
}

struct File {
  bool present = false;
  Bytes bytes;
};

bool acceptable(const File& file, const Bytes& hash) {
  if (!file.present) return false;
  const Bytes& b = file.bytes;
  size_t header = 8 + hash.size();
  if (b.size() < header + 4) return false;
  if (b.size() != uint64_t{8} + le32(b.data()) + le32(b.data() + 4) + 4) return false;
  if (crc32_bitwise(b.data(), b.size()) != kResidue) return false;
  if (le32(b.data() + 4) != hash.size()) return false;
  return hash.empty() || memcmp(b.data() + 8, hash.data(), hash.size()) == 0;
}

std::string pick_id(orl_fuzz::Input& in, bool* is_null) {
  uint8_t kind = in.u8();
  *is_null = kind % 8 == 0;
  std::string text;
  if (*is_null) return text;
  size_t length = kind % 8 == 1 ? in.u16() % 10001 : in.u8() % 40;
  std::vector<uint8_t> raw(length < 64 ? length : 64);
  raw.resize(in.take(raw.data(), raw.size()));
  for (size_t i = 0; i < length; ++i) {
    char c = i < raw.size() ? static_cast<char>(raw[i]) : "0123456789abcdefABCDEF"[i % 22];
    text.push_back(c == '\0' ? 'Z' : c);  // the text ends at its terminator
  }
  return text;
}

// Raw contents, then optional repairs that let the fuzzer reach the accepting paths: the current
// identity in the header, the application's retain size (or the one the file's length gives), and
// a CRC that closes the file.
File pick_file(orl_fuzz::Input& in, const Bytes& hash) {
  File file;
  uint8_t kind = in.u8();
  file.present = (kind & 1) != 0;
  if (!file.present) return file;
  size_t size = in.u16() % (kind & 2 ? 12000 : 400);
  file.bytes.resize(size);
  size_t given = in.take(file.bytes.data(), size < 64 ? size : 64);
  uint8_t seed = in.u8();
  for (size_t i = given; i < size; ++i) file.bytes[i] = static_cast<uint8_t>(seed * 13 + i);
  if (kind & 4) {
    size_t least = 8 + hash.size() + kRetainSize + 4;
    if (file.bytes.size() < least) file.bytes.resize(least, seed);
    put_le32(file.bytes, 4, static_cast<uint32_t>(hash.size()));
    if (!hash.empty()) memcpy(file.bytes.data() + 8, hash.data(), hash.size());
  }
  if ((kind & 8) && file.bytes.size() >= 4) put_le32(file.bytes, 0, kRetainSize);
  if ((kind & 64) && file.bytes.size() >= 12) {
    uint32_t stored_hash = le32(file.bytes.data() + 4);
    if (file.bytes.size() >= uint64_t{12} + stored_hash) {
      put_le32(file.bytes, 0, static_cast<uint32_t>(file.bytes.size() - 12 - stored_hash));
    }
  }
  if ((kind & 16) && file.bytes.size() >= 4) {
    size_t body = file.bytes.size() - 4;
    put_le32(file.bytes, body, crc32_bitwise(file.bytes.data(), body));
  }
  if ((kind & 32) && !file.bytes.empty()) file.bytes[in.u16() % file.bytes.size()] ^= in.u8() | 1;
  return file;
}

void place(const char* path, const File& file) {
  unlink(path);
  if (!file.present) return;
  FILE* out = fopen(path, "wb");
  check(out != nullptr, "cannot write a test file");
  if (!file.bytes.empty()) fwrite(file.bytes.data(), 1, file.bytes.size(), out);
  fclose(out);
}

// The stream left open must stand at the data area of the file it came from.
void check_open_file(const File& file, const Bytes& hash) {
  check(retain_buffer != nullptr, "accepted file left open");
  long at = ftell(retain_buffer);
  check(at == static_cast<long>(8 + hash.size()), "accepted file positioned at its data", at);
  Bytes rest(file.bytes.size() - 8 - hash.size() + 1);
  size_t got = fread(rest.data(), 1, rest.size(), retain_buffer);
  check(
      got == rest.size() - 1 && memcmp(rest.data(), file.bytes.data() + 8 + hash.size(), got) == 0,
      "the open stream is the accepted file", static_cast<long long>(got));
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // GetRetainSize prints a line at every InitRetain.
  check(freopen("/dev/null", "w", stdout) != nullptr, "stdout");
  // A new directory of its own (mkdtemp), never one that an earlier run with the same process id
  // left behind with its files.
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string dir = std::string(base) + "/orlinta-retain-fuzz-XXXXXX";
  check(mkdtemp(dir.data()) != nullptr, "private working directory");
  check(chdir(dir.c_str()) == 0, "private working directory");
  config_init__();  // the init functions mark the retained cells
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orl_fuzz::Input in(data, size);
  bool id_null = false;
  std::string id = pick_id(in, &id_null);
  std::vector<char> id_storage(id.begin(), id.end());
  id_storage.push_back('\0');  // exactly the text and its terminator: ASan sees any read past it
  PLC_ID = id_null ? nullptr : id_storage.data();
  Bytes hash = identity_of(PLC_ID);
  File main_file = pick_file(in, hash);
  File backup_file = pick_file(in, hash);
  place(rb_file, main_file);
  place(rb_file_bckp, backup_file);

  InitRetain();
  check(retain_info.retain_size == kRetainSize, "retain size", retain_info.retain_size);
  check(retain_info.hash_size == hash.size(), "hash size", retain_info.hash_size, hash.size());
  check(retain_info.header_offset == hash.size() + 8, "header offset", retain_info.header_offset);
  check(hash.empty() || memcmp(retain_info.hash, hash.data(), hash.size()) == 0, "identity bytes");
  Bytes header(8);
  put_le32(header, 0, kRetainSize);
  put_le32(header, 4, static_cast<uint32_t>(hash.size()));
  header.insert(header.end(), hash.begin(), hash.end());
  check(retain_info.header_crc == crc32_bitwise(header.data(), header.size()), "header CRC");

  const File* expected = acceptable(main_file, hash)     ? &main_file
                         : acceptable(backup_file, hash) ? &backup_file
                                                         : nullptr;
  int result = CheckRetainBuffer();
  check(result == (expected != nullptr ? 1 : 0), "start-up check result", result,
        expected == &main_file ? 1
        : expected             ? 2
                               : 0);
  if (expected != nullptr) {
    check_open_file(*expected, hash);
  } else {
    check(retain_buffer == nullptr, "no file left open after a refusal");
  }
  if (retain_buffer != nullptr) fclose(retain_buffer);
  retain_buffer = nullptr;
  CleanupRetain();
  PLC_ID = nullptr;
  return 0;
}
