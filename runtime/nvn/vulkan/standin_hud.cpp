// HUD anchoring until it is built: every block is bound as the game wrote it.
#include "nvn/vulkan/hud.h"

uint8_t ui_relax_scissor;
int32_t ui_scissor_v = -1;

void ui_anchor_block(float *, uint32_t) {}
void ui_pass_begin() {}
void ui_group_end() {}
bool ui_preview_map(float map[4]) {
  map[0] = 0.0f, map[1] = 1.0f, map[2] = 0.0f, map[3] = 1.0f;
  return false;
}
