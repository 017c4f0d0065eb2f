// Stand-ins for the settings panel's hooks: no capture runs (a controller input handed over is only
// recorded), and an exit asked for is confirmed at once (a user must always be able to quit).
#include "game/standin_record.h"

#include "shell/config.h"
#include "shell/log.h"

#include "shell/ui.h"
#include "ui/settings_panel.h"

bool settings_panel_key(int) { return false; }  // stand-in until settings_panel lands
bool settings_panel_mouse(int) { return false; }  // stand-in until settings_panel lands
bool settings_panel_wheel(int) { return false; }  // stand-in until settings_panel lands
// No dialog to ask in: the answer is the one a user who confirmed gives, so the program can be ended.
void settings_panel_request_close() {  // stand-in until settings_panel lands
  log_printf("[overlay] exit confirmation asked: no dialog exists yet, so the exit goes on\n");
  ui_request_action(false);
}
bool settings_panel_pad_capture() { return false; }  // stand-in until settings_panel lands
void settings_panel_pad(uint32_t) { standin_record("settings_panel_pad"); }  // stand-in until settings_panel lands
void settings_panel_before_frame(bool) {}  // stand-in until settings_panel lands
