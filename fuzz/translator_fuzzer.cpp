// Fuzzer over the Structured Text translator's front end (lexer, parser, checker, emitter): any
// bytes as one source file. The translation never crashes, a rejected input yields errors and no
// files, an accepted one no errors (warnings and notes at most) and exactly the five application
// files.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "translator/translate.h"

namespace {
void broken(const char* property) {
  fprintf(stderr, "property broken: %s\n", property);
  abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  stc::Translation t = stc::translate({{"fuzz.st", text}});
  if (t.ok) {
    // Warnings (an input the program writes) and notes (a pragma) may come with an accepted input;
    // errors never.
    if (t.errors != 0 || t.diagnostics.find(": error: ") != std::string::npos ||
        t.diagnostics.rfind("error: ", 0) == 0)
      broken("an accepted input reports errors");
    if (t.files.size() != 5) broken("an accepted input does not give the five files");
  } else {
    if (t.errors == 0 || t.diagnostics.empty()) broken("a rejected input reports no error");
    if (!t.files.empty()) broken("a rejected input produces files");
    if (t.diagnostics.find(": error: ") == std::string::npos) broken("a report without 'error:'");
  }
  return 0;
}
