// The settings panel's save on one thread while the second display's thread reads what the save hands
// it (the bottom HUD's settings and the request to take them): every read is one whole set of values.
// The panel's writers run for real on a temporary settings file; the mods' and cheats' writers, which
// the saves here never reach, are stand-ins.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "input/act_live.h"
#include "input/host_input.h"
#include "input/itembar.h"
#include "input/input_view.h"
#include "mods/cheats.h"
#include "shell/config.h"
#include "shell/plat.h"
#include "ui/bottom_hud.h"
#include "ui/settings_internal.h"

// ---- Stand-ins for what the saves here do not touch ----
int mods_save_order(const ModEntry *, int, char *, size_t) { return 1; }
const char *mods_dir() { return "."; }
int cheats_set(const uint8_t *, int, char *, size_t) { return 1; }
const char *cheats_dir() { return "."; }
int cheats_count() { return 0; }
bool cheats_on(int) { return false; }
void cheats_rescan() {}
int mods_installed(ModEntry *, int) { return 0; }
void input_view_apply() {}
int host_input_last_device() { return 1; }
void itembar_scroll(int) {}
uint64_t plat_now_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint64_t)t.tv_sec * 1000000000ull + (uint64_t)t.tv_nsec;
}

namespace {

int fails = 0;
void check(bool ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "FAILED: %s\n", what);
    fails++;
  }
}

// The three sets the saves alternate between; a reader must see one of them whole.
struct hud_set {
  int32_t second_display, background;
  const char *panels, *wallpaper;
};
const hud_set k_sets[3] = {{1, 0, "itembar@0,0 map@0,1", "forest"},
                           {0, 2, "map@0,0", "snow"},
                           {1, 1, "itembar@0,0 map@0,1 arts3v@2,0 quest@2,2", "desert-at-night"}};

int set_of(const bottom_hud_settings &h) {
  for (int i = 0; i < 3; i++)
    if (h.second_display == k_sets[i].second_display && h.background == k_sets[i].background &&
        !strcmp(h.panels, k_sets[i].panels) && !strcmp(h.wallpaper, k_sets[i].wallpaper))
      return i;
  return -1;
}

}  // namespace

int main() {
  char dir[] = "/tmp/tsan_settings_save_XXXXXX";
  if (!mkdtemp(dir)) return 2;
  std::string ini = std::string(dir) + "/vornrecomp.ini";
  FILE *f = fopen(ini.c_str(), "w");
  if (!f) return 2;
  fputs("; kept\n[Display]\n", f);
  fclose(f);
  setenv("VORN_CONFIG", ini.c_str(), 1);
  config_load();
  act_init(ini.c_str());
  sp::state_reset_for_test();
  sp::s.working = sp::s.baseline = config_editable();
  {
    bottom_hud_settings h{};
    h.second_display = k_sets[0].second_display, h.background = k_sets[0].background;
    snprintf(h.panels, sizeof h.panels, "%s", k_sets[0].panels);
    snprintf(h.wallpaper, sizeof h.wallpaper, "%s", k_sets[0].wallpaper);
    bottom_hud_settings_set(h);
  }

  std::atomic<bool> stop{false};
  std::atomic<long> reads{0}, requests{0};
  std::atomic<int> torn{0};
  std::thread second_display([&] {
    while (!stop.load()) {
      bottom_hud_settings h;
      bottom_hud_settings_get(&h);
      if (set_of(h) < 0) torn++;
      if (config_second_display_take_request()) requests++;
      reads++;
    }
  });

  const int saves = 60;
  int saved = 0;
  for (int i = 0; i < saves; i++) {
    const hud_set &w = k_sets[(i + 1) % 3];
    sp::s.working.SecondDisplay = w.second_display;
    sp::s.working.Background = w.background;
    snprintf(sp::s.working.Panels, sizeof sp::s.working.Panels, "%s", w.panels);
    snprintf(sp::s.working.Wallpaper, sizeof sp::s.working.Wallpaper, "%s", w.wallpaper);
    if (sp::save()) saved++;
    else fprintf(stderr, "save %d: %s\n", i, sp::s.status.c_str());
  }
  // The last request is seen before the reader stops.
  while (requests.load() == 0 || reads.load() < 100) std::this_thread::yield();
  stop = true;
  second_display.join();

  check(saved == saves, "every save succeeded");
  check(torn.load() == 0, "the second display read whole sets of values only");
  check(requests.load() >= 1, "the second display saw a request");
  bottom_hud_settings last;
  bottom_hud_settings_get(&last);
  check(set_of(last) == saves % 3, "the last save's values are the running ones");
  check(!sp::dirty(), "saved: nothing left to save");
  std::string cmd = std::string("rm -rf '") + dir + "'";
  if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir);
  printf("%d saves, %ld reads, %ld requests taken\n", saved, reads.load(), requests.load());
  return fails ? 1 : 0;
}
