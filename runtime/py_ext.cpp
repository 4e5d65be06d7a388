// Python bridge: the cycle hooks, the request step of the Python blocks, the lock and wake-up
// operations, and the iterator through which the host's Python thread serves the requests. The
// bridge state and the request table are file-local; both threads meet only here.
#include "runtime/py_ext.h"

#include <atomic>
#include <cstring>

#include "iec/standard_blocks.h"
#include "runtime/export_results.h"
#include "runtime/plc_main.h"

namespace {
constexpr uint32_t PY_LOCK_HELD = 1;  // the PLC thread took the Python lock in this cycle
constexpr uint32_t PY_WAKE_HOST = 2;  // a request was queued in this cycle
constexpr uint32_t PY_SHUTDOWN = 4;   // the bridge is shut down
// The lock is not tried yet in this cycle, because no Python block has run since the start.
constexpr uint32_t PY_LOCK_DEFERRED = 8;

// Set by the first call of a Python block after a start. Until then a cycle does not try the
// Python lock before the program: an application without a Python block never takes it, and the
// first block to run tries it in its place, so its request is queued in the same cycle as before.
// PLC thread; atomic for callers on other threads.
bool python_blocks_present;

// Written by the PLC thread (and by __cleanup_py_ext after it ended); the host thread reads the
// PY_SHUTDOWN bit without the lock, so every access is a relaxed atomic.
uint32_t PythonState;

// The request table (one slot) and its two indices, guarded by the Python lock. Both indices are
// reset to 0 after every use.
PYTHON_EVAL* EvalFBs[1];
uint32_t Current_PLC_EvalFB;
uint32_t Current_Python_EvalFB;
// The block whose command the host was handed last and has not yet answered (its next
// PythonIterator call answers it). Guarded by the Python lock.
const PYTHON_EVAL* handed_block;

// The command handed to the host: a terminated copy owned by the bridge. A 126-character command
// fills EXCHANGE, whose next byte is the cell's flags byte, so the terminator cannot go there; the
// copy also stays intact until the host's next call whatever happens to the record meanwhile.
// Host thread only.
char command_text[STRING_CAPACITY + 1];

uint32_t load_python_state() {
  return std::atomic_ref<uint32_t>(PythonState).load(std::memory_order_relaxed);
}

void store_python_state(uint32_t state) {
  std::atomic_ref<uint32_t>(PythonState).store(state, std::memory_order_relaxed);
}

// Several Python blocks share the one slot. A block that finds the slot held by another block's
// request keeps its latched request (PENDING stays TRUE, REQUEST_STATE stays REQ_IDLE) and queues
// it in a later cycle: no request is overwritten, so no reply can reach the wrong block. The first
// block turned away reserves the next free slot, so that a block placed earlier in the program
// that re-queues at once (PYTHON_POLL) cannot starve it. The reservation is renewed each locked
// cycle in which the waiting block is turned away again, and lapses when it was not renewed in the
// previous locked cycle (the waiting block is disabled or no longer wants the slot), so it never
// blocks the slot for good. PLC thread only.
const PYTHON_EVAL* waiting_block;
uint32_t waiting_renewed_in;
uint32_t locked_cycles;  // cycles that held the Python lock, counted by __retrieve_py_ext

bool reservation_held_by_other(const PYTHON_EVAL* block) {
  return waiting_block != nullptr && waiting_block != block &&
         locked_cycles - waiting_renewed_in <= 1;
}

// A slot is in use while its block's request is queued, or taken by the host. A block whose
// REQUEST_STATE was forced meanwhile (to REQ_IDLE, or to REQ_TAKEN without the host holding it)
// would otherwise keep the slot for good: the host serves only a queued request and answers only
// the one it was handed.
bool slot_in_use(const PYTHON_EVAL* held) {
  if (held == nullptr) return false;
  UDINT state = held->REQUEST_STATE.value;
  return state == REQ_QUEUED || (state == REQ_TAKEN && held == handed_block);
}

// The slot is free for this block: not in use, or already holding this very block (a block that
// re-queues over its own request, as it does while its REQUEST_STATE is forced to REQ_IDLE).
bool may_queue(const PYTHON_EVAL* block) {
  PYTHON_EVAL* held = EvalFBs[Current_PLC_EvalFB];
  return (!slot_in_use(held) || held == block) && !reservation_held_by_other(block);
}

void turned_away(const PYTHON_EVAL* block) {
  if (!reservation_held_by_other(block)) {
    waiting_block = block;
    waiting_renewed_in = locked_cycles;
  }
}

void collect_reply(int poll, PYTHON_EVAL* fb) {
  if (fb->REQUEST_STATE.value == REQ_ANSWERED) {
    assign(fb->REPLY, [&] { return fb->EXCHANGE.value; });
    assign(fb->DONE, [] { return TRUE_VALUE; });
    assign(fb->REQUEST_STATE, [] { return UDINT{REQ_IDLE}; });
    if (!poll) assign(fb->PENDING, [] { return FALSE_VALUE; });
  } else if (poll) {
    assign(fb->DONE, [] { return FALSE_VALUE; });
  }
}

void queue_request(int poll, PYTHON_EVAL* fb) {
  if (!fb->PENDING.value || fb->REQUEST_STATE.value != REQ_IDLE) return;
  if (!may_queue(fb)) {
    turned_away(fb);
    return;
  }
  if (waiting_block == fb) waiting_block = nullptr;
  EvalFBs[Current_PLC_EvalFB] = fb;
  assign(fb->EXCHANGE, [&] { return fb->LATCHED_COMMAND.value; });
  if (poll) {
    assign(fb->PENDING, [] { return FALSE_VALUE; });
  } else {
    assign(fb->DONE, [] { return FALSE_VALUE; });
  }
  assign(fb->REQUEST_STATE, [] { return UDINT{REQ_QUEUED}; });
  store_python_state(load_python_state() | PY_WAKE_HOST);
  Current_PLC_EvalFB = 0;
}
}  // namespace

ORL_API int __init_py_ext(int /*argc*/, char** /*argv*/) {
  store_python_state(0);
  EvalFBs[0] = nullptr;
  Current_PLC_EvalFB = 0;
  Current_Python_EvalFB = 0;
  handed_block = nullptr;
  waiting_block = nullptr;
  waiting_renewed_in = 0;
  locked_cycles = 0;
  std::atomic_ref<bool>(python_blocks_present).store(false, std::memory_order_relaxed);
  return 0;
}

namespace {
void try_python_lock() {
  if (TryLockPython()) {
    ++locked_cycles;
    store_python_state(PY_LOCK_HELD);
  } else {
    store_python_state(0);
  }
}
}  // namespace

ORL_API ORL_WAKE_PATH int __retrieve_py_ext(void) {
  if (std::atomic_ref<bool>(python_blocks_present).load(std::memory_order_relaxed)) {
    try_python_lock();
  } else {
    store_python_state(PY_LOCK_DEFERRED);
  }
  return 0;
}

ORL_API ORL_WAKE_PATH void __publish_py_ext(void) {
  uint32_t state = load_python_state();
  if (state & PY_LOCK_DEFERRED) store_python_state(0);  // no Python block ran in this cycle
  if ((state & PY_LOCK_HELD) == 0) return;
  // Signal first: the woken host thread then waits in LockPython until the release below.
  if (state & PY_WAKE_HOST) UnBlockPythonCommands();
  UnLockPython();
}

ORL_API int __cleanup_py_ext(void) {
  store_python_state(PY_SHUTDOWN);
  return UnBlockPythonCommands();
}

ORL_API void __PythonEvalFB(int poll, void* record) {
  PYTHON_EVAL* fb = static_cast<PYTHON_EVAL*>(record);
  const BOOL trigger = fb->TRIGGER.value;
  if (!trigger) assign(fb->DONE, [] { return FALSE_VALUE; });
  if (trigger && (poll || !fb->TRIGGER_PREV.value) && !fb->PENDING.value) {
    assign(fb->PENDING, [] { return TRUE_VALUE; });
    assign(fb->LATCHED_COMMAND, [&] { return fb->COMMAND.value; });
  }
  assign(fb->TRIGGER_PREV, [&] { return trigger; });
  if (load_python_state() & PY_LOCK_DEFERRED) {
    std::atomic_ref<bool>(python_blocks_present).store(true, std::memory_order_relaxed);
    try_python_lock();
  }
  if ((load_python_state() & PY_LOCK_HELD) == 0) return;
  collect_reply(poll, fb);
  queue_request(poll, fb);
}

ORL_API int TryLockPython(void) { return os_sem_wait(&python_sem, 0) == 0 ? 1 : 0; }

ORL_API int LockPython(void) {
  return orl::exported_wait_result(os_sem_wait(&python_sem, OS_INFINITE));
}

ORL_API int UnLockPython(void) { return orl::exported_release_result(os_sem_release(&python_sem)); }

ORL_API int WaitPythonCommands(void) {
  return orl::exported_wait_result(os_sem_wait(&python_wait_sem, OS_INFINITE));
}

ORL_API int UnBlockPythonCommands(void) {
  return orl::exported_release_result(os_sem_release(&python_wait_sem));
}

namespace {
// Length of a reply, counted no further than limit characters.
size_t bounded_length(const char* text, size_t limit) {
  size_t length = 0;
  while (length < limit && text[length] != '\0') ++length;
  return length;
}

// Stores the host's reply into EXCHANGE. A forced EXCHANGE keeps its length byte; as many
// characters as that length gives (at most 126) still come from the reply, NUL-padded.
void store_reply(Cell<STRING>& exchange, const char* reply) {
  STRING& text = exchange.value;
  if (!is_forced(exchange)) {
    size_t length = reply != nullptr ? bounded_length(reply, STRING_CAPACITY) : 0;
    text.len = static_cast<uint8_t>(length);
    if (length != 0) memcpy(text.body, reply, length);
    return;
  }
  if (reply == nullptr) return;
  size_t wanted = text.len < STRING_CAPACITY ? text.len : STRING_CAPACITY;
  size_t length = bounded_length(reply, wanted);
  memcpy(text.body, reply, length);
  memset(text.body + length, 0, wanted - length);
}

// Gives the reply to the request the host holds (the REQ_TAKEN record in the slot that it was
// handed); a reply that arrives while no request is taken is dropped. Either way the host is done
// with what it was handed. Called with the lock held.
void deliver_reply(const char* reply) {
  PYTHON_EVAL* fb = EvalFBs[Current_Python_EvalFB];
  const PYTHON_EVAL* answered = handed_block;
  handed_block = nullptr;
  if (fb == nullptr || fb != answered || fb->REQUEST_STATE.value != REQ_TAKEN) return;
  store_reply(fb->EXCHANGE, reply);
  EvalFBs[Current_Python_EvalFB] = nullptr;
  assign(fb->REQUEST_STATE, [] { return UDINT{REQ_ANSWERED}; });
  Current_Python_EvalFB = 0;
}

// Hands the queued command over: REQ_TAKEN, and the terminated copy for the host. Called with the
// lock held.
const char* hand_over(PYTHON_EVAL* fb) {
  assign(fb->REQUEST_STATE, [] { return UDINT{REQ_TAKEN}; });
  handed_block = fb;
  STRING& text = fb->EXCHANGE.value;
  size_t length = text.len < STRING_CAPACITY ? text.len : STRING_CAPACITY;
  // The record itself is terminated only where a terminator fits inside the characters.
  if (!is_forced(fb->EXCHANGE) && length < STRING_CAPACITY) text.body[length] = '\0';
  memcpy(command_text, text.body, length);
  command_text[length] = '\0';
  return command_text;
}
}  // namespace

ORL_API char* PythonIterator(char* reply, void** id) {
  if (load_python_state() & PY_SHUTDOWN) return nullptr;
  // A failed wait on the lock means its semaphore is closed (before a start or after a stop):
  // nothing may be touched without the lock, so the call ends like a failed wake-up wait.
  if (LockPython() != orl::kWaitTaken) return nullptr;
  deliver_reply(reply);
  PYTHON_EVAL* fb;
  for (;;) {
    fb = EvalFBs[Current_Python_EvalFB];
    if (fb != nullptr && fb->REQUEST_STATE.value == REQ_QUEUED) break;
    // No command yet, or a merged or early wake-up: wait for the next signal.
    UnLockPython();
    if (WaitPythonCommands() != orl::kWaitTaken) return nullptr;
    if (load_python_state() & PY_SHUTDOWN) return nullptr;
    if (LockPython() != orl::kWaitTaken) return nullptr;
  }
  const char* command = hand_over(fb);
  *id = fb;
  UnLockPython();
  return const_cast<char*>(command);
}
