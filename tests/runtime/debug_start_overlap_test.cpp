// A host's debug control that overlaps a start: a UI thread suspends (or resumes) while the
// control thread's startPLC is still initialising. The suspension then holds the new run's section
// (it waits for the start, or takes the section the start has just created), and its resumeDebug
// must hand it back, so that the run publishes. The probe application's initialisation hook makes
// the overlap happen every time: it runs inside startPLC, after the semaphores exist and before the
// debugger's initialisation, and sets the UI thread's call going there.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/apps/protocolprobe/program0.h"
#include "tests/support/bounded_call.h"
#include "tests/support/plc_library.h"

namespace {
using namespace std::chrono_literals;

const orl_test::PlcExports* overlapping_host = nullptr;
std::thread* ui_thread = nullptr;

// The UI thread's call begins while the start initialises; the start goes on meanwhile.
template <void (*Call)()>
void from_the_ui_thread() {
  *ui_thread = std::thread(Call);
  std::this_thread::sleep_for(20ms);  // the call is under way before the initialisation ends
}

struct OverlapCase {
  const char* name;
  void (*during_start)();
  bool host_holds_after_start;  // the overlapping call left the section held by the host
};
void PrintTo(const OverlapCase& c, std::ostream* out) { *out << c.name; }

void suspend() { overlapping_host->suspendDebug(0); }
void suspend_and_resume() {
  overlapping_host->suspendDebug(0);
  overlapping_host->resumeDebug();
}
void resume() { overlapping_host->resumeDebug(); }

const OverlapCase kCases[] = {
    {"SuspendDuringTheStart", from_the_ui_thread<suspend>, true},
    {"SuspendAndResumeDuringTheStart", from_the_ui_thread<suspend_and_resume>, false},
    {"ResumeDuringTheStart", from_the_ui_thread<resume>, false},
};

class DebugStartOverlap : public ::testing::TestWithParam<OverlapCase> {};

TEST_P(DebugStartOverlap, TheRunPublishesOnceTheHostHandsTheSectionBack) {
  orl_test::PlcLibrary lib("protocolprobe");
  ASSERT_TRUE(lib.loaded());
  const orl_test::PlcExports& api = lib.api();
  auto hook = lib.var<void (*)()>("probe_init_hook");
  ASSERT_NE(hook, nullptr);
  overlapping_host = &api;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::thread ui;
    ui_thread = &ui;
    *hook = GetParam().during_start;
    ASSERT_EQ(api.startPLC(0, nullptr), 0);
    *hook = nullptr;
    ASSERT_TRUE(ui.joinable());
    ui.join();
    // The host goes on as its calling order allows: it registers while it holds the section
    // (taking it first when the overlapping call did not leave it held) and hands it back.
    if (!GetParam().host_holds_after_start) api.suspendDebug(0);
    api.ResetDebugVariables();
    ASSERT_EQ(api.RegisterDebugVariable(0, nullptr), 0);  // CYCLES, 4 bytes
    api.resumeDebug();
    orl_test::BoundedCall block([&] {
      uint32_t tick = 0, size = 0;
      void* buffer = nullptr;
      int result = api.GetDebugData(&tick, &size, &buffer);
      return result == 0 ? static_cast<int>(size) : -1;
    });
    EXPECT_TRUE(block.returns_within(10s)) << "no block came: the debug section stayed held";
    if (block.done()) {
      EXPECT_EQ(block.result(), 4);
      api.FreeDebugData();
    }
    // A second suspension must not wait for a section nobody hands back.
    orl_test::BoundedCall suspend([&] { return api.suspendDebug(0); });
    EXPECT_TRUE(suspend.returns_within(10s)) << "suspendDebug(0) blocked in a running runtime";
    if (suspend.done()) api.resumeDebug();
    api.stopPLC();  // also wakes a GetDebugData left waiting
    if (HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DebugStartOverlap, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });
}  // namespace
