#include "host/plchost/modbus/modbus_server.h"

namespace plchost {

uint16_t status_register_count(const ModbusServerConfig& config) {
  if (config.remote_devices == 0) return StatusRegisters::kCount;
  return static_cast<uint16_t>(StatusRegisters::kRemoteOffline + config.remote_devices);
}

}  // namespace plchost

#if defined(ORLINTA_HAVE_MODBUS)

#include <fcntl.h>
#include <modbus/modbus.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "host/plchost/host_os.h"
#include "host/plchost/modbus/modbus_requests.h"
#include "host/plchost/modbus/modbus_sink.h"
#include "orlinta/interface.h"

namespace plchost {
namespace {

namespace fn = modbus_function;

// Chosen limits: a partial frame may take 5 s to complete, and a connection that sends nothing for
// a minute is closed (a panel polls far more often; a vanished client's slot is freed).
constexpr int64_t kPartialFrameLimitMs = 5000;
constexpr int64_t kIdleLimitMs = 60000;
constexpr int kPollIntervalMs = 100;
constexpr uint32_t kJoinLimitMs = 2000;
constexpr int kListenBacklog = 64;
// Send buffer of a connection (Linux doubles it for its own bookkeeping). A client with a few
// requests in flight needs a few hundred bytes; one that sends requests and never reads the
// replies is closed after some hundred of them instead of the thousands that the grown default
// buffer (up to megabytes on loopback) would take first, each one the server's work.
constexpr int kSendBufferBytes = 16 * 1024;
constexpr size_t kHeaderLength = 7;  // transaction, protocol, length, unit
constexpr uint32_t kMaxFrameLength = MODBUS_TCP_MAX_ADU_LENGTH;

struct Client {
  int fd = -1;
  std::string peer;
  uint8_t buffer[2 * kMaxFrameLength];
  size_t used = 0;
  int64_t last_byte_ms = 0;
  int64_t frame_started_ms = 0;  // first byte of the incomplete frame in the buffer
  bool sent_anything = false;
};

uint16_t be16(const uint8_t* data) { return static_cast<uint16_t>(data[0] << 8 | data[1]); }

// The status block (with the remote I/O devices' flags), then the input registers of the map's
// variables.
uint32_t input_table_size(const ModbusMap& map, const ModbusServerConfig& config) {
  const uint32_t status = status_register_count(config);
  return map.input_count > status ? map.input_count : status;
}

// A variable of the map in the input registers below `end` (the status block); null when none.
const ModbusEntry* first_input_below(const ModbusMap& map, uint32_t end) {
  for (const ModbusEntry& e : map.entries) {
    if (e.table == ModbusTable::kInputRegister && e.address < end) return &e;
  }
  return nullptr;
}

void put32(uint16_t* registers, uint32_t value) {
  registers[0] = static_cast<uint16_t>(value >> 16);
  registers[1] = static_cast<uint16_t>(value);
}

std::string peer_text(const sockaddr_storage& peer, socklen_t length) {
  char host[NI_MAXHOST] = "?";
  char port[NI_MAXSERV] = "?";
  getnameinfo(reinterpret_cast<const sockaddr*>(&peer), length, host, sizeof host, port,
              sizeof port, NI_NUMERICHOST | NI_NUMERICSERV);
  bool v6 = peer.ss_family == AF_INET6;
  return (v6 ? "[" : "") + std::string(host) + (v6 ? "]:" : ":") + port;
}

// A listening socket on the first address the name resolves to; -1 with the reason.
int listen_on(const std::string& address, int port, int* bound_port, std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int resolved = getaddrinfo(address.c_str(), service.c_str(), &hints, &found);
  if (resolved != 0) {
    *error = "cannot serve Modbus on " + address + ": " + gai_strerror(resolved);
    return -1;
  }
  int fd = -1;
  std::string reason = "no address";
  for (addrinfo* at = found; at && fd < 0; at = at->ai_next) {
    fd = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, at->ai_protocol);
    if (fd < 0) continue;
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (bind(fd, at->ai_addr, at->ai_addrlen) != 0 || listen(fd, kListenBacklog) != 0) {
      reason = strerror(errno);
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) {
    *error = "cannot serve Modbus on " + address + ":" + service + ": " + reason;
    return -1;
  }
  sockaddr_storage bound{};
  socklen_t bound_length = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_length);
  *bound_port =
      ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                        : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  return fd;
}

}  // namespace

struct ModbusServer::State {
  ModbusSink* sink;
  ModbusMap map;
  StatusApi status;
  NoteSink on_note;
  ModbusServerConfig config;

  modbus_t* context = nullptr;  // frames the replies libmodbus makes; the socket is set per reply
  modbus_mapping_t* tables = nullptr;
  int listen_fd = -1;
  int wake_pipe[2] = {-1, -1};
  HostThread thread;
  std::atomic<bool> stopping{false};
  std::vector<std::unique_ptr<Client>> clients;
  std::atomic<uint32_t> client_count{0};  // clients.size(), for other threads
  static constexpr uint64_t kTablesStale = UINT64_MAX;
  uint64_t tables_block = kTablesStale;  // sink block the variables' tables were filled from
  uint32_t map_fingerprint = 0;

  static void thread_main(void* self);
  void serve();
  // Whether the client is to be closed now, and why.
  bool check_client(Client* client, short events, int64_t now, std::string* why);
  void accept_clients(int64_t now);
  void make_room(const std::string& newcomer, int64_t now);
  // Reads what the client sent and answers every complete request; false to close it.
  bool read_from(Client* client, int64_t now, std::string* why);
  bool answer(Client* client, const uint8_t* frame, size_t length);
  bool send_all(Client* client, const std::vector<uint8_t>& bytes);
  void refresh_tables();
  void refresh_status();
  void close_client(size_t index, const std::string& why);
};

bool ModbusServer::available() { return true; }

ModbusServer::ModbusServer(ModbusSink* sink, const ModbusMap& map, const StatusApi& status,
                           NoteSink on_note)
    : state_(std::make_unique<State>()) {
  state_->sink = sink;
  state_->map = map;
  state_->map_fingerprint = modbus_map_fingerprint(map);
  state_->status = status;
  state_->on_note = std::move(on_note);
}

ModbusServer::~ModbusServer() { stop(); }

bool ModbusServer::start(const ModbusServerConfig& config, std::string* error) {
  State& s = *state_;
  s.config = config;
  s.context = modbus_new_tcp("127.0.0.1", 0);
  const uint32_t inputs = input_table_size(s.map, config);
  if (const ModbusEntry* clash = first_input_below(s.map, status_register_count(config))) {
    *error = "the Modbus map puts '" + clash->variable.name + "' at input register " +
             std::to_string(clash->address) +
             ", which the status block of the remote I/O devices takes";
    return false;
  }
  s.tables =
      modbus_mapping_new(static_cast<int>(s.map.coil_count), static_cast<int>(s.map.discrete_count),
                         static_cast<int>(s.map.holding_count), static_cast<int>(inputs));
  if (!s.context || !s.tables) {
    *error = "cannot set up the Modbus server: " + std::string(modbus_strerror(errno));
    return false;
  }
  s.listen_fd = listen_on(config.address, config.port, &port_, error);
  if (s.listen_fd < 0) return false;
  if (pipe2(s.wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    *error = "cannot set up the Modbus server: " + std::string(strerror(errno));
    return false;
  }
  if (!s.thread.start(State::thread_main, &s, ThreadRank::kBelowPlc)) {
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
  for (size_t i = s.clients.size(); i > 0; --i) s.close_client(i - 1, "the server stops");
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

uint32_t ModbusServer::clients() const {
  return state_->client_count.load(std::memory_order_relaxed);
}

void ModbusServer::State::thread_main(void* self) { static_cast<State*>(self)->serve(); }

void ModbusServer::State::close_client(size_t index, const std::string& why) {
  on_note("modbus: " + clients[index]->peer + " closed (" + why + ")");
  close(clients[index]->fd);
  clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(index));
  client_count.store(static_cast<uint32_t>(clients.size()), std::memory_order_relaxed);
}

bool ModbusServer::State::check_client(Client* client, short events, int64_t now,
                                       std::string* why) {
  if ((events & (POLLIN | POLLHUP | POLLERR)) && !read_from(client, now, why)) return true;
  // Checked after a read too: a sender of one byte now and then does not keep a frame open.
  if (client->used > 0 && now - client->frame_started_ms > kPartialFrameLimitMs) {
    *why = "a frame not completed within 5 s";
    return true;
  }
  if (now - client->last_byte_ms > kIdleLimitMs) {
    *why = "silent for 60 s";
    return true;
  }
  return false;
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
      std::string why;
      if (check_client(clients[i - 1].get(), fds[i + 1].revents, now, &why)) {
        close_client(i - 1, why);
      }
    }
    if (fds[1].revents & POLLIN) accept_clients(now);
  }
}

// Full: a connection goes so that silent ones cannot lock clients out. First those that have sent
// nothing since they connected (a flood of connections takes its own slots, not a panel's), then
// the one idle the longest; the oldest first in both.
void ModbusServer::State::make_room(const std::string& newcomer, int64_t now) {
  auto idler = [](const Client& a, const Client& b) {
    if (a.sent_anything != b.sent_anything) return !a.sent_anything;
    return a.last_byte_ms < b.last_byte_ms;
  };
  size_t oldest = 0;
  for (size_t i = 1; i < clients.size(); ++i) {
    if (idler(*clients[i], *clients[oldest])) oldest = i;
  }
  const Client& going = *clients[oldest];
  close_client(oldest, std::string(going.sent_anything ? "idle" : "silent since it connected") +
                           " for " + std::to_string((now - going.last_byte_ms) / 1000) +
                           " s, the longest of " + std::to_string(config.max_clients) +
                           " connections; room made for " + newcomer);
}

void ModbusServer::State::accept_clients(int64_t now) {
  for (;;) {
    sockaddr_storage peer{};
    socklen_t peer_length = sizeof peer;
    int fd = accept4(listen_fd, reinterpret_cast<sockaddr*>(&peer), &peer_length,
                     SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;  // EAGAIN: no more waiting; other errors: try again at the next poll
    int send_buffer = kSendBufferBytes;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
    auto client = std::make_unique<Client>();
    client->fd = fd;
    client->peer = peer_text(peer, peer_length);
    client->last_byte_ms = now;
    if (config.max_clients == 0) {
      on_note("modbus: " + client->peer + " refused (no connections allowed)");
      close(fd);
      continue;
    }
    if (clients.size() >= config.max_clients) make_room(client->peer, now);
    on_note("modbus: " + client->peer + " connected");
    clients.push_back(std::move(client));
    client_count.store(static_cast<uint32_t>(clients.size()), std::memory_order_relaxed);
  }
}

bool ModbusServer::State::read_from(Client* client, int64_t now, std::string* why) {
  ssize_t got =
      recv(client->fd, client->buffer + client->used, sizeof client->buffer - client->used, 0);
  if (got == 0) {
    *why = "by the client";
    return false;
  }
  if (got < 0) {
    *why = strerror(errno);
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  }
  if (client->used == 0) client->frame_started_ms = now;
  client->sent_anything = true;
  client->used += static_cast<size_t>(got);
  client->last_byte_ms = now;
  size_t offset = 0;
  while (client->used - offset >= kHeaderLength) {
    const uint8_t* frame = client->buffer + offset;
    uint16_t protocol = be16(frame + 2);
    uint16_t length = be16(frame + 4);  // unit and PDU
    // Not Modbus, or a length no request can have: the stream cannot be resynchronised.
    if (protocol != 0 || length < 2 || 6u + length > kMaxFrameLength) {
      *why = "not a Modbus TCP frame";
      return false;
    }
    if (client->used - offset < 6u + length) break;
    if (!answer(client, frame, 6u + length)) {
      *why = "the client does not take its replies";
      return false;
    }
    offset += 6u + length;
  }
  if (offset > 0) {
    memmove(client->buffer, client->buffer + offset, client->used - offset);
    client->used -= offset;
    client->frame_started_ms = now;
  }
  return true;
}

bool ModbusServer::State::send_all(Client* client, const std::vector<uint8_t>& bytes) {
  ssize_t sent = send(client->fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  return sent == static_cast<ssize_t>(bytes.size());
}

bool ModbusServer::State::answer(Client* client, const uint8_t* frame, size_t length) {
  const uint8_t* pdu = frame + kHeaderLength;
  uint8_t function = pdu[0];
  uint8_t exception = check_modbus_request(map, config.read_only, input_table_size(map, config),
                                           pdu, length - kHeaderLength);
  if (exception == 0 && is_modbus_write(function)) {
    // Applied before the reply: a write the session cannot take is answered with an exception.
    std::string why;
    auto values = modbus_write_values(map, pdu);
    if (!sink->set(values, client->peer, &why)) {
      on_note("modbus: " + client->peer + " write refused: " + why);
      // More than the force list holds can never be taken; less can, once earlier writes went.
      exception = values.size() > orlinta::FORCE_LIST_ENTRIES ? modbus_exception::kIllegalDataValue
                                                              : modbus_exception::kServerBusy;
    }
  }
  if (exception != 0) return send_all(client, modbus_exception_reply(frame, exception));
  bool reads_variables = function == fn::kReadCoils || function == fn::kReadDiscreteInputs ||
                         function == fn::kReadHoldingRegisters ||
                         function == fn::kReadInputRegisters;
  if (reads_variables) refresh_tables();
  if (function == fn::kReadInputRegisters) refresh_status();
  modbus_set_socket(context, client->fd);
  int sent = modbus_reply(context, frame, static_cast<int>(length), tables);
  // libmodbus stored a write's values in the tables; reads show the trace again, in which the
  // value appears once the program has seen it.
  if (is_modbus_write(function)) tables_block = kTablesStale;
  // A reply that cannot be sent at once: the client does not read its replies.
  return sent > 0;
}

void ModbusServer::State::refresh_tables() {
  uint64_t blocks = sink->blocks();
  if (blocks == tables_block) return;
  std::vector<std::vector<uint8_t>> values;
  uint32_t tick = 0;
  if (!sink->latest(&values, &tick)) return;
  tables_block = blocks;
  for (size_t i = 0; i < map.entries.size(); ++i) {
    const ModbusEntry& entry = map.entries[i];
    const std::vector<uint8_t>& value = values[i];
    bool input =
        entry.table == ModbusTable::kDiscreteInput || entry.table == ModbusTable::kInputRegister;
    if (is_bit_table(entry.table)) {
      uint8_t* bits = input ? tables->tab_input_bits : tables->tab_bits;
      bits[entry.address] = !value.empty() && value[0] != 0;
      continue;
    }
    uint16_t* registers =
        (input ? tables->tab_input_registers : tables->tab_registers) + entry.address;
    if (value.empty()) {
      memset(registers, 0, sizeof(uint16_t) * entry.span);
    } else {
      value_to_registers(*entry.variable.type, value.data(), registers);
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
  put32(registers + StatusRegisters::kMapFingerprint, map_fingerprint);
  if (config.remote_devices == 0) return;
  registers[StatusRegisters::kRemoteDevices] = static_cast<uint16_t>(config.remote_devices);
  std::vector<bool> online = config.remote_online();
  for (size_t d = 0; d < config.remote_devices; ++d) {
    registers[StatusRegisters::kRemoteOffline + d] = d < online.size() && online[d] ? 0 : 1;
  }
}

}  // namespace plchost

#else  // plchost built without libmodbus (the Windows cross build)

namespace plchost {
struct ModbusServer::State {};
bool ModbusServer::available() { return false; }
ModbusServer::ModbusServer(ModbusSink*, const ModbusMap&, const StatusApi&, NoteSink) {}
ModbusServer::~ModbusServer() = default;
bool ModbusServer::start(const ModbusServerConfig&, std::string* error) {
  *error = "this plchost was built without Modbus (libmodbus was not available for its build)";
  return false;
}
uint32_t ModbusServer::clients() const { return 0; }
void ModbusServer::stop() {}
}  // namespace plchost

#endif
