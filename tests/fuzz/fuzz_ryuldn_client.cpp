// libFuzzer target for the RyuLDN client's reader: the fuzzed bytes choose a connection (deliver, a
// per-player connection, an own-proxy connection) and are then records [type][u16 length][payload] that
// the connection handles as its reader does, every type and length; or, with the first byte's top bit
// set, a RyuServers item for the server list's parser. Whatever arrives, the hooks get datagrams that lie
// inside the packet and lobbies of a whole NetworkInfo, and the scan results stay inside their room.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_seeds.h"
#include "net/ryuldn_client.h"
#include "shell/config.h"

Config g_config;
void log_printf(const char *, ...) {}

static const uint8_t *s_packet;
static uint32_t s_packet_len;

static void inside(const uint8_t *data, uint32_t len) {
  if (len && (data < s_packet || data + len > s_packet + s_packet_len)) abort();
}
static void on_lobby(const uint8_t *info) {
  if (info) inside(info, 1152);
}
static void on_data(const uint8_t *, const uint8_t *data, uint32_t len) { inside(data, len); }
static void on_peer_lobby(void *, const uint8_t *info) { on_lobby(info); }
static void on_peer_data(void *, const uint8_t *a, const uint8_t *data, uint32_t len) { on_data(a, data, len); }

static std::vector<uint8_t> record(uint8_t type, const std::vector<uint8_t> &payload) {
  std::vector<uint8_t> r = {type, (uint8_t)payload.size(), (uint8_t)(payload.size() >> 8)};
  r.insert(r.end(), payload.begin(), payload.end());
  return r;
}

void fuzz_write_seeds() {
  std::vector<uint8_t> info(1152);
  info[102] = 8, info[103] = 2;
  std::vector<uint8_t> proxy(20 + 5);
  proxy[16] = 5, proxy[12] = 17;
  memcpy(proxy.data() + 20, "hello", 5);
  std::vector<uint8_t> offer(38);
  offer[0] = 10, offer[3] = 9, offer[16] = 2, offer[20] = 0x39, offer[21] = 0x77;
  std::vector<uint8_t> s = {0x01};
  for (auto &r : {record(0, std::vector<uint8_t>(22, 7)), record(15, info), record(17, {1, 0, 0x72, 10, 0, 0, 0xFF, 0xFF}),
                  record(20, proxy), record(7, info), record(4, offer), record(254, {0, 9}), record(255, {2, 0, 0, 0}),
                  record(11, info), record(12, {}), record(9, {}), record(16, {0, 0, 0, 0})})
    s.insert(s.end(), r.begin(), r.end());
  fuzz_seed("lobby", s);
  std::vector<uint8_t> p = s;
  p[0] = 0x03;  // a per-player connection
  fuzz_seed("peer", p);
  p[0] = 0x05;  // an own-proxy connection
  fuzz_seed("own-proxy", p);
  fuzz_seed("servers", std::string("\x80" "a; b:31000, c:99999"));
  fuzz_seed("server-v6", std::string("\x80" " fe80::1:2 "));
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_seeds_or_fuzz();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  if (data[0] & 0x80) {
    std::string text((const char *)data + 1, size - 1);
    char host[128];
    int port = 0;
    if (ryu_parse_server(text.c_str(), host, sizeof host, &port) &&
        (strlen(host) < 1 || strlen(host) > 127 || port < 1 || port > 65535))
      abort();
    uint8_t phrase[128];
    ryu_passphrase_bytes(text.c_str(), phrase);
    return 0;
  }
  bool deliver = data[0] & 1, peer = data[0] & 2, own = data[0] & 4;
  static uint8_t scan[4 * 1152 + 1];
  scan[4 * 1152] = 0xA5;  // a guard byte after the room
  ryu_set_hooks(on_lobby, on_data);
  ryu_conn *c = ryu_test_conn(deliver, peer, own, scan, 4, on_peer_lobby, on_peer_data);
  size_t at = 1;
  std::vector<uint8_t> payload;
  while (at + 3 <= size) {
    uint8_t type = data[at];
    uint32_t len = (uint32_t)(data[at + 1] | data[at + 2] << 8);
    at += 3;
    if (len > size - at) len = (uint32_t)(size - at);
    payload.assign(data + at, data + at + len);
    at += len;
    // An offer of the host's own proxy would connect out: point it at this machine, which a connection
    // without a server on loopback refuses, so the refusal runs and nothing leaves the process.
    if (type == 4 && len >= 1) payload[0] = 127;
    s_packet = payload.data();
    s_packet_len = len;
    ryu_test_packet(c, type, payload.data(), len);
  }
  if (scan[4 * 1152] != 0xA5) abort();
  ryu_test_conn_free(c);
  return 0;
}
