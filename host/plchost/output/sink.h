// What the debugger session feeds: a sink takes the trace blocks of a run (the console lines, the
// watch table, the CSV, VCD and SVG files, the Modbus server, a web view). The session alone owns
// the selection (the traced columns) and the forces; a sink that wants a variable traced or forced
// asks the session through the SessionControl it is given, and hears back through its own
// applied/refused calls.
//
// The life of a sink, all calls made by the session:
//   open(control)  main thread, before startPLC: create the file, bind the socket, ask for the
//                  variables the sink needs (submit kTrace). False with a one-line reason: the run
//                  does not start.
//   columns(c)     the block layout: once when the start selection is registered (before the
//                  first block), and again whenever a change added columns (they are appended; the
//                  old ones keep their places). Debug thread, except the first call.
//   write(row)     debug thread, one call per block, in tick order. Must not block for long: the
//                  runtime collects no new block while one is held.
//   applied/refused  debug or control thread: the outcome of a request this sink submitted.
//   close(...)     main thread, after the debugger's threads ended: finish the output.
// A sink is never called from two threads at once, but columns/write/applied/refused may run on
// another thread than open/close; state shared with threads of the sink's own needs its own lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/plchost/trace_rows.h"
#include "host/plchost/variable_list.h"

namespace plchost {

class TraceSink;

// A change to the selection or the forces, asked for by a sink (or by a command typed by the user).
struct SessionRequest {
  enum Kind {
    kTrace,    // add the variable to the traced columns (nothing if it is traced already)
    kForce,    // force it until released
    kRelease,  // unforce it
    kSetOnce,  // force it for one published cycle, then let go (a Modbus write: "set")
  };
  Kind kind = kTrace;
  Variable variable{};
  std::vector<uint8_t> value;  // kForce, kSetOnce: the value as the runtime reads it
  std::string origin;          // who asked, for notes ("modbus 127.0.0.1:50312", "command")
  bool shown = true;           // kTrace: a column of the console and files (false: the sink's own)
};

// The block layout. `shown`: asked for by the user (--trace, --force, a command); a column only a
// sink asked for with shown = false is not drawn by the console or the files.
struct TraceColumns {
  std::vector<Variable> variables;
  std::vector<bool> shown;
  // The row with only the shown columns' values and forced marks, in column order.
  TraceRow shown_row(const TraceRow& row) const;
  std::vector<Variable> shown_variables() const;
  bool shown_at(size_t column) const { return column < shown.size() && shown[column]; }
};

// What a file sink notes when a command adds a column after the start: the file keeps the columns
// it was created with. shown_before: the shown columns it has.
std::string file_keeps_columns_note(const std::string& path, const TraceColumns& columns,
                                    size_t shown_before);

// kTrace requests for a sink's own columns (shown = false), one per variable.
std::vector<SessionRequest> own_trace_requests(const std::vector<Variable>& variables,
                                               const std::string& origin);

// What a sink may ask of the session; any thread.
class SessionControl {
 public:
  virtual ~SessionControl() = default;
  // Queues the requests for the next block, all or none. False, with the reason, when they cannot
  // all be taken (the runtime's force or trace list would overflow, a block would exceed the
  // debugger's trace buffer): nothing of them is queued. Taken requests are answered later by
  // from->applied (the block after which the change is in force) or from->refused (the
  // registration failed after all; the change was undone). from may be null: no answer.
  virtual bool submit(const std::vector<SessionRequest>& requests, TraceSink* from,
                      std::string* error) = 0;
  // A note for the user (the console or the watch table's message lines).
  virtual void note(const std::string& text) = 0;
};

class TraceSink {
 public:
  virtual ~TraceSink() = default;
  virtual bool open(SessionControl* control, std::string* error) = 0;
  virtual void columns(const TraceColumns& columns) = 0;
  virtual void write(const TraceRow& row) = 0;
  // after_tick: the tick of the block after which the change took effect (the next block is the
  // first under it).
  virtual void applied(const SessionRequest& request, uint32_t after_tick) {
    (void)request;
    (void)after_tick;
  }
  virtual void refused(const SessionRequest& request, const std::string& reason) {
    (void)request;
    (void)reason;
  }
  // summary: a line for the user about what was written ("wrote 38 blocks to t.csv"), may stay
  // empty. False with a reason when the output is incomplete (a write failed).
  virtual bool close(std::string* summary, std::string* error) = 0;
};

}  // namespace plchost
