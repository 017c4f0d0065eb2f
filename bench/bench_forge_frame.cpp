// The plugin host's frame hook per game frame, on the stand-in's generated frame update, with 0 and 8
// started plugins whose forge_onUpdate returns at once (ARM, run by the interpreter). The eight are
// loaded once; the run with none has them all not started.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "core/dispatch.h"
#include "core/guest_cpu.h"
#include "mods/forge.h"
#include "mods/forge_fixture.h"
#include "mods/mods_fixture.h"
#include "os/kernel/kernel.h"
#include "os/loader/loader.h"
#include "os/loader/loader_fixture.h"
#include "shell/startup.h"
#include "standin_fixture.h"

namespace {

constexpr uint32_t kFrameUpdate = 0x200040, kAppRun = 0x200080, kObject = 0x8000000;

bool ready() {
  static temp_dir dir;
  static bool ok = [] {
    if (!standin_start()) return false;
    forge_main_module();
    kernel_map_region(kObject, 0x8000, MEM_DATA, PERM_RW);
    g_forge_game = {kFrameUpdate - 0x200000, 0x140, 0x240, kAppRun - 0x200000};
    std::string plugin = read_file(guest_file("forge_idle.nro"));
    if (plugin.empty()) return false;
    for (int i = 0; i < 8; i++) put_file(dir / ("game/romfs/nativeNX/plugins/idle" + std::to_string(i) + ".nro"), plugin);
    mkdirs(dir / "mods");
    static std::string game = dir / "game";
    g_game_dir = game.c_str();
    setenv("VORN_MODS_DIR", (dir / "mods").c_str(), 1);
    setenv("VORN_FORGE_LOG", "error", 1);
    forge_init();
    guest_cpu cpu;
    standin_fresh_cpu(&cpu);
    guest_call(&cpu, kAppRun);
    return g_forge_nplugins == 8;
  }();
  return ok;
}

// Arg: the started plugins (0 or 8).
void BM_frame_hook(benchmark::State &state) {
  if (!ready()) {
    state.SkipWithError("no plugins");
    return;
  }
  for (int i = 0; i < g_forge_nplugins; i++) g_forge_plugins[i].started = i < state.range(0);
  guest_cpu cpu;
  standin_fresh_cpu(&cpu);
  for (auto _ : state) {
    cpu.r[0] = kObject, cpu.r[1] = 1;
    guest_call(&cpu, kFrameUpdate);
    benchmark::DoNotOptimize(cpu.r[0]);
  }
  state.counters["frames"] = (double)forge_frame_no();
}
BENCHMARK(BM_frame_hook)->Arg(0)->Arg(8);

}  // namespace

BENCHMARK_MAIN();
