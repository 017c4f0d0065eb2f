// libFuzzer target for the bridge between a RyuLDN hub and room players: the fuzzed bytes are records
// [kind][u16 length][payload] handed to the bridge as the room's LDN packets, the room's proxy packets, a
// bridged player's datagrams from the hub (each translated through the substitution list), lobby changes
// and member lists, over a hub with a Ryujinx player and two bridged room players. Whatever arrives, what
// the bridge sends to the room is no longer than what came in and the substitution list stays in bounds.
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "fuzz/fuzz_seeds.h"
#include "net/ldn_internal.h"
#include "net/ryuldn_client.h"
#include "net/xbridge.h"
#include "shell/config.h"

Config g_config;
void log_printf(const char *, ...) {}
void room_own_ip(uint8_t out[4]) { out[0] = 10, out[1] = 255, out[2] = 1, out[3] = 1; }
static uint32_t s_in_len;
void room_send_ldn(uint8_t, const uint8_t *, const uint8_t *, uint8_t, const void *, uint32_t len) {
  if (len > INFO_SIZE) abort();
}
void room_send_proxy(const uint8_t *, uint16_t, const uint8_t *, uint16_t, uint8_t protocol, uint8_t, const void *,
                     uint32_t len) {
  if (len != s_in_len || protocol != 4) abort();
}
bool xb_active();
void xb_room_ldn(uint8_t, const uint8_t *, const uint8_t *, uint8_t, const uint8_t *, uint32_t);
void xb_room_proxy(const uint8_t *, uint16_t, const uint8_t *, uint16_t, uint8_t, uint8_t, const uint8_t *, uint32_t);
void xb_room_members(const uint32_t *, int);
void xb_end();

static void lobby(uint8_t *info) {
  memset(info, 0, INFO_SIZE);
  info[NI_NODE_MAX] = 8, info[NI_NODE_COUNT] = 4;
  for (int n = 0; n < 4; n++) {
    uint8_t *node = info + NI_NODES + NODE_SIZE * n;
    wr32(node + ND_IP, 0x0A720001 + n);
    node[ND_MAC] = 2, node[ND_MAC + 5] = (uint8_t)n;
    node[ND_ID] = (uint8_t)n, node[ND_CONNECTED] = 1;
  }
}

static std::vector<uint8_t> record(uint8_t kind, const std::vector<uint8_t> &payload) {
  std::vector<uint8_t> r = {kind, (uint8_t)payload.size(), (uint8_t)(payload.size() >> 8)};
  r.insert(r.end(), payload.begin(), payload.end());
  return r;
}

void fuzz_write_seeds() {
  std::vector<uint8_t> s;
  std::vector<uint8_t> proxy = {10, 255, 1, 5, 0xC0, 0xA8, 0xFA, 0x01, 4, 0, 0x0A, 0x72, 0x00, 0x02, 0x02, 0x00, 0x72, 0x0A};
  std::vector<uint8_t> data(16);
  wr32(data.data(), 0x0A720002), wr32(data.data() + 4, 0x0A720003), data[12] = 17;
  data.insert(data.end(), {0x0A, 0x72, 0x00, 0x02, 0x02, 0x00, 0x72, 0x0A, 2, 0x10, 0, 0, 0, 1});
  std::vector<uint8_t> scan = {0, 10, 255, 1, 9};
  std::vector<uint8_t> join = {2, 10, 255, 1, 9};
  join.resize(5 + 64);
  std::vector<uint8_t> leave = {4, 10, 255, 1, 5};
  std::vector<uint8_t> members = {10, 255, 1, 1, 10, 255, 1, 5};
  std::vector<uint8_t> info(INFO_SIZE);
  lobby(info.data());
  for (auto &r : {record(1, proxy), record(2, data), record(0, scan), record(0, join), record(3, info),
                  record(4, members), record(0, leave), record(1, proxy)})
    s.insert(s.end(), r.begin(), r.end());
  fuzz_seed("bridge", s);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_seeds_or_fuzz();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  uint8_t info[INFO_SIZE];
  lobby(info);
  xb_begin(info, 0x0A720001, 0xFFFF0000);
  const uint8_t p1[4] = {10, 255, 1, 5}, m1[6] = {2, 0, 10, 255, 1, 5};
  const uint8_t p2[4] = {10, 255, 1, 6}, m2[6] = {2, 0, 10, 255, 1, 6};
  ryu_conn *conn = ryu_test_conn(true, true, false, nullptr, 0, nullptr, nullptr);
  void *ctx[2] = {xb_test_joined(p1, m1, 0x0A720003, conn), xb_test_joined(p2, m2, 0x0A720004, nullptr)};
  if (!ctx[0]) ryu_test_conn_free(conn);
  size_t at = 0;
  while (at + 3 <= size) {
    uint8_t kind = data[at] % 5;
    uint32_t len = (uint32_t)(data[at + 1] | data[at + 2] << 8);
    at += 3;
    if (len > size - at) len = (uint32_t)(size - at);
    std::vector<uint8_t> p(data + at, data + at + len);
    at += len;
    p.resize(std::max<size_t>(p.size(), 16), 0);
    if (kind == 0) {
      // A join's worker finds no server to ask (no RyuHost) and answers with a disconnect.
      xb_room_ldn(p[0], p.data() + 1, p.data() + 1, 0, p.data() + 5, (uint32_t)p.size() - 5);
    } else if (kind == 1) {
      s_in_len = (uint32_t)p.size() - 10;
      xb_room_proxy(p.data(), 1000, p.data() + 4, 2000, p[8], p[9], p.data() + 10, s_in_len);
    } else if (kind == 2) {
      s_in_len = (uint32_t)p.size() - 16;
      if (ctx[p[15] & 1]) xb_peer_data(ctx[p[15] & 1], p.data(), p.data() + 16, s_in_len);
    } else if (kind == 3) {
      uint8_t next[INFO_SIZE] = {};
      memcpy(next, p.data(), std::min<size_t>(p.size(), INFO_SIZE));
      xb_lobby(next);
    } else {
      xb_room_members((const uint32_t *)p.data(), (int)(p.size() / 4));
    }
    xb_sub subs[XB_SUBS_MAX];
    if (xb_build_subs(p1, subs) > XB_SUBS_MAX) abort();
  }
  xb_end();
  // The reapers close the players' connections on threads of their own: wait for them.
  for (int i = 0; i < 5000 && !xb_test_idle(); i++) usleep(200);
  return 0;
}
