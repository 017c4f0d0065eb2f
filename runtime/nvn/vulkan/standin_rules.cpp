// The game's draw rules until they are built: every draw is drawn as the game recorded it.
#include "nvn/vulkan/draw.h"

uint64_t aa_pass_frame;
uint64_t mr_frame;
uint32_t mr_runs, mr_runs_last;

bool fxaa_pass_rule(draw_info &) { return false; }
nvn_texture *movie_texture(const draw_info &) { return nullptr; }
bool movie_viewport(const draw_info &, float *) { return false; }
void models_pass_rules(const draw_info &) {}
void models_pass_state(draw_info &) {}
void depth_bias_rule() {}
void models_fxaa_track(bool) {}
void models_fxaa_note() {}
void ms_present_stamp() {}
bool grass_rule(draw_info &) { return false; }
void grass_shadow_drawn(const draw_info &) {}
bool bottom_hud_capture(const draw_info &) { return false; }
