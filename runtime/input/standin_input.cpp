// Stand-ins for host input: the open text entry gets its events and its per-pass update, F11 switches
// full screen; nothing else is read.
#include "input/host_input.h"

#include "shell/textinput.h"
#include "shell/ui.h"

// stand-in until host_input lands
void host_input_event(const SDL_Event *e) {
  if (textinput_event(e)) return;
  if (e->type == SDL_KEYDOWN && e->key.keysym.scancode == SDL_SCANCODE_F11 && !e->key.repeat) ui_toggle_fullscreen();
}

// stand-in until host_input lands
uint32_t host_input_update() {
  textinput_update();
  return 0;
}

#include <atomic>

static std::atomic<uint32_t> s_rumble;

// stand-in until host_input lands: the pair is kept, no controller rumbles
void input_set_rumble(uint32_t low, uint32_t high) { s_rumble.store((low & 0xFFFF) << 16 | (high & 0xFFFF)); }
uint32_t input_rumble_word() { return s_rumble.load(); }
