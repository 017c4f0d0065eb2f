// The Panels setting text and touches on the panel picture: whatever the text, the placed list fits the
// grid without overlaps and holds at most 12 panels; a touch anywhere on a picture of any size presses
// only the bits a panel can press and never moves the stick past full deflection.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "input/itembar.h"
#include "shell/config.h"
#include "ui/bottom_hud.h"

Config g_config;
uint64_t g_present_count;
void itembar_scroll(int) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 12) return 0;
  uint32_t w, h;
  float fx, fy;
  memcpy(&w, data, 2), memcpy(&h, data + 2, 2);
  w &= 0xFFFF, h &= 0xFFFF;
  memcpy(&fx, data + 4, 4), memcpy(&fy, data + 8, 4);
  char text[256];
  size_t n = size - 12 < 255 ? size - 12 : 255;
  memcpy(text, data + 12, n);
  text[n] = 0;
  bottom_hud_list l;
  place_panels(text, &l);
  if (l.n < 0 || l.n > 12) abort();
  for (int i = 0; i < l.n; i++) {
    const bottom_hud_panel &p = l.placed[i];
    const bottom_hud_kind &k = bottom_hud_kinds[p.kind];
    if (p.kind > 7 || p.column + k.w > 4 || p.row + k.h > 3) abort();
    for (int j = 0; j < i; j++) {
      const bottom_hud_panel &q = l.placed[j];
      const bottom_hud_kind &kq = bottom_hud_kinds[q.kind];
      if (p.column < q.column + kq.w && q.column < p.column + k.w && p.row < q.row + kq.h && q.row < p.row + k.h)
        abort();
    }
  }
  // The same text as the setting, then a touch.
  snprintf(g_config.Panels, sizeof g_config.Panels, "%s", text);
  bottom_hud_panels_check();
  bottom_hud_set_size(w, h);
  bottom_hud_touch(true, fx, fy);
  uint64_t buttons = 0;
  int32_t rx = 0, ry = 0;
  bottom_hud_touch_input(&buttons, &rx, &ry);
  if (buttons & ~0x13Full) abort();
  if (std::abs((long)rx) > 32767 || std::abs((long)ry) > 32767) abort();
  if (w && h) bottom_hud_covers((uint32_t)data[4] * 7 % w, (uint32_t)data[8] * 5 % h, w, h);
  bottom_hud_touch(false, 0, 0);
  return 0;
}
