// The web view of a run: one sink of the debug session (columns, rows, log lines, notes) that
// serves a live page to every browser, and passes the page's forces and releases to the session
// with the command line's syntax and checks.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/plchost/debug_session.h"
#include "host/plchost/log_monitor.h"
#include "host/plchost/trace_rows.h"
#include "host/plchost/variable_list.h"
#include "host/plchost/web/web_feed.h"
#include "host/plchost/web/web_server.h"

namespace plchost {

// 32 hex digits from the system's random source (128 bits).
std::string make_web_token();

class WebView {
 public:
  // on_write: told of every write the page made (for the console).
  using WriteNote = std::function<void(const std::string& text)>;
  WebView(const WebServerSettings& settings, const VariableList& variables,
          const std::string& title, WebFeed::StatusSource status, WriteNote on_write);
  ~WebView() { close(); }

  // Listens (before the PLC starts, so that a port in use ends the run before it begins).
  bool open(std::string* error);
  // The page's address with the token in its fragment (which no request sends).
  std::string page_address() const;
  // Writes go to this session from now on; null: refused until there is one.
  void set_session(DebugSession* session) { session_.store(session); }

  void columns(const std::vector<Variable>& columns) { feed_.take_columns(columns); }
  void write(const TraceRow& row) { feed_.take_row(row); }
  void log(const LogLine& line) { feed_.take_log(line); }
  void note(const std::string& text) { feed_.take_note(text); }
  // The event streams end, then the server.
  void close();

 private:
  bool apply_write(const std::string& verb, const std::string& name, const std::string& value,
                   std::string* message);

  WebServerSettings settings_;
  const VariableList& variables_;
  WriteNote on_write_;
  WebFeed feed_;
  WebServer server_;
  std::atomic<DebugSession*> session_{nullptr};
  bool open_ = false;
};

}  // namespace plchost
