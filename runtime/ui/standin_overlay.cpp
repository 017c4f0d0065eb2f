// Stand-ins for the overlay and the second display, so that the shell links and runs without them:
// no overlay to draw, no second window, nothing unsaved.
#include "ui/overlay.h"

#include "shell/log.h"

void overlay_frame(guest_cpu *) {}  // stand-in until overlay lands
void overlay_notice(const char *title, const char *text) { log_printf("[overlay] notice: %s: %s\n", title, text); }  // stand-in until overlay lands
bool overlay_settings_dirty() { return false; }  // stand-in until overlay lands
void overlay_request_close() { log_printf("[overlay] exit confirmation asked\n"); }  // stand-in until overlay lands
bool overlay_wants_text() { return false; }  // stand-in until overlay lands
