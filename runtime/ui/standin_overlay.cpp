// Stand-ins for the overlay and the second display, so that the shell links and runs without them:
// no overlay to draw, no second window, nothing unsaved.
#include "ui/overlay.h"

#include "shell/log.h"
#include "shell/ui.h"

void overlay_frame(guest_cpu *) {}  // stand-in until overlay lands
void overlay_notice(const char *title, const char *text) { log_printf("[overlay] notice: %s: %s\n", title, text); }  // stand-in until overlay lands
bool overlay_settings_dirty() { return false; }  // stand-in until overlay lands
// No dialog to ask in: the answer is the one a user who confirmed gives, so the program can be ended.
void overlay_request_close() {  // stand-in until overlay lands
  log_printf("[overlay] exit confirmation asked: no dialog exists yet, so the exit goes on\n");
  ui_request_action(false);
}
bool overlay_wants_text() { return false; }  // stand-in until overlay lands
