// libFuzzer target for the local RyuLDN server's packet handlers: the fuzzed bytes are packets of four
// clients whose sessions have no socket, each record [client][type][u16 length][payload]. After every
// packet the lobbies must hold together: members point back at their lobby, the node count matches the
// connected nodes, and every queued packet is a well-formed one.
#include <cstring>

#include "fuzz/fuzz_seeds.h"
#include "net/ryuldn_internal.h"

using namespace Network::RyuLdn;

// The clock the server code reads through net_now. Only the fuzz entry point moves it, so the same
// input gives the same times on every run.
static uint64_t s_now;
uint64_t net_now() { return s_now; }

// The length goes low byte first, as the fuzz loop reads it back: a 300-byte payload is written as
// 44, 1. Two bytes hold at most 65535, so a longer payload would get a wrong length.
static std::vector<uint8_t> record(uint8_t client, PacketId type, const std::vector<uint8_t> &payload) {
  std::vector<uint8_t> r = {client, (uint8_t)type, (uint8_t)payload.size(), (uint8_t)(payload.size() >> 8)};
  r.insert(r.end(), payload.begin(), payload.end());
  return r;
}

// Encode puts a wire header before the payload, but a record has its own four-byte one, so the
// first HeaderSize bytes are dropped.
static std::vector<uint8_t> payload_of(const std::vector<uint8_t> &encoded) {
  return std::vector<uint8_t>(encoded.begin() + HeaderSize, encoded.end());
}

void fuzz_write_seeds() {
  std::vector<uint8_t> init = payload_of(Encode(PacketId::Initialize, InitializeMessage{}));
  std::vector<uint8_t> create(CreateAccessPointSize);
  create[116 + 18] = 4, create[116 + 20] = 1;
  std::vector<uint8_t> s;
  for (uint8_t c = 0; c < 3; c++) {
    std::vector<uint8_t> r = record(c, PacketId::Initialize, init);
    s.insert(s.end(), r.begin(), r.end());
  }
  std::vector<uint8_t> r = record(0, PacketId::CreateAccessPoint, create);
  s.insert(s.end(), r.begin(), r.end());
  r = record(1, PacketId::Scan, std::vector<uint8_t>(ScanFilterSize));
  s.insert(s.end(), r.begin(), r.end());
  fuzz_seed("create-scan", s);
  std::vector<uint8_t> priv(CreateAccessPointPrivateSize);
  priv[148 + 18] = 8, priv[148 + 20] = 1;
  Put32(priv.data() + 180, 0x0A720505);
  std::vector<uint8_t> connect(ConnectPrivateSize);
  connect[148] = 1;
  std::vector<uint8_t> data(30, 'd');
  std::vector<uint8_t> proxy = payload_of(Encode(PacketId::ProxyData, ProxyDataHeader{{0, 1, 0xFFFFFFFF, 2, 17}, 30}, data));
  std::vector<uint8_t> t;
  // The order matters: both clients initialize first, and client 0 creates the access point before
  // client 1 connects and sends proxy data to it.
  for (auto &x : {record(0, PacketId::Initialize, init), record(1, PacketId::Initialize, init),
                  record(0, PacketId::CreateAccessPointPrivate, priv), record(1, PacketId::ConnectPrivate, connect),
                  record(1, PacketId::ProxyData, proxy), record(0, PacketId::Reject, {1, 0, 0, 0, 5, 0, 0, 0}),
                  record(0, PacketId::SetAdvertiseData, data), record(0, PacketId::SetAcceptPolicy, {1}),
                  record(1, PacketId::Disconnect, {}), record(0, PacketId::Ping, {0, 0})})
    t.insert(t.end(), x.begin(), x.end());
  fuzz_seed("private-route", t);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_seeds_or_fuzz();
  return 0;
}

// Must run with the server's mutex held. It also empties every session's queue, so each call sees
// only what the last packet produced.
static void check(Server::Impl &m) {
  for (auto &[id, g] : m.lobbies) {
    int connected = 0;
    for (int i = 0; i < 8; i++) connected += g->info.node(i)[NetworkInfo::NodeConnected] != 0;
    if (connected != g->info.bytes[NetworkInfo::NodeCount] || g->members.size() > 8) abort();
    if (g->closed || g->id != id) abort();
    for (auto *s : g->members)
      if (s->lobby != g || s->node_id < 0 || s->address == 0) abort();
  }
  for (auto &s : m.sessions) {
    if (s->lobby && !m.lobbies.count(s->lobby->id)) abort();
    // One framer reads the session's whole queue in order, so a wrong length in one packet also
    // misplaces the header of the next.
    Framer f;
    std::vector<Packet> out;
    for (auto &p : s->queue)
      if (!f.Feed(p, out)) abort();
    // The queue and its counter are cleared together to stay in step.
    s->queue.clear();
    s->queued = 0;
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Reset for each input, or times would depend on the inputs run before.
  s_now = 1000000000ull;
  Server server;
  Server::Impl &m = server.impl();
  // Held for the whole input, and declared after the server so that it unlocks before the server
  // and its mutex are destroyed.
  std::lock_guard<std::mutex> hold(m.mu);
  Server::Impl::Session *clients[4];
  for (auto &c : clients) c = m.AddSession(-1, 0x7F000001);
  size_t at = 0;
  // The subtraction cannot wrap, because a payload length is cut to the bytes left and so at never
  // passes size.
  while (size - at >= 4) {
    Server::Impl::Session *s = clients[data[at] % 4];
    PacketId type = (PacketId)data[at + 1];
    size_t n = data[at + 2] | (size_t)data[at + 3] << 8;
    at += 4;
    // A record claiming 300 bytes with 10 left is handled with those 10, and the loop then ends.
    if (n > size - at) n = size - at;
    m.HandleLocked(s, {type, std::vector<uint8_t>(data + at, data + at + n)});
    at += n;
    s_now += 3600ull * 1000000000ull;  // an hour a packet: old lobbies drop out of scans
    check(m);
  }
  return 0;
}
