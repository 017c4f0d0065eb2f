// Built with ThreadSanitizer over the small-monster synchronisation: the controller-poll thread ticks
// while a game thread runs the send and action hooks and the receive filter, two network threads deliver
// claims, cap notices and latches, and a writer thread flips other bits of each monster's flag word; the
// flag word's other bits must come out as the writer left them (only the sync bit is the tick's).
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "input/game_call.h"
#include "net/ldn_internal.h"
#include "net/netsync_addrs.h"
#include "net/netsync_alone.h"
#include "net/sync_ticks.h"
#include "shell/startup_deps.h"

namespace ya = sync_addr;

int main() {
  if (!netsync_alone_start(0, {3, 3, 3, -1}, 10, 10000, 3)) return 1;
  emsync_init();
  nsa_fn send = netsync_alone_hook("emsync:send"), force = netsync_alone_hook("emsync:force");
  if (!send || !force) return 1;
  // Half of the monsters hold this game's hunter, so the latches have work.
  for (uint32_t i = 0; i < 10; i += 2) {
    game_wr8(fgs_state(i) + ya::st_hold_mode, 2);
    game_wr32(fgs_state(i) + ya::st_held, fgs_hunter(0));
  }
  constexpr int ROUNDS = 4000;
  std::atomic<bool> done{false};
  std::thread poll([&] {
    for (int i = 0; i < ROUNDS; i++) {
      g_alone_now.fetch_add(34000000ull);
      g_alone_up.store((i / 500) % 4 != 3);
      emsync_tick();
    }
    done.store(true);
  });
  std::thread game([&] {
    guest_cpu ctx;
    netsync_alone_cpu(&ctx, 0x8010000);
    uint32_t msg = FGS_HITS;
    for (int i = 0; !done.load(); i++) {
      uint32_t m = fgs_monster((uint32_t)i % 10);
      ctx.r[0] = m, ctx.r[1] = 1 + (uint32_t)(i & 1);
      send(&ctx);
      ctx.r[0] = m, ctx.r[1] = 7, ctx.r[2] = 9;
      force(&ctx);
      game_wr8(msg + 1, (uint8_t)(i % 3));
      game_wr8(msg + 3, (uint8_t)(1 + i % 4));
      ctx.r[0] = m, ctx.r[2] = msg;
      emsync_filter(&ctx);
    }
  });
  auto network = [&](int slot) {
    for (int i = 0; !done.load(); i++) {
      uint16_t id = (uint16_t)(10000 + i % 10);
      uint8_t claim[4] = {0xE5, (uint8_t)slot, 3, (uint8_t)(i & 1)};
      emsync_aux_received(claim, 4);
      uint8_t cap[6] = {0xE9, (uint8_t)slot, 3, 0, (uint8_t)id, (uint8_t)(id >> 8)};
      if (i % 7 == 0) emsync_aux_received(cap, 6);
      uint8_t latch[28] = {0xEA, (uint8_t)slot, 3, (uint8_t)(i % 5 == 4 ? 255 : 1 + i % 5), (uint8_t)id, (uint8_t)(id >> 8)};
      emsync_aux_received(latch, 28);
    }
  };
  std::thread link1(network, 1), link2(network, 2);
  // Another thread of the game changes bits 0 and 5 of the flag words; the counts say what they end as.
  uint32_t flips[10] = {};
  std::thread writer([&] {
    for (int i = 0; !done.load(); i++) {
      uint32_t k = (uint32_t)i % 10, bit = (i & 1) ? 0x1u : 0x20u;
      __atomic_fetch_xor((uint32_t *)(g_guest_base + fgs_state(k) + ya::st_flags), bit, __ATOMIC_RELAXED);
      flips[k] ^= bit;
    }
  });
  poll.join();
  game.join();
  link1.join();
  link2.join();
  writer.join();
  int bad = 0;
  for (uint32_t k = 0; k < 10; k++) {
    uint32_t w = game_rd32(fgs_state(k) + ya::st_flags);
    if ((w & ~ya::sync_bit) != flips[k]) {
      fprintf(stderr, "FAILED: monster %u's flag word %08x, the writer left %08x\n", k, w, flips[k]);
      bad++;
    }
  }
  printf("tsan_emsync: %s (%u messages sent)\n", bad ? "FAILED" : "ok", g_alone_sent.load());
  return bad ? 1 : 0;
}
