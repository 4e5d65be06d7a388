/*
 * Joins a debugger session to the browser page in both directions. Opening asks the session to
 * trace the variables, then starts the feed and after it the server; columns, rows and notes go
 * into the feed. A page write comes in on a server thread, is checked, parsed as a command line
 * and submitted through control_, which control_mutex_ guards. Ending cuts off writes first, then
 * stops the feed, then the server.
 */
#include "host/plchost/web/web_sink.h"

#include <random>

#include "host/plchost/command_input.h"
#include "host/plchost/web/web_json.h"

namespace plchost {
namespace {

// A name or a value from the page is one line of printable text; the command parser does the
// rest.
bool one_printable_line(const std::string& text) {
  for (char c : text) {
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
    // count as a control character. Empty text passes.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::string info_json(const VariableList& variables, const std::string& title, bool read_only) {
  return "{\"title\":" + json_string(title) + ",\"read_only\":" + (read_only ? "true" : "false") +
         ",\"variables\":" + json_variables(variables.variables()) + "}";
}

const char* verb_of(const SessionRequest& request) {
  return request.kind == SessionRequest::kRelease ? "release" : "force";
}

}  // namespace

std::string make_web_token() {
  std::random_device source;
  static const char kHex[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 4; ++i) {
    uint32_t word = source();
    for (int k = 0; k < 8; ++k) token += kHex[(word >> (4 * k)) & 0xf];
  }
  return token;
}

// The variable list is kept by reference, so it must outlive the sink.
WebSink::WebSink(const WebServerSettings& settings, const VariableList& variables,
                 const std::string& title, WebFeed::StatusSource status, NoteSink on_note)
    : settings_(settings),
      variables_(variables),
      on_note_(std::move(on_note)),
      feed_(WebFeedSettings{}, info_json(variables, title, settings.read_only), std::move(status)),
      server_(&feed_,
              [this](const std::string& verb, const std::string& name, const std::string& value,
                     std::string* message) { return apply_write(verb, name, value, message); }) {}

WebSink::~WebSink() {
  stop_writes();
  feed_.stop();
  server_.stop();
}

// All variables at once; when the trace block cannot hold them all, as many as it holds, in the
// list's order, and the console says which are left out.
bool WebSink::trace_every_variable(std::string* error) {
  std::vector<SessionRequest> traces;
  for (const Variable& variable : variables_.variables()) {
    SessionRequest request;
    request.kind = SessionRequest::kTrace;
    request.variable = variable;
    request.origin = "web";
    request.shown = false;
    traces.push_back(request);
  }
  if (control_->submit(traces, nullptr, error)) return true;
  // The batch was refused, so the variables are offered one by one until the first refusal. What
  // is traced is then an unbroken start of the list: with room for 120 of 300, taken ends at 120
  // and why holds the reason for the 121st.
  size_t taken = 0;
  std::string why;
  while (taken < traces.size() && control_->submit({traces[taken]}, nullptr, &why)) ++taken;
  if (taken == 0) {
    *error = "the web view cannot trace any variable: " + why;
    return false;
  }
  on_note_("web: the page shows the first " + std::to_string(taken) + " of " +
           std::to_string(traces.size()) + " variables, " + traces[taken - 1].variable.name +
           " the last (" + why + ")");
  return true;
}

bool WebSink::open(SessionControl* control, std::string* error) {
  // Set without the lock: the server's threads, which also read control_, start further down.
  control_ = control;
  if (!trace_every_variable(error)) return false;
  if (!feed_.start()) {
    *error = "cannot start the web view's thread";
    return false;
  }
  if (!server_.start(settings_, error)) {
    feed_.stop();
    return false;
  }
  open_ = true;
  return true;
}

void WebSink::stop_writes() {
  // Waits for a write that is just being submitted; later ones find null and are refused.
  HostLock lock(control_mutex_);
  control_ = nullptr;
}

bool WebSink::close(std::string* summary, std::string* error) {
  (void)error;
  stop_writes();
  feed_.stop();
  server_.stop();
  // Read after the server has stopped, so the count is final. Clearing open_ below keeps a second
  // close from reporting it again.
  if (open_ && server_.refused()) {
    *summary = "web view: " + std::to_string(server_.refused()) + " requests refused";
  }
  open_ = false;
  return true;
}

std::string WebSink::page_address() const {
  // An IPv6 address holds colons and needs brackets before the port: "::1" and 8080 give
  // "[::1]:8080". The port is asked of the server because the setting may be 0.
  bool v6 = settings_.address.find(':') != std::string::npos;
  std::string host = v6 ? "[" + settings_.address + "]" : settings_.address;
  return "http://" + host + ":" + std::to_string(server_.port()) + "/#token=" + settings_.token;
}

void WebSink::applied(const SessionRequest& request, uint32_t after_tick) {
  // A change applied after tick 41 is reported as in effect from cycle 42.
  feed_.take_note(std::string(verb_of(request)) + " " + request.variable.name +
                  ": in effect from cycle " + std::to_string(after_tick + 1));
}

void WebSink::refused(const SessionRequest& request, const std::string& reason) {
  feed_.take_note(std::string(verb_of(request)) + " " + request.variable.name +
                  " was refused: " + reason);
}

bool WebSink::apply_write(const std::string& verb, const std::string& name,
                          const std::string& value, std::string* message) {
  // The name goes unquoted into a command line, so a separator in it would change the command: "a
  // b" with value 1 would read "force a b 1".
  if (name.empty() || name.find_first_of(" \t=,") != std::string::npos ||
      !one_printable_line(name) || !one_printable_line(value)) {
    *message = "'" + name + "' is not a variable name";
    return false;
  }
  if (verb == "force" && value.find_first_not_of(" \t") == std::string::npos) {
    *message = "force " + name + ": no value after " + name;
    return false;
  }
  Command command;
  std::string line = verb + " " + name + (verb == "force" ? " " + value : "");
  if (!parse_command(line, variables_, &command, message)) return false;
  for (SessionRequest& change : command.changes) change.origin = "web";
  // Held across the check and the submit, so that stop_writes cannot clear control_ between them.
  HostLock lock(control_mutex_);
  if (!control_) {
    *message =
        "the run is ending: nothing is " + std::string(verb == "force" ? "forced" : "released");
    return false;
  }
  if (!control_->submit(command.changes, this, message)) {
    *message = line + ": " + *message;
    return false;
  }
  on_note_("web: " + line);
  *message = command.changes.front().variable.name +
             (verb == "force" ? " forced to " + value + " from the next cycle" : " released");
  return true;
}

}  // namespace plchost
