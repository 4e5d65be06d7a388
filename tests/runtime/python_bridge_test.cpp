// The Python bridge in isolation: the request step and the cycle hooks are driven from the test
// thread on records the test owns, while PythonIterator runs on threads of its own. The library is
// started under the manual clock, which never moves here, so the PLC thread stays parked and its
// program (which has no Python block) never runs a cycle until stopPLC.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/runtime/python_host_support.h"

namespace {
using namespace std::chrono_literals;
using orl_test::IteratorCall;
using orl_test::set_string;
using orl_test::text_of;

constexpr int EVAL_MODE = 0;
constexpr int POLL_MODE = 1;

class PythonBridgeTest : public ::testing::Test {
 protected:
  PythonBridgeTest() : lib_("passplc_testing"), py_(lib_.api()) {}

  void SetUp() override {
    ASSERT_TRUE(lib_.loaded());
    ASSERT_TRUE(orl_test::missing_exports(py_, true).empty());
    py_.orlinta_test_manual_clock(1, 1700000000, 0);
    ASSERT_EQ(py_.startPLC(0, nullptr), 0);
    started_ = true;
    init_record(a_);
    init_record(b_);
  }

  void TearDown() override {
    if (started_) py_.stopPLC();  // wakes a waiting call; later calls find the bridge shut down
    for (auto& call : calls_) EXPECT_TRUE(call->returned_within(5s));
    calls_.clear();
  }

  void init_record(PYTHON_EVAL& record) {
    memset(&record, 0, sizeof record);
    lib_.api().PYTHON_EVAL_init__(&record, TRUE_VALUE);
  }

  // One cycle as the scan cycle runs it: try the lock, run the request steps, publish.
  void cycle(const std::vector<std::pair<int, PYTHON_EVAL*>>& steps) {
    py_.__retrieve_py_ext();
    for (auto& [mode, record] : steps) py_.__PythonEvalFB(mode, record);
    py_.__publish_py_ext();
  }
  void cycle(int mode, PYTHON_EVAL& record) { cycle({{mode, &record}}); }

  // Starts a call and returns once it has returned or is parked in its wake-up wait, so that the
  // cycle the test runs next finds the lock free.
  IteratorCall& call(const char* reply, void* id_preset = nullptr) {
    calls_.push_back(std::make_unique<IteratorCall>(py_.PythonIterator, reply, id_preset));
    IteratorCall& started = *calls_.back();
    EXPECT_TRUE(orl_test::wait_until_parked(
        py_, [&] { return started.started(); }, [&] { return started.returned(); }));
    return started;
  }

  // Serves the command the host holds: the next call passes the reply and then waits again.
  IteratorCall& answer(const char* reply) {
    IteratorCall& next = call(reply);
    EXPECT_TRUE(orl_test::wait_until([&] { return !taken_anywhere(); }, 5s));
    return next;
  }
  bool taken_anywhere() {
    return request_state(py_, a_) == REQ_TAKEN || request_state(py_, b_) == REQ_TAKEN;
  }

  orl_test::PlcLibrary lib_;
  const orl_test::PlcExports& py_;
  bool started_ = false;
  std::vector<std::unique_ptr<IteratorCall>> calls_;
  PYTHON_EVAL a_;
  PYTHON_EVAL b_;
};

TEST_F(PythonBridgeTest, FirstCallWaitsForAQueuedRequestAndGetsTheTerminatedCommand) {
  IteratorCall& first = call(nullptr);
  EXPECT_FALSE(first.returned_within(50ms));

  set_string(a_.COMMAND, "1 + 2 * 3;");
  a_.TRIGGER.value = TRUE_VALUE;
  cycle(EVAL_MODE, a_);
  ASSERT_TRUE(first.returned_within(5s));
  ASSERT_NE(first.result(), nullptr);
  EXPECT_EQ(strlen(first.result()), 10u);
  EXPECT_EQ(first.text(), "1 + 2 * 3;");
  EXPECT_EQ(first.id(), &a_);
  EXPECT_EQ(request_state(py_, a_), REQ_TAKEN);
  EXPECT_FALSE(a_.DONE.value);
}

// The reply reaches EXCHANGE cut at 126 characters; a null reply completes with an empty reply.
TEST_F(PythonBridgeTest, RepliesAreStoredWholeOrCutAt126) {
  struct Case {
    int length;  // -1: null reply
    int stored;
  };
  IteratorCall* fetch = &call(nullptr);
  for (Case c : {Case{-1, 0}, Case{0, 0}, Case{10, 10}, Case{125, 125}, Case{126, 126},
                 Case{127, 126}, Case{200, 126}, Case{300, 126}}) {
    SCOPED_TRACE(c.length);
    std::string reply;
    for (int i = 0; i < c.length; ++i) reply += static_cast<char>('a' + i % 26);
    a_.TRIGGER.value = TRUE_VALUE;
    cycle(EVAL_MODE, a_);
    ASSERT_TRUE(fetch->returned_within(5s));
    fetch = &answer(c.length < 0 ? nullptr : reply.c_str());
    ASSERT_EQ(request_state(py_, a_), REQ_ANSWERED);
    EXPECT_EQ(a_.EXCHANGE.value.len, c.stored);
    a_.TRIGGER.value = FALSE_VALUE;  // the collecting call may have TRIGGER FALSE: DONE still rises
    cycle(EVAL_MODE, a_);
    EXPECT_TRUE(a_.DONE.value);
    EXPECT_EQ(text_of(a_.REPLY), reply.substr(0, c.stored));
    EXPECT_EQ(request_state(py_, a_), REQ_IDLE);
    cycle(EVAL_MODE, a_);
    EXPECT_FALSE(a_.DONE.value);  // the next call with TRIGGER FALSE clears it
  }
}

// A full-length command reaches the host terminated, and the terminator never lands on the
// EXCHANGE cell's flags byte (FLAG_RETAIN, set by the retained init, must survive).
TEST_F(PythonBridgeTest, FullLengthCommandIsTerminatedOutsideTheCell) {
  std::string command(STRING_CAPACITY, 'x');
  command.front() = '(';
  command.back() = ')';
  set_string(a_.COMMAND, command);
  ASSERT_EQ(a_.EXCHANGE.flags, FLAG_RETAIN);
  a_.TRIGGER.value = TRUE_VALUE;
  IteratorCall& fetch = call(nullptr);
  cycle(EVAL_MODE, a_);
  ASSERT_TRUE(fetch.returned_within(5s));
  EXPECT_EQ(fetch.text(), command);
  EXPECT_EQ(a_.EXCHANGE.flags, FLAG_RETAIN);
  EXPECT_EQ(a_.EXCHANGE.value.len, STRING_CAPACITY);
}

TEST_F(PythonBridgeTest, EvalModeRaisesOneRequestPerRisingEdge) {
  set_string(a_.COMMAND, "edge");
  a_.TRIGGER.value = TRUE_VALUE;
  IteratorCall& fetch = call(nullptr);
  cycle(EVAL_MODE, a_);
  ASSERT_TRUE(fetch.returned_within(5s));
  // Held TRUE, and a new edge while the request is in flight: both ignored.
  for (int i = 0; i < 3; ++i) cycle(EVAL_MODE, a_);
  a_.TRIGGER.value = FALSE_VALUE;
  cycle(EVAL_MODE, a_);
  a_.TRIGGER.value = TRUE_VALUE;
  cycle(EVAL_MODE, a_);
  IteratorCall& wait = answer("first");
  cycle(EVAL_MODE, a_);  // collects; TRIGGER still TRUE, no new edge
  EXPECT_TRUE(a_.DONE.value);
  EXPECT_EQ(text_of(a_.REPLY), "first");
  for (int i = 0; i < 3; ++i) cycle(EVAL_MODE, a_);
  EXPECT_FALSE(wait.returned_within(50ms));
  EXPECT_EQ(request_state(py_, a_), REQ_IDLE);
  EXPECT_TRUE(a_.DONE.value);  // stays TRUE until a call starts with TRIGGER FALSE
  // After the reply, the next rising edge raises the next request.
  a_.TRIGGER.value = FALSE_VALUE;
  cycle(EVAL_MODE, a_);
  EXPECT_FALSE(a_.DONE.value);
  a_.TRIGGER.value = TRUE_VALUE;
  cycle(EVAL_MODE, a_);
  ASSERT_TRUE(wait.returned_within(5s));
  EXPECT_EQ(wait.text(), "edge");
}

// An edge in a cycle whose lock is busy is latched with the command of that call and queued in the
// next cycle that holds the lock; a later change of COMMAND does not reach the latched request.
TEST_F(PythonBridgeTest, EdgeDuringBusyLockIsLatchedAndQueuedLater) {
  IteratorCall& fetch = call(nullptr);
  ASSERT_EQ(py_.TryLockPython(), 1);  // the host side holds the lock during this cycle
  set_string(a_.COMMAND, "latched");
  a_.TRIGGER.value = TRUE_VALUE;
  cycle(EVAL_MODE, a_);
  EXPECT_TRUE(a_.PENDING.value);
  EXPECT_EQ(a_.REQUEST_STATE.value, REQ_IDLE);
  EXPECT_EQ(py_.TryLockPython(), 0);  // the cycle neither took nor released the lock
  py_.UnLockPython();
  set_string(a_.COMMAND, "changed");
  EXPECT_FALSE(fetch.returned_within(50ms));
  cycle(EVAL_MODE, a_);
  ASSERT_TRUE(fetch.returned_within(5s));
  EXPECT_EQ(fetch.text(), "latched");
}

// Once a Python block has run, every cycle tries the lock before the program and holds it until
// publish.
TEST_F(PythonBridgeTest, RetrieveHoldsTheLockUntilPublish) {
  cycle(EVAL_MODE, a_);
  py_.__retrieve_py_ext();
  EXPECT_EQ(py_.TryLockPython(), 0);
  py_.__publish_py_ext();
  ASSERT_EQ(py_.TryLockPython(), 1);
  py_.__retrieve_py_ext();  // busy: the cycle runs without the lock, and publish releases nothing
  py_.__publish_py_ext();
  EXPECT_EQ(py_.TryLockPython(), 0);
  py_.UnLockPython();
}

// Until a Python block runs, a cycle leaves the lock alone (an application without one never takes
// it); the first block takes it in the cycle it runs in, so its request is queued there, and from
// then on every cycle takes it before the program. A new start forgets the block again.
TEST_F(PythonBridgeTest, LockIsTakenOnlyOnceAPythonBlockRuns) {
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    for (int i = 0; i < 2; ++i) {
      py_.__retrieve_py_ext();
      EXPECT_EQ(py_.TryLockPython(), 1) << "a cycle without a Python block took the lock";
      py_.UnLockPython();
      py_.__publish_py_ext();
      EXPECT_EQ(py_.TryLockPython(), 1) << "publish released a lock it did not take";
      py_.UnLockPython();
    }
    set_string(a_.COMMAND, "first");
    a_.TRIGGER.value = TRUE_VALUE;
    IteratorCall& fetch = call(nullptr);
    py_.__retrieve_py_ext();
    py_.__PythonEvalFB(EVAL_MODE, &a_);
    EXPECT_EQ(py_.TryLockPython(), 0) << "the first block's step holds the lock";
    py_.__publish_py_ext();
    ASSERT_TRUE(fetch.returned_within(5s));
    EXPECT_EQ(fetch.text(), "first");
    answer("done");
    py_.__retrieve_py_ext();  // the next cycle takes it before the program
    EXPECT_EQ(py_.TryLockPython(), 0);
    py_.__PythonEvalFB(EVAL_MODE, &a_);
    py_.__publish_py_ext();
    EXPECT_TRUE(a_.DONE.value);
    EXPECT_EQ(text_of(a_.REPLY), "done");
    TearDown();
    init_record(a_);
    ASSERT_EQ(py_.startPLC(0, nullptr), 0);
  }
}

// Poll mode keeps a request in flight: the next request is queued in the very call that collects
// the previous reply, and DONE is TRUE after that call only.
TEST_F(PythonBridgeTest, PollModeRequeuesInTheCollectingCall) {
  set_string(a_.COMMAND, "poll-1");
  a_.TRIGGER.value = TRUE_VALUE;
  IteratorCall& fetch = call(nullptr);
  cycle(POLL_MODE, a_);
  ASSERT_TRUE(fetch.returned_within(5s));
  EXPECT_EQ(fetch.text(), "poll-1");
  cycle(POLL_MODE, a_);  // latches the next request, with COMMAND as it is now
  EXPECT_TRUE(a_.PENDING.value);
  set_string(a_.COMMAND, "poll-2");
  IteratorCall& second = answer("r1");
  cycle(POLL_MODE, a_);
  EXPECT_TRUE(a_.DONE.value);
  EXPECT_EQ(text_of(a_.REPLY), "r1");
  ASSERT_TRUE(second.returned_within(5s));
  EXPECT_EQ(second.text(), "poll-1");  // latched before COMMAND changed
  cycle(POLL_MODE, a_);
  EXPECT_FALSE(a_.DONE.value);
  IteratorCall& third = answer("r2");
  cycle(POLL_MODE, a_);
  EXPECT_TRUE(a_.DONE.value);
  ASSERT_TRUE(third.returned_within(5s));
  EXPECT_EQ(third.text(), "poll-2");
  a_.TRIGGER.value = FALSE_VALUE;
  cycle(POLL_MODE, a_);
  EXPECT_FALSE(a_.DONE.value);
}

// With REQUEST_STATE forced, its assignments are skipped while the other steps run; the host's
// wake-up then finds no queued request and simply waits again.
TEST_F(PythonBridgeTest, ForcedRequestStateSkipsOnlyItsOwnAssignments) {
  IteratorCall& fetch = call(nullptr);
  a_.REQUEST_STATE.flags |= FLAG_FORCED;
  set_string(a_.COMMAND, "forced");
  a_.TRIGGER.value = TRUE_VALUE;
  a_.DONE.value = TRUE_VALUE;
  cycle(EVAL_MODE, a_);
  EXPECT_EQ(a_.REQUEST_STATE.value, REQ_IDLE);
  EXPECT_TRUE(a_.PENDING.value);
  EXPECT_FALSE(a_.DONE.value);
  EXPECT_EQ(text_of(a_.EXCHANGE), "forced");
  EXPECT_FALSE(fetch.returned_within(100ms));
  // Unforced, the latched request goes out in the next cycle.
  a_.REQUEST_STATE.flags &= static_cast<uint8_t>(~FLAG_FORCED);
  cycle(EVAL_MODE, a_);
  ASSERT_TRUE(fetch.returned_within(5s));
  EXPECT_EQ(fetch.text(), "forced");
}

TEST_F(PythonBridgeTest, ForcedExchangeKeepsItsLengthAndTakesThatManyReplyCharacters) {
  set_string(a_.COMMAND, "abc");
  a_.TRIGGER.value = TRUE_VALUE;
  IteratorCall& fetch = call(nullptr);
  cycle(EVAL_MODE, a_);
  ASSERT_TRUE(fetch.returned_within(5s));
  py_.LockPython();
  a_.EXCHANGE.flags |= FLAG_FORCED;
  a_.EXCHANGE.value.len = 5;
  memset(a_.EXCHANGE.value.body, '#', STRING_CAPACITY);
  py_.UnLockPython();
  answer("xy");
  EXPECT_EQ(request_state(py_, a_), REQ_ANSWERED);
  EXPECT_EQ(a_.EXCHANGE.value.len, 5);
  EXPECT_EQ(std::string(a_.EXCHANGE.value.body, 6), std::string("xy\0\0\0#", 6));
}

TEST_F(PythonBridgeTest, ReplyWithoutATakenRequestIsDroppedAndTheCallWaits) {
  IteratorCall& stray = call("stray reply");
  EXPECT_FALSE(stray.returned_within(50ms));
  set_string(a_.COMMAND, "real");
  a_.TRIGGER.value = TRUE_VALUE;
  cycle(EVAL_MODE, a_);
  ASSERT_TRUE(stray.returned_within(5s));
  EXPECT_EQ(stray.text(), "real");
  EXPECT_EQ(request_state(py_, a_), REQ_TAKEN);
}

TEST_F(PythonBridgeTest, CleanupWakesTheWaitingCallAndLaterCallsReturnNullWithoutTheLock) {
  IteratorCall& waiting = call(nullptr);
  EXPECT_FALSE(waiting.returned_within(50ms));
  py_.__cleanup_py_ext();
  ASSERT_TRUE(waiting.returned_within(5s));
  EXPECT_EQ(waiting.result(), nullptr);

  int sentinel = 0;
  ASSERT_EQ(py_.TryLockPython(), 1);  // a call that took the lock would block here
  IteratorCall& after = call("late reply", &sentinel);
  EXPECT_TRUE(after.returned_within(5s));
  EXPECT_EQ(after.result(), nullptr);
  EXPECT_EQ(after.id(), &sentinel);
  py_.UnLockPython();
}

// Two blocks share the one slot: the second keeps its latched request and queues it once the first
// is answered; each block gets its own reply.
TEST_F(PythonBridgeTest, SecondBlockWaitsForTheSlotAndGetsItsOwnReply) {
  set_string(a_.COMMAND, "from a");
  set_string(b_.COMMAND, "from b");
  a_.TRIGGER.value = TRUE_VALUE;
  b_.TRIGGER.value = TRUE_VALUE;
  IteratorCall& fetch_a = call(nullptr);
  cycle({{EVAL_MODE, &a_}, {EVAL_MODE, &b_}});
  ASSERT_TRUE(fetch_a.returned_within(5s));
  EXPECT_EQ(fetch_a.id(), &a_);
  EXPECT_EQ(fetch_a.text(), "from a");
  EXPECT_TRUE(b_.PENDING.value);
  EXPECT_EQ(request_state(py_, b_), REQ_IDLE);

  IteratorCall& fetch_b = answer("reply a");
  cycle({{EVAL_MODE, &a_}, {EVAL_MODE, &b_}});
  ASSERT_TRUE(fetch_b.returned_within(5s));
  EXPECT_EQ(fetch_b.id(), &b_);
  EXPECT_EQ(fetch_b.text(), "from b");
  answer("reply b");
  cycle({{EVAL_MODE, &a_}, {EVAL_MODE, &b_}});
  EXPECT_EQ(text_of(a_.REPLY), "reply a");
  EXPECT_EQ(text_of(b_.REPLY), "reply b");
  EXPECT_TRUE(a_.DONE.value);
  EXPECT_TRUE(b_.DONE.value);
}

// A polling block placed first in the program would take the slot again in every collecting call;
// the block that was turned away gets the slot next.
TEST_F(PythonBridgeTest, PollingBlockDoesNotStarveALaterBlock) {
  set_string(a_.COMMAND, "poll");
  set_string(b_.COMMAND, "eval");
  a_.TRIGGER.value = TRUE_VALUE;
  b_.TRIGGER.value = TRUE_VALUE;
  std::vector<std::pair<int, PYTHON_EVAL*>> program = {{POLL_MODE, &a_}, {EVAL_MODE, &b_}};
  IteratorCall& first = call(nullptr);
  cycle(program);
  ASSERT_TRUE(first.returned_within(5s));
  EXPECT_EQ(first.id(), &a_);
  IteratorCall& second = answer("p1");
  cycle(program);
  EXPECT_TRUE(a_.DONE.value);
  ASSERT_TRUE(second.returned_within(5s));
  EXPECT_EQ(second.id(), &b_);
  IteratorCall& third = answer("e1");
  cycle(program);
  EXPECT_EQ(text_of(b_.REPLY), "e1");
  ASSERT_TRUE(third.returned_within(5s));
  EXPECT_EQ(third.id(), &a_);  // and the polling block is served again
}

// A block whose REQUEST_STATE is forced while its request holds the slot (queued, or taken by the
// host) does not keep the slot: the other block is served meanwhile, and once the force is
// released the bridge serves every block again. A reply reaches only the request it answers.
struct ForcedSlotCase {
  const char* name;
  bool taken_by_host;  // the host holds a's command when the force comes
  UDINT forced_state;
  bool forced_block_served_after_release;  // REQ_TAKEN stays: nothing moves it on
};

void PrintTo(const ForcedSlotCase& c, std::ostream* out) { *out << c.name; }

class ForcedSlot : public PythonBridgeTest, public ::testing::WithParamInterface<ForcedSlotCase> {
 protected:
  // Runs cycles of both blocks and answers every command the host is handed, until done() or the
  // cycles run out.
  bool serve_until(IteratorCall*& pending, const std::function<bool()>& done) {
    for (int i = 0; i < 30 && !done(); ++i) {
      cycle({{EVAL_MODE, &a_}, {EVAL_MODE, &b_}});
      if (pending->returned_within(50ms)) {
        served_.push_back(pending->id());
        pending = &call(pending->id() == &a_ ? "reply a" : "reply b");
      }
    }
    return done();
  }
  std::vector<void*> served_;
};

TEST_P(ForcedSlot, FreesTheSlotForTheOtherBlocks) {
  const ForcedSlotCase& c = GetParam();
  set_string(a_.COMMAND, "from a");
  set_string(b_.COMMAND, "from b");
  a_.TRIGGER.value = TRUE_VALUE;
  b_.TRIGGER.value = TRUE_VALUE;
  IteratorCall* pending = nullptr;
  if (c.taken_by_host) pending = &call(nullptr);
  cycle({{EVAL_MODE, &a_}, {EVAL_MODE, &b_}});  // a queues, b is turned away
  if (c.taken_by_host) {
    ASSERT_TRUE(pending->returned_within(5s));
    ASSERT_EQ(pending->id(), &a_);
  }
  py_.LockPython();
  a_.REQUEST_STATE.value = c.forced_state;
  a_.REQUEST_STATE.flags |= FLAG_FORCED;
  py_.UnLockPython();
  if (c.taken_by_host) {
    pending = &call("late reply for a");  // a's request is no longer taken: dropped
  } else {
    pending = &call(nullptr);
  }
  EXPECT_TRUE(serve_until(pending, [&] { return b_.DONE.value != 0; }))
      << "b never got the slot while a was forced";
  EXPECT_EQ(text_of(b_.REPLY), "reply b");
  EXPECT_EQ(a_.REPLY.value.len, 0) << "a reply reached a request that was not taken";

  py_.LockPython();
  a_.REQUEST_STATE.flags &= static_cast<uint8_t>(~FLAG_FORCED);
  py_.UnLockPython();
  b_.TRIGGER.value = FALSE_VALUE;
  cycle({{EVAL_MODE, &a_}, {EVAL_MODE, &b_}});
  b_.TRIGGER.value = TRUE_VALUE;  // a new request of b after the release
  bool a_done = serve_until(
      pending, [&] { return a_.DONE.value != 0 && b_.DONE.value != 0 && !b_.PENDING.value; });
  if (c.forced_block_served_after_release) {
    EXPECT_TRUE(a_done) << "the bridge did not serve both blocks after the release";
    EXPECT_EQ(text_of(a_.REPLY), "reply a");
  } else {
    EXPECT_TRUE(serve_until(pending, [&] { return b_.DONE.value != 0 && !b_.PENDING.value; }))
        << "b was not served again after the release";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ForcedSlot,
    ::testing::Values(ForcedSlotCase{"QueuedForcedIdle", false, REQ_IDLE, true},
                      ForcedSlotCase{"TakenForcedIdle", true, REQ_IDLE, true},
                      ForcedSlotCase{"QueuedForcedTaken", false, REQ_TAKEN, false}));

// A reservation lapses when the waiting block stops calling, so the slot is not blocked for good.
TEST_F(PythonBridgeTest, ReservationOfADisabledBlockLapses) {
  a_.TRIGGER.value = TRUE_VALUE;
  b_.TRIGGER.value = TRUE_VALUE;
  IteratorCall& first = call(nullptr);
  cycle({{POLL_MODE, &a_}, {EVAL_MODE, &b_}});  // b is turned away and reserves
  ASSERT_TRUE(first.returned_within(5s));
  IteratorCall& second = answer("p1");
  // b is no longer called (its EN went FALSE): a waits one locked cycle, then goes on polling.
  cycle(POLL_MODE, a_);
  EXPECT_FALSE(second.returned_within(50ms));
  cycle(POLL_MODE, a_);
  cycle(POLL_MODE, a_);
  ASSERT_TRUE(second.returned_within(5s));
  EXPECT_EQ(second.id(), &a_);
}
}  // namespace
