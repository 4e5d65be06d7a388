// The platform contract: everything the runtime needs from the operating system, and nothing else.
// Handles are caller-owned records (static storage in the runtime); no function here allocates
// them. Implemented over Win32 in platform/win32 and over POSIX (Linux) in platform/posix.
//
// Results. Every function that can fail returns 0 on success or a negative code: the negated
// system error code (-ERROR_xxx on Win32, -Exxx on POSIX), which os_last_error still gives as the
// positive code the runtime prints. Waits have two outcomes of their own besides 0 (taken, or the
// timer expired): OS_TIMEOUT and OS_CLOSED, which lie below every negated system code. The
// exported functions of the runtime turn these results into the values their callers have always
// seen (BOOL-like, wait codes 0/1/2, SetWaitableTimer's due times); nothing here has a Win32
// shape. Times are plain: relative delays in nanoseconds, time-outs in milliseconds.
//
// Blocking. "Cycle-safe" marks a call the scan cycle may make: it never waits for another thread
// and does no file or system work beyond the clock. "Blocks" marks one that may wait.
#pragma once

#include <cstdint>
#include <cstdio>

#if defined(_WIN32)
#include "win32/os_types.h"
#else
#include "posix/os_types.h"
#endif

// Outcomes of a wait besides 0. Chosen below -0xFFFF, so that no negated system code (the error
// codes of Win32 and POSIX stay below 0x10000) is ever mistaken for one of them.
constexpr int OS_TIMEOUT = -0x10001;  // the time-out passed first
// The object is closed, was closed during the wait, or was never created.
constexpr int OS_CLOSED = -0x10002;

// Time-out value for a wait without a time limit.
constexpr uint32_t OS_INFINITE = 0xFFFFFFFFu;

// Counting semaphore with a maximum. A release that would pass the maximum fails and changes
// nothing. Closing makes a wait that is blocked on it, and every later wait, fail; a wait that was
// blocked on a closed semaphore never lands on an object created later in the same record.
// Creating may wait for the last user of an old object still in the record: not cycle-safe.
int os_sem_create(os_sem_t* sem, int initial, int maximum);
// 0 when a unit was taken, OS_TIMEOUT when none came within timeout_ms (at once for 0), OS_CLOSED.
// Cycle-safe with a time-out of 0 (an attempt); blocks otherwise.
int os_sem_wait(os_sem_t* sem, uint32_t timeout_ms);
int os_sem_release(os_sem_t* sem);  // cycle-safe; fails at the maximum or when closed
int os_sem_close(os_sem_t* sem);    // does not block; fails when not open

// Synchronisation (auto-reset) periodic timer. Each expiry releases one waiter; expiries that fall
// due while nobody waits do not accumulate (at most one is pending); the schedule is absolute, so
// the period never drifts. os_timer_set replaces the previous schedule: the first expiry delay_ns
// from now (zero or negative: at once; Win32 counts it in whole 100 ns, dropping the rest), then
// every period_ms. Closing makes a wait that is blocked on it, and every later wait, fail.
// Creating may wait for the last user of an old object still in the record: not cycle-safe.
int os_timer_create(os_timer_t* timer);
// Does not block; not cycle-safe (a system call on Win32).
int os_timer_set(os_timer_t* timer, int64_t delay_ns, int32_t period_ms);
int os_timer_wait(os_timer_t* timer);  // blocks until an expiry: 0 or OS_CLOSED
// The same wait, but the sleep ends margin_ns before the due time and the thread spins on the
// monotonic clock for the rest, so that the wake-up's own lateness falls inside the margin. A
// re-programming or a close during the spin ends it at once: the wait then looks at the new
// schedule (and sleeps again if it lies farther than the margin) or fails with OS_CLOSED.
// *sleep_overrun_ns gets how long after its early target the last sleep of this wait ended (0 when
// not after it), or -1 when it did not sleep toward one. A margin of 0 or less is os_timer_wait.
// Win32 sleeps in whole milliseconds, so up to a millisecond more is spun there.
int os_timer_wait_early(os_timer_t* timer, int64_t margin_ns, int64_t* sleep_overrun_ns);
int os_timer_close(os_timer_t* timer);  // does not block; fails when not open

// Thread running routine(arg) at the default priority.
typedef uint32_t (*os_thread_routine)(void* arg);
// Does not block; not cycle-safe (creates a thread).
int os_thread_create(os_thread_t* thread, os_thread_routine routine, void* arg);
// Blocks without time limit until the thread has ended: 0, or OS_CLOSED for a closed record.
int os_thread_join(os_thread_t* thread);
int os_thread_close(os_thread_t* thread);  // does not block; fails when already closed

// Real-time opt-ins for a thread the platform started and for the process; a refusal changes
// nothing. None blocks; none is cycle-safe (system calls).
// POSIX: SCHED_FIFO at priority (1 to 99). Win32: THREAD_PRIORITY_TIME_CRITICAL, priority ignored.
int os_thread_set_realtime(os_thread_t* thread, int priority);
int os_thread_set_cpu(os_thread_t* thread, int cpu);  // runs only on that CPU (0-based)
// POSIX: every page of the process locked in memory, now and later. Win32: not available
// (-ERROR_NOT_SUPPORTED).
int os_lock_process_memory(void);

// Mutual-exclusion lock, usable from library load to unload. Entering blocks while another thread
// holds it (not cycle-safe); init, leave and delete do not block.
void os_lock_init(os_lock_t* lock);
void os_lock_enter(os_lock_t* lock);
void os_lock_leave(os_lock_t* lock);
void os_lock_delete(os_lock_t* lock);

// Compare-exchange: stores desired when *word equals expected; returns the previous value of *word
// either way. A full barrier, cycle-safe, never a lock. The 64-bit word must be 8-byte aligned.
int32_t os_compare_exchange32(volatile int32_t* word, int32_t expected, int32_t desired);
int64_t os_compare_exchange64(volatile int64_t* word, int64_t expected, int64_t desired);

// Give the rest of the time slice to another ready thread (does not block; not for the cycle).
void os_yield(void);

// Wall clock with millisecond resolution, as _ftime gives it. Cycle-safe.
struct os_wall_time {
  int32_t seconds;        // since the Unix epoch
  uint16_t milliseconds;  // 0 to 999
};
void os_wall_clock(os_wall_time* now);

// Process-wide settings made at start (not cycle-safe; none blocks). The 1 ms timer resolution is
// held at most once per library: a request while it is held, and a give-back while it is not,
// change nothing.
void os_request_timer_resolution_1ms(void);
void os_release_timer_resolution_1ms(void);
void os_set_numeric_locale_c(void);

// The system error code (positive) of the calling thread's last failed call. Cycle-safe.
int os_last_error(void);

// Heap memory for the few records that live on the heap (retain identity, real-time signals). Not
// cycle-safe.
void* os_alloc(uint32_t size);
void os_free(void* block);

// Monotonic clock in nanoseconds from an arbitrary origin: never steps back when the wall clock is
// set (the manual clock of test builds while it is on). For cycle start times and the save rule.
// Cycle-safe.
int64_t os_monotonic_ns(void);

// Files of the retain store, named relative to the working directory (see
// os_file_remember_directory). Results are 0 or the negated
// system error code (the positive code kept for os_last_error). All may block on the disk: none is
// cycle-safe (the retain saver's thread does the writing). Test builds record every call and can
// make any of them fail (platform/testing/file_hooks.h).
struct os_file_t {
  intptr_t handle;  // descriptor or HANDLE; meaningful only while `open` is set
  int32_t open;
  const char* path;  // the name it was created under, for the test record
};

// Notes the working directory's path. A working directory removed later is looked for again at
// that path, so that the files reach a directory created again there. (Win32: a process's working
// directory cannot be removed, nothing to note.)
void os_file_remember_directory(void);

// What a name in the working directory is (a link is followed).
enum : int { OS_FILE_MISSING = 0, OS_FILE_REGULAR = 1, OS_FILE_OTHER = 2 };
int os_file_kind(const char* path, int* kind);
// Opens an existing file for reading as a buffered binary stream; other processes may still read,
// write, move or delete it meanwhile.
int os_file_open_stream(const char* path, FILE** stream);
// Creates a new regular file of this process for writing. Whatever is at the name is removed
// first, never followed or opened (a link is removed, not its target; nothing there can block the
// open); a directory, a file that cannot be removed, or a name taken again meanwhile fails the
// call.
int os_file_create(os_file_t* file, const char* path);
int os_file_write(os_file_t* file, const void* data, uint32_t size);  // all of it, or an error
int os_file_sync(os_file_t* file);   // the data and size are on the disk when it returns 0
int os_file_close(os_file_t* file);  // closes also when it reports an error
// Moves `from` to the name `to` in one step, replacing a file of that name. On Win32 the move is
// written through; on POSIX it is durable once os_file_sync_directory has returned 0.
int os_file_replace(const char* from, const char* to);
int os_file_sync_directory(void);  // the working directory's entries; nothing to do on Win32
// The result says the file (or its path) does not exist. Does not block.
bool os_file_missing_error(int result);
// The system's text for a negative result (or a positive system code), cut to fit, always
// terminated. Does not block.
void os_error_text(int error_code, char* text, uint32_t size);
