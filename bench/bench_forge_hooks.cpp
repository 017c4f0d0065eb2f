// The call cost of a hooked recompiled function (the stand-in's generated 0x200040) beside the unhooked
// call, through one and through four chained plugin hooks. The detours are host functions at guest
// addresses that call their trampolines, so only the host's share is measured: the hook table entry, the
// trampoline lookup and the original's call.
#include <benchmark/benchmark.h>

#include <cstring>

#include "core/dispatch.h"
#include "core/fnhook.h"
#include "core/guest_cpu.h"
#include "core/hle.h"
#include "mods/forge.h"
#include "mods/forge_fixture.h"
#include "os/loader/loader.h"
#include "standin_fixture.h"

namespace {

constexpr uint32_t kTarget = 0x200040;
uint32_t g_tramps[4];
int g_hooks;

template <int K> void detour(guest_cpu *ctx) {
  ctx->target = g_tramps[K];
  rt_dispatch(ctx);
}
const host_fn k_detours[4] = {detour<0>, detour<1>, detour<2>, detour<3>};
const char *const k_names[4] = {"bench detour 0", "bench detour 1", "bench detour 2", "bench detour 3"};

bool ready() {
  static bool ok = [] {
    if (!standin_start()) return false;
    forge_main_module();
    forge_set_level(FORGE_ERROR);
    return true;
  }();
  return ok;
}

// Takes the function's hooks off and puts back its entry words. The trampolines stay allocated (and the
// trampoline lookup is a scan), so a run removes hooks only when it wants fewer than are on.
void unhook() {
  if (!g_hooks) return;
  fnhook_set(kTarget, 0);
  for (uint32_t a = kTarget; a < kTarget + 8; a += 4) {
    uint32_t word;
    if (fnhook_entry_word(a, &word)) memcpy(g_guest_base + a, &word, 4);
  }
  __atomic_fetch_add(&g_code_gen, 1, __ATOMIC_ACQ_REL);
  g_hooks = 0;
}

// Arg: the hooks on the function; each run starts from exactly that many, whatever ran before it.
void BM_hooked_call(benchmark::State &state) {
  if (!ready()) {
    state.SkipWithError("no stand-in");
    return;
  }
  if (g_hooks > state.range(0)) unhook();
  for (; g_hooks < state.range(0); g_hooks++)
    if (!hook_install(kTarget, hle_register(k_names[g_hooks], k_detours[g_hooks]), true, &g_tramps[g_hooks])) {
      state.SkipWithError("hook refused");
      unhook();
      return;
    }
  guest_cpu cpu;
  standin_fresh_cpu(&cpu);
  for (auto _ : state) {
    cpu.r[0] = 2, cpu.r[1] = 3;
    guest_call(&cpu, kTarget);
    benchmark::DoNotOptimize(cpu.r[0]);
  }
  if (cpu.r[0] != 5) state.SkipWithError("wrong result");
}
BENCHMARK(BM_hooked_call)->Arg(0)->Arg(1)->Arg(4);

}  // namespace

BENCHMARK_MAIN();
