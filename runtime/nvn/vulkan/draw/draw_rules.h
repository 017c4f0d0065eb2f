// The arithmetic of the game's draw rules, kept apart from the draw so that each can be checked alone:
// the movie letterbox, the movie-frame pick, the models-pass run counters, the grass table and its
// geometry key, the depth-bias memory, the finished-picture test and the bottom HUD record.
#pragma once
#include <cstddef>
#include <cstdint>

#include "nvn/vulkan/shaders/pipelines.h"

struct nvn_texture;

// The game's programs the rules know, by the content hash of their code.
enum : uint64_t {
  RULE_FXAA_PROGRAM = 0x8530ded68f4407dfull,
  RULE_GRASS_SHADOW_PROGRAM = 0x56d0c2e7b8b9e1f8ull,
  RULE_GRASS_PROGRAM = 0x6451e52f4661b1b0ull,
};

// The layouts of the built-in FXAA that replaces the game's: one combined image sampler at binding 0.
extern VkDescriptorSetLayout fxaa_set_layout;
extern VkPipelineLayout fxaa_layout;

// ---- Movie frames ----
// The frame a draw shows among its fragment textures: the last one-channel texture (NVN format 1) when it
// is exactly twice the width and height of the last two-channel one (format 13); -1 when none is.
int movie_pick(nvn_texture *const *textures, uint32_t count);
// The letterbox of a movie of aspect `movie_aspect` (width / height) over viewport 0 `vp` (x, y, w, h) of a
// pass of `pass_w` x `pass_h` target pixels at scale (sx, sy); false when viewport 0 is kept (it is not the
// whole pass, or the aspects agree within 1 %).
bool movie_letterbox(const float vp[4], uint32_t pass_w, uint32_t pass_h, float sx, float sy, float movie_aspect,
                     float out[4]);

// ---- Models passes ----
struct models_runs {
  uint64_t frame;      // present count the counters belong to
  uint32_t runs;       // runs of depth-tested draws counted this frame
  uint32_t runs_last;  // runs of the frame before (0 when that frame had none or was not the one before)
  uint8_t open;        // the last draw of a models pass was depth-tested
};
extern models_runs g_models_runs;
// Counts one draw of a models pass in frame `now`.
void models_runs_note(models_runs &r, uint64_t now, bool depth_test);

// ---- Depth bias ----
struct bias_memory {
  float offset[3];  // factor, units, clamp of the last draw
  uint32_t poly;    // its 4-byte polygon state
};
// Remembers this draw's polygon offset and state; true when they differ from the previous draw's.
bool bias_changed(bias_memory &m, const float offset[3], uint32_t poly);

// ---- Grass ----
enum : uint32_t { GRASS_ENTRIES = 64 };
struct grass_table {
  struct {
    uint64_t key;
    uint32_t count;
  } laid[GRASS_ENTRIES];
  uint32_t n;
  uint64_t frame;
};
extern grass_table g_grass;
// The geometry of a draw: its first vertex (or index data and base vertex), count, vertex buffer 0 and
// depth target, in one 64-bit key.
uint64_t grass_key(bool indexed, uint64_t index_address, int32_t base_vertex, uint32_t first, uint32_t count,
                   uint64_t vertex_buffer0, uint64_t depth_target);
// A shadow draw of the geometry in frame `now` (a new frame starts the table empty).
void grass_lay(grass_table &g, uint64_t key, uint64_t now);
// True (and one laid draw used up) when the shadow pass laid this geometry in frame `now`.
bool grass_take(grass_table &g, uint64_t key, uint64_t now);

// ---- The finished 3D picture ----
// Whether FXAA runs over the picture: the setting without MSAA, else the device's sample-rate shading.
bool fxaa_active_of(uint32_t msaa, int fxaa_setting, bool sample_shading);
// A pass of w x h is the whole finished 3D picture of this frame: no upscaling, FXAA active, the game's
// FXAA pass seen this frame and the size of the 3D picture.
bool full_picture(uint32_t w, uint32_t h);

// ---- Bottom-screen HUD pieces ----
// What the bottom HUD panels need to draw a piece the game drew, handed over instead of the draw.
struct bottom_hud_rec {
  int32_t piece;
  uint64_t pipeline;
  uint64_t layout;
  uint64_t sets[2];
  uint32_t vertex_mask;
  uint64_t vertex_buffers[17];
  uint64_t vertex_offsets[17];
  uint8_t indexed;  // indexed or converted
  uint64_t index_buffer;
  uint64_t index_offset;
  uint32_t index_type;
  uint32_t count;  // index count when indexed, else vertex count
  uint32_t instances;
  uint32_t first_vertex;
  uint32_t first_instance;
  int32_t base_vertex;
  float blend[4];
  float outline[4];  // min x, min y, max x, max y in 1280 x 720 UI units
  float scissor[4];  // x0, y0, x1, y1 in 1280 x 720 UI units
};
static_assert(sizeof(bottom_hud_rec) == 416);
static_assert(offsetof(bottom_hud_rec, pipeline) == 8 && offsetof(bottom_hud_rec, layout) == 16);
static_assert(offsetof(bottom_hud_rec, sets) == 24 && offsetof(bottom_hud_rec, vertex_mask) == 40);
static_assert(offsetof(bottom_hud_rec, vertex_buffers) == 48 && offsetof(bottom_hud_rec, vertex_offsets) == 184);
static_assert(offsetof(bottom_hud_rec, indexed) == 320 && offsetof(bottom_hud_rec, index_buffer) == 328);
static_assert(offsetof(bottom_hud_rec, index_offset) == 336 && offsetof(bottom_hud_rec, index_type) == 344);
static_assert(offsetof(bottom_hud_rec, count) == 348 && offsetof(bottom_hud_rec, instances) == 352);
static_assert(offsetof(bottom_hud_rec, first_vertex) == 356 && offsetof(bottom_hud_rec, first_instance) == 360);
static_assert(offsetof(bottom_hud_rec, base_vertex) == 364 && offsetof(bottom_hud_rec, blend) == 368);
static_assert(offsetof(bottom_hud_rec, outline) == 384 && offsetof(bottom_hud_rec, scissor) == 400);

// The outline of a piece in UI units: attribute 0's (x, y) of vertices first..end-1 (at most 64, read only
// inside the guest window) through the draw's UI transform block; zeros when it cannot be read.
void bottom_piece_outline(const pipeline_state &ps, uint32_t first, uint64_t end, float out[4]);


