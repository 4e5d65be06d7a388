// The web view as a sink of the debugger session: it asks the session to trace every variable
// (as far as the trace block holds them), serves a live page of them to every browser, and
// passes the page's forces and releases to the session with the command line's syntax and
// checks. The run's log lines reach it from main.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "host/plchost/host_os.h"
#include "host/plchost/log_monitor.h"
#include "host/plchost/output/sink.h"
#include "host/plchost/variable_list.h"
#include "host/plchost/web/web_feed.h"
#include "host/plchost/web/web_server.h"

namespace plchost {

// 32 hex digits from the system's random source (128 bits).
std::string make_web_token();

class WebSink : public TraceSink {
 public:
  using NoteSink = std::function<void(const std::string& text)>;
  // on_note: a line for the console (each write the page made, what was left out).
  WebSink(const WebServerSettings& settings, const VariableList& variables,
          const std::string& title, WebFeed::StatusSource status, NoteSink on_note);
  ~WebSink() override;

  // Asks for the trace of every variable and listens (before the PLC starts, so that an address
  // in use ends the run before it begins).
  bool open(SessionControl* control, std::string* error) override;
  void columns(const TraceColumns& columns) override { feed_.take_columns(columns.variables); }
  void write(const TraceRow& row) override { feed_.take_row(row); }
  void applied(const SessionRequest& request, uint32_t after_tick) override;
  void refused(const SessionRequest& request, const std::string& reason) override;
  // The event streams end, then the server.
  bool close(std::string* summary, std::string* error) override;

  // Before the session's threads end: every later write from a page is refused.
  void stop_writes();
  void log(const LogLine& line) { feed_.take_log(line); }
  // The page's address with the token in its fragment (which no request sends).
  std::string page_address() const;

 private:
  bool trace_every_variable(std::string* error);
  bool apply_write(const std::string& verb, const std::string& name, const std::string& value,
                   std::string* message);

  WebServerSettings settings_;
  const VariableList& variables_;
  NoteSink on_note_;
  WebFeed feed_;
  WebServer server_;
  HostMutex control_mutex_;  // control_: writes from the server's threads against stop_writes
  SessionControl* control_ = nullptr;
  bool open_ = false;
};

}  // namespace plchost
