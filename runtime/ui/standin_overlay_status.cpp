// Stand-ins for the overlay's status displays and loading box, until they land: nothing to show.
#include "ui/overlay_internal.h"

bool notices_expire(uint64_t) { return false; }  // stand-in until overlay_status lands
void draw_pause_banner(float) {}  // stand-in until overlay_status lands
void draw_first_notice(uint64_t, float) {}  // stand-in until overlay_status lands
void draw_chat_box(const char *, uint64_t, float) {}  // stand-in until overlay_status lands
void draw_frame_counter(float) {}  // stand-in until overlay_status lands
void draw_hdr_stats(const hdr_analysis_result *, float) {}  // stand-in until overlay_status lands
float loading_opacity(uint64_t) { return 0; }  // stand-in until overlay_status lands
void draw_loading(uint64_t, float, float) {}  // stand-in until overlay_status lands
bool loading_frame_due() { return false; }  // stand-in until overlay_status lands
