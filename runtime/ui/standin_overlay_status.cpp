// Stand-ins for the overlay's loading box, until it lands: nothing to show.
#include "ui/overlay_internal.h"

float loading_opacity(uint64_t) { return 0; }  // stand-in until overlay_status lands
void draw_loading(uint64_t, float, float) {}  // stand-in until overlay_status lands
bool loading_frame_due() { return false; }  // stand-in until overlay_status lands
