// Records of the standard function blocks every application carries: LOGGER, PYTHON_EVAL,
// PYTHON_POLL and PYTHON_GEAR, with their init and body functions. The cell order of each record is
// part of the library's interface (the debug table and the Python bridge rely on it).
#pragma once

#include <cstdint>

#include "iec/iec_types.h"
#include "orlinta/export.h"

// States of a Python evaluation request, kept in REQUEST_STATE.
enum : UDINT {
  REQ_IDLE = 0,      // no request in flight
  REQ_QUEUED = 1,    // in the request table, waiting for the host
  REQ_TAKEN = 2,     // command handed to the host, reply awaited
  REQ_ANSWERED = 3,  // reply in EXCHANGE, to be collected by the block
};

struct LOGGER {
  Cell<BOOL> EN;
  Cell<BOOL> ENO;
  Cell<BOOL> TRIGGER;
  Cell<STRING> MESSAGE;
  Cell<ENUM32> LOG_LEVEL;
  Cell<BOOL> TRIGGER_PREV;
};

// The request record shared by PYTHON_EVAL and PYTHON_POLL. REQUEST_STATE and EXCHANGE are shared
// with the host's Python thread under the Python lock; every other cell belongs to the PLC thread.
struct PYTHON_EVAL {
  Cell<BOOL> EN;
  Cell<BOOL> ENO;
  Cell<BOOL> TRIGGER;
  Cell<STRING> COMMAND;
  Cell<BOOL> DONE;
  Cell<STRING> REPLY;
  Cell<UDINT> REQUEST_STATE;
  Cell<STRING> EXCHANGE;
  Cell<STRING> LATCHED_COMMAND;
  Cell<BOOL> TRIGGER_PREV;
  Cell<BOOL> PENDING;
};
typedef PYTHON_EVAL PYTHON_POLL;

struct PYTHON_GEAR {
  Cell<BOOL> EN;
  Cell<BOOL> ENO;
  Cell<UINT> CYCLES;
  Cell<BOOL> TRIGGER;
  Cell<STRING> COMMAND;
  Cell<BOOL> DONE;
  Cell<STRING> REPLY;
  PYTHON_EVAL EVALUATOR;
  Cell<UINT> CYCLE_COUNT;
  Cell<UINT> NEXT_COUNT;
  Cell<BOOL> COUNT_REACHED;
  Cell<UINT> NEW_COUNT;
  Cell<BOOL> FIRE;
};
