// The co-operative synchronisation's shared part: the link calls its modules make (the multiplayer
// layer's own, or a test's), and the reads of this game's slot and the players' hunters.
#include "net/netsync.h"

#include <atomic>

#include "input/game_call.h"
#include "net/ldn.h"
#include "net/ldn_internal.h"
#include "net/netsync_addrs.h"

namespace {
const netsync_link k_ldn = {ldn_net_up, ldn_crossplay, ldn_send_aux, ldn_send, ldn_own_ip, ldn_broadcast_ip};
std::atomic<const netsync_link *> g_link{&k_ldn};
}  // namespace

void netsync_use_link(const netsync_link *l) { g_link.store(l ? l : &k_ldn, std::memory_order_release); }
const netsync_link *netsync_link_now() { return g_link.load(std::memory_order_acquire); }

// A program without a guest window (the multiplayer layer's stand-alone builds) has no game to read.
int netsync_own_slot() {
  if (!g_guest_base) return -1;
  uint32_t record = game_rd32(sync_addr::slot_word);
  if (!game_ptr_ok(record)) return -1;
  int32_t slot = (int32_t)game_rd32(record + sync_addr::own_slot);
  return slot >= 0 && slot <= 3 ? slot : -1;
}

uint32_t netsync_hunter(int slot) {
  if (!g_guest_base || slot < 0 || slot > 3) return 0;
  uint32_t list = game_rd32(sync_addr::hunter_list_word);
  if (!game_ptr_ok(list)) return 0;
  uint32_t h = game_rd32(list + sync_addr::list_slots + 4 * (uint32_t)slot);
  return game_ptr_ok(h) ? h : 0;
}
