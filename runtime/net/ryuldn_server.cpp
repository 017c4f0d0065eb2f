// The local RyuLDN server's frame: the process-wide server behind the plain entry points, listening and
// accepting with the connection limits, a reader and a writer thread per session, the bounded send
// queue, keep-alive pings and housekeeping, and the POSIX socket functions.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "net/ryuldn_internal.h"

uint64_t net_now();  // the session's clock (a test may set its own)

namespace Network::RyuLdn {

// ---- Sockets ----
void EnsureSockets() {}
int LastSocketError() { return errno; }
void CloseSocket(Socket s) {
  if (s >= 0) close(s);
}
void ShutdownSocket(Socket s) {
  if (s >= 0) shutdown(s, SHUT_RDWR);
}

Socket ListenTcp(const std::string &host, uint16_t port, std::string &error) {
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (!host.empty() && inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) {
    error = Format("not an IPv4 address: {}", host);
    return -1;
  }
  Socket s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    error = Format("socket error {}", LastSocketError());
    return -1;
  }
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(s, (sockaddr *)&a, sizeof a) != 0 || listen(s, 128) != 0) {
    error = Format("can't listen on port {} (error {}; in use?)", port, LastSocketError());
    CloseSocket(s);
    return -1;
  }
  return s;
}

static void no_delay(Socket s) {
  int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

Socket AcceptTcp(Socket listener, uint32_t &peer_address) {
  sockaddr_in a = {};
  socklen_t len = sizeof a;
  Socket s = accept4(listener, (sockaddr *)&a, &len, SOCK_CLOEXEC);
  if (s < 0) return -1;
  no_delay(s);
  timeval tv = {10, 0};
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  peer_address = ntohl(a.sin_addr.s_addr);
  return s;
}

Socket ConnectTcp(const std::string &host, uint16_t port, int timeout_ms, std::string &error) {
  addrinfo hints = {}, *list = nullptr;
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list) {
    error = Format("can't resolve {}", host);
    return -1;
  }
  for (addrinfo *ai = list; ai; ai = ai->ai_next) {
    sockaddr_in a = *(sockaddr_in *)ai->ai_addr;
    a.sin_port = htons(port);
    Socket s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) continue;
    int flags = fcntl(s, F_GETFL);
    fcntl(s, F_SETFL, flags | O_NONBLOCK);
    bool ok = connect(s, (sockaddr *)&a, sizeof a) == 0;
    if (!ok && errno == EINPROGRESS) {
      pollfd p = {s, POLLOUT, 0};
      int err = 0;
      socklen_t el = sizeof err;
      ok = poll(&p, 1, timeout_ms) == 1 && getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &el) == 0 && err == 0;
    }
    if (ok) {
      fcntl(s, F_SETFL, flags);
      no_delay(s);
      freeaddrinfo(list);
      return s;
    }
    CloseSocket(s);
  }
  freeaddrinfo(list);
  error = Format("can't connect to {}:{}", host, port);
  return -1;
}

bool SendAll(Socket s, std::span<const uint8_t> bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = send(s, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += (size_t)n;
  }
  return true;
}

std::string ReadMessages(Socket s, const std::function<void(Packet &)> &handler, const std::atomic<bool> *stop) {
  std::vector<uint8_t> buffer(64 * 1024);
  Framer framer;
  std::vector<Packet> packets;
  for (;;) {
    if (stop && stop->load()) return "dropped by the server";
    // What has arrived is taken at once; only an empty socket is waited on, a second at a time.
    ssize_t n = recv(s, buffer.data(), buffer.size(), stop ? MSG_DONTWAIT : 0);
    if (n < 0 && stop && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p = {s, POLLIN, 0};
      int r = poll(&p, 1, 1000);
      if (r < 0 && errno != EINTR) return Format("connection error {}", LastSocketError());
      continue;
    }
    if (n == 0) return "the other side closed the connection";
    if (n < 0) {
      if (errno == EINTR) continue;
      return Format("connection error {}", LastSocketError());
    }
    packets.clear();
    bool ok = framer.Feed(std::span<const uint8_t>(buffer.data(), (size_t)n), packets);
    for (Packet &p : packets) handler(p);
    if (!ok) {
      ShutdownSocket(s);
      return "bad data: " + framer.Error();
    }
  }
}

// ---- The server ----
Server::Impl::Impl() {
  // The whole generator state comes from the system's random source: ids and MACs that scans show must
  // not let anyone work out the others.
  uint32_t words[16] = {};
  FILE *f = fopen("/dev/urandom", "rb");
  size_t got = f ? fread(words, sizeof words[0], 16, f) : 0;
  if (f) fclose(f);
  if (got != 16) {
    std::random_device rd;
    for (uint32_t &w : words) w = rd();
  }
  std::seed_seq seq(words, words + 16);
  random.seed(seq);
  log_net = getenv("VORN_LOG_NET") != nullptr;
}

Id16 Server::Impl::NewId() {
  Id16 id;
  uint64_t a = random(), b = random();
  Put64(id.data(), a), Put64(id.data() + 8, b);
  return id;
}

Server::Impl::Session *Server::Impl::AddSession(Socket socket, uint32_t peer_address) {
  auto s = std::make_unique<Session>();
  s->number = next_number++;
  s->socket = socket;
  s->peer_address = peer_address;
  s->id = NewId();
  s->last_activity = net_now();
  sessions.push_back(std::move(s));
  return sessions.back().get();
}

void Server::Impl::AcceptLoop() {
  while (running.load()) {
    uint32_t peer = 0;
    Socket c = AcceptTcp(listener, peer);
    if (c < 0) {
      if (!running.load()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    std::lock_guard<std::mutex> hold(mu);
    size_t live = 0, from_peer = 0;
    for (auto &s : sessions)
      if (!s->dead) live++, from_peer += s->peer_address == peer;
    if (live >= 64 || ((peer >> 24) != 127 && from_peer >= 8)) {
      CloseSocket(c);
      continue;
    }
    Session *s = AddSession(c, peer);
    s->writer = std::thread([this, s] { WriterLoop(s); });
    s->reader = std::thread([this, s] { ReaderLoop(s); });
  }
}

void Server::Impl::ReaderLoop(Session *s) {
  ReadMessages(s->socket, [this, s](Packet &p) { Handle(s, p); }, &s->stop_reading);
  EndSession(s);
}

// Sends what is queued for a session, first in one go and without waiting (from the thread that queued
// it), then, once the socket takes no more, by the writer, which may wait. One sender at a time (the
// session's `sending`), so packets keep their order. False when the connection failed.
bool Server::Impl::Flush(Session *s, std::unique_lock<std::mutex> &hold, bool may_wait) {
  std::deque<std::vector<uint8_t>> batch;
  std::vector<uint8_t> bytes;
  s->sending = true;
  while (!s->queue.empty()) {  // a dropped session's queue is emptied; an ended one's still goes out
    batch.swap(s->queue);
    s->queued = 0;
    hold.unlock();
    bytes.clear();
    for (auto &p : batch) bytes.insert(bytes.end(), p.begin(), p.end());
    batch.clear();
    size_t sent = 0;
    bool failed = false;
    if (may_wait) {
      failed = !SendAll(s->socket, bytes);
      sent = failed ? 0 : bytes.size();
    } else {
      while (sent < bytes.size()) {
        ssize_t n = send(s->socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) sent += (size_t)n;
        else if (n < 0 && errno == EINTR) continue;
        else {
          failed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
          break;
        }
      }
    }
    hold.lock();
    if (failed) {
      s->sending = false;
      return false;
    }
    if (sent < bytes.size()) {  // the socket is full: the writer sends the rest when it can
      s->queue.emplace_front(bytes.begin() + (ptrdiff_t)sent, bytes.end());
      s->queued += bytes.size() - sent;
      s->sending = false;
      s->cv.notify_one();
      return true;
    }
  }
  s->sending = false;
  return true;
}

void Server::Impl::WriterLoop(Session *s) {
  std::unique_lock<std::mutex> hold(s->mu);
  for (;;) {
    s->cv.wait(hold, [s] { return (!s->queue.empty() && !s->sending) || s->closing; });
    if (s->closing && (s->queue.empty() || s->sending)) return;
    if (!Flush(s, hold, true)) {
      hold.unlock();
      Drop(s);
      return;
    }
  }
}

// The sessions a packet handler has queued packets for, flushed once the server mutex is released
// (sending costs system calls, and every client's packets wait on that mutex).
static thread_local std::vector<Server::Impl::Session *> *t_wakes;

void Server::Impl::Send(Session *s, std::vector<uint8_t> packet) {
  {
    std::lock_guard<std::mutex> hold(s->mu);
    if (s->closing) return;
    if (s->queued + packet.size() <= 0x400000) {
      s->queued += packet.size();
      s->queue.push_back(std::move(packet));
      if (s->queue.size() == 1 && !s->sending) {  // else whoever sends takes it along
        if (t_wakes) t_wakes->push_back(s);
        else s->cv.notify_one();
      }
      return;
    }
  }
  Log("ryuldn server: dropping a client that stopped reading");
  Drop(s);
}

void Server::Impl::Handle(Session *s, const Packet &p) {
  std::vector<Session *> wakes;
  {
    std::lock_guard<std::mutex> hold(mu);
    t_wakes = &wakes;
    HandleLocked(s, p);
    t_wakes = nullptr;
    // Sessions' sockets are closed and sessions freed only after an exclusive hold of this, so the ones
    // flushed below stay.
    wake_guard.lock_shared();
  }
  for (Session *w : wakes) {
    std::unique_lock<std::mutex> hold(w->mu);
    if (w->sending || w->closing) continue;
    if (!Flush(w, hold, false)) {
      hold.unlock();
      Drop(w);
    }
  }
  wake_guard.unlock_shared();
}

void Server::Impl::Quiesce() { std::unique_lock<std::shared_mutex> hold(wake_guard); }

void Server::Impl::Drop(Session *s) {
  {
    std::lock_guard<std::mutex> hold(s->mu);
    s->closing = true;
    s->queue.clear();
    s->queued = 0;
    s->cv.notify_all();
  }
  s->stop_reading.store(true);
  ShutdownSocket(s->socket);
}

void Server::Impl::EndSession(Session *s) {
  {
    std::lock_guard<std::mutex> hold(mu);
    LeaveGame(s, false);
    s->dead = true;
  }
  {
    std::lock_guard<std::mutex> hold(s->mu);
    s->closing = true;
    s->cv.notify_all();
  }
  ShutdownSocket(s->socket);
}

static void join_threads(Server::Impl::Session *s) {
  if (s->reader.joinable()) s->reader.join();
  if (s->writer.joinable()) s->writer.join();
}
static void close_once(Server::Impl::Session *s) {
  if (!s->socket_closed.exchange(true)) CloseSocket(s->socket);
}

void Server::Impl::HousekeepingLoop() {
  std::unique_lock<std::mutex> hk(housekeeping_mu);
  for (;;) {
    housekeeping_cv.wait_until(hk, std::chrono::system_clock::now() + std::chrono::seconds(1));
    if (!running.load()) return;
    std::vector<std::unique_ptr<Session>> gone;
    {
      std::lock_guard<std::mutex> hold(mu);
      uint64_t now = net_now();
      for (auto it = sessions.begin(); it != sessions.end();) {
        Session *s = it->get();
        if (s->dead) {
          gone.push_back(std::move(*it));
          it = sessions.erase(it);
          continue;
        }
        if (s->pending_ping < 0 && (int64_t)(now - s->last_activity) > 10000000000ll) {
          s->pending_ping = s->ping_counter++;
          s->ping_time = now;
          Send(s, Encode(PacketId::Ping, PingMessage{0, (uint8_t)s->pending_ping}));
        } else if (s->pending_ping >= 0 && (int64_t)(now - s->ping_time) > 10000000000ll) {
          Drop(s);
        }
        ++it;
      }
    }
    for (auto &s : gone) join_threads(s.get());
    if (!gone.empty()) Quiesce();  // no other client's thread still sends on them
    for (auto &s : gone) close_once(s.get());
  }
}

Server::Server() : impl_(std::make_unique<Impl>()) {}
Server::~Server() { Stop(); }

bool Server::Start(const std::string &host, uint16_t port, std::string &error) {
  Impl &m = *impl_;
  if (m.running.load()) return true;
  EnsureSockets();
  Socket l = ListenTcp(host, port, error);
  if (l < 0) {
    Log("ryuldn server: {}", error);
    return false;
  }
  m.listener = l;
  m.port = port;
  m.running.store(true);
  m.accept_thread = std::thread([&m] { m.AcceptLoop(); });
  m.housekeeping_thread = std::thread([&m] { m.HousekeepingLoop(); });
  Log("ryuldn server: listening on port {}", port);
  return true;
}

void Server::Stop() {
  Impl &m = *impl_;
  if (!m.running.exchange(false)) return;
  // The listening socket is closed once the accept thread has left it, so that no new socket can take
  // its number under a last accept.
  ShutdownSocket(m.listener);
  {
    std::lock_guard<std::mutex> hk(m.housekeeping_mu);
    m.housekeeping_cv.notify_all();
  }
  m.accept_thread.join();
  CloseSocket(m.listener);
  m.housekeeping_thread.join();
  std::list<std::unique_ptr<Impl::Session>> moved;
  {
    std::lock_guard<std::mutex> hold(m.mu);
    for (auto &s : m.sessions) m.Drop(s.get());
    moved.swap(m.sessions);
  }
  for (auto &s : moved) join_threads(s.get());
  m.Quiesce();
  for (auto &s : moved) close_once(s.get());
  {
    std::lock_guard<std::mutex> hold(m.mu);
    m.lobbies.clear();
    m.listener = -1;
    Log("ryuldn server: stopped");
  }
}

ServerStatus Server::GetStatus() {
  Impl &m = *impl_;
  std::lock_guard<std::mutex> hold(m.mu);
  ServerStatus st;
  st.running = m.running.load();
  st.port = m.port;
  for (auto &s : m.sessions) st.sessions += !s->dead;
  st.lobbies = m.lobbies.size();
  for (auto &[id, g] : m.lobbies) st.members += g->members.size();
  return st;
}

}  // namespace Network::RyuLdn

// ---- The plain entry points ----
namespace {
std::mutex s_server_mu;
std::unique_ptr<Network::RyuLdn::Server> s_server;
}  // namespace

bool ryusrv_start(int port, char *error, size_t size) {
  std::lock_guard<std::mutex> hold(s_server_mu);
  if (s_server) return true;
  auto server = std::make_unique<Network::RyuLdn::Server>();
  std::string why;
  if (!server->Start("", (uint16_t)port, why)) {
    if (error && size > 0) snprintf(error, size, "%s", why.c_str());
    return false;
  }
  s_server = std::move(server);
  return true;
}

void ryusrv_stop() {
  std::unique_ptr<Network::RyuLdn::Server> server;
  {
    std::lock_guard<std::mutex> hold(s_server_mu);
    server.swap(s_server);
  }
  server.reset();
}

bool ryusrv_running() {
  std::lock_guard<std::mutex> hold(s_server_mu);
  return s_server != nullptr;
}

void ryusrv_log(const char *text) { fprintf(stderr, "[ryusrv] %s\n", text); }
