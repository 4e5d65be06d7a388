// The web view's HTTP server (civetweb): the page's files from the built-in table, the live
// events over one WebSocket per browser, and the writes (force, release). Every request is
// checked before it is answered: the Host header (a loopback server answers only to loopback
// names, against DNS rebinding), the method, the path; a WebSocket only from the page's own
// origin (another site's page must not read the values); a write with the token header, the
// Origin, the read-only setting and the size of the body.
//
// Each browser has a writer thread of its own that sends what its bounded queue holds: a browser
// that reads slowly blocks only its own writer while its queue drops the oldest rows.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "host/plchost/web/web_feed.h"

struct mg_connection;
struct mg_context;

namespace plchost {

struct WebServerSettings {
  std::string address = "127.0.0.1";
  int port = 0;  // 0: any free port (port() tells which)
  std::string token;
  bool read_only = false;
  int max_browsers = 40;  // event streams at once; one more is refused (503)
};

class WebServer {
 public:
  // verb "force" or "release"; true when the change was queued, with the message for the page;
  // false with the reason (shown at the field).
  using WriteHandler = std::function<bool(const std::string& verb, const std::string& name,
                                          const std::string& value, std::string* message)>;
  WebServer(WebFeed* feed, WriteHandler on_write) : feed_(feed), on_write_(std::move(on_write)) {}
  ~WebServer() { stop(); }

  // Listens and serves; false with the reason (the address in use, say).
  bool start(const WebServerSettings& settings, std::string* error);
  int port() const { return port_; }
  // The event streams end (the feed is stopped first), then the server's threads.
  void stop();
  uint64_t refused() const { return refused_.load(); }

 private:
  struct Browser;
  static int handle(mg_connection* connection, void* self);
  static int socket_connect(const mg_connection* connection, void* self);
  static void socket_ready(mg_connection* connection, void* self);
  static int socket_data(mg_connection* connection, int bits, char* data, size_t size, void* self);
  static void socket_close(const mg_connection* connection, void* self);
  static void send_events(mg_connection* connection, Browser* browser);
  int answer(mg_connection* connection);
  bool host_allowed(const char* host) const;
  bool origin_allowed(const mg_connection* connection) const;
  int serve_write(mg_connection* connection, const std::string& verb);
  int refuse(mg_connection* connection, int status, const std::string& reason);

  WebFeed* feed_;
  WriteHandler on_write_;
  WebServerSettings settings_;
  mg_context* context_ = nullptr;
  int port_ = 0;
  std::atomic<int> streams_{0};
  std::atomic<uint64_t> refused_{0};
};

}  // namespace plchost
