// The co-operative synchronisation's cost to the game on the fake game's image (ten small monsters, two
// players in the area, a link that is up): the controller poll (fill_state) with a working small-monster
// tick (the clock 34 ms on at each call) beside a bare loop that reads the same guest words; the tick
// alone when it is skipped, beside the whole poll; and the small-monster send through its hook beside a
// pass-through outer hook on the same function.
#include <benchmark/benchmark.h>

#include <memory>

#include "core/fnhook.h"
#include "core/hle.h"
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
uint32_t g_em_send, g_pass_send;

bool started() {
  static bool ok = [] {
    if (!fgs_start()) return false;
    emsync_init();
    g_em_send = hle_register("emsync:send", nullptr);  // the name's slot: the hook's own
    g_pass_send = hle_register("bench:pass_send", pass_send);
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
}  // namespace

BENCHMARK_MAIN();
