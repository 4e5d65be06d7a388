#include "program0.h"

#include <atomic>
#include <cstring>

#include "runtime/plc_main.h"

extern "C" {
ORL_EXPORT uint32_t probe_shutdown_cycles;
ORL_EXPORT uint32_t probe_wrong_replies;
ORL_EXPORT void (*probe_init_hook)(void);
}

namespace {
// The text must fit the string body, as nothing here truncates it; the callers pass four
// characters.
STRING text(const char* characters) {
  STRING value = empty_string();
  value.len = static_cast<uint8_t>(strlen(characters));
  memcpy(value.body, characters, value.len);
  return value;
}

// Load and store are separate steps, so two threads counting the same word could lose an
// increment: each counter needs a single writer.
void count(uint32_t& counter) {
  std::atomic_ref<uint32_t> word(counter);
  word.store(word.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

// Runs one block whose trigger is held on while no reply is collected (poll: always on), and
// checks the reply it collects.
void run_block(PYTHON_EVAL& block, bool poll) {
  // DONE still holds the result of the previous call, so a finished reply makes the trigger FALSE
  // for this call and a later TRUE is a new rising edge.
  BOOL trigger = poll || !block.DONE.value ? TRUE_VALUE : FALSE_VALUE;
  assign(block.TRIGGER, [&] { return trigger; });
  if (poll) {
    PYTHON_POLL_body__(&block);
  } else {
    PYTHON_EVAL_body__(&block);
  }
  if (!block.DONE.value) return;
  const STRING& reply = block.REPLY.value;
  const STRING& command = block.COMMAND.value;
  // The command "cmd0" (4 bytes) needs the 6-byte reply "r:cmd0"; a wrong length fails before any
  // bytes are compared.
  bool own = reply.len == command.len + 2 && memcmp(reply.body, "r:", 2) == 0 &&
             memcmp(reply.body + 2, command.body, command.len) == 0;
  if (!own) count(probe_wrong_replies);
}
}  // namespace

ORL_API void PROGRAM0_init__(PROGRAM0* instance, BOOL retain) {
  init_cell(instance->CYCLES, UDINT{0}, retain);
  init_cell(instance->FLAG_IN, FALSE_VALUE, retain);
  init_cell(instance->FLAG_OUT, FALSE_VALUE, retain);
  init_cell(instance->WORD, UINT{0}, retain);
  init_cell(instance->DWORD_IN, UDINT{0}, retain);
  init_cell(instance->DWORD_OUT, UDINT{0}, retain);
  PYTHON_EVAL_init__(&instance->EVAL0, retain);
  PYTHON_EVAL_init__(&instance->EVAL1, retain);
  PYTHON_POLL_init__(&instance->POLL0, retain);
  init_cell(instance->EVAL0.COMMAND, text("cmd0"), retain);
  init_cell(instance->EVAL1.COMMAND, text("cmd1"), retain);
  init_cell(instance->POLL0.COMMAND, text("poll"), retain);
  if (probe_init_hook != nullptr) probe_init_hook();
}

ORL_API void PROGRAM0_body__(PROGRAM0* instance) {
  assign(instance->CYCLES, [&] { return instance->CYCLES.value + 1; });
  assign(instance->FLAG_OUT, [&] { return instance->FLAG_IN.value; });
  assign(instance->WORD, [&] { return static_cast<UINT>(instance->WORD.value + 1); });
  assign(instance->DWORD_OUT, [&] { return instance->DWORD_IN.value; });
  run_block(instance->EVAL0, false);
  run_block(instance->EVAL1, false);
  run_block(instance->POLL0, true);
  if (plc_shutdown() != 0) count(probe_shutdown_cycles);
}
