// Built with ThreadSanitizer: the main thread hands mouse and key events to host input while two plugin
// threads take the mods' mouse state and key, as plugins do every frame. Every key pressed is taken at
// most once, no taken button mask holds a button that was never pressed, and the sanitizer must see no
// data race in the share.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "fuzz/host_input_alone.h"
#include "input/host_input.h"


int main() {
  std::atomic<bool> stop{false};
  std::atomic<int> taken_keys{0}, bad{0};
  const int presses = 20000;
  std::thread plugins[2];
  for (std::thread &t : plugins)
    t = std::thread([&] {
      while (!stop.load()) {
        mod_mouse m;
        host_input_mouse_take(&m);
        if (m.buttons & ~0x5u) bad++;  // only buttons 1 and 3 are ever pressed
        if (host_input_key_take()) taken_keys++;
        host_input_mouse_free();
      }
    });
  for (int i = 0; i < presses; i++) {
    SDL_Event e;
    SDL_zero(e);
    switch (i % 4) {
      case 0:
        e.type = SDL_KEYDOWN;
        e.key.keysym.scancode = SDL_SCANCODE_Q;
        break;
      case 1:
        e.type = SDL_MOUSEMOTION;
        e.motion.xrel = 1;
        break;
      case 2:
        e.type = SDL_MOUSEBUTTONDOWN;
        e.button.button = i % 8 == 2 ? 1 : 3;
        break;
      default:
        e.type = SDL_MOUSEBUTTONUP;
        e.button.button = 1;
        break;
    }
    host_input_event(&e);
    if (i % 1000 == 0) host_input_set_mouse_free(i % 2000 == 0);
  }
  stop = true;
  for (std::thread &t : plugins) t.join();
  if (host_input_key_take()) taken_keys++;
  // Key and mouse-button presses are both offered to mods; each take hands over at most the first code
  // since the last take, so never more codes than were offered.
  const int offered = presses / 2;
  printf("%d codes offered, %d taken, %d bad masks\n", offered, taken_keys.load(), bad.load());
  return bad == 0 && taken_keys <= offered && taken_keys > 0 ? 0 : 1;
}
