// Stand-ins for the settings panel: every text stays English, no capture runs, nothing is unsaved, and an
// exit asked for is confirmed at once (a user must always be able to quit).
#include <atomic>

#include "shell/ui.h"
#include "ui/settings_panel.h"
#include "ui/settings_text.h"

const char *settings_text(int, const char *text) { return text; }  // stand-in until settings_panel lands
const char *settings_text_zh(const char *text) { return text; }  // stand-in until settings_panel lands
const char *settings_text_ko(const char *text) { return text; }  // stand-in until settings_panel lands

static std::atomic<bool> s_request_back;

bool settings_panel_key(int) { return false; }  // stand-in until settings_panel lands
bool settings_panel_mouse(int) { return false; }  // stand-in until settings_panel lands
bool settings_panel_wheel(int) { return false; }  // stand-in until settings_panel lands
void settings_panel_request_back() { s_request_back.store(true); }  // stand-in until settings_panel lands
void settings_panel_request_close() { ui_request_action(false); }  // stand-in until settings_panel lands
bool settings_panel_dirty() { return false; }  // stand-in until settings_panel lands
