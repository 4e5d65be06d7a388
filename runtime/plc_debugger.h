// Debugger: trace and force registration, per-cycle publication and the hand-over of trace blocks.
#pragma once

#include <cstdint>

#include "orlinta/interface.h"
#include "runtime/export.h"

constexpr int TRACE_LIST_ENTRIES = orlinta::TRACE_LIST_ENTRIES;
constexpr int FORCE_LIST_ENTRIES = orlinta::FORCE_LIST_ENTRIES;
constexpr int FORCE_BUFFER_BYTES = orlinta::FORCE_BUFFER_SIZE;
constexpr int TRACE_BUFFER_BYTES = orlinta::TRACE_BUFFER_SIZE;

struct ForceEntry {
  uint32_t var_index;
  void* saved_ptr;  // reference classes: what the cell pointed at before it was forced
};

extern "C" {
ORL_EXPORT extern uint8_t trace_buffer[TRACE_BUFFER_BYTES];
ORL_EXPORT extern uint32_t trace_list[TRACE_LIST_ENTRIES];
ORL_EXPORT extern uint8_t force_buffer[FORCE_BUFFER_BYTES];
ORL_EXPORT extern ForceEntry force_list[FORCE_LIST_ENTRIES];
}

// Registration (host thread, inside the debug section).
ORL_API int RegisterDebugVariable(uint32_t idx, void* force);
ORL_API void ResetDebugVariables(void);

// Cycle hooks.
ORL_API void __init_debug(void);
ORL_API void __publish_debug(void);
ORL_API void __retrieve_debug(void);
ORL_API void __cleanup_debug(void);

// Hand-over.
ORL_API int TryEnterDebugSection(void);
ORL_API void LeaveDebugSection(void);
ORL_API void InitiateDebugTransfer(void);
ORL_API int suspendDebug(int disable);
ORL_API void resumeDebug(void);
ORL_API int WaitDebugData(uint32_t* tick);
ORL_API int GetDebugData(uint32_t* tick, uint32_t* size, void** buffer);
ORL_API void FreeDebugData(void);
