// Counted use of a handle in a caller-owned record (see os_types.h): the open flag and the number
// of threads inside a call share one 32-bit word, so "still open, one more user" is one
// compare-exchange and the last user out of a closed record is known exactly.
#pragma once

#include <cstdint>

namespace orl_win32 {
// Kind-specific wake-up of the threads blocked on a handle that is being closed (called once, when
// somebody is inside); a woken thread that finds the record closed passes it on.
typedef void (*wake_routine)(void* handle);

// Closes an old object still in the record (its waiters fail) and returns once its last user has
// left, so that the caller may reset the record's other fields before use_open.
void use_retire(uint32_t* state, void** handle, wake_routine wake);
// Marks the record open with the freshly created handle, retiring an old object first.
void use_open(uint32_t* state, void** handle, void* fresh, wake_routine wake);

// Enters a call on the handle: false (and nothing entered) when the record is closed or was never
// opened. Every true result is paired with use_leave.
bool use_enter(uint32_t* state, void** handle_out, void* const* handle);
// After a wait: true when the record was closed meanwhile.
bool use_closed_during(const uint32_t* state);
// Leaves the call; the last user of a closed record closes the handle.
void use_leave(uint32_t* state, void** handle);

// Clears the open flag and wakes the users inside; false when the record was not open.
bool use_close(uint32_t* state, void** handle, wake_routine wake);

// Sets the calling thread's error code to ERROR_INVALID_HANDLE, the code a call on a closed handle
// gets from the system, without passing any handle to the system; returns -ERROR_INVALID_HANDLE.
int fail_invalid_handle();

// The negated error code of the system call that just failed (never 0: ERROR_GEN_FAILURE stands
// in for a failure that left no code).
int fail_with_last_error();

// Test-only fault injection: the injected error becomes the thread's last error; returns it
// negated.
int fail_injected(int error_code);
}  // namespace orl_win32
