// The Structured Text translator on the generated application of 10,000 lines (generated_st.h).
// Measures the
// whole translation (lexer, parser, checker, C++ emitter), as orlinta-stc does it minus the file
// writes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/generated_st.h"
#include "translator/translate.h"

namespace {

void BM_Translate10000Lines(benchmark::State& state) {
  int lines = 0;
  std::string source = generated_st::generated_source(&lines);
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
