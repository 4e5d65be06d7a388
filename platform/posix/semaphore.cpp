// Counting semaphore with a maximum on one futex word. Taking and releasing are compare-exchanges
// in user space; the kernel is entered only to sleep, and to wake when somebody sleeps.
#include <atomic>
#include <cerrno>
#include <climits>

#include "platform/os.h"
#include "platform/posix/futex.h"
#include "platform/posix/last_error.h"
#include "platform/testing/test_hooks.h"

namespace {
constexpr uint32_t kCountMask = 0x7FFFu;
constexpr uint32_t kWaiters = 1u << 15;
constexpr uint32_t kOpen = 1u << 16;
constexpr int kGenerationShift = 17;
constexpr uint32_t kGenerationMask = (1u << (32 - kGenerationShift)) - 1;
constexpr int kMaximumCount = static_cast<int>(kCountMask);

std::atomic_ref<uint32_t> word_of(os_sem_t* sem) { return std::atomic_ref<uint32_t>(sem->word); }

uint32_t next_generation(uint32_t word) {
  return ((word >> kGenerationShift) + 1) << kGenerationShift;
}
}  // namespace

int os_sem_create(os_sem_t* sem, int initial, int maximum) {
  int error;
  if (orl_testing::creation_fails(&error)) return orl_posix::fail_with(error);
  if (maximum < 1 || maximum > kMaximumCount || initial < 0 || initial > maximum) {
    return orl_posix::fail_with(EINVAL);
  }
  std::atomic_ref<int32_t>(sem->maximum).store(maximum, std::memory_order_relaxed);
  auto word = word_of(sem);
  uint32_t old =
      word.exchange(next_generation(word.load()) | kOpen | static_cast<uint32_t>(initial),
                    std::memory_order_acq_rel);
  // Waiters of a record that was never closed belong to the old object: their generation is gone.
  if (old & kWaiters) orl_posix::futex_wake(&sem->word, INT_MAX);
  return 0;
}

int os_sem_wait(os_sem_t* sem, uint32_t timeout_ms) {
  if (timeout_ms != 0) orl_testing::note_timed_semaphore_wait();
  auto word = word_of(sem);
  uint32_t current = word.load(std::memory_order_acquire);
  const uint32_t generation = current >> kGenerationShift;
  if (!(current & kOpen)) {
    orl_posix::fail_with(EBADF);
    return OS_CLOSED;
  }
  int64_t deadline = -1;
  if (timeout_ms != OS_INFINITE && timeout_ms != 0) {
    deadline = orl_posix::monotonic_ns() + int64_t{timeout_ms} * 1000000;
  }
  for (;;) {
    if ((current >> kGenerationShift) != generation) {
      // Closed while this wait was under way. A count released before the close was meant for
      // the waiters of that object (a release satisfies a waiter at once on Win32): take it.
      bool closed_after_us = !(current & kOpen) &&
                             (current >> kGenerationShift) == ((generation + 1) & kGenerationMask);
      if (closed_after_us && (current & kCountMask)) {
        if (word.compare_exchange_weak(current, current - 1, std::memory_order_acquire)) {
          return 0;
        }
        continue;
      }
      orl_posix::fail_with(EBADF);
      return OS_CLOSED;
    }
    if (current & kCountMask) {
      if (word.compare_exchange_weak(current, current - 1, std::memory_order_acquire)) {
        return 0;
      }
      continue;
    }
    if (timeout_ms == 0 || (deadline >= 0 && orl_posix::monotonic_ns() >= deadline)) {
      return OS_TIMEOUT;
    }
    if (!(current & kWaiters)) {
      if (!word.compare_exchange_weak(current, current | kWaiters, std::memory_order_relaxed)) {
        continue;
      }
      current |= kWaiters;
    }
    orl_posix::futex_wait(&sem->word, current, deadline);
    orl_testing::in_window(ORL_WINDOW_SEM_WAIT_WOKEN);
    current = word.load(std::memory_order_acquire);
  }
}

int os_sem_release(os_sem_t* sem) {
  auto word = word_of(sem);
  uint32_t current = word.load(std::memory_order_relaxed);
  const uint32_t maximum =
      static_cast<uint32_t>(std::atomic_ref<int32_t>(sem->maximum).load(std::memory_order_relaxed));
  for (;;) {
    if (!(current & kOpen)) return orl_posix::fail_with(EBADF);
    if ((current & kCountMask) >= maximum) return orl_posix::fail_with(EOVERFLOW);
    uint32_t next = (current + 1) & ~kWaiters;
    if (word.compare_exchange_weak(current, next, std::memory_order_release)) break;
  }
  if (current & kWaiters) orl_posix::futex_wake(&sem->word, INT_MAX);
  return 0;
}

int os_sem_close(os_sem_t* sem) {
  auto word = word_of(sem);
  uint32_t current = word.load(std::memory_order_relaxed);
  for (;;) {
    if (!(current & kOpen)) return orl_posix::fail_with(EBADF);
    // The count stays in the closed word for the waiters that were already under way.
    uint32_t closed = next_generation(current) | (current & kCountMask);
    if (word.compare_exchange_weak(current, closed, std::memory_order_acq_rel)) {
      break;
    }
  }
  if (current & kWaiters) orl_posix::futex_wake(&sem->word, INT_MAX);
  return 0;
}
