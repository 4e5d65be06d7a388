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

}  // namespace

BENCHMARK_MAIN();
