// Hand-over of trace blocks between the PLC thread and the host: the debug section (debug_sem),
// the debugging switch, the block-ready signal (debug_wait_sem) and the release of the buffer.
// The PLC side only ever tries the section with a zero time-out; the host side waits.
#include <atomic>

#include "runtime/atomics.h"
#include "runtime/debugger/debug_state.h"
#include "runtime/plc_main.h"

namespace {
// The tick of the block signalled last: stored before the signal (release), loaded after the wait
// (acquire), so the host reads the tick of the block it was woken for.
std::atomic<uint32_t> debug_tick{0};

// __DEBUG is written by the host, also without holding the section (resumeDebug alone), and read
// by the PLC thread inside it.
void set_debugging(bool on) {
  std::atomic_ref<uint8_t>(__DEBUG).store(on ? 1 : 0, std::memory_order_relaxed);
}
bool debugging() { return std::atomic_ref<uint8_t>(__DEBUG).load(std::memory_order_relaxed) != 0; }
}  // namespace

namespace orl {
std::atomic<bool> host_holds_debug_section{false};

void forget_debug_section_hold() {
  // No host holds a section that does not exist yet; a host that takes the new one from here on
  // (also while the start still initialises) sets the flag itself.
  host_holds_debug_section.store(false, std::memory_order_relaxed);
}
}  // namespace orl

ORL_API int TryEnterDebugSection(void) {
  if (os_sem_wait(&debug_sem, 0) != 0) return 0;
  if (debugging()) return 1;
  os_sem_release(&debug_sem);
  return 0;
}

ORL_API void LeaveDebugSection(void) { os_sem_release(&debug_sem); }

ORL_API void InitiateDebugTransfer(void) {
  debug_tick.store(plc_tick(), std::memory_order_release);
  os_sem_release(&debug_wait_sem);  // capped at 1: a pending signal is not doubled
}

ORL_API int suspendDebug(int disable) {
  // A suspension that overlaps a start (a UI thread beside the control thread) waits for it and
  // takes the new run's section; one made while nothing runs or starts holds nothing.
  while (orl::start_under_way()) os_yield();
  // A failed wait (the runtime is not started) leaves nothing held; the switch is set all the same.
  bool held = os_sem_wait(&debug_sem, OS_INFINITE) == 0;
  set_debugging(disable == 0);
  if (disable != 0 && held) os_sem_release(&debug_sem);
  if (disable == 0 && held) orl::host_holds_debug_section.store(true, std::memory_order_relaxed);
  return 0;
}

// Hands the section back only when the host holds it: a release at any other time could end the
// PLC thread's hold in the middle of a publication and let a registration run beside it.
ORL_API void resumeDebug(void) {
  set_debugging(true);
  if (orl::host_holds_debug_section.exchange(false, std::memory_order_relaxed)) {
    os_sem_release(&debug_sem);
  }
}

ORL_API int WaitDebugData(uint32_t* tick) {
  int result = os_sem_wait(&debug_wait_sem, OS_INFINITE);
  *tick = debug_tick.load(std::memory_order_acquire);
  if (result != 0) return 1;
  // The signalled block is the host's now; the wake-up at stop may find the buffer free instead.
  AtomicCompareExchange(&orl::trace_buffer_state, orl::TRACE_BUFFER_TAKEN,
                        orl::TRACE_BUFFER_HANDED);
  return 0;
}

ORL_API int GetDebugData(uint32_t* tick, uint32_t* size, void** buffer) {
  int result = WaitDebugData(tick);
  if (result != 0) return result;
  uint8_t* end = orl::trace_buffer_cursor.load(std::memory_order_relaxed);
  *size = static_cast<uint32_t>(end - trace_buffer);
  *buffer = trace_buffer;
  return 0;
}

ORL_API void FreeDebugData(void) {
  AtomicCompareExchange(&orl::trace_buffer_state, orl::TRACE_BUFFER_HANDED, orl::TRACE_BUFFER_FREE);
}
