// The real-time opt-in of a start. Without one of its arguments nothing changes: the PLC thread
// runs at the default priority on any CPU.
#include "runtime/realtime_start.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/early_wake.h"
#include "runtime/log_buffers.h"

namespace orl {
namespace {
// A message at log level 1 (with its terminating zero, like the runtime's other messages) and the
// same line on standard error.
void report(const char* text) {
  char line[160];
  int length = snprintf(line, sizeof line, "%s", text);
  if (length < 0) return;
  // snprintf returns the length the full text would have had, so a cut message is set back to 159,
  // the characters line really holds; the + 1 below then counts its terminating zero and stays
  // within the 160 bytes.
  if (static_cast<size_t>(length) >= sizeof line) length = sizeof line - 1;
  LogMessage(1, line, static_cast<uint32_t>(length) + 1);
  fprintf(stderr, "%s\n", line);
  fflush(stderr);
}

// A whole decimal number from low to high, or false.
bool parse_number(const char* text, int low, int high, int* value) {
  // strtol would skip leading blanks and take a sign; requiring a digit first rejects these and an
  // empty value.
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  long number = strtol(text, &end, 10);
  // Trailing characters such as "5x" fail here, and so does an overflowing number, which strtol
  // clamps to the largest long. *value is written only on success, so a caller's earlier setting
  // survives a failure.
  if (*end != '\0' || number < low || number > high) return false;
  *value = static_cast<int>(number);
  return true;
}

void ignored(const char* argument, const char* why) {
  char text[160];
  // The argument is cut to 40 characters so that a long one cannot push the reason out of the
  // buffer.
  snprintf(text, sizeof text, "Start argument %.40s ignored: %s", argument, why);
  report(text);
}

// "--spin-margin=auto" or "--spin-margin=US"; a later one replaces an earlier one.
void parse_spin_margin(const char* arg, RealtimeRequest* request) {
  const char* value = arg + 14;
  int margin = 0;
  if (strcmp(value, "auto") == 0) {
    // Both branches set both fields, so the last valid option wins; a malformed one leaves an
    // earlier choice standing.
    request->spin_adaptive = true;
    request->spin_margin_us = 0;
  } else if (parse_number(value, 1, kMaxSpinMarginUs, &margin)) {
    request->spin_adaptive = false;
    request->spin_margin_us = margin;
  } else {
    ignored(arg, "the margin is auto or a number of microseconds from 1 to 10000");
  }
}
}  // namespace

RealtimeRequest parse_realtime_request(int argc, char** argv) {
  RealtimeRequest request;
  for (int i = 0; i < argc && argv != nullptr; ++i) {
    const char* arg = argv[i];
    if (arg == nullptr) continue;
    if (strcmp(arg, "--realtime") == 0) {
      request.realtime = true;
      request.priority = kDefaultRealtimePriority;
    } else if (strncmp(arg, "--realtime=", 11) == 0) {
      if (parse_number(arg + 11, 1, 99, &request.priority)) {
        request.realtime = true;
      } else {
        ignored(arg, "the priority is a number from 1 to 99");
      }
    } else if (strncmp(arg, "--cpu=", 6) == 0) {
      if (!parse_number(arg + 6, 0, 1023, &request.cpu)) {
        // Unlike a malformed priority, a malformed CPU also cancels an earlier valid one: "--cpu=2
        // --cpu=x" ends at -1, any CPU.
        request.cpu = -1;
        ignored(arg, "the CPU is a number from 0");
      }
    } else if (strcmp(arg, "--lock-memory") == 0) {
      request.lock_memory = true;
    } else if (strncmp(arg, "--spin-margin=", 14) == 0) {
      parse_spin_margin(arg, &request);
    }
  }
  // Checked only after the loop, so --spin-margin may come before --realtime.
  if ((request.spin_margin_us > 0 || request.spin_adaptive) && !request.realtime) {
    request.spin_margin_us = 0;
    request.spin_adaptive = false;
    report("Start argument --spin-margin ignored: it needs --realtime");
  }
  return request;
}

void prepare_early_wake(const RealtimeRequest& request) {
  // Microseconds become nanoseconds: a margin of 50 is passed as 50000. An adaptive request passes
  // 0 with the flag set.
  set_early_wake(int64_t{request.spin_margin_us} * 1000, request.spin_adaptive, common_ticktime__);
}

void apply_realtime_request(const RealtimeRequest& request, os_thread_t* thread) {
  char text[160];
  // The three settings are independent: a refused one is reported and the next is still tried. The
  // calls return 0 on success, and the error is negated for the message, so -1 prints as 1.
  if (request.lock_memory) {
    if (int error = os_lock_process_memory()) {
      snprintf(text, sizeof text, "Memory locking refused (error %d): pages stay swappable",
               -error);
      report(text);
    }
  }
  if (request.cpu >= 0) {
    if (int error = os_thread_set_cpu(thread, request.cpu)) {
      snprintf(text, sizeof text, "CPU affinity refused (error %d): the PLC thread runs on any CPU",
               -error);
      report(text);
    }
  }
  if (request.realtime) {
    if (int error = os_thread_set_realtime(thread, request.priority)) {
      snprintf(text, sizeof text,
               "Real-time priority refused (error %d): the PLC thread runs at the default "
               "priority",
               -error);
      report(text);
    }
  }
}
}  // namespace orl
