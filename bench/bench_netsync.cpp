// The co-operative synchronisation's cost to the game on the fake game's image (ten small monsters, two
// players in the area, a link that is up): the controller poll (fill_state) with a working small-monster
// tick (the clock 34 ms on at each call) beside a bare loop that reads the same guest words; the tick
// alone when it is skipped, beside the whole poll; the small-monster send through its hook beside a
// pass-through outer hook on the same function; the apply hook with an empty queue and with 128 reports
// for other monsters beside a pass-through inner hook; the hit hook on a followed large monster beside the
// unhooked hit; and the hit synchronisation's tick.
#include <benchmark/benchmark.h>

#include <memory>

#include "core/fnhook.h"
#include "core/hle.h"
#include "net/netsync.h"
#include "fakegame_sync.h"
#include "input/input_pub.h"
#include "net/ldn_internal.h"
#include "net/netsync.h"
#include "net/sync_ticks.h"
#include "shell/config.h"
#include "shell/startup_deps.h"

namespace {
namespace ya = sync_addr;

uint64_t s_now = 1000000000000ull;
const netsync_link k_link = {[] { return true; },  [] { return false; },     [](const void *, int) {},
                             [](const uint8_t *, const void *, int) {}, [] { return 0u; }, [] { return ~0u; }};
void pass_send(guest_cpu *ctx) { fnhook_call_next(ctx, ya::fn_send); }
void pass_apply(guest_cpu *ctx) { fnhook_call_original(ctx, ya::fn_apply); }
uint32_t g_em_send, g_pass_send, g_hit, g_aggro, g_apply, g_pass_apply;

bool started() {
  static bool ok = [] {
    if (!fgs_start()) return false;
    emsync_init();
    hitsync_init();
    g_em_send = hle_register("emsync:send", nullptr);  // the names' slots: the hooks' own
    g_hit = hle_register("hitsync:hit", nullptr);
    g_aggro = hle_register("hitsync:aggro", nullptr);
    g_apply = hle_register("hitsync:apply", nullptr);
    g_pass_send = hle_register("bench:pass_send", pass_send);
    g_pass_apply = hle_register("bench:pass_apply", pass_apply);
    net_set_clock([] { return s_now; }, nullptr);
    netsync_use_link(&k_link);
    auto c = std::make_unique<Config>(config_defaults());
    c->SyncSmallMonsters = 1;
    config_store_loaded(c.get());
    return true;
  }();
  return ok;
}

void world() {
  fgs_reset();
  emsync_reset();
  fgs_world(0, {3, 3, -1, -1});
  for (uint32_t i = 0; i < 10; i++) fgs_monster_put(i, (uint16_t)(10000 + i), 3);
  for (int i = 0; i < 30; i++) {
    s_now += 34000000ull;
    emsync_tick();
  }
  if (emsync_state().mode != 1) abort();  // the area runs here
}

// The poll's own records: the state it fills and the npad id it reads (npad 0).
void poll_cpu(guest_cpu *cpu) {
  memset(cpu, 0, sizeof *cpu);
  cpu->r[0] = FGE_SCRATCH;
  cpu->r[1] = FGE_SCRATCH + 64;
  game_wr32(FGE_SCRATCH + 64, 0);
}

void BM_fill_state_working_tick(benchmark::State &state) {
  if (!started()) return state.SkipWithError("fake game not started");
  world();
  guest_cpu cpu;
  for (auto _ : state) {
    s_now += 34000000ull;
    poll_cpu(&cpu);
    fill_state(&cpu);
  }
}
BENCHMARK(BM_fill_state_working_tick);

// What a tick reads: the three words, the hunters' areas, and each listed monster's state record, id, area,
// state word, flags, owner, runs-here flag and hold.
void BM_bare_reads(benchmark::State &state) {
  if (!started()) return state.SkipWithError("fake game not started");
  world();
  for (auto _ : state) {
    uint32_t sum = 0;
    uint32_t list = game_rd32(ya::monster_list_word), hunters = game_rd32(ya::hunter_list_word);
    sum += game_rd32(game_rd32(ya::slot_word) + ya::own_slot);
    for (uint32_t s = 0; s < 4; s++) {
      uint32_t h = game_rd32(hunters + ya::list_slots + 4 * s);
      if (game_ptr_ok(h)) sum += game_rd8(h + ya::hunter_area);
    }
    for (uint32_t i = 0; i < 10; i++) {
      uint32_t m = game_rd32(list + ya::list_slots + 4 * i);
      if (!game_ptr_ok(m)) continue;
      uint32_t st = game_rd32(m + ya::mon_state);
      sum += game_rd16(st + ya::st_id) + game_rd8(m + ya::mon_area) + game_rd32(m + ya::mon_state_word) +
             game_rd32(st + ya::st_flags) + game_rd8(m + ya::mon_owner) + game_rd8(m + ya::mon_runs_here) +
             game_rd8(st + ya::st_hold_mode) + game_rd32(st + ya::st_held);
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_bare_reads);

void BM_emsync_tick_working(benchmark::State &state) {
  if (!started()) return state.SkipWithError("fake game not started");
  world();
  for (auto _ : state) {
    s_now += 34000000ull;
    emsync_tick();
  }
}
BENCHMARK(BM_emsync_tick_working);

// The clock does not move: every tick after the first is skipped.
void BM_emsync_tick_skipped(benchmark::State &state) {
  if (!started()) return state.SkipWithError("fake game not started");
  world();
  for (auto _ : state) emsync_tick();
}
BENCHMARK(BM_emsync_tick_skipped);

void BM_fill_state_skipped_tick(benchmark::State &state) {
  if (!started()) return state.SkipWithError("fake game not started");
  world();
  guest_cpu cpu;
  for (auto _ : state) {
    poll_cpu(&cpu);
    fill_state(&cpu);
  }
}
BENCHMARK(BM_fill_state_skipped_tick);

void run_send(benchmark::State &state, uint32_t hook) {
  if (!started()) return state.SkipWithError("fake game not started");
  world();
  fnhook_set_outer(ya::fn_send, hook);
  guest_cpu cpu;
  fakegame_fresh_cpu(&cpu);
  uint32_t m = fgs_monster(3);
  for (auto _ : state) {
    s_now += 100000000ull;  // a message every 100 ms: never capped
    cpu.r[0] = m, cpu.r[1] = 1;
    guest_call(&cpu, ya::fn_send);
  }
  fnhook_set_outer(ya::fn_send, g_em_send);
}
void BM_em_send(benchmark::State &state) { run_send(state, g_em_send); }
void BM_send_passthrough_hook(benchmark::State &state) { run_send(state, g_pass_send); }
BENCHMARK(BM_em_send);
BENCHMARK(BM_send_passthrough_hook);
// The large monster 7 at list position 0 (the small ones stay at 1..9).
uint32_t large_monster(bool runs_here) {
  uint32_t m = fgs_monster_put(0, 7, 3);
  game_wr8(m + ya::mon_runs_here, runs_here);
  return m;
}

void run_apply(benchmark::State &state, uint32_t hook, int queued) {
  if (!started()) return state.SkipWithError("fake game not started");
  world();
  hitsync_reset();
  uint32_t m = large_monster(true);
  uint8_t report[136] = {0xE7, 1, 1, 0, 8, 0};
  report[104] = 255;
  for (int i = 0; i < queued; i++) hitsync_aux_received(report, sizeof report);  // monster 8's
  fnhook_set(ya::fn_apply, hook);
  guest_cpu cpu;
  fakegame_fresh_cpu(&cpu);
  for (auto _ : state) {
    cpu.r[0] = m;
    guest_call(&cpu, ya::fn_apply);
  }
  fnhook_set(ya::fn_apply, g_apply);
  hitsync_reset();
}
void BM_apply_empty_queue(benchmark::State &state) { run_apply(state, g_apply, 0); }
void BM_apply_passthrough_hook(benchmark::State &state) { run_apply(state, g_pass_apply, 0); }
void BM_apply_128_others(benchmark::State &state) { run_apply(state, g_apply, 128); }
BENCHMARK(BM_apply_empty_queue);
BENCHMARK(BM_apply_passthrough_hook);
BENCHMARK(BM_apply_128_others);

void run_hit(benchmark::State &state, bool hooked) {
  if (!started()) return state.SkipWithError("fake game not started");
  world();
  uint32_t m = large_monster(false), rec = fgs_hit(0);
  game_wr8(rec + ya::hit_kind, 1);
  game_wr8(rec + ya::hit_type, 3);
  game_wr32(rec + ya::hit_attacker, fgs_hunter(0));
  fge.hit_damage[0] = 1, fge.hit_aggro = 2;
  if (!hooked) fnhook_set(ya::fn_hit, 0), fnhook_set(ya::fn_aggro, 0);
  guest_cpu cpu;
  fakegame_fresh_cpu(&cpu);
  for (auto _ : state) {
    cpu.r[1] = rec, cpu.r[2] = m;
    guest_call(&cpu, ya::fn_hit);
  }
  fnhook_set(ya::fn_hit, g_hit);
  fnhook_set(ya::fn_aggro, g_aggro);
}
void BM_hit_followed_monster(benchmark::State &state) { run_hit(state, true); }
void BM_hit_unhooked(benchmark::State &state) { run_hit(state, false); }
BENCHMARK(BM_hit_followed_monster);
BENCHMARK(BM_hit_unhooked);

// The hit synchronisation's tick between hellos.
void BM_hitsync_tick(benchmark::State &state) {
  if (!started()) return state.SkipWithError("fake game not started");
  world();
  hitsync_tick();
  for (auto _ : state) hitsync_tick();
}
BENCHMARK(BM_hitsync_tick);
}  // namespace

BENCHMARK_MAIN();
