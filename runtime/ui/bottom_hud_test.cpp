// The bottom-screen developer test: VORN_BOTTOM_HUD_TEST=<w>x<h> turns the bottom HUD on at that picture
// size without a second window and saves the pictures in shots/: the empty one at once, then every 2 s
// the newest copy (or the background again when the panels went away).
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "nvn/vulkan/frame/shots.h"
#include "nvn/vulkan/vk.h"
#include "shell/log.h"
#include "ui/bottom_hud.h"
#include "ui/second_display.h"

namespace {

struct test_state {
  uint32_t w, h;
  uint32_t *out;
  const uint32_t *wallpaper;
  bool empty;
};

// Composes the picture with the wallpaper (HUD pixels inside the placed panels, the wallpaper outside;
// the wallpaper everywhere for the empty picture), every pixel opaque, and saves it.
void save_copy(const uint32_t *pixels, uint32_t w, uint32_t h, void *user) {
  test_state &t = *(test_state *)user;
  if (w != t.w || h != t.h) return;
  bottom_hud_compose(t.out, t.empty && t.wallpaper ? t.wallpaper : pixels, t.wallpaper, w, h);
}

void save(test_state &t, const char *path) { vk_save_png(path, (const uint8_t *)t.out, t.w, t.h); }

void test_thread(uint32_t w, uint32_t h) {
  size_t n = (size_t)w * h;
  test_state t = {w, h, new (std::nothrow) uint32_t[n], nullptr, true};
  uint32_t *background = new (std::nothrow) uint32_t[n];
  if (!t.out || !background) {
    log_printf("[bottom-hud] test: no memory for a %ux%u picture\n", w, h);
    delete[] t.out;
    delete[] background;
    return;
  }
  mkdir("shots", 0755);
  bool changed;
  t.wallpaper = second_display_wallpaper(w, h, &changed);
  bottom_hud_empty_picture(background, w, h, false);
  save_copy(background, w, h, &t);
  save(t, "shots/bottom_empty.png");
  uint64_t last_seq = 0;
  bool taken = false, stale_saved = false;
  for (int number = 0;;) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    t.wallpaper = second_display_wallpaper(w, h, &changed);
    char path[64];
    snprintf(path, sizeof path, "shots/bottom_%03d.png", number);
    t.empty = false;
    if (bottom_hud_take(save_copy, &t, &last_seq)) {
      taken = true;
      stale_saved = false;
    } else if ((bottom_hud_stale() && !stale_saved) || (changed && !taken)) {
      stale_saved = bottom_hud_stale();
      bottom_hud_empty_picture(background, w, h, false);
      t.empty = true;
      save_copy(background, w, h, &t);
    } else {
      continue;
    }
    save(t, path);
    number++;
  }
}

}  // namespace

int bottom_hud_test_init() {
  const char *v = getenv("VORN_BOTTOM_HUD_TEST");
  unsigned w, h;
  if (!v || sscanf(v, "%ux%u", &w, &h) != 2 || !w || !h || strchr(v, '-')) return 0;
  // A size the device cannot make an image of is refused here, before any picture is allocated.
  uint32_t most = g_vk.phys ? g_vk.props.limits.maxImageDimension2D : 16384;
  if (w > most || h > most || (uint64_t)w * h * 4 > (1ull << 32)) {
    log_printf("[bottom-hud] could not make a %ux%u image\n", w, h);
    return 0;
  }
  bottom_hud_set_size(w, h);
  g_bottom_hud_on.store(true);
  std::thread(test_thread, (uint32_t)w, (uint32_t)h).detach();
  log_printf("[bottom-hud] test: %ux%u without a panel, saved in shots/\n", w, h);
  return 1;
}
