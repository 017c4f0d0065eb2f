// Stand-ins for the settings' contract globals and patch calls, until the settings land.
#include "core/contract.h"

extern "C" {
// stand-in until config lands
uint32_t g_gpu_pool_size = 891289600;
// stand-in until config lands
uint32_t g_render_size[2] = {1280, 720};
// stand-in until config lands
uint32_t g_ui_size[2] = {1280, 720};
// stand-in until config lands: the game's own aspect.
float camera_aspect(float aspect) { return aspect; }
// stand-in until config lands
float camera_fovy(float fovy_radians, float) { return fovy_radians; }
// stand-in until config lands
float npc_fade_dist2(float fade_distance_squared) { return fade_distance_squared; }
// stand-in until config lands
int config_live_fix_kerning(void) { return 0; }
}
