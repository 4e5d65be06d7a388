// Real-time to non-real-time signals: a heap record holding one semaphore of initial and maximum
// count 1. Releases never block, so a real-time thread may signal; several releases before a wait
// wake the waiter once.
#include "runtime/rt_signals.h"

#include <cstdio>
#include <cstring>

#include "platform/os.h"
#include "runtime/log_buffers.h"

namespace {
struct RtSignal {
  os_sem_t semaphore;
};

// Logs the text at level 0, which keeps the runtime's own errors.
void log_error(char* text) { LogMessage(0, text, static_cast<uint32_t>(strlen(text))); }

RtSignal* signal_of(void* signal) { return static_cast<RtSignal*>(signal); }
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
ORL_API void delete_RT_to_nRT_signal(void* signal) {
  if (!signal) return;
  os_sem_close(&signal_of(signal)->semaphore);
  os_free(signal);
}

ORL_API int wait_RT_to_nRT_signal(void* signal) {
  if (!signal) return OS_WAIT_FAILED;
  return os_sem_wait(&signal_of(signal)->semaphore, OS_INFINITE);
}

ORL_API int unblock_RT_to_nRT_signal(void* signal) {
  if (!signal) return 0;
  return os_sem_release(&signal_of(signal)->semaphore) != 0 ? 1 : 0;
}

ORL_API void nRT_reschedule(void) { os_yield(); }
