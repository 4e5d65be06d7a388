/*
 * Keeps the points of one Modbus device up to date from a thread of its own. Each round connects
 * if needed, writes the changed outputs, reads the input blocks and then waits out the period; a
 * failed round closes the connection and is retried after a growing pause. Callers meet the thread
 * in values_ and dirty_, which mutex_ guards, and no request is sent while that lock is held. A
 * request that the device refuses is noted but does not count as an outage. Without libmodbus,
 * start fails and no polling happens.
 */
#include "host/plchost/remote_io/device_link.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <utility>

#include "host/plchost/modbus/modbus_map.h"
#include "host/plchost/modbus/modbus_requests.h"

#if defined(ORLINTA_HAVE_MODBUS)
#include <modbus/modbus.h>
#endif

namespace plchost {
namespace {

// The pauses after failures in a row are 100, 200, 400, 800, 1600, 3200 and then 5000 ms; one good
// round resets them.
constexpr uint32_t kFirstBackoffMs = 100;
constexpr uint32_t kMaxBackoffMs = 5000;
constexpr uint32_t kPauseStepMs = 10;

// The poll schedule and outage lengths follow a clock that the wall clock's jumps do not move.
int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The range shown is inclusive: address 10 with count 3 reads "10..12", and a single address
// stands alone.
std::string place_text(DeviceTable table, uint32_t address, uint32_t count) {
  std::string text = std::string(device_table_name(table)) + " " + std::to_string(address);
  if (count > 1) text += ".." + std::to_string(address + count - 1);
  return text;
}

}  // namespace

// Sorts the inputs by table and address, then grows a block while the next point touches or
// overlaps it and the request limit holds. Points at 0 (span 2), 2 (span 1) and 5 (span 1) give
// the blocks 0..2 and 5: a gap is not bridged, so no address outside the points is requested.
std::vector<ReadBlock> plan_read_blocks(const std::vector<RemotePoint>& points) {
  std::vector<size_t> order;
  for (size_t i = 0; i < points.size(); ++i) {
    if (points[i].input) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(), [&points](size_t a, size_t b) {
    return std::pair(points[a].table, points[a].address) <
           std::pair(points[b].table, points[b].address);
  });
  std::vector<ReadBlock> blocks;
  for (size_t i : order) {
    const RemotePoint& point = points[i];
    uint32_t end = uint32_t{point.address} + point.span;
    uint32_t limit = is_bit_table(point.table) ? kModbusMaxReadBits : kModbusMaxReadRegisters;
    if (!blocks.empty()) {
      ReadBlock& last = blocks.back();
      uint32_t last_end = uint32_t{last.address} + last.count;
      // A point may lie wholly inside the block: after 0..3, a point at 1 with span 1 must leave
      // the end at 4, not pull it back to 2.
      uint32_t joined_end = std::max(last_end, end);
      if (last.table == point.table && point.address <= last_end &&
          joined_end - last.address <= limit) {
        last.count = static_cast<uint16_t>(joined_end - last.address);
        last.points.push_back(i);
        continue;
      }
    }
    blocks.push_back({point.table, point.address, point.span, {i}});
  }
  return blocks;
}

// Each value is paired with the index of its point and must not be empty, as its first byte is
// read. Registers at 10 (span 2) and 12 (span 1) become one run of three words, while one at 14
// starts another.
std::vector<WriteRun> plan_write_runs(
    const std::vector<RemotePoint>& points,
    const std::vector<std::pair<size_t, std::vector<uint8_t>>>& values) {
  std::vector<size_t> order(values.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const RemotePoint& first = points[values[a].first];
    const RemotePoint& second = points[values[b].first];
    return std::pair(first.table, first.address) < std::pair(second.table, second.address);
  });
  std::vector<WriteRun> runs;
  for (size_t i : order) {
    const auto& [index, value] = values[i];
    const RemotePoint& point = points[index];
    // A coil is sent as 0 or 1 from this first word; for registers the conversion fills the words
    // instead. A span must not exceed the four words here.
    uint16_t words[4] = {static_cast<uint16_t>(value[0] != 0)};
    if (!is_bit_table(point.table)) value_to_registers(*point.variable.type, value.data(), words);
    size_t limit = is_bit_table(point.table) ? kModbusMaxWriteBits : kModbusMaxWriteRegisters;
    // Unlike read blocks, runs join only when the point starts exactly where the run ends. An
    // overlapping point gets its own run, because its words cannot simply be appended.
    bool joins = !runs.empty() && runs.back().table == point.table &&
                 runs.back().address + runs.back().words.size() == point.address &&
                 runs.back().words.size() + point.span <= limit;
    if (!joins) runs.push_back({point.table, point.address, {}, {}});
    runs.back().words.insert(runs.back().words.end(), words, words + point.span);
    runs.back().points.push_back(index);
  }
  return runs;
}

// blocks_ is planned from points_, not from the parameter that was moved away, so the class must
// declare points_ before blocks_. Values start empty, which means that none is known yet.
DeviceLink::DeviceLink(const RemoteDevice& device, std::vector<RemotePoint> points,
                       NoteSink on_note)
    : device_(device),
      points_(std::move(points)),
      blocks_(plan_read_blocks(points_)),
      on_note_(std::move(on_note)),
      block_refused_(blocks_.size(), false),
      point_reported_(points_.size(), false),
      values_(points_.size()),
      dirty_(points_.size(), false) {}

// The result has one entry per point, in the order of points_. An empty entry is an output, or an
// input that has not been read yet. Copying under the lock keeps the values of one read block
// together, since store_block stores them under a single lock.
std::vector<std::vector<uint8_t>> DeviceLink::inputs() const {
  HostLock lock(mutex_);
  std::vector<std::vector<uint8_t>> values = values_;
  for (size_t i = 0; i < points_.size(); ++i) {
    if (!points_[i].input) values[i].clear();
  }
  return values;
}

// Compares with the value last set, not the one last sent. The first value differs from the empty
// start, so it is always marked for writing.
void DeviceLink::set_output(size_t point, const std::vector<uint8_t>& value) {
  HostLock lock(mutex_);
  if (values_[point] == value) return;
  values_[point] = value;
  dirty_[point] = true;
}

// The flag must be set before waiting. The thread looks at it between rounds and during pauses, so
// a request already under way ends or times out first.
bool DeviceLink::join(uint32_t limit_ms) {
  stopping_.store(true);
  return thread_.join_for(limit_ms);
}

void DeviceLink::thread_main(void* self) { static_cast<DeviceLink*>(self)->run(); }

// Sleeps in short steps so that a stop is noticed soon: 25 ms is slept as 10, 10 and 5. Returns
// false if the link is stopping.
bool DeviceLink::pause_ms(uint32_t ms) {
  for (uint32_t waited = 0; waited < ms && !stopping_.load(); waited += kPauseStepMs) {
    sleep_ms(std::min(kPauseStepMs, ms - waited));
  }
  return !stopping_.load();
}

void DeviceLink::run() {
  uint32_t backoff = kFirstBackoffMs;
  while (!stopping_.load()) {
    int64_t started = steady_ms();
    std::string why;
    if (connect(&why) && poll(&why)) {
      came_online();
      // Counted after online_ is set, with release order: a reader that acquires the new count
      // also sees the state of that round.
      attempts_.fetch_add(1, std::memory_order_release);
      backoff = kFirstBackoffMs;
      int64_t spent = steady_ms() - started;
      // The period runs from start to start: with 100 ms, a round of 30 ms is followed by a pause
      // of 70 ms, and one of 120 ms by none.
      pause_ms(spent < device_.period_ms ? device_.period_ms - static_cast<uint32_t>(spent) : 0);
      continue;
    }
    went_offline(why);
    attempts_.fetch_add(1, std::memory_order_release);
    pause_ms(backoff);
    backoff = std::min(backoff * 2, kMaxBackoffMs);
  }
}

// Only the first failure of an outage is noted and sets its start time; retries stay silent until
// a round succeeds.
void DeviceLink::went_offline(const std::string& why) {
  online_.store(false, std::memory_order_release);
  if (outage_reported_) return;
  outage_reported_ = true;
  outage_started_ms_ = steady_ms();
  on_note_("modbus-io: " + device_title(device_) + " does not answer (" + why +
           "): offline, its inputs keep their last values");
}

// Runs after each good round but speaks only at a change: the end of a reported outage, or the
// very first success.
void DeviceLink::came_online() {
  online_.store(true, std::memory_order_release);
  if (outage_reported_) {
    char seconds[32];
    snprintf(seconds, sizeof seconds, "%.1f",
             static_cast<double>(steady_ms() - outage_started_ms_) / 1000.0);
    on_note_("modbus-io: " + device_title(device_) + " answers again after " + seconds +
             " s: online");
  } else if (!ever_online_) {
    on_note_("modbus-io: " + device_title(device_) + " online");
  }
  outage_reported_ = false;
  ever_online_ = true;
}

// Notes a problem once; the flag stays set until a later success for the same block or point
// clears it. Only the polling thread uses these flags after construction, so they need no lock.
void DeviceLink::refusal(std::vector<bool>* reported, size_t index, const std::string& what,
                         const std::string& why) {
  if ((*reported)[index]) return;
  (*reported)[index] = true;
  on_note_("modbus-io: " + device_.name + ": " + what + ": " + why);
}

// Outputs go first, so the reads that follow come after this round's writes. The first failure
// ends the round, and blocks not yet read keep their values.
bool DeviceLink::poll(std::string* why) {
  if (!write_outputs(why)) return false;
  for (size_t block = 0; block < blocks_.size(); ++block) {
    if (!read_block(block, why)) return false;
  }
  return true;
}

// words[0] belongs to the block's own address: in a block at 10, the point at 12 starts at
// words[2]. Points whose registers do not convert are gathered and noted only after the lock is
// released, so the note sink may itself call inputs or set_output.
void DeviceLink::store_block(const ReadBlock& block, const std::vector<uint16_t>& words) {
  std::vector<size_t> unfit;
  {
    HostLock lock(mutex_);
    for (size_t index : block.points) {
      const RemotePoint& point = points_[index];
      const uint16_t* at = words.data() + (point.address - block.address);
      std::vector<uint8_t> value;
      if (is_bit_table(block.table)) {
        value.assign(1, *at != 0);
      } else if (!registers_to_value(*point.variable.type, at, &value)) {
        unfit.push_back(index);  // keeps its last value
        continue;
      }
      values_[index] = value;
      point_reported_[index] = false;
    }
  }
  for (size_t index : unfit) {
    const RemotePoint& point = points_[index];
    refusal(&point_reported_, index, place_text(block.table, point.address, point.span),
            "value " + std::to_string(words[point.address - block.address]) + " does not fit " +
                point.variable.name + " (" + point.variable.type->name +
                "), which keeps its value");
  }
}

#if defined(ORLINTA_HAVE_MODBUS)

namespace {

std::string failure_text(int error, uint32_t timeout_ms) {
  if (error == ETIMEDOUT) return "no reply within " + std::to_string(timeout_ms) + " ms";
  return modbus_strerror(error);
}

// An exception reply that refuses the request: the device answers, so it is no outage. The gateway
// exceptions (10, 11) say that the device behind a gateway does not answer: an outage.
bool is_refusal(int error) { return error >= EMBXILFUN && error <= EMBXMEMPAR; }

}  // namespace

// Owns the libmodbus context; null means not connected. close may be called repeatedly, and it
// closes the socket first because modbus_free does not.
struct DeviceLink::Client {
  modbus_t* context = nullptr;
  ~Client() { close(); }
  void close() {
    if (!context) return;
    modbus_close(context);
    modbus_free(context);
    context = nullptr;
  }
};

DeviceLink::~DeviceLink() {
  join(0);
  if (!thread_.running()) client_.reset();
}

bool DeviceLink::start(std::string* error) {
  // Must exist before the thread starts, since connect uses it at once.
  client_ = std::make_unique<Client>();
  if (!thread_.start(thread_main, this)) {
    *error = "cannot start the thread of remote I/O device " + device_.name;
    return false;
  }
  return true;
}

// Does nothing while a connection stands. A new context reaches client_ only once connected; until
// then each failure path has to free it.
bool DeviceLink::connect(std::string* why) {
  if (client_->context) return true;
  std::string port = std::to_string(device_.port);
  modbus_t* context = modbus_new_tcp_pi(device_.host.c_str(), port.c_str());
  if (!context) {
    *why = std::string("cannot set up the connection: ") + modbus_strerror(errno);
    return false;
  }
  // libmodbus wants whole seconds and the remaining microseconds: 1500 ms becomes 1 and 500000.
  // This is set before connecting because the response timeout also limits the connection attempt.
  uint32_t seconds = device_.timeout_ms / 1000;
  uint32_t micros = device_.timeout_ms % 1000 * 1000;
  modbus_set_response_timeout(context, seconds, micros);
  modbus_set_byte_timeout(context, seconds, micros);
  if (modbus_set_slave(context, device_.unit) != 0 || modbus_connect(context) != 0) {
    *why = failure_text(errno, device_.timeout_ms);
    modbus_free(context);
    return false;
  }
  client_->context = context;
  // A device may have lost its outputs with the connection: every known output is written again.
  HostLock lock(mutex_);
  // An output that was never set has an empty value and must stay unmarked, as plan_write_runs
  // reads the first byte of each value.
  for (size_t i = 0; i < points_.size(); ++i) dirty_[i] = !points_[i].input && !values_[i].empty();
  return true;
}

// Takes the marked values and clears their marks under the lock, then sends without it, so
// set_output does not wait for the network. A value set meanwhile is marked again and goes out in
// the next round. A refused run is not repeated until a value changes or the link reconnects.
bool DeviceLink::write_outputs(std::string* why) {
  std::vector<std::pair<size_t, std::vector<uint8_t>>> pending;
  {
    HostLock lock(mutex_);
    for (size_t i = 0; i < points_.size(); ++i) {
      if (dirty_[i]) pending.emplace_back(i, values_[i]);
      dirty_[i] = false;
    }
  }
  modbus_t* context = client_->context;
  for (const WriteRun& run : plan_write_runs(points_, pending)) {
    int count = static_cast<int>(run.words.size());
    int done = 0;
    if (run.table == DeviceTable::kCoil && count == 1) {
      done = modbus_write_bit(context, run.address, run.words[0]);
    } else if (run.table == DeviceTable::kCoil) {
      // libmodbus takes one byte per coil, while a run holds words.
      std::vector<uint8_t> bits(run.words.begin(), run.words.end());
      done = modbus_write_bits(context, run.address, count, bits.data());
    } else if (count == 1) {
      done = modbus_write_register(context, run.address, run.words[0]);
    } else {
      done = modbus_write_registers(context, run.address, count, run.words.data());
    }
    // Saved at once, before another call can change errno.
    int error = errno;
    if (done == count) {
      for (size_t index : run.points) point_reported_[index] = false;
    } else if (done < 0 && is_refusal(error)) {
      // One request covers the whole run, so one note under its first point stands for all of
      // them.
      refusal(&point_reported_, run.points[0],
              "writing " + place_text(run.table, run.address, run.words.size()) + " from " +
                  points_[run.points[0]].location.text(),
              modbus_strerror(error));
    } else {
      client_->close();  // the reconnection writes every output again
      *why = failure_text(done < 0 ? error : EMBBADDATA, device_.timeout_ms);
      return false;
    }
  }
  return true;
}

// Returns false only when the connection is given up. A refused block returns true, so the
// remaining blocks are still read and its points keep their values.
bool DeviceLink::read_block(size_t index, std::string* why) {
  const ReadBlock& block = blocks_[index];
  modbus_t* context = client_->context;
  std::vector<uint16_t> words(block.count);
  std::vector<uint8_t> bits(block.count);
  int got = -1;
  switch (block.table) {
    case DeviceTable::kDiscreteInput:
      got = modbus_read_input_bits(context, block.address, block.count, bits.data());
      break;
    case DeviceTable::kCoil:
      got = modbus_read_bits(context, block.address, block.count, bits.data());
      break;
    case DeviceTable::kInputRegister:
      got = modbus_read_input_registers(context, block.address, block.count, words.data());
      break;
    case DeviceTable::kHoldingRegister:
      got = modbus_read_registers(context, block.address, block.count, words.data());
      break;
  }
  // errno is meaningful only after a negative result; a reply with an unexpected count is treated
  // as bad data.
  int error = got < 0 ? errno : EMBBADDATA;
  if (got == block.count) {
    // Bits arrive one per byte and are widened here, so store_block handles a single layout.
    if (is_bit_table(block.table)) std::copy(bits.begin(), bits.end(), words.begin());
    store_block(block, words);
    block_refused_[index] = false;
    return true;
  }
  if (got < 0 && is_refusal(error)) {
    refusal(&block_refused_, index,
            "reading " + place_text(block.table, block.address, block.count),
            modbus_strerror(error));
    return true;
  }
  // Closing makes the next round connect afresh, so a late reply on this connection cannot be
  // taken for the answer to a new request.
  client_->close();
  *why = failure_text(error, device_.timeout_ms);
  return false;
}

#else  // plchost built without libmodbus (the Windows cross build)

// Still defined, though empty, because destroying the owned client needs a complete type.
struct DeviceLink::Client {};
DeviceLink::~DeviceLink() = default;
// Always fails, so the thread never starts and the stubs below are there only to satisfy the calls
// in run and poll.
bool DeviceLink::start(std::string* error) {
  *error = "this plchost was built without Modbus (libmodbus was not available for its build)";
  return false;
}
bool DeviceLink::connect(std::string*) { return false; }
bool DeviceLink::write_outputs(std::string*) { return false; }
bool DeviceLink::read_block(size_t, std::string*) { return false; }

#endif

}  // namespace plchost
