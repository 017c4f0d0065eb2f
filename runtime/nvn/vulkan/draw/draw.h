// The draw: one DrawArrays or DrawElements record turned into Vulkan commands inside the current pass,
// and the game's own rules the draw applies on the way (its FXAA pass, movie frames, passes over the
// finished 3D picture, depth bias, grass, bottom-screen HUD pieces). Render thread, renderer lock held.
#pragma once
#include <vulkan/vulkan.h>

#include <atomic>
#include <cstdint>

#include "nvn/vulkan/shaders/pipelines.h"
#include "nvn/vulkan/shaders/programs.h"
#include "nvn/vulkan/draw/vertex.h"

struct nvn_texture;

// `record` is the host address of the draw record; indexed: DrawElements.
void draw(const uint8_t *record, bool indexed);

// What the draw knows of the draw it is recording, for the rules. Fields are filled as the draw reaches
// them: the pipeline fields once the pipeline is found, the index fields at the index data step.
struct draw_info {
  const uint8_t *record;
  bool indexed;
  int mode;                     // primitive mode of the record
  uint32_t count;               // vertex or index count of the record
  uint32_t first;               // first vertex (DrawArrays)
  uint64_t index_address;       // guest address of the indices (DrawElements)
  int32_t base_vertex;
  uint32_t first_instance, instances;
  vk_program *program;
  uint64_t code_hash;           // content hash of the program's code
  bool wants_depth;             // depth test on and a depth target set
  nvn_texture *movie;           // the movie frame this draw shows, null when none
  pipeline_state *ps;           // the draw's pipeline state while it is filled
  VkPipeline pipeline;
  VkDescriptorSet sets[2];
  vk_index_binding ib;          // the index data bound (buf null: none)
  bool converted;               // drawn through expanded indices
  uint32_t index_type;          // 0 8-bit, 1 16-bit, 2 32-bit (DrawElements)
};

// The Vulkan vertex format of an NVN vertex format (four 32-bit floats for any it does not know).
VkFormat attr_format(uint32_t nvn);
// Every feedback snapshot must be copied again before it is next sampled (clears, copies, dispatches).
void draw_snapshots_stale();
// The same for the snapshots of one texture record (something drew into it).
void draw_snapshots_stale_of(uint64_t texture);
// Draws recorded and feedback copies made (read and reset by the renderer's report).
extern std::atomic<uint64_t> stat_draws, stat_snapshots;
// The one-line descriptions of the draws while a frame dump is active: the dump sets the flag and
// writes the text beside its images (cut at DRAW_INFO_BYTES - 1).
enum : uint32_t { DRAW_INFO_BYTES = 4096 };
extern uint8_t draw_dump_active;
extern char draw_info_text[DRAW_INFO_BYTES];
extern uint32_t draw_info_len;

// Bottom-screen HUD piece of the current draw, set by stage binding (-1 none) with its 64-byte UI
// transform block.
inline int32_t ui_bottom = -1;
inline float ui_bottom_m[16];

// ---- The game's draw rules ----
// Present count of the last frame in which the game's FXAA pass was drawn.
extern uint64_t aa_pass_frame;
// Replaces the game's FXAA pass when FXAA is off or the built-in one is asked for; true: the draw is done.
bool fxaa_pass_rule(draw_info &d);
// The movie frame a draw shows (a one-channel picture twice the size of a two-channel one), or null.
nvn_texture *movie_texture(const draw_info &d);
// The viewport that keeps a movie's aspect inside viewport 0; false when it keeps viewport 0.
bool movie_viewport(const draw_info &d, float viewport[4]);
// Before the pass is begun: a models-pass draw may ask for a new pass (sets `targets_changed`).
void models_pass_rules(const draw_info &d);
// While the pipeline state is filled in a models pass: the run counters and sample shading.
void models_pass_state(draw_info &d);
// Depth bias changes in a depth-only pass begin a new pass.
void depth_bias_rule();
// FXAA over 3D models drawn on a finished picture: before every draw or depth clear, and after a draw.
void models_fxaa_track(bool wants_depth);
void models_fxaa_note();
// Stamps colour target 0's image as the finished picture when a depth-writing draw covers it.
void ms_present_stamp();
// The grass program over geometry its shadow pass laid: true when the draw keeps depth write off.
bool grass_rule(draw_info &d);
// After every depth-writing draw: counts the grass shadow program's geometry.
void grass_shadow_drawn(const draw_info &d);
// A bottom-screen HUD piece is handed to the bottom HUD instead of being drawn: true when it was.
bool bottom_hud_capture(const draw_info &d);
// What the draw does around the rules: a draw fxaa_pass_rule replaced counts in stat_draws as one it
// recorded; a draw grass_rule kept from writing depth notes depth written only when the stencil test is
// on and takes no ms_present stamp.

