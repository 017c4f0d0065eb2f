// Stand-ins for the settings panel: no capture runs (a controller input handed over is only recorded),
// nothing is unsaved, an exit asked for is confirmed at once (a user must always be able to quit), and with
// no panel to show an opened panel closes at its first frame.
#include <atomic>

#include "game/standin_record.h"

#include "shell/config.h"
#include "shell/log.h"

#include "shell/ui.h"
#include "ui/settings_panel.h"

static std::atomic<bool> s_request_back;

bool settings_panel_key(int) { return false; }  // stand-in until settings_panel lands
bool settings_panel_mouse(int) { return false; }  // stand-in until settings_panel lands
bool settings_panel_wheel(int) { return false; }  // stand-in until settings_panel lands
void settings_panel_request_back() { s_request_back.store(true); }  // stand-in until settings_panel lands
// No dialog to ask in: the answer is the one a user who confirmed gives, so the program can be ended.
void settings_panel_request_close() {  // stand-in until settings_panel lands
  log_printf("[overlay] exit confirmation asked: no dialog exists yet, so the exit goes on\n");
  ui_request_action(false);
}
bool settings_panel_dirty() { return false; }  // stand-in until settings_panel lands
bool settings_panel_pad_capture() { return false; }  // stand-in until settings_panel lands
void settings_panel_pad(uint32_t) { standin_record("settings_panel_pad"); }  // stand-in until settings_panel lands
void settings_panel(bool *open) { *open = false; }  // stand-in until settings_panel lands
void settings_panel_before_frame(bool) {}  // stand-in until settings_panel lands
bool settings_panel_confirming() { return false; }  // stand-in until settings_panel lands
bool settings_panel_take_forge() { return false; }  // stand-in until settings_panel lands
int settings_panel_language() { return config_language(); }  // stand-in until settings_panel lands
int settings_panel_theme() { return config_editable().Theme; }  // stand-in until settings_panel lands
