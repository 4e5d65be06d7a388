// The values that the runtime, its hosts and its tests must agree on, each written down once: the
// base types of the debug type codes, the geometry of the log rings and of the debugger's buffers,
// the results of a registration, and the names and signatures of everything a library exports. Each
// list is an X-macro: a user defines X for the fields it needs and expands the list, so that every
// table of these values is produced from this one place.
#pragma once

#include <cstdint>
#include <cstdio>

// Base types of the debug type codes: X(code, IEC name, value size in bytes). A type code is
// class * 20 + base type; the value size is the same in every class. Which elementary type stands
// for which base is fixed by the runtime only for BOOL (15) and STRING (16); the other names are
// this system's own choice, grouped by kind, and hosts decode the values by them.
#define ORL_BASE_TYPES(X) \
  X(0, REAL, 4)           \
  X(1, LREAL, 8)          \
  X(2, SINT, 1)           \
  X(3, INT, 2)            \
  X(4, DINT, 4)           \
  X(5, LINT, 8)           \
  X(6, USINT, 1)          \
  X(7, UINT, 2)           \
  X(8, UDINT, 4)          \
  X(9, ULINT, 8)          \
  X(10, TIME, 8)          \
  X(11, BYTE, 1)          \
  X(12, WORD, 2)          \
  X(13, DWORD, 4)         \
  X(14, LWORD, 8)         \
  X(15, BOOL, 1)          \
  X(16, STRING, 127)      \
  X(17, DATE, 8)          \
  X(18, TOD, 8)           \
  X(19, DT, 8)

// Classes of the type codes: X(class, first code). A reference cell holds a pointer to the value;
// the write-through class also has its forced value written to where the pointer pointed.
#define ORL_TYPE_CLASSES(X) \
  X(VALUE, 0)               \
  X(REFERENCE, 20)          \
  X(WRITE_THROUGH, 40)

// Sizes and counts: X(name, value).
#define ORL_CONSTANTS(X)                                                    \
  X(LOG_LEVELS, 4)            /* one ring per level */                      \
  X(LOG_RING_SIZE, 16384)     /* bytes per ring, a power of two */          \
  X(LOG_TRAILER_SIZE, 20)     /* index, size, tick, seconds, nanoseconds */ \
  X(TRACE_LIST_ENTRIES, 1024) /* debug indices traced */                    \
  X(FORCE_LIST_ENTRIES, 256)  /* forces registered */                       \
  X(FORCE_BUFFER_SIZE, 1024)  /* bytes of reference-class forced copies */  \
  X(TRACE_BUFFER_SIZE, 4096)  /* bytes of one trace block, at most */       \
  X(TYPE_CODE_UNHANDLED, 60)  /* a row the debugger skips */

// Results of RegisterDebugVariable: X(name, value).
#define ORL_REGISTRATION_RESULTS(X) \
  X(REGISTERED, 0)                  \
  X(TRACE_LIST_FULL, 1)             \
  X(FORCE_LIST_FULL, 2)             \
  X(FORCE_BUFFER_FULL, 3)

// Records whose layout hosts rely on. Fixed layouts: they cross the library boundary by address.
extern "C" {
// A wall-clock time (__CURRENT_TIME, PLC_GetTime).
struct TimeSpec {
  int32_t tv_sec;   // seconds since the Unix epoch (UTC)
  int32_t tv_nsec;  // nanoseconds within the second; a multiple of 1,000,000
};

// The caller-owned record GetCycleStatus fills; 48 bytes.
struct CycleStatus {
  uint32_t running;             // 1 from startPLC until the last cycle of stopPLC, else 0
  uint32_t tick;                // __tick
  uint32_t period_us;           // the cycle timer's period
  uint32_t cycles;              // cycles run since the start
  uint32_t cycles_late;         // cycles that started more than 1 ms after their timer expiry
  uint32_t cycles_missed;       // expiries that passed while a cycle ran on (they are not queued)
  uint32_t latest_lateness_us;  // start of the latest cycle after its timer expiry
  uint32_t max_lateness_us;     // the largest such lateness since the start
  uint64_t since_start_ms;      // time since startPLC (0 before the first start)
  uint64_t reserved;            // 0
};
static_assert(sizeof(CycleStatus) == 48);

// The caller-owned record GetRetainStatus fills; 16 bytes. The counts start afresh at each start
// and take in the last save of a stop, so they can be read after stopPLC too.
struct RetainStatus {
  uint32_t retain_size;      // bytes of retained values (0: the store never saves)
  uint32_t saves_completed;  // saves that put a complete file at the main name, synced
  uint32_t saves_failed;     // saves begun and given up on a failure (each one reported)
  uint32_t reserved;         // 0
};
static_assert(sizeof(RetainStatus) == 16);

// The counters of a library translated with coverage (orlinta-stc --coverage), reached through
// its export orlinta_coverage (a CoverageFunction); libraries built without it lack the export.
struct CoveragePoint {
  uint32_t file;    // index into CoverageTable::files
  uint32_t line;    // of the statement, from 1
  uint32_t column;  // of the statement, from 1
  uint32_t kind;    // COVERAGE_STATEMENT, COVERAGE_BRANCH or COVERAGE_CALL
  uint32_t branch;  // a branch's number among those of its statement; 0 otherwise
};
struct CoverageTable {
  uint32_t point_count;
  uint32_t file_count;
  uint64_t* counts;  // per point: how often the program passed it (written in the scan cycle)
  const CoveragePoint* points;
  const char* const* files;  // the Structured Text files as the translator was given them
};
typedef CoverageTable* CoverageFunction(void);

// One row of the debug variable table, as __for_each_variable_do hands it to the visitor.
struct dbgvardsc_row {
  void* cell_ptr;      // the variable's cell
  uint32_t type_code;  // class * 20 + base type; 60 marks a row the debugger does not handle
};
}

// Records that exported functions take or exported variables hold by address only: their layout is
// the runtime's (or, for the function blocks, the application's), and hosts never look inside.
struct ClockRecord;
struct ForceEntry;
struct RetainInfo;
struct LOGGER;
struct PYTHON_EVAL;
struct PYTHON_GEAR;
struct orlinta_file_event;
struct os_sem_t;
struct os_timer_t;
struct os_thread_t;
struct os_lock_t;

// The exported functions of every library: X(name, result type, parameter list). C linkage, the
// platform's default calling convention, each under its own undecorated name. Parameter types are
// the runtime's own spelling (BOOL is uint8_t, PYTHON_POLL is PYTHON_EVAL).
#define ORL_EXPORTED_FUNCTIONS(X)                                                            \
  /* lifecycle and scan cycle */                                                             \
  X(startPLC, int, (int argc, char** argv))                                                  \
  X(stopPLC, int, (void))                                                                    \
  X(__init, int, (int argc, char** argv))                                                    \
  X(__cleanup, void, (void))                                                                 \
  X(__run, void, (void))                                                                     \
  X(PLC_timer_notify, void, (void))                                                          \
  X(PlcLoop, uint32_t, (void* unused))                                                       \
  X(PLC_SetTimer, void, (int64_t next, uint64_t period))                                     \
  X(PLC_GetTime, void, (TimeSpec * now))                                                     \
  X(ForceSaveRetainReq, int, (void))                                                         \
  X(AtomicCompareExchange, int32_t,                                                          \
    (volatile int32_t * atomic, int32_t compared, int32_t exchange))                         \
  X(AtomicCompareExchange64, int64_t,                                                        \
    (volatile int64_t * atomic, int64_t compared, int64_t exchange))                         \
  X(GetCycleStatus, int, (CycleStatus * status))                                             \
  X(align_tick, int, (int phase_percent))                                                    \
  /* configuration frame and debug table walk */                                             \
  X(config_init__, void, (void))                                                             \
  X(config_run__, void, (uint32_t tick))                                                     \
  X(RES0_init__, void, (void))                                                               \
  X(RES0_run__, void, (uint32_t tick))                                                       \
  X(__for_each_variable_do, void, (void (*visitor)(const dbgvardsc_row* row)))               \
  /* debugger: registration, cycle hooks, hand-over */                                       \
  X(RegisterDebugVariable, int, (uint32_t idx, void* force))                                 \
  X(ResetDebugVariables, void, (void))                                                       \
  X(__init_debug, void, (void))                                                              \
  X(__publish_debug, void, (void))                                                           \
  X(__retrieve_debug, void, (void))                                                          \
  X(__cleanup_debug, void, (void))                                                           \
  X(TryEnterDebugSection, int, (void))                                                       \
  X(LeaveDebugSection, void, (void))                                                         \
  X(InitiateDebugTransfer, void, (void))                                                     \
  X(suspendDebug, int, (int disable))                                                        \
  X(resumeDebug, void, (void))                                                               \
  X(WaitDebugData, int, (uint32_t * tick))                                                   \
  X(GetDebugData, int, (uint32_t * tick, uint32_t * size, void** buffer))                    \
  X(FreeDebugData, void, (void))                                                             \
  /* log rings */                                                                            \
  X(LogMessage, int, (uint8_t level, char* buffer, uint32_t size))                           \
  X(GetLogCount, uint32_t, (uint8_t level))                                                  \
  X(GetLogMessage, uint32_t,                                                                 \
    (uint8_t level, uint32_t message_index, char* buffer, uint32_t max_size, uint32_t* tick, \
     int32_t* tv_sec, int32_t* tv_nsec))                                                     \
  X(ResetLogCount, void, (void))                                                             \
  /* retain store */                                                                         \
  X(GenerateCRC32Sum, uint32_t, (const void* data, uint32_t size, uint32_t crc))             \
  X(InitRetain, void, (void))                                                                \
  X(CheckRetainBuffer, int, (void))                                                          \
  X(CheckRetainFile, int, (const char* path))                                                \
  X(CheckFileCRC, int, (FILE * file))                                                        \
  X(CheckFilehash, int, (void))                                                              \
  X(CleanupRetain, void, (void))                                                             \
  X(GetRetainSize, int, (void))                                                              \
  X(RetainSaveNeeded, int, (void))                                                           \
  X(InValidateRetainBuffer, void, (void))                                                    \
  X(ValidateRetainBuffer, void, (void))                                                      \
  X(Retain, void, (uint32_t offset, uint32_t size, void* data))                              \
  X(Remind, int, (uint32_t offset, uint32_t size, void* data))                               \
  X(GetRetainStatus, int, (RetainStatus * status))                                           \
  /* Python bridge */                                                                        \
  X(__init_py_ext, int, (int argc, char** argv))                                             \
  X(__cleanup_py_ext, int, (void))                                                           \
  X(__retrieve_py_ext, int, (void))                                                          \
  X(__publish_py_ext, void, (void))                                                          \
  X(__PythonEvalFB, void, (int poll, void* record))                                          \
  X(TryLockPython, int, (void))                                                              \
  X(LockPython, int, (void))                                                                 \
  X(UnLockPython, int, (void))                                                               \
  X(WaitPythonCommands, int, (void))                                                         \
  X(UnBlockPythonCommands, int, (void))                                                      \
  X(PythonIterator, char*, (char* reply, void** id))                                         \
  /* real-time to non-real-time signals */                                                   \
  X(create_RT_to_nRT_signal, void*, (char* name))                                            \
  X(delete_RT_to_nRT_signal, void, (void* signal))                                           \
  X(wait_RT_to_nRT_signal, int, (void* signal))                                              \
  X(unblock_RT_to_nRT_signal, int, (void* signal))                                           \
  X(nRT_reschedule, void, (void))                                                            \
  /* standard function blocks carried by every application */                                \
  X(LOGGER_init__, void, (LOGGER * instance, uint8_t retain))                                \
  X(LOGGER_body__, void, (LOGGER * instance))                                                \
  X(PYTHON_EVAL_init__, void, (PYTHON_EVAL * instance, uint8_t retain))                      \
  X(PYTHON_EVAL_body__, void, (PYTHON_EVAL * instance))                                      \
  X(PYTHON_POLL_init__, void, (PYTHON_EVAL * instance, uint8_t retain))                      \
  X(PYTHON_POLL_body__, void, (PYTHON_EVAL * instance))                                      \
  X(PYTHON_GEAR_init__, void, (PYTHON_GEAR * instance, uint8_t retain))                      \
  X(PYTHON_GEAR_body__, void, (PYTHON_GEAR * instance))

// The exported variables of every library: X(name, type). The program instance RES0__INSTANCE0 is
// exported too; its type is the application's own program record (ORL_EXPORTED_PROGRAM_INSTANCE).
#define ORL_EXPORTED_DATA(X)                                                  \
  /* lifecycle and scan cycle */                                              \
  X(PLC_ID, char*)                                                            \
  X(PLC_timer, os_timer_t)                                                    \
  X(PLC_thread, os_thread_t)                                                  \
  X(PLC_shutdown, int32_t)                                                    \
  X(__tick, uint32_t)                                                         \
  X(__CURRENT_TIME, TimeSpec)                                                 \
  X(__DEBUG, uint8_t)                                                         \
  X(timetmp, ClockRecord)                                                     \
  X(debug_sem, os_sem_t)                                                      \
  X(debug_wait_sem, os_sem_t)                                                 \
  X(python_sem, os_sem_t)                                                     \
  X(python_wait_sem, os_sem_t)                                                \
  X(Atomic64CS, os_lock_t)                                                    \
  /* configuration frame */                                                   \
  X(common_ticktime__, uint64_t)     /* base tick in ns */                    \
  X(greatest_tick_count__, uint32_t) /* modulus of __tick, 0 for none */      \
  X(TASK0, uint8_t)                  /* the task of RES0 ran in this cycle */ \
  /* debugger */                                                              \
  X(trace_buffer, uint8_t[orlinta::TRACE_BUFFER_SIZE])                        \
  X(trace_list, uint32_t[orlinta::TRACE_LIST_ENTRIES])                        \
  X(force_buffer, uint8_t[orlinta::FORCE_BUFFER_SIZE])                        \
  X(force_list, ForceEntry[orlinta::FORCE_LIST_ENTRIES])                      \
  /* retain store */                                                          \
  X(retain_info, RetainInfo)                                                  \
  X(retain_buffer, FILE*)                                                     \
  X(retain_crc, uint32_t)                                                     \
  X(rb_file, const char*)                                                     \
  X(rb_file_bckp, const char*)

// The program instance: X(name).
#define ORL_EXPORTED_PROGRAM_INSTANCE(X) X(RES0__INSTANCE0)

// The platform's test hooks, exported by test-only libraries only: X(name, result type, parameter
// list), as ORL_EXPORTED_FUNCTIONS.
#define ORL_TEST_HOOKS(X)                                                                          \
  X(orlinta_test_fail_creation, void, (int nth, int error_code))                                   \
  X(orlinta_test_fail_allocation, void, (int nth))                                                 \
  X(orlinta_test_fail_timer_setting, void, (int nth, int error_code))                              \
  X(orlinta_test_manual_clock, void, (int on, int32_t wall_seconds, uint16_t wall_milliseconds))   \
  X(orlinta_test_advance_clock, void, (int64_t nanoseconds))                                       \
  X(orlinta_test_set_wall_clock, void, (int32_t seconds, uint16_t milliseconds))                   \
  X(orlinta_test_timer_settings, int, (int64_t * due_time_100ns, int32_t * period_ms))             \
  X(orlinta_test_runtime_thread_waits, void,                                                       \
    (int32_t * timed_semaphore_waits, int32_t * contended_locks))                                  \
  X(orlinta_test_window_hook, void, (void (*hook)(int window)))                                    \
  X(orlinta_test_timer_resolution_requests, int, (void))                                           \
  X(orlinta_test_watch_thread, void, (uint64_t thread_id))                                         \
  X(orlinta_test_file_record, void, (int on))                                                      \
  X(orlinta_test_file_event_count, int32_t, (void))                                                \
  X(orlinta_test_file_event, int,                                                                  \
    (int32_t index, orlinta_file_event * event, void* data, uint32_t capacity))                    \
  X(orlinta_test_file_fault, void,                                                                 \
    (int32_t kinds, const char* path, int32_t after_calls, int32_t for_calls, int32_t error_code)) \
  X(orlinta_test_file_faults_clear, void, (void))

namespace orlinta {

#define ORL_DEFINE_CONSTANT(name, value) inline constexpr uint32_t name = value;
ORL_CONSTANTS(ORL_DEFINE_CONSTANT)
#undef ORL_DEFINE_CONSTANT

// What a coverage point counts: a statement reached, a branch taken (an IF's or CASE's arm, the
// implicit ELSE among them; a loop's body entered, branch 0, or left, branch 1), a block call.
enum CoverageKind : uint32_t { COVERAGE_STATEMENT = 0, COVERAGE_BRANCH = 1, COVERAGE_CALL = 2 };

#define ORL_DEFINE_BASE_TYPE(code, name, size) BASE_##name = code,
enum BaseType : uint32_t { ORL_BASE_TYPES(ORL_DEFINE_BASE_TYPE) };
#undef ORL_DEFINE_BASE_TYPE

#define ORL_DEFINE_TYPE_CLASS(name, first) CLASS_##name##_FIRST_CODE = first,
enum TypeClassFirstCode : uint32_t { ORL_TYPE_CLASSES(ORL_DEFINE_TYPE_CLASS) };
#undef ORL_DEFINE_TYPE_CLASS

// <windows.h> (through nb30.h) defines REGISTERED as a macro: the header must not depend on being
// included before it.
#pragma push_macro("REGISTERED")
#undef REGISTERED
#define ORL_DEFINE_RESULT(name, value) name = value,
enum RegistrationResult : int { ORL_REGISTRATION_RESULTS(ORL_DEFINE_RESULT) };
#undef ORL_DEFINE_RESULT
#pragma pop_macro("REGISTERED")

struct BaseTypeInfo {
  uint32_t code;
  const char* name;
  uint32_t size;
};

#define ORL_BASE_TYPE_ROW(code, name, size) BaseTypeInfo{code, #name, size},
inline constexpr BaseTypeInfo kBaseTypes[] = {ORL_BASE_TYPES(ORL_BASE_TYPE_ROW)};
#undef ORL_BASE_TYPE_ROW

inline constexpr uint32_t kBaseTypeCount = sizeof kBaseTypes / sizeof kBaseTypes[0];
inline constexpr uint32_t kTypeClassCount = 3;
inline constexpr uint32_t kCodesPerClass = kBaseTypeCount;

// The longest message a ring takes: one record is at most one byte less than the ring.
inline constexpr uint32_t LOG_MAX_MESSAGE_SIZE = LOG_RING_SIZE - LOG_TRAILER_SIZE - 1;
// The most records a ring can hold: empty messages, trailers only.
inline constexpr uint32_t LOG_MOST_RECORDS = LOG_RING_SIZE / LOG_TRAILER_SIZE;

// The type of each export by its name, for binding one from a loaded library:
// orlinta::function_type::startPLC is int(int, char**), orlinta::data_type::__tick is uint32_t.
namespace function_type {
#define ORL_FUNCTION_TYPE(name, result, params) using name = result params;
ORL_EXPORTED_FUNCTIONS(ORL_FUNCTION_TYPE)
ORL_TEST_HOOKS(ORL_FUNCTION_TYPE)
#undef ORL_FUNCTION_TYPE
}  // namespace function_type
namespace data_type {
#define ORL_DATA_TYPE(name, type) using name = type;
ORL_EXPORTED_DATA(ORL_DATA_TYPE)
#undef ORL_DATA_TYPE
}  // namespace data_type

// The list is indexed by code: code n sits at position n, with no gaps.
constexpr bool base_types_in_code_order() {
  for (uint32_t i = 0; i < kBaseTypeCount; ++i) {
    if (kBaseTypes[i].code != i) return false;
  }
  return true;
}
static_assert(base_types_in_code_order(), "base types must be listed by code, from 0 without gaps");
static_assert(kBaseTypes[BASE_BOOL].size == 1 && kBaseTypes[BASE_STRING].size == 127);
static_assert(TYPE_CODE_UNHANDLED == kTypeClassCount * kCodesPerClass);
static_assert(CLASS_REFERENCE_FIRST_CODE == kCodesPerClass &&
              CLASS_WRITE_THROUGH_FIRST_CODE == 2 * kCodesPerClass);
static_assert((LOG_RING_SIZE & (LOG_RING_SIZE - 1)) == 0, "the ring offsets wrap by a mask");

// Value size of a type code: the size of its base for codes 0 to 59, 0 for every other code.
constexpr uint32_t value_size_of_code(uint32_t code) {
  return code < TYPE_CODE_UNHANDLED ? kBaseTypes[code % kCodesPerClass].size : 0;
}

}  // namespace orlinta
