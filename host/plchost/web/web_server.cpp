#include "host/plchost/web/web_server.h"

#include <civetweb.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "host/plchost/host_os.h"
#include "host/plchost/web/web_assets.h"
#include "host/plchost/web/web_endpoint.h"

namespace plchost {
namespace {

constexpr long long kMaxWriteBody = 4096;
constexpr int kEventWaitMs = 200;
// A browser gets at most one message per this many ms (a screen shows a frame per 16 ms): the rows
// of a fast cycle go in batches instead of a message each, which would cost a write per row.
constexpr int kMessageIntervalMs = 5;

// Sent with every answer: nothing of the page may be framed, sniffed, cached or loaded from
// elsewhere.
constexpr const char* kCommonHeaders =
    "Cache-Control: no-store\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "X-Frame-Options: DENY\r\n"
    "Referrer-Policy: no-referrer\r\n"
    "Content-Security-Policy: default-src 'self'; img-src 'self' data:; frame-ancestors 'none'; "
    "base-uri 'none'; form-action 'none'\r\n";

const char* reason_of(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    case 415:
      return "Unsupported Media Type";
    case 422:
      return "Unprocessable Content";
    default:
      return "Service Unavailable";
  }
}

int send(mg_connection* connection, int status, const char* type, const void* body, size_t size,
         const char* extra_headers = "") {
  mg_printf(connection, "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\n%s%s\r\n",
            status, reason_of(status), type, size, kCommonHeaders, extra_headers);
  if (strcmp(mg_get_request_info(connection)->request_method, "HEAD") != 0) {
    mg_write(connection, body, size);
  }
  return status;
}

int send_json(mg_connection* connection, int status, const std::string& json) {
  return send(connection, status, "application/json", json.data(), json.size());
}

// Equal texts, in a time that does not tell how much of the token a guess got right.
bool same_token(const char* given, const std::string& token) {
  if (!given) return false;
  size_t length = strlen(given);
  unsigned char difference = length == token.size() ? 0 : 1;
  for (size_t i = 0; i < token.size(); ++i) {
    difference |= static_cast<unsigned char>(token[i] ^ (i < length ? given[i] : 0));
  }
  return difference == 0;
}

bool read_body(mg_connection* connection, long long length, std::string* body) {
  body->resize(static_cast<size_t>(length));
  size_t got = 0;
  while (got < body->size()) {
    int n = mg_read(connection, body->data() + got, body->size() - got);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// A form field of the body; false when it is missing or too long.
bool form_field(const std::string& body, const char* name, std::string* value) {
  std::vector<char> buffer(1024);
  int length = mg_get_var(body.data(), body.size(), name, buffer.data(), buffer.size());
  if (length < 0) return false;
  value->assign(buffer.data(), static_cast<size_t>(length));
  return true;
}

}  // namespace

bool WebServer::start(const WebServerSettings& settings, std::string* error) {
  settings_ = settings;
  bool v6 = settings.address.find(':') != std::string::npos;
  std::string ports =
      (v6 ? "[" + settings.address + "]" : settings.address) + ":" + std::to_string(settings.port);
  std::string threads = std::to_string(settings.max_browsers + 8);
  const char* options[] = {"listening_ports",
                           ports.c_str(),
                           "num_threads",
                           threads.c_str(),
                           "request_timeout_ms",
                           "10000",
                           "enable_keep_alive",
                           "yes",
                           "keep_alive_timeout_ms",
                           "5000",
                           nullptr};
  mg_callbacks callbacks{};
  // civetweb's own messages would go to stderr in the middle of the console output; the start's
  // failure comes back through the error text instead.
  callbacks.log_message = [](const mg_connection*, const char*) { return 1; };
  // Every thread of the server, and the browsers' writers they start, run below the PLC thread:
  // what browsers ask decides their work.
  callbacks.init_thread = [](const mg_context*, int) -> void* {
    rank_current_thread_below_plc();
    return nullptr;
  };
  mg_init_data init{&callbacks, this, options};
  char text[256] = "";
  unsigned code = 0;
  mg_error_data failure{&code, text, sizeof text};
  context_ = mg_start2(&init, &failure);
  if (!context_) {
    *error = "--web " + ports + ": cannot listen (" + (text[0] ? text : "civetweb failed") + ")";
    return false;
  }
  mg_server_port bound[4] = {};
  int count = mg_get_server_ports(context_, 4, bound);
  port_ = count > 0 ? bound[0].port : settings.port;
  mg_set_request_handler(context_, "/", &WebServer::handle, this);
  mg_set_websocket_handler(context_, "/api/events", &WebServer::socket_connect,
                           &WebServer::socket_ready, &WebServer::socket_data,
                           &WebServer::socket_close, this);
  return true;
}

void WebServer::stop() {
  if (context_) mg_stop(context_);
  context_ = nullptr;
}

int WebServer::handle(mg_connection* connection, void* self) {
  return static_cast<WebServer*>(self)->answer(connection);
}

int WebServer::refuse(mg_connection* connection, int status, const std::string& reason) {
  refused_.fetch_add(1);
  const char* allow = status == 405 ? "Allow: GET, HEAD, POST\r\n" : "";
  std::string json = "{\"error\":" + json_string(reason) + "}";
  return send(connection, status, "application/json", json.data(), json.size(), allow);
}

bool WebServer::host_allowed(const char* host) const {
  if (!host) return false;
  if (!is_loopback_address(settings_.address)) return true;
  std::string port = ":" + std::to_string(port_);
  for (const char* name : {"127.0.0.1", "localhost", "[::1]"}) {
    if (host == std::string(name) + port) return true;
  }
  return host == settings_.address + port;
}

// No Origin (a client that is no browser), or the page's own.
bool WebServer::origin_allowed(const mg_connection* connection) const {
  const char* origin = mg_get_header(connection, "Origin");
  const char* host = mg_get_header(connection, "Host");
  return !origin || std::string(origin) == "http://" + std::string(host ? host : "");
}

int WebServer::answer(mg_connection* connection) {
  const mg_request_info* request = mg_get_request_info(connection);
  std::string method = request->request_method ? request->request_method : "";
  std::string path = request->local_uri_raw ? request->local_uri_raw : "";
  if (!host_allowed(mg_get_header(connection, "Host"))) {
    return refuse(connection, 400, "this server answers only to the address it listens on");
  }
  bool reading = method == "GET" || method == "HEAD";
  if (path == "/api/force" || path == "/api/release") {
    if (method != "POST") return refuse(connection, 405, path + " takes POST");
    return serve_write(connection, path.substr(5));
  }
  if (!reading) return refuse(connection, 405, method + " is not served");
  if (path == "/api/events") return refuse(connection, 400, "the events are a WebSocket");
  const WebAsset* asset = find_web_asset(path);
  if (!asset) return refuse(connection, 404, "no such page");
  return send(connection, 200, asset->content_type, asset->data, asset->size);
}

int WebServer::serve_write(mg_connection* connection, const std::string& verb) {
  const mg_request_info* request = mg_get_request_info(connection);
  if (settings_.read_only) {
    return refuse(connection, 403,
                  "this web view is read-only (--web-read-only): nothing is " +
                      std::string(verb == "force" ? "forced" : "released"));
  }
  if (!same_token(mg_get_header(connection, "X-Orlinta-Token"), settings_.token)) {
    return refuse(connection, 401,
                  "a write needs the token plchost printed at its start (X-Orlinta-Token header)");
  }
  if (!origin_allowed(connection)) {
    return refuse(connection, 403, "a write from another site's page is refused");
  }
  const char* type = mg_get_header(connection, "Content-Type");
  if (!type || strncmp(type, "application/x-www-form-urlencoded", 33) != 0) {
    return refuse(connection, 415, "a write is a form (application/x-www-form-urlencoded)");
  }
  if (request->content_length < 0) return refuse(connection, 411, "a write needs its length");
  if (request->content_length > kMaxWriteBody) return refuse(connection, 413, "write too long");
  std::string body;
  std::string name;
  std::string value;
  if (!read_body(connection, request->content_length, &body)) {
    return refuse(connection, 400, "the body ended early");
  }
  if (!form_field(body, "name", &name) || (verb == "force" && !form_field(body, "value", &value))) {
    return refuse(connection, 400,
                  verb == "force" ? "a force needs a name and a value" : "a release needs a name");
  }
  std::string message;
  if (!on_write_(verb, name, value, &message)) return refuse(connection, 422, message);
  return send_json(connection, 200, "{\"ok\":true,\"message\":" + json_string(message) + "}");
}

// One browser's event socket: its queue and the thread that writes it.
struct WebServer::Browser {
  std::shared_ptr<BrowserQueue> queue;
  std::thread writer;
};

int WebServer::socket_connect(const mg_connection* connection, void* self) {
  auto* server = static_cast<WebServer*>(self);
  // One more than the limit is refused (counted once the socket is ready).
  bool allowed = server->host_allowed(mg_get_header(connection, "Host")) &&
                 server->origin_allowed(connection) &&
                 server->streams_.load() < server->settings_.max_browsers;
  if (!allowed) server->refused_.fetch_add(1);
  return allowed ? 0 : 1;  // 1: civetweb closes the connection
}

void WebServer::socket_ready(mg_connection* connection, void* self) {
  auto* server = static_cast<WebServer*>(self);
  auto* browser = new Browser;
  server->streams_.fetch_add(1);
  browser->queue = server->feed_->attach();
  mg_set_user_connection_data(connection, browser);
  if (browser->queue) browser->writer = std::thread(send_events, connection, browser);
}

// Whatever a page sends is ignored; writes go through the HTTP requests with the token.
int WebServer::socket_data(mg_connection*, int bits, char*, size_t, void*) {
  return (bits & 0x0f) != 0x08;  // a close frame ends the socket
}

void WebServer::socket_close(const mg_connection* connection, void* self) {
  auto* server = static_cast<WebServer*>(self);
  auto* browser = static_cast<Browser*>(mg_get_user_connection_data(connection));
  if (!browser) return;
  if (browser->queue) server->feed_->detach(browser->queue);
  if (browser->writer.joinable()) browser->writer.join();
  delete browser;
  server->streams_.fetch_sub(1);
}

// The browser's writer: every take is one WebSocket message, a JSON array of events (a note of
// the updates its queue dropped first).
void WebServer::send_events(mg_connection* connection, Browser* browser) {
  rank_current_thread_below_plc();  // started from a server thread: already so, but said here
  std::vector<WebEvent> events;
  for (;;) {
    uint64_t dropped = 0;
    bool open = browser->queue->take(&events, &dropped, kEventWaitMs);
    if (!open) return;
    std::string text;
    if (dropped) text = web_event("lagging", "{\"missed\":" + std::to_string(dropped) + "}");
    for (const WebEvent& event : events) text += (text.empty() ? "" : ",") + *event.text;
    if (text.empty()) continue;
    text = "[" + text + "]";
    // Blocks while this browser does not read; only its own queue fills meanwhile.
    if (mg_websocket_write(connection, MG_WEBSOCKET_OPCODE_TEXT, text.data(), text.size()) <= 0) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kMessageIntervalMs));
  }
}

}  // namespace plchost
