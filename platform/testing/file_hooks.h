// Test hooks of the platform's file functions: a record of every call (with the bytes written and
// the calling thread) from which tests rebuild what a power cut would leave, and injected failures
// that make a file unopenable or unmovable from a chosen call on, the way another process's lock or
// a read-only file does. Compiled only into test-only libraries (ORLINTA_TESTING).
#pragma once

#include <cstdint>

// Kinds of file call, as recorded; also the bits of a fault's call mask (1 << kind).
enum : int32_t {
  ORL_FILE_KIND = 0,            // os_file_kind
  ORL_FILE_OPEN_STREAM = 1,     // os_file_open_stream
  ORL_FILE_CREATE = 2,          // os_file_create
  ORL_FILE_WRITE = 3,           // os_file_write
  ORL_FILE_SYNC = 4,            // os_file_sync
  ORL_FILE_CLOSE = 5,           // os_file_close
  ORL_FILE_REPLACE = 6,         // os_file_replace (path: from, target: to)
  ORL_FILE_SYNC_DIRECTORY = 7,  // os_file_sync_directory
};

// One recorded call.
struct orlinta_file_event {
  int32_t kind;
  int32_t result;   // 0 or the system error code (injected or real); the call returned it negated
  uint32_t offset;  // of a write: where its bytes went (the file's earlier writes since create)
  uint32_t size;    // of a write: the number of bytes
  uint64_t thread;  // the calling thread (pthread_t or Win32 thread id)
  char path[64];    // the file (the source of a move)
  char target[64];  // the destination of a move
};

#if defined(ORLINTA_TESTING)
#include "orlinta/export.h"

// The exported hooks (signatures: ORL_TEST_HOOKS of orlinta/interface.h):
// - orlinta_test_file_record starts (on nonzero) or stops recording; starting clears the record.
//   orlinta_test_file_event_count: the number of events recorded.
// - orlinta_test_file_event copies event `index` and, for a write, up to `capacity` of its bytes;
//   0 when there is no such event.
// - orlinta_test_file_fault: from the moment `after_calls` more file calls have been made, every
//   call of a kind in `kinds` (bit mask) on `path` (as path or as move target) fails with
//   `error_code` without touching the file, for the next `for_calls` file calls (0: until the
//   faults are cleared by orlinta_test_file_faults_clear). At most eight faults at a time.

namespace orl_testing {
// Called by the platform before a file call: true (with the error) when it must fail.
bool file_call_fails(int32_t kind, const char* path, const char* target, int* error_code);
// Called by the platform after every file call, failed ones included.
void record_file_call(int32_t kind, const char* path, const char* target, const void* data,
                      uint32_t size, int result, uint64_t thread);
}  // namespace orl_testing
#else
namespace orl_testing {
inline bool file_call_fails(int32_t, const char*, const char*, int*) { return false; }
inline void record_file_call(int32_t, const char*, const char*, const void*, uint32_t, int,
                             uint64_t) {}
}  // namespace orl_testing
#endif
