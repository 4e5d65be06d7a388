// orlinta-stc: translates Structured Text into the C++ sources, debug table rows and variable list
// of one application. On any error it prints every error and writes nothing.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "translator/translate.h"

namespace {

constexpr int kMaxUnits = 256;

int usage() {
  fprintf(stderr,
          "usage: orlinta-stc [--coverage] [--units N] -o DIR [--name NAME] FILE.st...\n"
          "  Translates the Structured Text files into DIR: program0.h, program0.cpp,\n"
          "  resource0.cpp, debug_table_rows.h and the variable list NAME.vars.csv (NAME: the\n"
          "  application's name, by default the first file's name without .st). A file whose\n"
          "  text is unchanged is not written again, so a build recompiles only what changed.\n"
          "  --coverage: count every statement, branch and block call (for plchost --test).\n"
          "  --units N: spread the POUs' code over program0.cpp ... program<N-1>.cpp (1 to %d,\n"
          "  default 1), which a build compiles in parallel; units without code are written too.\n",
          kMaxUnits);
  return 2;
}

// Compared piece by piece: a unit of a large program is a megabyte, not to be held twice.
bool same_text(const std::filesystem::path& path, const std::string& text) {
  std::error_code error;
  if (std::filesystem::file_size(path, error) != text.size() || error) return false;
  std::ifstream in(path, std::ios::binary);
  char piece[65536];
  size_t at = 0;
  while (in.read(piece, sizeof piece) || in.gcount() > 0) {
    const size_t n = static_cast<size_t>(in.gcount());
    if (at + n > text.size() || text.compare(at, n, piece, n) != 0) return false;
    at += n;
  }
  return at == text.size();
}

// Writes the file unless it holds the text already: its time then stays, and the build does not
// compile again what depends on it only.
bool write_file(const std::filesystem::path& path, const std::string& text) {
  if (same_text(path, text)) return true;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  std::string out_dir, name;
  std::vector<std::string> inputs;
  stc::TranslateOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-o" && i + 1 < argc) {
      out_dir = argv[++i];
    } else if (arg == "--coverage") {
      options.coverage = true;
    } else if (arg == "--units" && i + 1 < argc) {
      char* end = nullptr;
      long units = strtol(argv[++i], &end, 10);
      if (*end != '\0' || units < 1 || units > kMaxUnits) return usage();
      options.units = static_cast<int>(units);
    } else if (arg == "--name" && i + 1 < argc) {
      name = argv[++i];
    } else if (arg == "-h" || arg == "--help") {
      usage();
      return 0;
    } else if (!arg.empty() && arg[0] == '-') {
      return usage();
    } else {
      inputs.push_back(arg);
    }
  }
  if (out_dir.empty() || inputs.empty()) return usage();

  std::vector<stc::SourceFile> sources;
  for (const std::string& input : inputs) {
    std::ifstream file(input, std::ios::binary);
    if (!file) {
      fprintf(stderr, "%s: error: cannot read the file\n", input.c_str());
      return 1;
    }
    std::stringstream text;
    text << file.rdbuf();
    sources.push_back({input, text.str()});
  }
  if (name.empty()) name = std::filesystem::path(inputs[0]).stem().string();
  stc::Translation t = stc::translate(std::move(sources), name, options);
  if (!t.ok) {
    fputs(t.diagnostics.c_str(), stderr);
    fprintf(stderr, "%d error%s\n", t.errors, t.errors == 1 ? "" : "s");
    return 1;
  }
  fputs(t.diagnostics.c_str(), stderr);  // the warnings and notes of a translation that succeeded
  std::error_code error;
  std::filesystem::create_directories(out_dir, error);
  for (const stc::OutputFile& f : t.files) {
    if (!write_file(std::filesystem::path(out_dir) / f.name, f.text)) {
      fprintf(stderr, "%s: error: cannot write the file\n", (out_dir + "/" + f.name).c_str());
      return 1;
    }
  }
  return 0;
}
