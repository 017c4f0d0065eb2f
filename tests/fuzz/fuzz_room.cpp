// libFuzzer target for the room messages. The first byte picks the side:
// - even: the room client's handling of one packet from the room (room information, joins, refusals,
//   proxy data with Zstandard frames, LDN packets) with the four room callbacks of the hubs behind it,
//   the session put by the second byte into a room hub as host, as a joining or a joined station, or
//   outside any room; every NetworkInfo the callbacks keep must pass info_sane again unchanged;
// - odd: the room server's handling of a run of packets from four peers (two from loopback), each a
//   peer index, a u16 length and the bytes: join requests, game information, the relay.
#include <cstdlib>
#include <cstring>
#include <vector>

#include <zstd.h>

#include "fuzz/fuzz_seeds.h"
#include "net/ldn_alone.h"
#include "net/ldn_internal.h"
#include "net/room.h"
#include "net/room_hub.h"
#include "net/room_internal.h"
#include "net/room_wire.h"

namespace {

const uint8_t k_me[4] = {10, 255, 1, 2}, k_host[4] = {10, 255, 1, 1};

std::vector<uint8_t> built(const room_writer &w) { return std::vector<uint8_t>(w.p, w.p + w.at); }

uint8_t g_buf[0x21000];

std::vector<uint8_t> ldn_message(uint8_t type, const uint8_t *src, const uint8_t *dst, const uint8_t *data,
                                 uint32_t len) {
  room_writer w{g_buf, sizeof g_buf};
  w.u8(ROOM_LDN), w.u8(type), w.put(src, 4), w.put(dst, 4), w.u8(0), w.u32(len), w.put(data, len);
  return built(w);
}

void sample_info(uint8_t *info) {
  memset(info, 0, INFO_SIZE);
  info[NI_NODE_MAX] = 4;
  info[NI_NODE_COUNT] = 1;
  info[NI_SSID_LEN] = 18;
  memcpy(info + NI_SSID, "YuzuFakeSsidForLdn", 18);
  wr32(info + NI_NODES + ND_IP, 0x0AFF0101u);
  info[NI_NODES + ND_CONNECTED] = 1;
}

// One server-side packet of the run: peer index, length, bytes.
void server_packet(std::vector<uint8_t> &run, uint8_t peer, const std::vector<uint8_t> &bytes) {
  run.push_back(peer);
  run.push_back((uint8_t)(bytes.size() >> 8));
  run.push_back((uint8_t)bytes.size());
  run.insert(run.end(), bytes.begin(), bytes.end());
}

std::vector<uint8_t> join_request(const char *nick, const char *password) {
  room_writer w{g_buf, sizeof g_buf};
  w.u8(ROOM_JOIN), w.text(nick), w.u32(0xFFFFFFFFu), w.u32(1), w.text(password), w.text("");
  return built(w);
}

ENetPeer s_peers[4];

void set_session(uint8_t how) {
  room_client_pretend(2, k_me);
  L.in_room = how % 4 != 3;
  sample_info(L.info);
  L.accept_policy = 0;
  L.version = 1;
  memset(L.room_node, 0, sizeof L.room_node);
  switch (how % 4) {
    case 0: state_store(ST_HOSTING, 0), wr32(L.info + NI_NODES + ND_IP, 0x0AFF0102u); break;
    case 1: state_store(ST_STATION, 0); break;
    case 2: state_store(ST_CONNECTED, 0); break;
    default: state_store(ST_INIT, 0); break;
  }
}

}  // namespace

// A seed of the client's side: the side byte, the session's byte, then the packet.
void client_seed(const char *name, uint8_t session, std::vector<uint8_t> packet) {
  packet.insert(packet.begin(), {0, session});
  fuzz_seed(name, packet);
}

void fuzz_write_seeds() {
  // The client's side: room information, the joined messages, a refusal, proxy data raw and as a frame,
  // and LDN packets of each type with the records they carry.
  room_writer w{g_buf, sizeof g_buf};
  w.u8(ROOM_INFO), w.text("VORN"), w.text(""), w.u32(16), w.u16(24872), w.text(""), w.text("VORN Host");
  w.u32(2);
  for (int i = 0; i < 2; i++) {
    w.text(i ? "bravo" : "VORN Host"), w.put(i ? k_me : k_host, 4), w.text("game"), w.u64(1), w.text("1.4.0");
    w.text(""), w.text(""), w.text("");
  }
  client_seed("info", 3, built(w));
  client_seed("joined", 3, {ROOM_JOINED, 10, 255, 1, 2});
  client_seed("joined24", 3, {ROOM_JOINED_TOO, 10, 255, 1, 2});
  client_seed("refused", 3, {ROOM_VERSION, 0, 0, 0, 1});
  uint8_t plain[600];
  for (size_t i = 0; i < sizeof plain; i++) plain[i] = (uint8_t)("hit report "[i % 11]);
  static uint8_t frame[2048];
  size_t packed = ZSTD_compress(frame, sizeof frame, plain, sizeof plain, 3);
  for (int compressed = 0; compressed < 2; compressed++) {
    room_writer p{g_buf, sizeof g_buf};
    p.u8(ROOM_PROXY), p.u8(1), p.put(k_host, 4), p.u16(47318), p.u8(1), p.put(k_me, 4), p.u16(47318);
    p.u8(4), p.u8(0), p.u32(compressed ? (uint32_t)packed : (uint32_t)sizeof plain);
    p.put(compressed ? frame : plain, compressed ? packed : sizeof plain);
    client_seed(compressed ? "proxy_zstd" : "proxy_raw", 2, built(p));
  }
  uint8_t info[INFO_SIZE];
  sample_info(info);
  uint8_t node[NODE_SIZE] = {};
  wr32(node + ND_IP, 0x0AFF0103u);
  node[ND_CONNECTED] = 1;
  wr16(node + ND_VERSION, 1);
  const uint8_t x[4] = {10, 255, 1, 3}, all[4] = {255, 255, 255, 255};
  client_seed("ldn_scan", 0, ldn_message(0, x, all, nullptr, 0));
  client_seed("ldn_reply", 1, ldn_message(1, k_host, k_me, info, INFO_SIZE));
  client_seed("ldn_join", 0, ldn_message(2, x, k_me, node, NODE_SIZE));
  client_seed("ldn_update", 1, ldn_message(3, k_host, k_me, info, INFO_SIZE));
  client_seed("ldn_leave", 0, ldn_message(4, x, k_me, node, NODE_SIZE));
  client_seed("ldn_disconnect", 2, ldn_message(5, k_host, k_me, nullptr, 0));
  // The server's side: joins from loopback and elsewhere, game information, a relayed proxy packet.
  std::vector<uint8_t> run = {1};
  server_packet(run, 0, join_request("VORN Host", "pw"));
  server_packet(run, 1, join_request("bravo", "pw"));
  server_packet(run, 2, join_request("VORN Host", "pw"));
  server_packet(run, 3, join_request("charlie", "PW"));
  room_writer g{g_buf, sizeof g_buf};
  g.u8(ROOM_GAME_INFO), g.text("game"), g.u64(0x0100000000010000ull), g.text("1.4.0");
  server_packet(run, 1, built(g));
  room_writer p{g_buf, sizeof g_buf};
  const uint8_t second[4] = {10, 255, 1, 2};
  p.u8(ROOM_PROXY), p.u8(1), p.put(second, 4), p.u16(1), p.u8(1), p.put(k_host, 4), p.u16(2), p.u8(4), p.u8(0);
  p.u32(3), p.put("abc", 3);
  server_packet(run, 1, built(p));
  fuzz_seed("server_run", run);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_seeds_or_fuzz();
  g_alone.quiet = 1;
  room_hooks h = {room_ldn_received, room_proxy_received, room_lost, room_members_changed};
  room_set_hooks(&h);
  for (int i = 0; i < 4; i++) {
    uint8_t *host = (uint8_t *)&s_peers[i].address.host;
    host[0] = i < 2 ? 127 : 10, host[3] = (uint8_t)(i + 1);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  if (data[0] % 2 == 0) {
    set_session(data[1]);
    // An exact copy, so that reading past the end is caught.
    uint8_t *d = (uint8_t *)malloc(size - 2 ? size - 2 : 1);
    memcpy(d, data + 2, size - 2);
    room_client_packet(d, size - 2);
    free(d);
    uint8_t again[INFO_SIZE];
    memcpy(again, L.info, INFO_SIZE);
    if (L.in_room.load() && ldn_state() == ST_CONNECTED && data[1] % 4 != 2 &&
        (!info_sane(again) || memcmp(again, L.info, INFO_SIZE) != 0))
      abort();
    room_client_pretend(0, k_me);
    return 0;
  }
  roomsrv_reset_table("pw", "VORN Host");
  for (size_t at = 1; at + 3 <= size;) {
    uint8_t peer = data[at] % 4;
    size_t n = (size_t)data[at + 1] << 8 | data[at + 2];
    at += 3;
    if (n > size - at) n = size - at;
    uint8_t *d = (uint8_t *)malloc(n ? n : 1);
    memcpy(d, data + at, n);
    roomsrv_received(&s_peers[peer], d, n);
    free(d);
    at += n;
  }
  return 0;
}
