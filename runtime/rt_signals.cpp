// Real-time to non-real-time signals: a heap record holding one semaphore of initial and maximum
// count 1. Releases never block, so a real-time thread may signal; several releases before a wait
// wake the waiter once.
//
// The record counts the threads inside a wait or a release on it. Delete closes the semaphore
// (a blocked wait then fails) and frees the record only once that count is zero, so a waiter that
// the close woke never touches freed memory.
#include "runtime/rt_signals.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/os.h"
#include "runtime/export_results.h"
#include "runtime/log_buffers.h"

namespace {
struct RtSignal {
  os_sem_t semaphore;
  uint32_t users;  // threads inside wait_RT_to_nRT_signal or unblock_RT_to_nRT_signal
};

// Logs the text at level 0, which keeps the runtime's own errors.
void log_error(char* text) { LogMessage(0, text, static_cast<uint32_t>(strlen(text))); }

RtSignal* signal_of(void* signal) { return static_cast<RtSignal*>(signal); }

std::atomic_ref<uint32_t> users_of(void* signal) {
  return std::atomic_ref<uint32_t>(signal_of(signal)->users);
}
}  // namespace

ORL_API void* create_RT_to_nRT_signal(char* name) {
  // The name only appears in error messages; a null one is logged as empty.
  const char* shown = name ? name : "";
  auto* signal = static_cast<RtSignal*>(os_alloc(sizeof(RtSignal)));
  if (!signal) {
    char message[256];  // at most 255 characters
    snprintf(message, sizeof(message), "Failed allocating memory for RT_to_nRT signal for %s",
             shown);
    log_error(message);
    return nullptr;
  }
  memset(signal, 0, sizeof(RtSignal));  // a semaphore record starts zeroed
  if (os_sem_create(&signal->semaphore, 1, 1) != 0) {
    char message[255];  // at most 254 characters
    snprintf(message, sizeof(message), "startPLC CreateSemaphore %s error: %d\n", shown,
             os_last_error());
    log_error(message);
    os_free(signal);
    return nullptr;
  }
  return signal;
}

// A null signal is ignored here and fails the wait and the release: there is nothing to act on.
// Returns once no thread is inside a call on the signal: a blocked wait ends with failure (within
// the platform's close check) and releases under way finish, before the record is freed.
ORL_API void delete_RT_to_nRT_signal(void* signal) {
  if (!signal) return;
  os_sem_close(&signal_of(signal)->semaphore);
  while (users_of(signal).load(std::memory_order_acquire) != 0) os_yield();
  os_free(signal);
}

// The decrement is the call's last touch of the record.
ORL_API int wait_RT_to_nRT_signal(void* signal) {
  if (!signal) return orl::kWaitFailed;
  users_of(signal).fetch_add(1);
  int result = os_sem_wait(&signal_of(signal)->semaphore, OS_INFINITE);
  users_of(signal).fetch_sub(1, std::memory_order_release);
  return orl::exported_wait_result(result);
}

ORL_API int unblock_RT_to_nRT_signal(void* signal) {
  if (!signal) return 0;
  users_of(signal).fetch_add(1);
  int released = orl::exported_release_result(os_sem_release(&signal_of(signal)->semaphore));
  users_of(signal).fetch_sub(1, std::memory_order_release);
  return released;
}

ORL_API void nRT_reschedule(void) { os_yield(); }
