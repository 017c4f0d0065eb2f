// The send-rate counter's hook on the game's network send (VORN_NETRATE on) beside a pass-through hook,
// from one and from four game threads, on the fake game; each thread sends from its own eight sites.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "core/fnhook.h"
#include "core/hle.h"
#include "fakegame_enh_fixture.h"
#include "game/net_calls.h"
#include "shell/startup_deps.h"

namespace {
constexpr uint32_t SEND = 0xBFC3D8;
uint32_t g_hook, g_pass;

bool started() {
  static bool ok = [] {
    if (!fakegame_enh_start()) return false;
    setenv("VORN_NETRATE", "1", 1);
    fakegame_logged(netrate_init);
    unsetenv("VORN_NETRATE");
    g_hook = fnhook_get(SEND);
    g_pass = hle_register("bench:pass_send", fakegame_passthrough<SEND>);
    return g_hook != 0;
  }();
  return ok;
}

void run(benchmark::State &state, const uint32_t *target) {
  if (state.thread_index() == 0) {
    if (!started()) return state.SkipWithError("fake game not started");
    fnhook_set(SEND, *target);
  }
  guest_cpu cpu;
  fakegame_fresh_cpu(&cpu);
  uint32_t i = 0;
  for (auto _ : state) {
    cpu.r[GUEST_LR] = 0x400004 + 0x100 * (uint32_t)state.thread_index() + 0x10 * (i++ & 7);
    guest_call(&cpu, SEND);
    benchmark::DoNotOptimize(cpu.r[0]);
  }
  if (state.thread_index() == 0) fnhook_set(SEND, g_hook);
}
void BM_SendHook(benchmark::State &state) { run(state, &g_hook); }
void BM_SendPassthrough(benchmark::State &state) { run(state, &g_pass); }

}  // namespace

BENCHMARK(BM_SendHook)->Threads(1)->Threads(4);
BENCHMARK(BM_SendPassthrough)->Threads(1)->Threads(4);
BENCHMARK_MAIN();
