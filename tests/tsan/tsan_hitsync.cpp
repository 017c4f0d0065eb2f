// Built with ThreadSanitizer over the hit and part-break synchronisation: two network threads deliver
// hellos, hit reports and part packs while one game thread hits a monster another game runs (its aggro
// gathered per thread) and passes its collision function, and another undoes copy hits on the monster
// run here and applies the queued reports at its apply function.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "input/game_call.h"
#include "net/ldn_internal.h"
#include "net/netsync.h"
#include "net/netsync_addrs.h"
#include "net/netsync_alone.h"
#include "net/sync_ticks.h"
#include "shell/startup_deps.h"

namespace ya = sync_addr;

int main() {
  if (!netsync_alone_start(0, {3, 3, -1, -1}, 2, 5, 3)) return 1;
  uint32_t followed = fgs_monster(0), here = fgs_monster(1);
  game_wr8(followed + ya::mon_runs_here, 0);
  game_wr8(followed + ya::mon_owner, 1);
  game_wr32(followed + ya::mon_vtable, FGS_VTABLE);
  game_wr32(FGS_VTABLE + ya::vt_part_breaks, 0x2900200);
  for (uint32_t rec : {fgs_hit(0), fgs_hit(1)}) game_wr8(rec + ya::hit_kind, 1), game_wr8(rec + ya::hit_type, 3);
  game_wr32(fgs_hit(0) + ya::hit_attacker, fgs_hunter(0));  // our hunter
  game_wr32(fgs_hit(1) + ya::hit_attacker, fgs_hunter(1));  // the other player's, on our monster
  hitsync_init();
  partsync_init();
  std::atomic<bool> done{false};
  std::thread attacker([&] {
    guest_cpu ctx;
    netsync_alone_cpu(&ctx, 0x8010000);
    for (int i = 0; i < 20000; i++) {
      g_alone_now.fetch_add(1000000ull);
      hitsync_tick();
      ctx.r[1] = fgs_hit(0), ctx.r[2] = followed;
      netsync_alone_call(&ctx, ya::fn_hit);
      netsync_alone_call(&ctx, ya::fn_collision);
    }
    done.store(true);
  });
  std::thread owner([&] {
    guest_cpu ctx;
    netsync_alone_cpu(&ctx, 0x8020000);
    while (!done.load()) {
      ctx.r[1] = fgs_hit(1), ctx.r[2] = here;
      netsync_alone_call(&ctx, ya::fn_hit);
      ctx.r[0] = here;
      netsync_alone_call(&ctx, ya::fn_apply);
    }
  });
  auto network = [&](int k) {
    uint8_t report[136] = {0xE7, 1, 1, 1, 6, 0};
    report[8] = 2;
    report[104] = 255;
    uint8_t pack[28] = {0xE8, 0, 1, 0, 5, 0};
    for (uint16_t i = 0; !done.load(); i++) {
      const uint8_t hello[5] = {0xE7, 0, 1, 1, 1};
      hitsync_aux_received(hello, 5);
      report[6] = (uint8_t)i, report[102] = (uint8_t)(i & 7);
      hitsync_aux_received(report, sizeof report);
      pack[6] = (uint8_t)i, pack[8] = (uint8_t)(i & 0x10 ? 0 : 0x10), pack[9] = (uint8_t)(k << 4);
      partsync_aux_received(pack, sizeof pack);
    }
  };
  std::thread link1(network, 1), link2(network, 2);
  attacker.join();
  owner.join();
  link1.join();
  link2.join();
  uint32_t stats[6];
  hitsync_stats(1, stats);
  printf("tsan_hitsync: ok (%u messages sent, %u reports applied, %u copy hits)\n", g_alone_sent.load(), stats[2], stats[4]);
  return 0;
}
