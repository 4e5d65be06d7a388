// Cost of one __publish_debug with debugging on, measured on loaded libraries started on the
// manual clock (so no cycle of their own interferes), each beside a plain copy of the same bytes.
//   Publish/BOOLs:N        toggleplc_testing, N traced BOOL value cells (N bytes collected)
//   PublishWriteThrough    debugclasses, 256 write-through BOOL forces: 256 bytes written through
//                          and 256 bytes collected (every force is traced too)
//   PlainCopy/N            memcpy of N bytes
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "orlinta/interface.h"
#include "tests/support/plc_library.h"

namespace {
struct Runtime {
  explicit Runtime(const char* name) : lib(name) {
    api().orlinta_test_manual_clock(1, 1700000000, 0);
    api().startPLC(0, nullptr);
    publish = api().__publish_debug;
    free_block = api().FreeDebugData;
    reg = api().RegisterDebugVariable;
  }
  ~Runtime() { api().stopPLC(); }

  const orl_test::PlcExports& api() const { return lib.api(); }

  void select_traces(int count, uint32_t rows) {
    api().suspendDebug(0);
    api().ResetDebugVariables();
    for (int i = 0; i < count; ++i) reg(static_cast<uint32_t>(i) % rows, nullptr);
    api().resumeDebug();
  }

  void select_forces(uint32_t idx, int count, uint8_t value) {
    api().suspendDebug(0);
    api().ResetDebugVariables();
    for (int i = 0; i < count; ++i) reg(idx, &value);
    api().resumeDebug();
  }

  orl_test::PlcLibrary lib;
  decltype(orl_test::PlcExports::__publish_debug) publish = nullptr;
  decltype(orl_test::PlcExports::FreeDebugData) free_block = nullptr;
  decltype(orl_test::PlcExports::RegisterDebugVariable) reg = nullptr;
};

void Publish_BOOLs(benchmark::State& state) {
  Runtime runtime("toggleplc_testing");
  runtime.select_traces(static_cast<int>(state.range(0)), 28);
  for (auto _ : state) {
    runtime.publish();
    runtime.free_block();  // one compare-exchange: the next publication may claim the buffer
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(Publish_BOOLs)->Arg(0)->Arg(28)->Arg(1024);

void PublishWriteThrough(benchmark::State& state) {
  Runtime runtime("debugclasses");
  constexpr uint32_t W_BOOL = 10;
  runtime.select_forces(W_BOOL, 256, 1);
  for (auto _ : state) {
    runtime.publish();
    runtime.free_block();
  }
  state.SetBytesProcessed(state.iterations() * 512);
}
BENCHMARK(PublishWriteThrough);

void PlainCopy(benchmark::State& state) {
  static uint8_t source[orlinta::TRACE_BUFFER_SIZE], target[orlinta::TRACE_BUFFER_SIZE];
  const size_t n = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(source);
    memcpy(target, source, n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(PlainCopy)->Arg(0)->Arg(28)->Arg(512)->Arg(1024);
}  // namespace

BENCHMARK_MAIN();
