// The camera-capture store under ThreadSanitizer: a game thread pushes captures and menu cameras while
// the render thread reads the newest, looks captures up by number, sets the jitter and stores menu
// viewports, as the upscaler does each frame. Every record read is whole (its words agree).
#include <atomic>
#include <cstdio>
#include <thread>

#include "game/camjit.h"

uint64_t g_present_count;

int main() {
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread game([&] {
    for (int i = 1; i <= 20000; i++) {
      camjit_capture c = {};
      for (float &v : c.view) v = (float)i;
      c.jitter_x = c.jitter_y = (float)i;
      c.camera = (uint32_t)i;
      camjit_test_push(c);
      camjit_test_menu((uint32_t)i % 4, (float)i, (float)i, 0);
    }
    done = true;
  });
  std::thread render([&] {
    uint64_t n = 0;
    while (!done) {
      camjit_capture c;
      if (camjit_latest(&c)) {
        if (c.view[15] != (float)c.camera || c.jitter_y != (float)c.camera) torn++;
        camjit_capture back;
        if (c.seq > 10 && camjit_get(c.seq - 10, &back) && back.view[0] != (float)back.camera) torn++;
      }
      camjit_menu_camera m[4];
      camjit_menu_cameras(m, 4);
      for (auto &k : m)
        if (k.m0 != k.m5) torn++;
      camjit_set(++n % 2 == 0, 160, 90, 32);
      camjit_menu_viewport((uint32_t)n % 4, 100, 50);
    }
  });
  game.join();
  render.join();
  camjit_capture last;
  bool ok = camjit_latest(&last) && last.seq == 20000 && !camjit_get(20000 - 64, &last) && camjit_get(20000 - 63, &last);
  fprintf(stderr, "torn %d, newest kept %d\n", torn.load(), ok);
  return torn == 0 && ok ? 0 : 1;
}
