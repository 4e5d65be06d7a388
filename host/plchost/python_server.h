// Serves the program's Python evaluation requests without evaluating anything: each request is
// reported and answered with a fixed text, or with its own text (echo).
#pragma once

#include <functional>
#include <string>

#include "host/plchost/deliverable.h"
#include "host/plchost/host_os.h"

namespace plchost {

class PythonServer {
 public:
  using NoteSink = std::function<void(const std::string& note)>;
  // reply null: echo every request.
  PythonServer(const PythonApi& api, const std::string* reply, NoteSink on_note);
  bool start();
  // After stopPLC, which wakes a thread that waits inside PythonIterator.
  bool wait(uint32_t limit_ms) { return thread_.join_for(limit_ms); }

 private:
  static void serve(void* self);
  PythonApi api_;
  bool echo_;
  std::string reply_;
  NoteSink on_note_;
  HostThread thread_;
};

}  // namespace plchost
