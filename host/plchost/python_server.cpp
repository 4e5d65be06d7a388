#include "host/plchost/python_server.h"

#include <cstring>

#include "host/plchost/text_util.h"

namespace plchost {

PythonServer::PythonServer(const PythonApi& api, const std::string* reply, NoteSink on_note)
    : api_(api),
      echo_(reply == nullptr),
      reply_(reply ? *reply : ""),
      on_note_(std::move(on_note)) {}

bool PythonServer::start() { return thread_.start(serve, this); }

void PythonServer::serve(void* arg) {
  auto* self = static_cast<PythonServer*>(arg);
  std::string answer;
  const char* previous_reply = nullptr;  // the first call has no reply
  for (;;) {
    void* id = nullptr;
    // Blocks until a request is queued; returns null once the runtime stops.
    char* command = self->api_.PythonIterator(const_cast<char*>(previous_reply), &id);
    if (!command) return;
    std::string text = command;  // lent until the next call: copy it now
    answer = self->echo_ ? text : self->reply_;
    self->on_note_("python request: " + escape_text(text.data(), text.size()) +
                   " -> reply: " + escape_text(answer.data(), answer.size()));
    previous_reply = answer.c_str();
  }
}

}  // namespace plchost
