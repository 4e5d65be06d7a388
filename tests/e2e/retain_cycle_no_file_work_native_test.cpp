// The scan cycle of the retaining application makes no file call, no allocation and no wait.
#include <gtest/gtest.h>

#include <chrono>
#include <utility>

#include "platform/os.h"
#include "platform/testing/file_hooks.h"
#include "tests/e2e/heap_call_count.h"
#include "tests/runtime/retain_fixture.h"

namespace {
using heap_count::heap_calls_on_watched_thread;
using heap_count::watched_thread;
using heap_count::watching;

// The recorded saves as whole sequences: each one creates the temporary file and ends with the
// directory sync after its move into place, every call succeeding.
struct RecordedSaves {
  int started = 0;   // creates of the temporary file
  int finished = 0;  // directory syncs after the move into place
  int failed_calls = 0;
  int on_plc_thread = 0;
};

RecordedSaves recorded_saves(retain_test::RetainPlc& plc, uint64_t plc_thread) {
  RecordedSaves saves;
  auto count = plc.api().orlinta_test_file_event_count;
  auto event = plc.api().orlinta_test_file_event;
  for (int32_t i = 0; i < count(); ++i) {
    orlinta_file_event e{};
    if (event(i, &e, nullptr, 0) != 1) break;
    if (e.thread == plc_thread) ++saves.on_plc_thread;
    if (e.result != 0) ++saves.failed_calls;
    if (e.kind == ORL_FILE_CREATE) ++saves.started;
    if (e.kind == ORL_FILE_SYNC_DIRECTORY) ++saves.finished;
  }
  return saves;
}

// A thousand cycles on the PLC thread, twenty seconds of the manual clock, so a save is due about
// every fiftieth cycle. The cycle copies the retained values into the image buffer and hands it
// over; every file call of the saves is made by the saver thread. File calls are attributed by the
// platform's file hooks, waits by its wait counters watching the PLC thread alone (the saver
// thread does wait, on its semaphore). How many of the due snapshots the cycle takes depends on
// the scheduler (one that finds the saver still writing waits for the next due second), so the
// test asserts no count of them: only that saves were made while the cycles ran, that each one
// that began was completed, and that the last values reached the file.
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
  run_cycles(60);  // warm-up: the first saves, lazy symbol binding
  ASSERT_FALSE(HasFatalFailure());
  plc.settle();  // no save of the warm-up still under way when the record starts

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
  // At least one image was handed over while the cycles ran (the first due second found the saver
  // idle, or an image handed before was still being written): the saver completes it without a
  // further cycle.
  EXPECT_TRUE(orl_test::wait_until([&] { return recorded_saves(plc, plc_thread).finished >= 1; },
                                   std::chrono::seconds(60)))
      << "no save completed while the cycles ran";
  plc.stop();  // joins the saver: every image handed over is written when it returns

  EXPECT_EQ(heap_calls_on_watched_thread.load(), 0);
  EXPECT_EQ(waits_after.first - waits_before.first, 0);
  EXPECT_EQ(waits_after.second - waits_before.second, 0);
  const RecordedSaves saves = recorded_saves(plc, plc_thread);
  EXPECT_EQ(saves.on_plc_thread, 0) << "file calls made by the PLC thread";
  EXPECT_EQ(saves.failed_calls, 0);
  EXPECT_EQ(saves.finished, saves.started) << "a save that began was left unfinished";
  EXPECT_GE(saves.finished, 2) << "the saves while the cycles ran and the stop's";
  // At most one save per second of the clock, and the stop's.
  EXPECT_LE(saves.started, 22);
  EXPECT_EQ(accepted_values(kMain, our_hash()), plc.values());
}
}  // namespace
