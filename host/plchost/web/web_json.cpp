/*
 * Builds the web view's messages by joining strings, without a JSON library. Names, values and log
 * texts go through json_string, while numbers and fixed keys are written directly. The results are
 * complete JSON values: WebFeed joins rows and log lines into arrays unchanged, and web_event
 * wraps a value as the data of one event.
 */
#include "host/plchost/web/web_json.h"

#include <cinttypes>
#include <cstdio>

#include "host/plchost/options.h"

namespace plchost {
namespace {

// The length of the UTF-8 sequence at text[i], or 0 when it is not a valid one.
size_t utf8_length(const std::string& text, size_t i) {
  auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
  unsigned char lead = byte(i);
  // Bytes 0x80 to 0xc1 give 0: continuation bytes cannot lead, and 0xc0 and 0xc1 could start only
  // overlong two-byte forms.
  size_t length = lead >= 0xf0 && lead <= 0xf4 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 ? 2 : 0;
  // The size check must come before the loop, which reads up to text[i + length - 1].
  if (lead >= 0xf8 || length == 0 || i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    // Continuation bytes have the form 10xxxxxx. The euro sign, E2 82 AC, passes this twice and
    // gives 3.
    if ((byte(i + k) & 0xc0) != 0x80) return 0;
  }
  // Overlong three- and four-byte forms, surrogates and code points above U+10FFFF.
  if (lead == 0xe0 && byte(i + 1) < 0xa0) return 0;
  // ED A0 80 would be U+D800, the first surrogate.
  if (lead == 0xed && byte(i + 1) >= 0xa0) return 0;
  if (lead == 0xf0 && byte(i + 1) < 0x90) return 0;
  // F4 90 80 80 would be U+110000, one past the last code point.
  if (lead == 0xf4 && byte(i + 1) >= 0x90) return 0;
  return length;
}

// Every kind but BOOL and STRING counts as a number.
const char* kind_of(const ValueType& type) {
  switch (type.kind) {
    case ValueKind::kBool:
      return "bool";
    case ValueKind::kString:
      return "text";
    default:
      return "number";
  }
}

}  // namespace

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      size_t length = utf8_length(text, i);
      if (length == 0) {
        // Only this one byte is replaced and the scan goes on with the next, so valid text after a
        // broken sequence is kept.
        out += "\\ufffd";
      } else {
        out.append(text, i, length);
        // The loop's own ++i steps over the last byte of the sequence.
        i += length - 1;
      }
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&' || c == 0x7f) {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string json_variables(const std::vector<Variable>& variables) {
  std::string out = "[";
  for (const Variable& variable : variables) {
    // The opening bracket is one character, so a longer text means an entry is already there and
    // needs a comma. An empty list gives [].
    if (out.size() > 1) out += ',';
    // variable.type is dereferenced without a test, so it must not be null.
    out += "{\"name\":" + json_string(variable.name) +
           ",\"type\":" + json_string(variable.type->name) +
           ",\"index\":" + std::to_string(variable.index) + ",\"kind\":\"" +
           kind_of(*variable.type) + "\"}";
  }
  return out + "]";
}

std::string json_row(const TraceRow& row, int64_t received_us) {
  std::string out = "{\"t\":" + std::to_string(row.tick) +
                    ",\"ns\":" + std::to_string(row.time_ns) +
                    ",\"w\":" + std::to_string(received_us) + ",\"v\":[";
  for (size_t i = 0; i < row.values.size(); ++i) {
    if (i) out += ',';
    // Values are sent as strings, numbers included, so the page gets the digits as the row holds
    // them.
    out += json_string(row.values[i]);
  }
  out += "],\"f\":\"";
  // One digit per entry: false, true, true, false gives 0110.
  for (bool forced : row.forced) out += forced ? '1' : '0';
  return out + "\"}";
}

std::string json_log_line(const LogLine& line) {
  return "{\"level\":" + std::to_string(line.level) +
         ",\"name\":" + json_string(log_level_name(line.level)) +
         ",\"index\":" + std::to_string(line.index) + ",\"tick\":" + std::to_string(line.tick) +
         ",\"ms\":" + std::to_string(line.epoch_ms) + ",\"text\":" + json_string(line.text) +
         ",\"lost\":" + (line.lost ? "true" : "false") + "}";
}

std::string json_status(const WebStatus& status) {
  // Stays null when the run has no cycle status. The longest object, with eight numbers of 10
  // digits and one of 20, is 196 characters and fits the buffer.
  char cycle[320] = "null";
  if (status.have_cycle_status) {
    const CycleStatus& c = status.cycle;
    snprintf(cycle, sizeof cycle,
             "{\"running\":%" PRIu32 ",\"tick\":%" PRIu32 ",\"period_us\":%" PRIu32
             ",\"cycles\":%" PRIu32 ",\"late\":%" PRIu32 ",\"missed\":%" PRIu32
             ",\"latest_us\":%" PRIu32 ",\"max_us\":%" PRIu32 ",\"since_ms\":%" PRIu64 "}",
             c.running, c.tick, c.period_us, c.cycles, c.cycles_late, c.cycles_missed,
             c.latest_lateness_us, c.max_lateness_us, c.since_start_ms);
  }
  std::string retain = "null";
  if (status.have_retain_status) {
    retain = "{\"size\":" + std::to_string(status.retain.retain_size) +
             ",\"saves\":" + std::to_string(status.retain.saves_completed) +
             ",\"failed\":" + std::to_string(status.retain.saves_failed) + "}";
  }
  // A negative port turns both Modbus fields into null, so a run without a server differs from a
  // server with 0 clients.
  bool modbus = status.modbus_port >= 0;
  // The closing brace must stay the last character, because WebFeed::send_status inserts a further
  // field just before it.
  return std::string("{\"cycle\":") + cycle + ",\"retain\":" + retain +
         ",\"modbus_port\":" + (modbus ? std::to_string(status.modbus_port) : "null") +
         ",\"modbus_clients\":" + (modbus ? std::to_string(status.modbus_clients) : "null") +
         ",\"blocks\":" + std::to_string(status.blocks) +
         ",\"browsers\":" + std::to_string(status.browsers) +
         ",\"browsers_behind\":" + std::to_string(status.browsers_behind) + "}";
}

// Both parts go in as they are, so name must need no escaping and json must be a complete value:
// "rows" with [] gives {"type":"rows","data":[]}.
std::string web_event(const char* name, const std::string& json) {
  return std::string("{\"type\":\"") + name + "\",\"data\":" + json + "}";
}

}  // namespace plchost
