// The probe application's exports, bound once for the timing tools: the runtime's start and stop,
// the tick period, and the per-cycle time stamps its program body records.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tests/support/plc_library.h"

struct ProbeLibrary {
  // name: the test-only build "probeplc" or "probeplc_release", built as the deliverables are.
  explicit ProbeLibrary(const char* name = "probeplc") : name(name), lib(name) {
    start_plc = lib.api().startPLC;
    stop_plc = lib.api().stopPLC;
    tick_period = lib.api().common_ticktime__;
    // The probe application's own exports.
    stamps = lib.var<int64_t>("probe_cycle_stamps_ns");
    count = lib.var<uint32_t>("probe_cycle_count");
    capacity = lib.var<const uint32_t>("probe_capacity");
  }
  // True when the library loaded and exports everything above; says why on stderr otherwise.
  bool ready() const {
    if (!lib.loaded()) {
      fprintf(stderr, "cannot load %s\n", orl_test::library_path(name).c_str());
      return false;
    }
    return start_plc && stop_plc && tick_period && stamps && count && capacity;
  }

  const char* name;
  orl_test::PlcLibrary lib;
  decltype(orl_test::PlcExports::startPLC) start_plc = nullptr;
  decltype(orl_test::PlcExports::stopPLC) stop_plc = nullptr;
  uint64_t* tick_period = nullptr;
  int64_t* stamps = nullptr;
  uint32_t* count = nullptr;
  const uint32_t* capacity = nullptr;
};
