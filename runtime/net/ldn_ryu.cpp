// The local-play session's network on a RyuLDN server: the hub made there, a lobby joined there, the game
// packets as ProxyData, leaving, and the receivers of the client's two hooks.
#include <cstdio>
#include <cstring>

#include "net/ldn.h"
#include "net/ldn_internal.h"
#include "net/room.h"
#include "net/room_hub.h"
#include "net/ryuldn_client.h"
#include "net/vsock.h"
#include "net/xbridge.h"
#include "shell/log.h"

// Ties the session record L to a RyuLDN server. Creating or joining raises L.on_ryu, calls the
// client and lets network_up copy the answer into L; leaving or a failed call lowers the flag
// again. Outgoing game packets become ProxyData addresses, and incoming ones go to the virtual
// sockets. The two hooks do nothing while on_ryu is 0, and the lobby hook changes L under its lock
// but signals only after releasing it.
void ryu_lobby_changed(const uint8_t *info) {
  L_lock();
  if (!L.on_ryu.load()) {
    L_unlock();
    return;
  }
  if (info) {
    uint8_t copy[INFO_SIZE];
    memcpy(copy, info, INFO_SIZE);
    bool ok = info_sane(copy);
    if (ok) memcpy(L.info, copy, INFO_SIZE);
    log_printf("[ldn] Ryujinx lobby update: %d of %d players%s\n", info[NI_NODE_COUNT], info[NI_NODE_MAX],
               ok ? "" : " (rejected as malformed)");
  } else {
    // A null info means that the lobby is gone: a joined player drops to ST_ERROR, while a host
    // falls back to ST_AP. Other states stay as they are.
    int s = ldn_state();
    if (s == ST_CONNECTED) {
      state_store(ST_ERROR, 6);
      log_printf("[ldn] connection to the Ryujinx lobby ended\n");
    } else if (s == ST_HOSTING) {
      state_store(ST_AP, 4);
      log_printf("[ldn] the Ryujinx server closed the hub\n");
    }
  }
  L_unlock();
  if (xb_active()) xb_lobby(info);
  if (!info) vsock_network_down();
  signal_change();
}

void ryu_data_received(const uint8_t *address, const uint8_t *data, uint32_t len) {
  if (!L.on_ryu.load() || rd32(address + 12) != RYU_PROTO_UDP) return;
  // The server hands a broadcast back to its sender too; the sender delivered it to itself already.
  if (rd32(address) == L.my_ip.load()) return;
  // Both layouts share their first 12 bytes, so these are copied as they are; the protocol word
  // that follows in the address becomes zeros in the header.
  uint8_t header[VH_SIZE];
  memcpy(header, address, 12);
  memset(header + 12, 0, 4);
  vsock_deliver(header, data, len);
}

void ryu_network_leave() {
  // The bridge ends before the client leaves, and on_ryu falls last, so the hooks still accept
  // calls until ryu_leave returns.
  assert_L_free();
  xb_end();
  ryu_leave();
  L_lock();
  L.on_ryu = 0;
  L.ryu_mask = 0;
  L_unlock();
}

// The session on the lobby the server gave: its NetworkInfo when sane, the address and mask, the state;
// the most players.
static int network_up(const uint8_t *info, uint32_t ip, uint32_t mask, uint16_t version, int state) {
  uint8_t copy[INFO_SIZE];
  memcpy(copy, info, INFO_SIZE);
  L_lock();
  // Malformed info leaves the earlier L.info in place, but the address, mask and state are still
  // taken over.
  if (info_sane(copy)) memcpy(L.info, copy, INFO_SIZE);
  L.version = version;
  L.my_ip = ip;
  L.ryu_mask = mask;
  L.net_ip = ip & mask;
  state_store(state, 0);
  int players = L.info[NI_NODE_MAX];
  L_unlock();
  return players;
}

uint32_t ryu_network_create(const uint8_t *config, uint32_t security_at, uint32_t user_at) {
  uint8_t security[68], user[48], adv[ADV_MAX], info[INFO_SIZE];
  guest_read(security_at, security, sizeof security);
  guest_read(user_at, user, sizeof user);
  L_lock();
  uint32_t adv_len = L.adv_len;
  memcpy(adv, L.adv, adv_len);
  L_unlock();
  // Raised before the call because the hooks drop whatever arrives while it is 0; a failure lowers
  // it again.
  L.on_ryu = 1;
  uint32_t ip = 0, mask = 0;
  uint32_t r = ryu_create(-1, config, security, user, adv, adv_len, info, &ip, &mask);
  if (r) {
    L.on_ryu = 0;
    log_printf("[ldn] creating the hub on the Ryujinx server failed (result %#x)\n", r);
    return r;
  }
  int players = network_up(info, ip, mask, rd16(config + NC_VERSION), ST_HOSTING);
  log_printf("[ldn] hub created on the Ryujinx server: %s, up to %d players\n", ipstr(ip), players);
  if (room_hosting() && room_connected()) xb_begin(info, ip, mask);
  signal_change();
  return LDN_OK;
}

uint32_t ryu_network_connect(const ldn_found *entry, uint32_t user_at, uint16_t version) {
  uint8_t security[68] = {}, user[48], info[INFO_SIZE];
  memcpy(security, entry->info + NI_SEC_MODE, 2);
  guest_read(user_at, user, sizeof user);
  L.on_ryu = 1;
  uint32_t ip = 0, mask = 0;
  // ryu_source counts from one, since 0 marks a network not found through a RyuLDN server: 1
  // becomes index 0.
  uint32_t r = ryu_connect((int)entry->ryu_source - 1, entry->info, security, user, version, info, &ip, &mask);
  if (r) {
    L.on_ryu = 0;
    log_printf("[ldn] joining the Ryujinx lobby failed (result %#x)\n", r);
    return r;
  }
  network_up(info, ip, mask, version, ST_CONNECTED);
  log_printf("[ldn] joined a Ryujinx lobby as %s\n", ipstr(ip));
  signal_change();
  return LDN_OK;
}

void ryu_game_send(const uint8_t *header, const void *data, int len) {
  uint8_t address[RYU_ADDR_SIZE];
  memcpy(address, header, 12);
  uint32_t dst = rd32(header + VH_DST);
  // The all-ones destination is replaced by the subnet's own broadcast address.
  if (dst == 0xFFFFFFFFu) wr32(address + 4, ldn_broadcast_ip());
  wr32(address + 12, RYU_PROTO_UDP);
  ryu_send(address, data, (uint32_t)len);
}

void ryu_reject_address(uint32_t address) {
  // Node ids are gathered under L and rejected after its release. Slot 0 is skipped, so at most
  // seven are stored.
  uint8_t nodes[8];
  int n = 0;
  L_lock();
  for (int i = 1; i < 8; i++) {
    const uint8_t *node = L.info + NI_NODES + NODE_SIZE * i;
    if (node[ND_CONNECTED] && rd32(node + ND_IP) == address) nodes[n++] = node[ND_ID];
  }
  L_unlock();
  for (int i = 0; i < n; i++) ryu_reject(nodes[i], 5);
}

void ryu_register_hooks() {
  static bool done;
  if (done) return;
  done = true;
  ryu_set_hooks(ryu_lobby_changed, ryu_data_received);
}
