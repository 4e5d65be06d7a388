/*
 * Serves a run's live page and carries its writes to whichever session is set. Columns, rows, log
 * lines and notes go into the feed, which starts before the server and also stops before it.
 * session_ begins as null and is cleared first on closing; a page write that finds no session is
 * refused, otherwise it is checked, parsed as a command line and posted change by change.
 */
#include "host/plchost/web/web_view.h"

#include <random>

#include "host/plchost/command_input.h"
#include "host/plchost/web/web_json.h"

namespace plchost {
namespace {

// A name or a value from the page is one line of printable text; the command parser does the
// rest.
bool one_printable_line(const std::string& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::string info_json(const VariableList& variables, const std::string& title, bool read_only) {
  return "{\"title\":" + json_string(title) + ",\"read_only\":" + (read_only ? "true" : "false") +
         ",\"variables\":" + json_variables(variables.variables()) + "}";
}

}  // namespace

std::string make_web_token() {
  std::random_device source;
  static const char kHex[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 4; ++i) {
    uint32_t word = source();
    // Lowest four bits first: the word 0x1234abcd adds "dcba4321". Four words of eight digits make
    // the 32.
    for (int k = 0; k < 8; ++k) token += kHex[(word >> (4 * k)) & 0xf];
  }
  return token;
}

WebView::WebView(const WebServerSettings& settings, const VariableList& variables,
                 const std::string& title, WebFeed::StatusSource status, WriteNote on_write)
    : settings_(settings),
      variables_(variables),
      on_write_(std::move(on_write)),
      feed_(WebFeedSettings{}, info_json(variables, title, settings.read_only), std::move(status)),
      server_(&feed_,
              [this](const std::string& verb, const std::string& name, const std::string& value,
                     std::string* message) { return apply_write(verb, name, value, message); }) {}

bool WebView::open(std::string* error) {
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

std::string WebView::page_address() const {
  bool v6 = settings_.address.find(':') != std::string::npos;
  std::string host = v6 ? "[" + settings_.address + "]" : settings_.address;
  return "http://" + host + ":" + std::to_string(server_.port()) + "/#token=" + settings_.token;
}

void WebView::close() {
  // The destructor calls this too, so a second call, or one on a view that never opened, does
  // nothing.
  if (!open_) return;
  open_ = false;
  session_.store(nullptr);
  feed_.stop();
  server_.stop();
}

bool WebView::apply_write(const std::string& verb, const std::string& name,
                          const std::string& value, std::string* message) {
  // Loaded once, so the check and the posts below use the same session even when another thread
  // sets a new one meanwhile.
  DebugSession* session = session_.load();
  if (!session) {
    *message = "the run is not tracing (yet or any more): nothing is " +
               std::string(verb == "force" ? "forced" : "released");
    return false;
  }
  if (name.empty() || name.find_first_of(" \t=,") != std::string::npos ||
      !one_printable_line(name) || !one_printable_line(value)) {
    *message = "'" + name + "' is not a variable name";
    return false;
  }
  // A release leaves its value out of the command line, so a blank one matters just for a force.
  if (verb == "force" && value.find_first_not_of(" \t") == std::string::npos) {
    *message = "force " + name + ": no value after " + name;
    return false;
  }
  Command command;
  std::string line = verb + " " + name + (verb == "force" ? " " + value : "");
  if (!parse_command(line, variables_, &command, message)) return false;
  // The whole line has been parsed before the first post, so one that fails to parse changes
  // nothing.
  for (const LiveChange& change : command.changes) session->post(change);
  // The callback may be left empty, and calling an empty std::function throws.
  if (on_write_) on_write_("web: " + line);
  const LiveChange& change = command.changes.front();
  *message = change.variable.name +
             (verb == "force" ? " forced to " + value + " from the next cycle" : " released");
  return true;
}

}  // namespace plchost
