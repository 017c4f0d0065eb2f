// Stand-ins for the settings panel's translation tables: every text stays English.
#include "ui/settings_text.h"

const char *settings_text(int, const char *text) { return text; }  // stand-in until settings_panel lands
const char *settings_text_zh(const char *text) { return text; }  // stand-in until settings_panel lands
const char *settings_text_ko(const char *text) { return text; }  // stand-in until settings_panel lands
