// The Structured Text translator on a generated application of 10,000 lines: function blocks with
// assignments, IF/ELSIF, CASE, FOR and timer calls, and one program that runs them. Measures the
// whole translation (lexer, parser, checker, C++ emitter), as orlinta-stc does it minus the file
// writes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "translator/translate.h"

namespace {

// Text by appending: GCC 12 at -O3 warns falsely (-Wrestrict) on "literal" + std::string&&.
template <typename... Parts>
std::string cat(const Parts&... parts) {
  std::string text;
  (text.append(parts), ...);
  return text;
}
std::string num(int n) { return std::to_string(n); }

constexpr int kLines = 10000;
constexpr int kBlocks = 20;

std::string generated_source(int* lines) {
  std::string text;
  int n = 0;
  auto line = [&](const std::string& s) {
    text.append(s).append("\n");
    ++n;
  };
  const int per_block = (kLines - 12 - kBlocks * 2) / kBlocks;
  for (int b = 0; b < kBlocks; ++b) {
    line(cat("FUNCTION_BLOCK STAGE", num(b)));
    line("VAR_INPUT GO : BOOL; LEVEL : INT; END_VAR");
    line("VAR_OUTPUT DONE : BOOL; TOTAL : DINT; END_VAR");
    line("VAR I : INT; A : DINT; B : DINT; R : REAL; T : TON; S : STRING[40]; END_VAR");
    int body = per_block - 5;
    for (int k = 0; k < body;) {
      switch (k % 6) {
        case 0:
          line(cat("A := A + LEVEL * ", num(k % 97 + 1), " - B / 3;"));
          ++k;
          break;
        case 1:
          line(cat("IF A > ", num(k), " AND GO THEN B := B + 1;"));
          line(cat("ELSIF A < -", num(k), " THEN B := B - 1;"));
          line("ELSE B := MAX(B, 0); END_IF;");
          k += 3;
          break;
        case 4:
          line("CASE LEVEL OF 1, 2: R := R * 1.5; 3..9: R := R - 0.25; ELSE R := 0.0; END_CASE;");
          ++k;
          break;
        case 5:
          line("FOR I := 1 TO 4 BY 1 DO TOTAL := TOTAL + I; END_FOR;");
          line("T(IN := GO, PT := T#150ms); DONE := T.Q OR (A = B);");
          line("S := CONCAT(LEFT(S, 10), INT_TO_STRING(LEVEL));");
          k += 3;
          break;
        default:
          line("TOTAL := TOTAL + A; (* running sum *)");
          ++k;
          break;
      }
    }
    line("END_FUNCTION_BLOCK");
  }
  line("PROGRAM MAIN");
  line("VAR");
  std::string instances;
  for (int b = 0; b < kBlocks; ++b) instances += cat("S", num(b), " : STAGE", num(b), "; ");
  line(instances);
  line("N : INT; END_VAR");
  line("N := N + 1;");
  for (int b = 0; b < kBlocks; ++b) {
    line(cat("S", num(b), "(GO := N MOD 2 = 0, LEVEL := N MOD 10);"));
  }
  line("END_PROGRAM");
  while (n < kLines) line("// filler comment line");
  *lines = n;
  return text;
}

void BM_Translate10000Lines(benchmark::State& state) {
  int lines = 0;
  std::string source = generated_source(&lines);
  for (auto _ : state) {
    stc::Translation t = stc::translate({{"generated.st", source}});
    if (!t.ok) {
      fprintf(stderr, "%s", t.diagnostics.substr(0, 2000).c_str());
      abort();
    }
    benchmark::DoNotOptimize(t.files);
  }
  state.counters["lines"] = lines;
  state.counters["lines_per_second"] =
      benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Translate10000Lines)->Unit(benchmark::kMillisecond);

// 20,000 variables and 20,000 uses of undeclared names: the errors' cost must not grow with the
// product (each name looked up, the nearest name worked out only for the errors shown).
void BM_Translate20000ErrorsAgainst20000Names(benchmark::State& state) {
  std::string source = "PROGRAM P\nVAR\n";
  for (int i = 0; i < 20000; ++i)
    source.append("  V").append(std::to_string(i)).append(" : INT;\n");
  source += "END_VAR\n";
  for (int i = 0; i < 20000; ++i) source.append("W").append(std::to_string(i)).append(" := 1;\n");
  source += "END_PROGRAM\n";
  for (auto _ : state) {
    stc::Translation t = stc::translate({{"generated.st", source}});
    if (t.errors != 20000) abort();
    benchmark::DoNotOptimize(t.diagnostics);
  }
  state.counters["lines"] = 40004;
}
BENCHMARK(BM_Translate20000ErrorsAgainst20000Names)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
