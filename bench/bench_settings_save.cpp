// The settings panel's change check and save: dirty() (the field walk and the two profile compares)
// beside one memcmp of the same records, and save() beside the four writers called alone, in a
// temporary user folder.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstring>

#include "input/act_live.h"
#include "mods/cheats.h"
#include "support/child.h"
#include "ui/settings_internal.h"

using namespace sp;

namespace {

struct Folder {
  temp_dir t;
  std::string ini = t / "vornrecomp.ini";
  Folder() {
    mkdir((t / "mods").c_str(), 0755);
    mkdir((t / "cheats").c_str(), 0755);
    for (const char *m : {"alpha", "beta", "gamma"}) mkdir((t / "mods/" + m).c_str(), 0755);
    write_file(ini, "[Display]\n");
    setenv("VORN_CONFIG", ini.c_str(), 1);
    setenv("VORN_MODS_DIR", (t / "mods").c_str(), 1);
    setenv("VORN_CHEATS_DIR", (t / "cheats").c_str(), 1);
    config_load();
    act_init(ini.c_str());
    state_reset_for_test();
    opening();
  }
};

void BM_Dirty(benchmark::State &state) {
  Folder f;
  for (auto _ : state) benchmark::DoNotOptimize(dirty());
}
BENCHMARK(BM_Dirty);

void BM_DirtyMemcmp(benchmark::State &state) {
  Folder f;
  for (auto _ : state) {
    int d = memcmp(&s.working, &s.baseline, sizeof s.working) | memcmp(&acts().edit, &acts().saved, sizeof acts().edit);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_DirtyMemcmp);

// Every pass changes all four stores, so each writer runs.
void BM_Save(benchmark::State &state) {
  Folder f;
  for (auto _ : state) {
    s.working.FPS = s.working.FPS == 60 ? 90 : 60;
    std::swap(mods.edit[0], mods.edit[1]);
    cheat_tab.edit.push_back(0);  // a byte past the cheats: written, no cheat behind it
    acts().edit.Pointer ^= 1;
    if (!save()) state.SkipWithError(s.status.c_str());
    cheat_tab.edit.pop_back();
    cheat_tab.saved = cheat_tab.edit;
  }
}
BENCHMARK(BM_Save)->Unit(benchmark::kMicrosecond);

void BM_Writers(benchmark::State &state) {
  Folder f;
  char message[512];
  for (auto _ : state) {
    s.working.FPS = s.working.FPS == 60 ? 90 : 60;
    std::swap(mods.edit[0], mods.edit[1]);
    acts().edit.Pointer ^= 1;
    uint8_t none = 0;
    bool ok = config_save(&s.working, message, sizeof message) &&
              mods_save_order(mods.edit.data(), (int)mods.edit.size(), message, sizeof message) &&
              cheats_set(&none, 0, message, sizeof message) && act_save(f.ini.c_str(), &acts().edit);
    if (!ok) state.SkipWithError(message);
  }
}
BENCHMARK(BM_Writers)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
