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
