// The upscaler in the frame: start-up, the per-draw scene tracking that finds the moment the HUD starts,
// the upscale (or plain scaling) at that moment through the portability wrapper, the output-size
// substitutes that the rest of the frame draws into, and the camera jitter. Render thread, renderer lock.
#pragma once
#include <vulkan/vulkan.h>

#include <cstdint>

#include "ffx_vk_portable.h"
#include "game/camjit.h"

struct nvn_texture;
struct vk_image;

// What the draw hands to the upscaler's and the HDR output's draw hooks.
struct draw_hook_info {
  nvn_texture *color;  // colour target 0, null when none
  nvn_texture *depth;
  nvn_texture *textures[16];  // sampled by the fragment program, in binding order (null: nothing)
  uint32_t ntextures;
  uint32_t count;       // vertex or index count of the record
  uint8_t depth_write;  // depth test and depth write both on
  const uint8_t (*ubos)[16];  // the vertex stage's uniform-buffer slots {u64 address, u64 size}
  uint32_t nubos;
  float viewport_w, viewport_h;
};

extern uint8_t g_fsr_on;      // the upscaler is running
extern uint8_t g_fsr_objvel;  // object motion is usable

void vk_fsr_init();
void vk_fsr_draw(const draw_hook_info &info);
// After the HUD start: the output-size substitute of a colour (depth 0) or depth (depth 1) target or a
// sampled texture; the texture itself otherwise.
nvn_texture *vk_fsr_map(nvn_texture *texture, int depth);
// The texture is the upscaler's input (the full-screen image): render passes keep it in its own format.
bool vk_fsr_input(const nvn_texture *texture);
// At present: the texture to show, and the frame's end.
nvn_texture *vk_fsr_present(nvn_texture *texture);

// The wrapper's device record for the renderer's device.
FfxVkPortableDeviceInfo vk_fsr_device_info();

// ---- Building blocks of the upscaler's passes ----
// A render-size (or any) image of the renderer's own, cleared to zero and in the general layout.
bool own_image(vk_image *out, VkFormat format, uint32_t width, uint32_t height, VkImageUsageFlags usage);
// One set whose binding i has types[i], visible to `stage`, and a pipeline layout of it with that
// many bytes of push constants in the stage (failures are fatal).
void vk_one_set_layouts(const VkDescriptorType *types, uint32_t count, VkShaderStageFlags stage, uint32_t push_bytes,
                        VkDescriptorSetLayout *set_layout, VkPipelineLayout *layout);
// A compute pass of 8 x 8 invocations: binding i of its one set has types[i]; false when the shader does
// not compile or the pipeline cannot be made. Its specialisation constant 0 is -1.
// compute_pipeline: a pipeline of the shader with the given layout and constant 0 (null on failure).
bool make_compute(const char *glsl, const char *name, const VkDescriptorType *types, uint32_t count,
                  uint32_t push_bytes, VkDescriptorSetLayout *set_layout, VkPipelineLayout *layout,
                  VkPipeline *pipeline);
struct fsr_set_entry {
  VkDescriptorType type;  // combined image sampler, storage image or storage buffer
  vk_image *image;
  uint8_t linear;  // a sampler that filters (else nearest)
  VkBuffer buffer;
  VkDeviceSize offset, range;
};
VkPipeline compute_pipeline(const char *glsl, const char *name, VkPipelineLayout layout, int32_t spec);
VkDescriptorSet make_set(VkDescriptorSetLayout layout, const fsr_set_entry *entries, uint32_t count);
VkShaderModule glsl_module(const char *glsl, int stage, const char *name);

// ---- The parts the tests reach ----
// Camera jitter phases for an output and render width: 8 (ow / rw)^2, at least 1.
uint32_t fsr_jitter_phases(uint32_t output_width, uint32_t render_width);
// Milliseconds since the previous dispatch attempt (16.7 for the first), clamped to 1..100.
float fsr_frame_time(uint64_t previous_ns, uint64_t now_ns);
// The camera planes FSR is given: near and far when 0 < near < far, else 8 and 50,000; the field of view
// when strictly between 0.05 and 3 radians, else 1.0.
void fsr_camera_planes(const camjit_capture &cam, float *near_plane, float *far_plane, float *fov);
// Camera eye of a capture (minus the translation row through the transposed rotation).
void fsr_eye_of(const camjit_capture &cam, double eye[3]);
// History validity: the previous dispatch's capture, at the previous present or this one, of the same
// camera object, its eye within 300 units.
bool fsr_history_valid(const camjit_capture *prev, uint64_t prev_present, const camjit_capture &cam,
                       uint64_t present_count);

// The camera reprojection (fsr_motion.cpp), row-major 4 x 4 matrices of row vectors.
void mat_mul(const double a[16], const double b[16], double out[16]);  // a x b
bool mat_inv(const double m[16], double out[16]);  // false for a pivot below 1e-30
void view_proj(const camjit_capture &c, double out[16]);  // view x projection (m8, m9 unjittered)
// R = inverse(VP of `cur`) x VP of `prev`, as 16 floats in row-major order; false (history reset) when
// the inverse fails or R is not finite.
bool fsr_reprojection(const camjit_capture &cur, const camjit_capture &prev, float r_out[16]);
// The prep pass on its own: the scene depth copied into img_depth and, with `motion`, the camera motion
// from R into img_mv (zero without). Recorded into the frame's command buffer.
struct fsr_own_images {
  vk_image *depth, *mv, *mvf, *react, *sil[2], *vel;
  vk_image *prev;  // the previous frame's picture (null unless the check or animated surfaces are on)
};
fsr_own_images fsr_images();
void fsr_prep(vk_image *scene_depth, const float r[16], bool motion);
// The finish pass: FSR's motion and reactive inputs from img_mv, the object vectors (when rasterised),
// the mask texture and the previous silhouette (unless reset), and the animated-surface tiles (null:
// none); flips the silhouette images. fsr_sil_current: the one the next finish reads as the previous.
void fsr_finish(vk_image *mask, vk_image *tiles, bool object_vectors, bool reset, float strength);
uint32_t fsr_sil_current();
// The motion-vector check of `cur` against img_prev with the jitter change (jdx, jdy); false when it is
// off, its previous sums are still pending or the formats differ. Its sums are added into `totals` once
// their submission has completed (true then).
bool fsr_mvcheck(vk_image *cur, float jdx, float jdy);
bool fsr_mvcheck_collect(uint64_t totals[16]);
// The check's statistics lines for non-zero counts (sums / 1000 / count), then the totals restart.
void fsr_mvcheck_print(uint64_t totals[16]);
// Animated-surface detection of `cur` (in img_prev's format) into the next tile image, which it returns
// (null when off or the formats differ); the correction over the output after the upscale; the
// statistics (frames, passed, evaluated, raw but not flat, passed with w > 0.5) once their submission
// completed, and their line.
struct fsr_anim_in {
  vk_image *mask;       // the mask texture, null when none
  bool reset;           // the history was reset this frame
  bool object_vectors;  // object vectors were rasterised
  bool count;           // gather statistics (when the previous ones were collected)
  float jdx, jdy;       // the previous frame's jitter minus this frame's
  float p22, p32;       // m[10] and m[14] of this frame's projection
};
vk_image *fsr_anim_detect(vk_image *cur, const fsr_anim_in &in);
void fsr_anim_bypass(vk_image *out, vk_image *full, vk_image *tiles, float shift_x, float shift_y);
bool fsr_anim_collect(uint64_t totals[5]);
void fsr_anim_print(uint64_t totals[5]);
// The tile image made by the last detection (0) or the one before (1); null when off.
vk_image *fsr_tile_image(uint32_t which);
// The render-size full-screen image copied into img_prev (same format only).
void fsr_prev_store(vk_image *full);

// Scene tracking of the frame (fsr_scene.cpp).
struct fsr_summary {
  nvn_texture *depth;  // the scene's depth target, null when none
  uint32_t depth_draws;
  bool camera_found;
  camjit_capture camera;
  bool run;            // FSR runs; else plain scaling
  nvn_texture *mask;   // the reactive-mask source, null when none
};
fsr_summary fsr_frame_summary();
extern uint32_t fsr_rw, fsr_rh;      // render size
extern nvn_texture *fsr_full_screen;  // the full-screen image, once identified
extern uint8_t fsr_jitter_on;        // camera jitter asked of the camera hooks
extern uint8_t fsr_redirect;         // the HUD start has happened this frame
extern uint8_t fsr_frame_fsr;        // FSR ran this frame
// Called by the renderer at the end of every present with the present counter it closed (tests read the
// upscaler's images there); null: none.
extern void (*g_fsr_present_observer)(uint64_t present);
extern uint64_t fsr_matched_seq;     // the capture the scene's uniforms showed (0 none)
extern uint32_t fsr_h_draws;         // post-processing draws into the full-screen image before the HUD start
extern nvn_texture *fsr_last_color, *fsr_last_sampled;  // the last draw's colour target and first sampled texture
extern nvn_texture *fsr_screenshot;  // the game's screenshot texture drawn this frame
// The HUD start, called by the tracking with its reason (replaceable by tests).
extern void (*fsr_hud_start)(const char *reason);
void hud_start(const char *reason);
// Opens the frame's tracking unless a draw of the frame already has (object motion capture does).
void fsr_frame_open_if_needed();
// VORN_FSR_LOG is set: the statistics lines are printed.
bool fsr_logging();
// Ends the frame's tracking (the present step does).
void fsr_scene_close();
// Forgets everything the tracking learnt, the previous frame's menu counts too (tests start from it).
void fsr_scene_reset();
// Drops every reference the tracking keeps to a texture record about to be freed.
void fsr_scene_forget(nvn_texture *texture);
