// File-call record and fault injection of test-only libraries. The record is a fixed array of
// events and a pool of the bytes written, under a spin lock (the platform's own lock would count as
// a wait of the calling thread); calls past the capacity are still made, only no longer recorded.
#include "platform/testing/file_hooks.h"

#include <atomic>
#include <cstring>

namespace {
constexpr int32_t kEventCapacity = 1 << 14;
constexpr uint32_t kDataCapacity = 8u << 20;
constexpr int kFaultCapacity = 8;
constexpr int kWriters = 8;  // files written at the same time, for the write offsets

// Applies to the calls numbered from from_call up to, but not including, until_call.
struct Fault {
  int32_t kinds;
  int32_t from_call;
  int32_t until_call;  // 0: no end
  int32_t error_code;
  char path[64];
};

// An empty path marks a free slot, so the zero-initialised table starts out all free.
struct Writer {
  char path[64];
  uint32_t position;
};

std::atomic_flag lock_word = ATOMIC_FLAG_INIT;
bool recording = false;
int32_t event_count = 0;
orlinta_file_event events[kEventCapacity];
// Where the bytes of a recorded write begin in data_pool, under the same index as its event.
uint32_t event_data_start[kEventCapacity];
uint8_t data_pool[kDataCapacity];
uint32_t data_used = 0;
int32_t calls_made = 0;  // every call since load, recorded or not: the clock of the faults
Fault faults[kFaultCapacity];
int fault_count = 0;
Writer writers[kWriters];

// Holds the spin lock for a scope. The lock is not recursive, so code under a Guard must not call
// a function that takes another; the helpers below take none and leave the locking to their
// caller.
class Guard {
 public:
  Guard() {
    while (lock_word.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~Guard() { lock_word.clear(std::memory_order_release); }
};

// A null name becomes an empty string and a long one is cut to 63 characters. The terminator is
// set first because strncat appends to what is already there.
void copy_name(char (&out)[64], const char* name) {
  out[0] = '\0';
  if (name != nullptr) strncat(out, name, sizeof out - 1);
}

// Compares only the 63 characters that copy_name keeps, so a longer path still matches its stored
// copy. Null matches nothing.
bool same_name(const char* a, const char* b) {
  return a != nullptr && b != nullptr && strncmp(a, b, 63) == 0;
}

// Finds the slot of a file being written. With fresh set, an unknown path claims the first free
// slot; null means the path is unknown or all slots are taken.
Writer* writer_of(const char* path, bool fresh) {
  Writer* free_slot = nullptr;
  for (Writer& w : writers) {
    if (same_name(w.path, path)) return &w;
    if (w.path[0] == '\0' && free_slot == nullptr) free_slot = &w;
  }
  if (!fresh || free_slot == nullptr) return nullptr;
  copy_name(free_slot->path, path);
  return free_slot;
}
}  // namespace

// Stopping keeps the events readable. Starting leaves the call count and the write offsets alone,
// since both run on whether or not calls are recorded.
ORL_API void orlinta_test_file_record(int on) {
  Guard guard;
  recording = on != 0;
  if (recording) {
    event_count = 0;
    data_used = 0;
  }
}

ORL_API int32_t orlinta_test_file_event_count(void) {
  Guard guard;
  return event_count;
}

ORL_API int orlinta_test_file_event(int32_t index, orlinta_file_event* event, void* data,
                                    uint32_t capacity) {
  Guard guard;
  if (index < 0 || index >= event_count) return 0;
  *event = events[index];
  if (event->kind == ORL_FILE_WRITE && data != nullptr) {
    // The copy is cut to the caller's buffer, while event->size keeps the full length of the
    // write.
    uint32_t size = event->size < capacity ? event->size : capacity;
    memcpy(data, data_pool + event_data_start[index], size);
  }
  return 1;
}

ORL_API void orlinta_test_file_fault(int32_t kinds, const char* path, int32_t after_calls,
                                     int32_t for_calls, int32_t error_code) {
  Guard guard;
  if (fault_count == kFaultCapacity) return;
  Fault& fault = faults[fault_count++];
  fault.kinds = kinds;
  // With 10 calls made, after_calls 2 and for_calls 3, the range is 12 to 15: two calls pass, then
  // calls 12, 13 and 14 can fail.
  fault.from_call = calls_made + after_calls;
  fault.until_call = for_calls > 0 ? fault.from_call + for_calls : 0;
  fault.error_code = error_code;
  copy_name(fault.path, path);
}

ORL_API void orlinta_test_file_faults_clear(void) {
  Guard guard;
  fault_count = 0;
}

namespace orl_testing {
bool file_call_fails(int32_t kind, const char* path, const char* target, int* error_code) {
  Guard guard;
  // Every call takes a number, whatever its kind or path, so unrelated file calls also use up a
  // fault's range.
  int32_t call = calls_made++;
  for (int i = 0; i < fault_count; ++i) {
    const Fault& fault = faults[i];
    if ((fault.kinds & (1 << kind)) == 0 || call < fault.from_call) continue;
    if (fault.until_call != 0 && call >= fault.until_call) continue;
    if (same_name(fault.path, path) || same_name(fault.path, target)) {
      *error_code = fault.error_code;
      return true;
    }
  }
  return false;
}

void record_file_call(int32_t kind, const char* path, const char* target, const void* data,
                      uint32_t size, int result, uint64_t thread) {
  Guard guard;
  orlinta_file_event event{};
  event.kind = kind;
  event.result = result;
  event.thread = thread;
  copy_name(event.path, path);
  copy_name(event.target, target);
  // Offsets are tracked before the recording check below, so they are right even when recording
  // starts in the middle of a file.
  if (kind == ORL_FILE_CREATE && result == 0) {
    if (Writer* w = writer_of(path, true)) w->position = 0;
  } else if (kind == ORL_FILE_WRITE) {
    Writer* w = writer_of(path, false);
    event.offset = w != nullptr ? w->position : 0;
    event.size = size;
    // A failed write does not advance the position: after 100 good bytes and a failed write, the
    // next one is again recorded at offset 100.
    if (w != nullptr && result == 0) w->position += size;
  } else if (kind == ORL_FILE_CLOSE) {
    if (Writer* w = writer_of(path, false)) w->path[0] = '\0';
  }
  if (!recording || event_count == kEventCapacity) return;
  uint32_t start = data_used;
  if (kind == ORL_FILE_WRITE) {
    // Comparing with the space left avoids the overflow that adding size to data_used could cause.
    if (size > kDataCapacity - data_used) return;  // the pool is full: stop recording here
    memcpy(data_pool + data_used, data, size);
    data_used += size;
  }
  event_data_start[event_count] = start;
  events[event_count++] = event;
}
}  // namespace orl_testing
