#include "host/plchost/modbus_server.h"

#if defined(ORLINTA_HAVE_MODBUS)

#include <arpa/inet.h>
#include <fcntl.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "host/plchost/host_os.h"

namespace plchost {
namespace {

// Chosen limits: more clients than any panel set-up needs, a partial frame may take 5 s to
// complete, and a connection that sends nothing for a minute is closed (a panel polls far more
// often; a vanished client's slot is freed).
constexpr size_t kMaxClients = 32;
constexpr int64_t kPartialFrameLimitMs = 5000;
constexpr int64_t kIdleLimitMs = 60000;
constexpr int kPollIntervalMs = 100;
constexpr uint32_t kJoinLimitMs = 2000;
constexpr size_t kHeaderLength = 7;  // transaction, protocol, length, unit
constexpr uint32_t kMaxFrameLength = MODBUS_TCP_MAX_ADU_LENGTH;

enum : uint8_t {
  kReadCoils = 0x01,
  kReadDiscreteInputs = 0x02,
  kReadHoldingRegisters = 0x03,
  kReadInputRegisters = 0x04,
  kWriteSingleCoil = 0x05,
  kWriteSingleRegister = 0x06,
  kWriteMultipleCoils = 0x0F,
  kWriteMultipleRegisters = 0x10,
  kMaskWriteRegister = 0x16,
  kReportServerId = 0x11,
  kReadWriteRegisters = 0x17,
};

// The functions libmodbus answers here; every other one is answered as illegal (libmodbus would
// leave some of them unanswered).
bool is_served(uint8_t function) {
  switch (function) {
    case kReadCoils:
    case kReadDiscreteInputs:
    case kReadHoldingRegisters:
    case kReadInputRegisters:
    case kWriteSingleCoil:
    case kWriteSingleRegister:
    case kWriteMultipleCoils:
    case kWriteMultipleRegisters:
    case kReportServerId:
      return true;
    default:
      return false;
  }
}

struct Client {
  int fd = -1;
  std::string peer;
  uint8_t buffer[2 * kMaxFrameLength];
  size_t used = 0;
  int64_t last_byte_ms = 0;
  int64_t frame_started_ms = 0;  // first byte of the incomplete frame in the buffer
};

uint16_t be16(const uint8_t* data) { return static_cast<uint16_t>(data[0] << 8 | data[1]); }

// The PDU length a request of this function must have, or 0 when it has no fixed form (report
// server id takes the function code alone). pdu[0] is the function code.
size_t expected_pdu_length(const uint8_t* pdu, size_t length) {
  switch (pdu[0]) {
    case kReadCoils:
    case kReadDiscreteInputs:
    case kReadHoldingRegisters:
    case kReadInputRegisters:
    case kWriteSingleCoil:
    case kWriteSingleRegister:
      return 5;
    case kWriteMultipleCoils:
    case kWriteMultipleRegisters:
      return length >= 6 ? 6 + size_t{pdu[5]} : 6;
    case kReportServerId:
      return 1;
    default:
      return 0;
  }
}

bool is_write(uint8_t function) {
  return function == kWriteSingleCoil || function == kWriteSingleRegister ||
         function == kWriteMultipleCoils || function == kWriteMultipleRegisters ||
         function == kMaskWriteRegister || function == kReadWriteRegisters;
}

void put32(uint16_t* registers, uint32_t value) {
  registers[0] = static_cast<uint16_t>(value >> 16);
  registers[1] = static_cast<uint16_t>(value);
}

}  // namespace

struct ModbusServer::State {
  ModbusLink* link;
  ModbusMap map;
  StatusApi status;
  NoteSink on_note;
  bool read_only = false;

  modbus_t* context = nullptr;
  modbus_mapping_t* tables = nullptr;
  int listen_fd = -1;
  int wake_pipe[2] = {-1, -1};
  HostThread thread;
  std::atomic<bool> stopping{false};
  std::vector<std::unique_ptr<Client>> clients;
  static constexpr uint64_t kTablesStale = UINT64_MAX;
  uint64_t tables_block = kTablesStale;  // link block the coil and holding tables were filled from

  static void thread_main(void* self);
  void serve();
  void accept_clients(int64_t now);
  // Reads what the client sent and answers every complete request; false to close it.
  bool read_from(Client* client, int64_t now);
  bool answer(Client* client, const uint8_t* frame, size_t length);
  // 0 when the request may be answered by libmodbus, else the Modbus exception code.
  int check_write(const uint8_t* pdu);
  void apply_write(const uint8_t* pdu, const std::string& peer);
  void refresh_tables();
  void refresh_status();
  void close_client(size_t index);
};

bool ModbusServer::available() { return true; }

ModbusServer::ModbusServer(ModbusLink* link, const ModbusMap& map, const StatusApi& status,
                           NoteSink on_note)
    : state_(std::make_unique<State>()) {
  state_->link = link;
  state_->map = map;
  state_->status = status;
  state_->on_note = std::move(on_note);
}

ModbusServer::~ModbusServer() { stop(); }

bool ModbusServer::start(const ModbusServerConfig& config, std::string* error) {
  State& s = *state_;
  s.read_only = config.read_only;
  std::string where = config.address + ":" + std::to_string(config.port);
  s.context = modbus_new_tcp(config.address.c_str(), config.port);
  s.tables = modbus_mapping_new(static_cast<int>(s.map.coil_count), 0,
                                static_cast<int>(s.map.holding_count), StatusRegisters::kCount);
  if (!s.context || !s.tables) {
    *error = "cannot set up the Modbus server: " + std::string(modbus_strerror(errno));
    return false;
  }
  s.listen_fd = modbus_tcp_listen(s.context, static_cast<int>(kMaxClients));
  if (s.listen_fd < 0) {
    *error = "cannot serve Modbus on " + where + ": " + modbus_strerror(errno);
    return false;
  }
  fcntl(s.listen_fd, F_SETFD, FD_CLOEXEC);
  fcntl(s.listen_fd, F_SETFL, fcntl(s.listen_fd, F_GETFL) | O_NONBLOCK);
  sockaddr_in bound{};
  socklen_t bound_length = sizeof bound;
  getsockname(s.listen_fd, reinterpret_cast<sockaddr*>(&bound), &bound_length);
  port_ = ntohs(bound.sin_port);
  if (pipe2(s.wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    *error = "cannot set up the Modbus server: " + std::string(strerror(errno));
    return false;
  }
  if (!s.thread.start(State::thread_main, &s)) {
    *error = "cannot start the Modbus server thread";
    return false;
  }
  return true;
}

void ModbusServer::stop() {
  State& s = *state_;
  if (s.thread.running()) {
    s.stopping.store(true);
    char byte = 0;
    ssize_t ignored = write(s.wake_pipe[1], &byte, 1);
    (void)ignored;
    // The thread wakes within one poll interval; one that does not end keeps what it uses.
    if (!s.thread.join_for(kJoinLimitMs)) return;
  }
  for (size_t i = s.clients.size(); i > 0; --i) s.close_client(i - 1);
  if (s.listen_fd >= 0) close(s.listen_fd);
  s.listen_fd = -1;
  for (int& fd : s.wake_pipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  if (s.context) {
    modbus_set_socket(s.context, -1);
    modbus_free(s.context);
    s.context = nullptr;
  }
  if (s.tables) modbus_mapping_free(s.tables);
  s.tables = nullptr;
}

void ModbusServer::State::thread_main(void* self) { static_cast<State*>(self)->serve(); }

void ModbusServer::State::close_client(size_t index) {
  close(clients[index]->fd);
  clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(index));
}

void ModbusServer::State::serve() {
  std::vector<pollfd> fds;
  while (!stopping.load()) {
    fds.clear();
    fds.push_back({wake_pipe[0], POLLIN, 0});
    fds.push_back({listen_fd, POLLIN, 0});
    for (const auto& client : clients) fds.push_back({client->fd, POLLIN, 0});
    int ready = poll(fds.data(), fds.size(), kPollIntervalMs);
    if (ready < 0 && errno != EINTR) {
      on_note("modbus: poll failed: " + std::string(strerror(errno)) + "; the server stops");
      return;
    }
    int64_t now = wall_clock_ms();
    // Walk the clients from the back so that closing one leaves the earlier indices valid; the
    // poll entries of the clients start at 2, in the same order.
    for (size_t i = clients.size(); i > 0; --i) {
      Client* client = clients[i - 1].get();
      short events = fds[i + 1].revents;
      bool keep = true;
      if (events & (POLLIN | POLLHUP | POLLERR)) {
        keep = read_from(client, now);
      } else if (client->used > 0 && now - client->frame_started_ms > kPartialFrameLimitMs) {
        keep = false;  // half a frame, then silence
      } else if (now - client->last_byte_ms > kIdleLimitMs) {
        keep = false;
      }
      if (!keep) close_client(i - 1);
    }
    if (fds[1].revents & POLLIN) accept_clients(now);
  }
}

void ModbusServer::State::accept_clients(int64_t now) {
  for (;;) {
    sockaddr_in peer{};
    socklen_t peer_length = sizeof peer;
    int fd = accept4(listen_fd, reinterpret_cast<sockaddr*>(&peer), &peer_length,
                     SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;  // EAGAIN: no more waiting; other errors: try again at the next poll
    if (clients.size() >= kMaxClients) {
      // Full: refused at once rather than left waiting in the backlog.
      close(fd);
      continue;
    }
    auto client = std::make_unique<Client>();
    client->fd = fd;
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    client->peer = std::string(text) + ":" + std::to_string(ntohs(peer.sin_port));
    client->last_byte_ms = now;
    clients.push_back(std::move(client));
  }
}

bool ModbusServer::State::read_from(Client* client, int64_t now) {
  ssize_t got =
      recv(client->fd, client->buffer + client->used, sizeof client->buffer - client->used, 0);
  if (got == 0) return false;
  if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  if (client->used == 0) client->frame_started_ms = now;
  client->used += static_cast<size_t>(got);
  client->last_byte_ms = now;
  size_t offset = 0;
  while (client->used - offset >= kHeaderLength) {
    const uint8_t* frame = client->buffer + offset;
    uint16_t protocol = be16(frame + 2);
    uint16_t length = be16(frame + 4);  // unit and PDU
    // Not Modbus, or a length no request can have: the stream cannot be resynchronised.
    if (protocol != 0 || length < 2 || 6u + length > kMaxFrameLength) return false;
    if (client->used - offset < 6u + length) break;
    if (!answer(client, frame, 6u + length)) return false;
    offset += 6u + length;
  }
  if (offset > 0) {
    memmove(client->buffer, client->buffer + offset, client->used - offset);
    client->used -= offset;
    client->frame_started_ms = now;
  }
  return true;
}

bool ModbusServer::State::answer(Client* client, const uint8_t* frame, size_t length) {
  modbus_set_socket(context, client->fd);
  const uint8_t* pdu = frame + kHeaderLength;
  size_t pdu_length = length - kHeaderLength;
  uint8_t function = pdu[0];
  int exception = 0;
  size_t expected = expected_pdu_length(pdu, pdu_length);
  if (!is_served(function) || (read_only && is_write(function))) {
    // Read-only serving refuses writes as functions it does not offer; the combined read-write
    // and mask functions are not offered at all (a write sets whole variables).
    exception = MODBUS_EXCEPTION_ILLEGAL_FUNCTION;
  } else if (expected != 0 && pdu_length != expected) {
    exception = MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
  } else if (is_write(function)) {
    exception = check_write(pdu);
  }
  int sent;
  if (exception != 0) {
    sent = modbus_reply_exception(context, frame, static_cast<unsigned int>(exception));
  } else {
    if (function == kReadCoils || function == kReadHoldingRegisters) refresh_tables();
    if (function == kReadInputRegisters) refresh_status();
    sent = modbus_reply(context, frame, static_cast<int>(length), tables);
    if (sent > 0 && is_write(function)) {
      apply_write(pdu, client->peer);
      // libmodbus stored the written values in the tables; reads show the trace again, in which
      // the value appears once the program has seen it.
      tables_block = kTablesStale;
    }
  }
  // A reply that cannot be sent at once: the client does not read its replies.
  return sent > 0;
}

int ModbusServer::State::check_write(const uint8_t* pdu) {
  uint16_t address = be16(pdu + 1);
  uint16_t count = be16(pdu + 3);
  switch (pdu[0]) {
    case kWriteSingleCoil:
      if (!map.at(ModbusTable::kCoil, address)) return MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
      return 0;  // libmodbus refuses values other than ON and OFF
    case kWriteMultipleCoils:
      if (count < 1 || count > MODBUS_MAX_WRITE_BITS || pdu[5] != (count + 7) / 8) {
        return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
      }
      for (uint32_t a = address; a < uint32_t{address} + count; ++a) {
        if (!map.at(ModbusTable::kCoil, a)) return MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
      }
      return 0;
    case kWriteSingleRegister:
      count = 1;
      break;
    case kWriteMultipleRegisters:
      if (count < 1 || count > MODBUS_MAX_WRITE_REGISTERS || pdu[5] != count * 2) {
        return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
      }
      break;
    default:
      return MODBUS_EXCEPTION_ILLEGAL_FUNCTION;
  }
  // Registers: the write covers whole variables, each with a value in its type's range.
  const uint8_t* data = pdu[0] == kWriteSingleRegister ? pdu + 3 : pdu + 6;
  uint32_t end = uint32_t{address} + count;
  for (uint32_t a = address; a < end;) {
    const ModbusEntry* entry = map.at(ModbusTable::kHolding, a);
    if (!entry || entry->address != a || a + entry->span > end) {
      return MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
    }
    std::vector<uint16_t> registers(entry->span);
    for (uint16_t i = 0; i < entry->span; ++i) registers[i] = be16(data + 2 * (a - address + i));
    std::vector<uint8_t> value;
    if (!registers_to_value(*entry->variable.type, registers.data(), &value)) {
      return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    }
    a += entry->span;
  }
  return 0;
}

void ModbusServer::State::apply_write(const uint8_t* pdu, const std::string& peer) {
  uint16_t address = be16(pdu + 1);
  auto entry_index = [&](const ModbusEntry* entry) {
    return static_cast<size_t>(entry - map.entries.data());
  };
  switch (pdu[0]) {
    case kWriteSingleCoil: {
      const ModbusEntry* entry = map.at(ModbusTable::kCoil, address);
      link->set(entry_index(entry), {static_cast<uint8_t>(pdu[3] == 0xFF ? 1 : 0)}, peer);
      return;
    }
    case kWriteMultipleCoils: {
      uint16_t count = be16(pdu + 3);
      for (uint16_t i = 0; i < count; ++i) {
        const ModbusEntry* entry = map.at(ModbusTable::kCoil, uint32_t{address} + i);
        uint8_t bit = (pdu[6 + i / 8] >> (i % 8)) & 1;
        link->set(entry_index(entry), {bit}, peer);
      }
      return;
    }
    default:
      break;
  }
  uint16_t count = pdu[0] == kWriteSingleRegister ? 1 : be16(pdu + 3);
  const uint8_t* data = pdu[0] == kWriteSingleRegister ? pdu + 3 : pdu + 6;
  for (uint32_t a = address; a < uint32_t{address} + count;) {
    const ModbusEntry* entry = map.at(ModbusTable::kHolding, a);
    std::vector<uint16_t> registers(entry->span);
    for (uint16_t i = 0; i < entry->span; ++i) registers[i] = be16(data + 2 * (a - address + i));
    std::vector<uint8_t> value;
    registers_to_value(*entry->variable.type, registers.data(), &value);
    link->set(entry_index(entry), value, peer);
    a += entry->span;
  }
}

void ModbusServer::State::refresh_tables() {
  uint64_t blocks = link->blocks();
  if (blocks == tables_block) return;
  std::vector<std::vector<uint8_t>> values;
  uint32_t tick = 0;
  if (!link->latest(&values, &tick)) return;
  tables_block = blocks;
  for (size_t i = 0; i < map.entries.size(); ++i) {
    const ModbusEntry& entry = map.entries[i];
    const std::vector<uint8_t>& value = values[i];
    if (entry.table == ModbusTable::kCoil) {
      tables->tab_bits[entry.address] = !value.empty() && value[0] != 0;
    } else if (value.empty()) {
      memset(tables->tab_registers + entry.address, 0, sizeof(uint16_t) * entry.span);
    } else {
      value_to_registers(*entry.variable.type, value.data(), tables->tab_registers + entry.address);
    }
  }
}

void ModbusServer::State::refresh_status() {
  CycleStatus record{};
  if (status.GetCycleStatus) status.GetCycleStatus(&record);
  uint16_t* registers = tables->tab_input_registers;
  registers[StatusRegisters::kRunning] = static_cast<uint16_t>(record.running);
  put32(registers + StatusRegisters::kTick, record.tick);
  put32(registers + StatusRegisters::kPeriodUs, record.period_us);
  put32(registers + StatusRegisters::kCyclesLate, record.cycles_late);
  put32(registers + StatusRegisters::kCyclesMissed, record.cycles_missed);
  put32(registers + StatusRegisters::kLatestLatenessUs, record.latest_lateness_us);
  put32(registers + StatusRegisters::kSinceStartMs,
        static_cast<uint32_t>(record.since_start_ms >> 32));
  put32(registers + StatusRegisters::kSinceStartMs + 2,
        static_cast<uint32_t>(record.since_start_ms));
  put32(registers + StatusRegisters::kMaxLatenessUs, record.max_lateness_us);
  put32(registers + StatusRegisters::kCycles, record.cycles);
  registers[StatusRegisters::kClients] = static_cast<uint16_t>(clients.size());
}

}  // namespace plchost

#else  // plchost built without libmodbus (the Windows cross build)

namespace plchost {
struct ModbusServer::State {};
bool ModbusServer::available() { return false; }
ModbusServer::ModbusServer(ModbusLink*, const ModbusMap&, const StatusApi&, NoteSink) {}
ModbusServer::~ModbusServer() = default;
bool ModbusServer::start(const ModbusServerConfig&, std::string* error) {
  *error = "this plchost was built without Modbus (libmodbus was not available for its build)";
  return false;
}
void ModbusServer::stop() {}
}  // namespace plchost

#endif
