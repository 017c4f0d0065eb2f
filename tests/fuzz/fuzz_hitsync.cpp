// libFuzzer target for the hit and part-break synchronisation's receivers (hellos, hit reports and part
// packs from other players), each message followed by the game's apply function on the monster run here
// and its collision function (which hands packs to the followed monster) on the built image: whatever
// arrives, no byte of the image changes outside the fields a report or pack may change (the hit counters,
// flag bits, reaction and target fields of the Parts, and the part pack's buffer). Input: records of a
// clock step (in 10 ms), a length and that many bytes. Seeds: the messages the synchronisation sends.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_seeds.h"
#include "input/game_call.h"
#include "net/ldn_internal.h"
#include "net/netsync_addrs.h"
#include "net/netsync_alone.h"
#include "net/sync_ticks.h"
#include "shell/startup_deps.h"

namespace ya = sync_addr;

namespace {
std::vector<uint8_t> g_before(FGS_HEAP_SIZE);
std::string *g_captured;
uint32_t g_followed, g_here;
guest_cpu g_ctx;

// What the Parts let a report or a pack change.
bool owned(uint32_t a) {
  if (a >= FGS_BUF && a < FGS_BUF + 32) return true;
  if (a >= FGS_MONSTERS) {
    uint32_t f = (a - FGS_MONSTERS) % 0xC000;
    return f >= ya::mon_target_a && f <= ya::mon_target_c;
  }
  if (a >= FGS_STATES) {
    uint32_t f = (a - FGS_STATES) % ya::st_size;
    return (f >= ya::st_reaction && f < 0x500) || f == ya::st_applied || f == ya::st_bits || f == ya::st_bits + 1;
  }
  return false;
}
void game(uint32_t fn, uint32_t r0, uint32_t r1 = 0, uint32_t r2 = 0) {
  g_ctx.r[0] = r0, g_ctx.r[1] = r1, g_ctx.r[2] = r2;
  netsync_alone_call(&g_ctx, fn);
}
}  // namespace

void fuzz_write_seeds() {
  static std::string out;
  g_captured = &out;
  g_alone_capture = [](const void *m, int n) {
    g_captured->push_back(5);
    g_captured->push_back((char)n);
    g_captured->append((const char *)m, (size_t)n);
    char *c = &(*g_captured)[g_captured->size() - (size_t)n];
    c[2] = 1;               // as the other player's,
    if (n == 136) c[4] = 6; // about the monster run here
  };
  hitsync_tick();  // a hello
  game(ya::fn_hit, 0, fgs_hit(0), g_followed);  // a report of our hit
  game_wr8(fgs_state(1) + ya::st_breaks, 1);  // a grown break on the monster run here
  game(ya::fn_apply, g_here);
  game_wr8(fgs_state(1) + ya::st_breaks, 2);
  game(ya::fn_apply, g_here);
  fuzz_seed("hello_report_pack", out);
  g_alone_capture = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (!netsync_alone_start(0, {3, 3, 3, -1}, 2, 5, 3)) abort();
  g_followed = fgs_monster(0), g_here = fgs_monster(1);
  game_wr8(g_followed + ya::mon_runs_here, 0);
  game_wr8(g_followed + ya::mon_owner, 255);
  game_wr32(g_followed + ya::mon_vtable, FGS_VTABLE);
  game_wr32(FGS_VTABLE + ya::vt_part_breaks, 0x2900200);
  game_wr8(fgs_hit(0) + ya::hit_kind, 1);
  game_wr8(fgs_hit(0) + ya::hit_type, 3);
  game_wr32(fgs_hit(0) + ya::hit_attacker, fgs_hunter(0));
  netsync_alone_cpu(&g_ctx, 0x8010000);
  hitsync_init();
  partsync_init();
  game(ya::fn_apply, g_here);  // the part-break side has seen the monster
  if (getenv("VORN_FUZZ_SEEDS")) fuzz_seeds_or_fuzz();
  memcpy(g_before.data(), g_guest_base + FGS_HEAP, FGS_HEAP_SIZE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  for (size_t at = 0; at + 2 <= size;) {
    g_alone_now.fetch_add(10000000ull * data[at]);
    size_t n = data[at + 1];
    at += 2;
    if (n > size - at) n = size - at;
    std::vector<uint8_t> msg(data + at, data + at + n);  // exactly n bytes, so a read past them is seen
    hitsync_aux_received(msg.data(), (uint32_t)n);
    partsync_aux_received(msg.data(), (uint32_t)n);
    at += n;
    game(ya::fn_apply, g_here);
    game(ya::fn_collision, 0);
  }
  const uint8_t *now = g_guest_base + FGS_HEAP;
  for (uint32_t page = 0; page < FGS_HEAP_SIZE; page += 0x1000) {
    if (!memcmp(now + page, g_before.data() + page, 0x1000)) continue;
    for (uint32_t i = page; i < page + 0x1000; i++)
      if (now[i] != g_before[i] && !owned(FGS_HEAP + i)) {
        fprintf(stderr, "byte at %08x changed: %02x -> %02x\n", FGS_HEAP + i, g_before[i], now[i]);
        abort();
      }
    memcpy(g_before.data() + page, now + page, 0x1000);
  }
  return 0;
}
