// The counts of the retain store for supervisors: saves completed and saves given up since the
// start. The saver thread (or the stop, or a host driving the store itself) counts each save when
// its file work is over; any thread reads them through GetRetainStatus.
#include <atomic>

#include "runtime/retain.h"
#include "runtime/retain_store.h"

namespace {
// A copy of retain_info's size made by the start: a reader never touches what a start writes.
std::atomic<uint32_t> retain_size{0};
std::atomic<uint32_t> saves_completed{0};
std::atomic<uint32_t> saves_failed{0};
}  // namespace

namespace orl {
void reset_retain_save_counts() {
  retain_size.store(retain_info.retain_size, std::memory_order_relaxed);
  saves_completed.store(0, std::memory_order_relaxed);
  saves_failed.store(0, std::memory_order_relaxed);
}

void count_retain_save(bool completed) {
  (completed ? saves_completed : saves_failed).fetch_add(1, std::memory_order_relaxed);
}
}  // namespace orl

ORL_API int GetRetainStatus(RetainStatus* status) {
  if (status == nullptr) return 0;
  status->retain_size = retain_size.load(std::memory_order_relaxed);
  status->saves_completed = saves_completed.load(std::memory_order_relaxed);
  status->saves_failed = saves_failed.load(std::memory_order_relaxed);
  status->reserved = 0;
  return 1;
}
