#include "platform/win32/handle_use.h"

#include <windows.h>

#include <atomic>

#include "platform/os.h"

namespace orl_win32 {
namespace {
constexpr uint32_t kOpen = 1u << 31;
constexpr uint32_t kUsers = kOpen - 1;

std::atomic_ref<uint32_t> word(uint32_t* state) { return std::atomic_ref<uint32_t>(*state); }
std::atomic_ref<void*> slot(void** handle) { return std::atomic_ref<void*>(*handle); }
}  // namespace

void use_retire(uint32_t* state, void** handle, wake_routine wake) {
  use_close(state, handle, wake);
  // The old object's users were woken and are on their way out; the last one closes it.
  while (word(state).load() != 0 || slot(handle).load() != nullptr) os_yield();
}

void use_open(uint32_t* state, void** handle, void* fresh, wake_routine wake) {
  use_retire(state, handle, wake);
  slot(handle).store(fresh);
  word(state).store(kOpen);
}

bool use_enter(uint32_t* state, void** handle_out, void* const* handle) {
  auto w = word(state);
  uint32_t current = w.load();
  for (;;) {
    if (!(current & kOpen)) return false;
    if (w.compare_exchange_weak(current, current + 1)) break;
  }
  *handle_out = std::atomic_ref<void*>(*const_cast<void**>(handle)).load();
  return true;
}

bool use_closed_during(const uint32_t* state) {
  return !(std::atomic_ref<uint32_t>(*const_cast<uint32_t*>(state)).load() & kOpen);
}

void use_leave(uint32_t* state, void** handle) {
  uint32_t before = word(state).fetch_sub(1);
  if (before != 1) return;  // still open, or other users still inside
  // The last user of a closed record: nobody can enter any more, so the handle is ours to close.
  void* last = slot(handle).exchange(nullptr);
  if (last) CloseHandle(last);
}

bool use_close(uint32_t* state, void** handle, wake_routine wake) {
  auto w = word(state);
  uint32_t current = w.load();
  for (;;) {
    if (!(current & kOpen)) return false;
    // Clear the flag and count the closer itself as a user while it wakes the others.
    if (w.compare_exchange_weak(current, (current & kUsers) + 1)) break;
  }
  if (current & kUsers) wake(slot(handle).load());
  use_leave(state, handle);
  return true;
}

int fail_invalid_handle() {
  SetLastError(ERROR_INVALID_HANDLE);
  return -ERROR_INVALID_HANDLE;
}

int fail_with_last_error() {
  DWORD code = GetLastError();
  if (code == 0) {
    code = ERROR_GEN_FAILURE;
    SetLastError(code);
  }
  return -static_cast<int>(code);
}

int fail_injected(int error_code) {
#if defined(ORLINTA_TESTING)
  SetLastError(static_cast<DWORD>(error_code));
#endif
  return -error_code;
}
}  // namespace orl_win32
