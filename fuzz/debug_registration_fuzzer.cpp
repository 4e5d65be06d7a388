// Fuzzes the debugger's registration on the debugger test application (every class in every value
// size, designated locations, unhandled codes): arbitrary sequences of RegisterDebugVariable (any
// index, null or non-null value), ResetDebugVariables and publications (a program cycle followed
// by __publish_debug, with the trace buffer released or still held, debugging on or off). A model
// of the selection predicts every result, and after each step the invariants are checked on the
// cells themselves:
//  - a cell is forced exactly while a force entry of its variable exists, and no other flag bit
//    changes;
//  - a reference or write-through cell points at its copy in force_buffer exactly while it is
//    forced, and at its own location otherwise; every copy holds the value that was forced;
//  - value cells hold what was forced or written through; the program reads forced references;
//  - each trace block has the size and the bytes of the selection, and comes only when the buffer
//    was free and debugging on.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "iec/configuration.h"
#include "iec/iec_types.h"
#include "program0.h"
#include "runtime/plc_debugger.h"
#include "runtime/plc_main.h"

extern "C" PROGRAM0 RES0__INSTANCE0;

namespace {
using orl_fuzz::check;

constexpr uint32_t kRows = 30;
constexpr uint32_t kTraceEntries = 1024;
constexpr uint32_t kForceEntries = 256;
constexpr uint32_t kForceBytes = 1024;
constexpr uint32_t kTraceBytes = 4096;

enum Class { VALUE, REFERENCE, WRITE_THROUGH, UNHANDLED };

// The application's table as this model knows it: the cell, its class and its value size, and for
// the reference classes the location the cell designates until it is forced (and the row that
// traces that location).
struct Row {
  void* cell;
  Class kind;
  uint32_t size;
  void* location;
  int location_row;
};
Row rows[kRows];

template <typename T>
Row value_row(Cell<T>& cell) {
  return Row{&cell, VALUE, sizeof(T), &cell.value, -1};
}
template <typename T>
Row reference_row(RefCell<T>& cell, Cell<T>& at, Class kind, int at_row) {
  return Row{&cell, kind, sizeof(T), &at.value, at_row};
}

void describe_rows() {
  PROGRAM0& p = RES0__INSTANCE0;
  Row table[kRows] = {
      value_row(p.V_BOOL),
      value_row(p.V_U16),
      value_row(p.V_U32),
      value_row(p.V_U64),
      value_row(p.V_STR),
      reference_row(p.R_BOOL, p.R_BOOL_AT, REFERENCE, 15),
      reference_row(p.R_U16, p.R_U16_AT, REFERENCE, 16),
      reference_row(p.R_U32, p.R_U32_AT, REFERENCE, 17),
      reference_row(p.R_U64, p.R_U64_AT, REFERENCE, 18),
      reference_row(p.R_STR, p.R_STR_AT, REFERENCE, 19),
      reference_row(p.W_BOOL, p.W_BOOL_AT, WRITE_THROUGH, 20),
      reference_row(p.W_U16, p.W_U16_AT, WRITE_THROUGH, 21),
      reference_row(p.W_U32, p.W_U32_AT, WRITE_THROUGH, 22),
      reference_row(p.W_U64, p.W_U64_AT, WRITE_THROUGH, 23),
      reference_row(p.W_STR, p.W_STR_AT, WRITE_THROUGH, 24),
      value_row(p.R_BOOL_AT),
      value_row(p.R_U16_AT),
      value_row(p.R_U32_AT),
      value_row(p.R_U64_AT),
      value_row(p.R_STR_AT),
      value_row(p.W_BOOL_AT),
      value_row(p.W_U16_AT),
      value_row(p.W_U32_AT),
      value_row(p.W_U64_AT),
      value_row(p.W_STR_AT),
      value_row(p.CYCLES),
      value_row(p.SEEN_R_U64),
      value_row(p.SEEN_W_U64),
      Row{&p.UNHANDLED_60, UNHANDLED, 0, &p.UNHANDLED_60.value, -1},
      Row{&p.UNHANDLED_61, UNHANDLED, 0, &p.UNHANDLED_61.value, -1},
  };
  memcpy(rows, table, sizeof rows);
}

bool is_reference(const Row& row) { return row.kind == REFERENCE || row.kind == WRITE_THROUGH; }

uint8_t* flags_of(const Row& row) {
  uint8_t* cell = static_cast<uint8_t*>(row.cell);
  return is_reference(row) ? cell + sizeof(void*) : cell + (row.kind == UNHANDLED ? 1 : row.size);
}

void* pointer_of(const Row& row) { return *static_cast<void**>(row.cell); }

struct Force {
  uint32_t row;
  std::vector<uint8_t> bytes;
  uint32_t copy_offset;  // reference classes: where its copy lies in force_buffer
};

struct Model {
  std::vector<uint32_t> trace;
  std::vector<Force> forces;
  uint32_t copies_used = 0;
  bool buffer_taken = false;
  bool debugging = true;
  uint32_t tick = 1000;
  // Value-class cells: their expected value, where the model knows it.
  bool known[kRows];
  std::vector<uint8_t> value[kRows];
} model;

void model_unforce_all() {
  model.trace.clear();
  model.forces.clear();
  model.copies_used = 0;
}

const Force* last_force_of(uint32_t row) {
  const Force* last = nullptr;
  for (const Force& force : model.forces) {
    if (force.row == row) last = &force;
  }
  return last;
}

// Where the value of a row lies now, as the model sees it.
const uint8_t* value_location(uint32_t r) {
  const Row& row = rows[r];
  if (!is_reference(row)) return static_cast<const uint8_t*>(row.location);
  const Force* force = last_force_of(r);
  return force ? force_buffer + force->copy_offset : static_cast<const uint8_t*>(row.location);
}

void check_invariants() {
  for (uint32_t r = 0; r < kRows; ++r) {
    const Row& row = rows[r];
    bool forced = row.kind != UNHANDLED && last_force_of(r) != nullptr;
    check(*flags_of(row) == (forced ? FLAG_FORCED : 0), "flags byte", r, *flags_of(row));
    if (is_reference(row)) {
      check(pointer_of(row) == value_location(r), "reference cell pointer", r, forced);
    } else if (row.kind == VALUE && model.known[r]) {
      check(memcmp(row.cell, model.value[r].data(), row.size) == 0, "value cell", r);
    }
  }
  uint32_t offset = 0;
  for (const Force& force : model.forces) {
    if (!is_reference(rows[force.row])) continue;
    check(force.copy_offset == offset, "copies back to back", force.row, offset);
    check(memcmp(force_buffer + offset, force.bytes.data(), force.bytes.size()) == 0,
          "copy of a forced value", force.row);
    offset += static_cast<uint32_t>(force.bytes.size());
  }
}

int model_register(uint32_t idx, const uint8_t* force) {
  if (idx >= kRows) return 0;
  auto fail = [](int code) {
    model_unforce_all();
    model.buffer_taken = false;
    return code;
  };
  if (model.trace.size() >= kTraceEntries) return fail(1);
  model.trace.push_back(idx);
  if (force == nullptr) return 0;
  if (model.forces.size() >= kForceEntries) return fail(2);
  const Row& row = rows[idx];
  if (row.kind == UNHANDLED) return 0;
  Force entry{idx, std::vector<uint8_t>(force, force + row.size), 0};
  if (is_reference(row)) {
    if (model.copies_used + row.size > kForceBytes) return fail(3);
    entry.copy_offset = model.copies_used;
    model.copies_used += row.size;
  } else {
    model.known[idx] = true;
    model.value[idx] = entry.bytes;
  }
  model.forces.push_back(entry);
  return 0;
}

uint32_t traced_size(uint32_t r) {
  const Row& row = rows[r];
  if (row.kind == UNHANDLED) return 0;
  if (row.size != 127) return row.size;
  uint8_t length = value_location(r)[0];
  return 1u + (length < 126 ? length : 126);
}

std::vector<uint8_t> expected_block() {
  std::vector<uint8_t> block;
  for (uint32_t r : model.trace) {
    uint32_t size = traced_size(r);
    if (block.size() + size >= kTraceBytes) break;
    const uint8_t* value = value_location(r);
    if (rows[r].size == 127) {
      block.push_back(static_cast<uint8_t>(size - 1));
      block.insert(block.end(), value + 1, value + size);
    } else {
      block.insert(block.end(), value, value + size);
    }
  }
  return block;
}

bool signal_pending() {
  if (os_sem_wait(&debug_wait_sem, 0) != 0) return false;
  os_sem_release(&debug_wait_sem);
  return true;
}

// One scan cycle's program run and publication, with the host's side around it.
void publish(orl_fuzz::Input& in) {
  uint8_t how = in.u8();
  if (how & 1) {
    FreeDebugData();
    model.buffer_taken = false;
  }
  bool debugging = (how & 6) != 6;
  if (debugging != model.debugging) {
    if (debugging) {
      resumeDebug();
    } else {
      suspendDebug(1);
    }
    model.debugging = debugging;
  }
  std::atomic_ref<uint32_t>(__tick).store(++model.tick);
  config_run__(model.tick);
  // The rows the program itself writes: unknown from now on unless forced.
  for (uint32_t r : {18u, 23u, 25u, 26u, 27u}) {
    if (last_force_of(r) == nullptr) model.known[r] = false;
  }
  if (last_force_of(26) == nullptr) {
    uint64_t seen;
    memcpy(&seen, value_location(8), sizeof seen);
    check(RES0__INSTANCE0.SEEN_R_U64.value == seen, "program reads through the reference cell");
  }

  bool block_due = model.debugging && !model.buffer_taken;
  __publish_debug();
  if (!block_due) {
    check(!signal_pending(), "block without a free buffer and debugging on");
    return;
  }
  // Write-through: each write-through force writes its copy into the location its cell
  // designated before, in list order.
  for (const Force& force : model.forces) {
    const Row& row = rows[force.row];
    if (row.kind != WRITE_THROUGH) continue;
    model.known[row.location_row] = true;
    model.value[row.location_row] = force.bytes;
  }
  model.buffer_taken = true;
  check(signal_pending(), "block signalled");
  uint32_t tick = 0, size = 0;
  void* buffer = nullptr;
  check(GetDebugData(&tick, &size, &buffer) == 0, "GetDebugData");
  check(tick == model.tick && buffer == trace_buffer, "block tick and address", tick, model.tick);
  std::vector<uint8_t> expected = expected_block();
  check(size == expected.size(), "block size", size, static_cast<long long>(expected.size()));
  check(size == 0 || memcmp(buffer, expected.data(), size) == 0, "block bytes");
}

uint32_t pick_index(orl_fuzz::Input& in) {
  uint8_t raw = in.u8();
  switch (raw >> 6) {
    case 0:
    case 1:
    case 2:
      return raw % 32;  // the table and just past it
    default: {
      static const uint32_t far[] = {kRows, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
      return (raw & 4) ? in.u32() : far[raw & 3];
    }
  }
}

void register_some(orl_fuzz::Input& in) {
  uint8_t shape = in.u8();
  uint32_t idx = pick_index(in);
  bool with_value = (shape & 1) != 0;
  // Repeats reach the limits of the lists and of the force buffer within short inputs.
  uint32_t repeats = (shape & 2) ? 1 + in.u8() % 64 * 8 : 1;
  uint8_t value[127];
  size_t given = in.take(value, (shape & 4) ? sizeof value : 9);
  for (size_t i = given; i < sizeof value; ++i) value[i] = static_cast<uint8_t>(shape + i * 29);
  for (uint32_t i = 0; i < repeats; ++i) {
    int expected = model_register(idx, with_value ? value : nullptr);
    int result = RegisterDebugVariable(idx, with_value ? value : nullptr);
    check(result == expected, "RegisterDebugVariable result", result, expected);
  }
}

void start_input() {
  // Whatever the last input forced: a fresh record and a fresh selection.
  memset(&RES0__INSTANCE0, 0, sizeof RES0__INSTANCE0);
  config_init__();
  __init_debug();
  while (os_sem_wait(&debug_wait_sem, 0) == 0) {
  }
  resumeDebug();
  model_unforce_all();
  model.buffer_taken = false;
  model.debugging = true;
  for (uint32_t r = 0; r < kRows; ++r) {
    model.known[r] = rows[r].kind == VALUE;
    model.value[r].assign(rows[r].size, 0);
  }
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  check(freopen("/dev/null", "w", stdout) != nullptr, "stdout");  // "Retain size" at each init
  check(os_sem_create(&debug_sem, 1, 1) == 0 && os_sem_create(&debug_wait_sem, 0, 1) == 0,
        "semaphores");
  describe_rows();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orl_fuzz::Input in(data, size);
  start_input();
  check_invariants();
  while (!in.empty()) {
    switch (in.u8() % 8) {
      case 0:
      case 1:
      case 2:
      case 3:
        register_some(in);
        break;
      case 4:
        ResetDebugVariables();
        model_unforce_all();
        break;
      default:
        publish(in);
        break;
    }
    check_invariants();
  }
  return 0;
}
