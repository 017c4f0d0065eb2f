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

// stand-in until host_input lands: no buttons and centred sticks, unless a test sets them
static std::atomic<uint64_t> s_buttons;
static std::atomic<int32_t> s_sticks[4];
void input_get(uint64_t *buttons, int32_t sticks[4]) {
  *buttons = s_buttons.load();
  for (int i = 0; i < 4; i++) sticks[i] = s_sticks[i].load();
}
void input_standin_set(uint64_t buttons, const int32_t sticks[4]) {
  s_buttons.store(buttons);
  for (int i = 0; i < 4; i++) s_sticks[i].store(sticks[i]);
}
