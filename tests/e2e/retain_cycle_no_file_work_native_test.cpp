// The scan cycle of the retaining application makes no file call, no allocation and no wait.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/os.h"
#include "platform/testing/file_hooks.h"
#include "tests/e2e/heap_call_count.h"
#include "tests/runtime/retain_fixture.h"

namespace {
using heap_count::heap_calls_on_watched_thread;
using heap_count::watched_thread;
using heap_count::watching;

// A thousand cycles on the PLC thread, twenty seconds of
// the manual clock, so a save is due every fiftieth cycle. The cycle copies the retained values
// into the image buffer and hands it over; every file call of the saves is made by the saver
// thread. File calls are attributed by the platform's file hooks, waits by its wait counters
// watching the PLC thread alone (the saver thread does wait, on its semaphore).
TEST(CycleNoAllocNoWaitRetainTest, CyclesWithRetainedVariablesMakeNoFileCallAllocationOrWait) {
  if (!ORL_COUNTS_HEAP_CALLS) GTEST_SKIP() << "the sanitizers' allocator is not interposed";
  using namespace retain_test;
  WorkDir dir;
  RetainPlc plc;
  ASSERT_TRUE(plc.loaded());
  plc.set_id(kPlcId);
  plc.api().orlinta_test_manual_clock(1, kEpoch, 0);
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(plc.api().startPLC(0, nullptr), 0);
  ::testing::internal::GetCapturedStdout();
  auto counter = [&] {
    return std::atomic_ref<UDINT>(plc.program().COUNTER.value).load(std::memory_order_acquire);
  };
  auto run_cycles = [&](int count) {
    for (int i = 0; i < count; ++i) {
      UDINT target = counter() + 1;
      plc.advance_ms(20);  // one period: the PLC thread runs one cycle
      ASSERT_TRUE(orl_test::wait_until([&] { return counter() == target; })) << "cycle " << target;
    }
  };
  run_cycles(60);  // warm-up: the first save, lazy symbol binding
  ASSERT_FALSE(HasFatalFailure());

  const uint64_t plc_thread = plc.api().PLC_thread->id;  // cleared by the stop
  ASSERT_NE(plc_thread, 0u);
  auto waits = [&] {
    int32_t timed = -1, contended = -1;
    plc.api().orlinta_test_runtime_thread_waits(&timed, &contended);
    return std::pair<int32_t, int32_t>(timed, contended);
  };
  plc.api().orlinta_test_watch_thread(plc_thread);
  const auto waits_before = waits();
  plc.api().orlinta_test_file_record(1);
  watched_thread.store(static_cast<pthread_t>(plc_thread));
  heap_calls_on_watched_thread.store(0);
  watching.store(true);

  run_cycles(1000);
  ASSERT_FALSE(HasFatalFailure());

  watching.store(false);
  const auto waits_after = waits();
  plc.api().orlinta_test_watch_thread(0);
  plc.stop();
  std::vector<orlinta_file_event> calls;
  {
    auto count = plc.api().orlinta_test_file_event_count;
    auto event = plc.api().orlinta_test_file_event;
    for (int32_t i = 0; i < count(); ++i) {
      orlinta_file_event e{};
      ASSERT_EQ(event(i, &e, nullptr, 0), 1);
      calls.push_back(e);
    }
  }
  EXPECT_EQ(heap_calls_on_watched_thread.load(), 0);
  EXPECT_EQ(waits_after.first - waits_before.first, 0);
  EXPECT_EQ(waits_after.second - waits_before.second, 0);
  int saves = 0, on_plc_thread = 0;
  for (const auto& call : calls) {
    if (call.thread == plc_thread) ++on_plc_thread;
    if (call.kind == ORL_FILE_SYNC_DIRECTORY && call.result == 0) ++saves;
  }
  EXPECT_EQ(on_plc_thread, 0) << "file calls made by the PLC thread";
  // The saves did happen meanwhile, once per second of the clock (the stop's last one included).
  EXPECT_GE(saves, 19);
  EXPECT_LE(saves, 22);
  EXPECT_EQ(accepted_values(kMain, our_hash()), plc.values());
}
}  // namespace
