// Built with ThreadSanitizer over the bottom HUD's panels and read-back slots: a renderer thread
// classifies draws and writes copies into three slots (each filled with the colour of its frame), a
// reader takes the newest, a touch thread presses and releases, and a settings thread changes the
// Panels text, which the renderer and the touch thread re-parse. A copy must always hold one frame's
// colour, and the sanitizer must see no race on the slots, the list or the settings.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "input/itembar.h"
#include "shell/config.h"
#include "ui/bottom_hud.h"

Config g_config;
uint64_t g_present_count;
static std::atomic<int> s_steps;
void itembar_scroll(int dir) { s_steps += dir; }

int main() {
  snprintf(g_config.Panels, sizeof g_config.Panels, "%s", "itembar@0,0 map@0,1 arts3v@2,0");
  g_config.Background = 1;
  bottom_hud_set_size(320, 214);
  const size_t n = 320 * 214;
  static std::vector<uint32_t> copy[3];
  for (auto &c : copy) c.assign(n, 0);
  static bottom_hud_slots slots;
  bottom_hud_slots_reset(slots);
  std::atomic<uint64_t> completed{0};
  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0}, taken{0};

  std::thread renderer([&] {
    for (uint64_t frame = 1; frame <= 3000; frame++) {
      __atomic_store_n(&g_present_count, frame, __ATOMIC_RELAXED);
      bottom_hud_group(103.2f, 10, 20);
      bottom_hud_group(100, 700, 600);
      bottom_hud_panels_check();
      int s = bottom_hud_slots_claim(slots);
      if (s < 0) continue;
      for (uint32_t &p : copy[s]) p = (uint32_t)frame;
      bottom_hud_slots_publish(slots, s, frame);
      completed.store(frame);
    }
    stop = true;
  });
  std::thread reader([&] {
    uint64_t last = 0;
    while (!stop.load()) {
      uint64_t got;
      int s = bottom_hud_slots_begin(slots, completed.load(), last, &got);
      if (s < 0) continue;
      const std::vector<uint32_t> &c = copy[s];
      for (size_t i = 0; i < n; i += 97)
        if (c[i] != got) mixed++;
      bottom_hud_slots_done(slots);
      last = got;
      taken++;
    }
  });
  std::thread touch([&] {
    for (int i = 0; !stop.load(); i++) {
      bottom_hud_touch(i & 1, (float)(i * 37 % 320), (float)(i * 53 % 214));
      uint64_t b = 0;
      int32_t rx = 0, ry = 0;
      bottom_hud_touch_input(&b, &rx, &ry);
      bottom_hud_covers(i % 320, i % 214, 320, 214);
    }
  });
  std::thread settings([&] {
    const char *texts[] = {"itembar@0,0 map@0,1 arts3v@2,0", "dpad@0,0 arts3h@0,2", ""};
    for (int i = 0; !stop.load() && i < 200; i++) {
      bottom_hud_settings s;
      bottom_hud_settings_get(&s);
      snprintf(s.panels, sizeof s.panels, "%s", texts[i % 3]);
      bottom_hud_settings_set(s);
      std::vector<uint32_t> pic(64 * 48);
      bottom_hud_empty_picture(pic.data(), 64, 48, true);
    }
  });
  renderer.join();
  reader.join();
  touch.join();
  settings.join();
  printf("copies taken %d, mixed %d\n", taken.load(), mixed.load());
  return mixed.load() == 0 && taken.load() > 0 ? 0 : 1;
}
