// What the upscaler's units share (fsr.cpp, fsr_passes.cpp, fsr_substitutes.cpp, fsr_dispatch.cpp): the
// sizes, the own passes with their images and buffers, the output-size substitutes and the calls each
// unit makes of another. Render thread, under the renderer lock, as the rest of the upscaler.
#pragma once
#include <cstdint>

#include "nvn/nvn_texture.h"
#include "nvn/vulkan/fsr/fsr.h"
#include "nvn/vulkan/textures/textures.h"
#include "nvn/vulkan/vk.h"

namespace fsr_in {

// The GLSL of the own passes (fsr_passes.cpp).
extern const char k_prep[], k_finish[], k_mvcheck[], k_anim[], k_anim_tiles[], k_prev_mean[], k_bypass_list[], k_bypass[],
    k_shot[];

struct pass {
  VkDescriptorSetLayout set_layout;
  VkPipelineLayout layout;
  VkPipeline pipeline;
};
// A substitute at output size for a texture the rest of the frame draws into.
struct substitute {
  nvn_texture rec;  // the replaced record's copy at output size, its image ours
  vk_image img;
  bool exists;
  uint32_t format, width, height;  // the replaced texture's NVN format and size
};

extern uint32_t rw, rh, ow, oh;  // render and output sizes
extern bool logging;  // VORN_FSR_LOG
extern pass prep, finish, shot, mvc, anim, anim_tiles, prev_mean, bypass_list, bypass;
// The finish pass made for each set of its flags (its constant 0), on first use: lavapipe runs both
// sides of every branch, so what a frame does not use is left out of the pipeline.
extern VkPipeline finish_variant[16];
extern bool shot_ok;
// The motion-vector check (VORN_FSR_MVCHECK): its pass, the 16 sums' buffer, the submission whose sums
// are pending (0 none), and the totals since the last statistics line.
extern bool mvc_on;
extern VkBuffer mvc_buf;
extern VmaAllocation mvc_mem;
extern const uint32_t *mvc_sums;
extern uint64_t mvc_seq;
extern uint64_t mvc_totals[16];
// Animated surfaces: the two tile images used in turn, whether they hold a previous result, the
// statistics buffer with its pending submission and totals (frames counted, then the four sums).
extern bool anim_on;
extern vk_image img_tile[2];
extern uint32_t tile_cur;
extern bool tile_ok;
extern VkBuffer anim_buf;
extern VmaAllocation anim_mem;
extern const uint32_t *anim_sums;
extern uint64_t anim_seq;
extern uint64_t anim_totals[5];
// The detection's per-tile sums (8 words a tile, zero between detections) and the correction's list of
// tiles (an indirect dispatch's three words, a word of padding, then one word a tile).
extern VkBuffer anim_acc, bypass_list_buf;
extern VmaAllocation anim_acc_mem, bypass_list_mem;
// The 4 x 4 means of the pictures, used in turn: img_mean[mean_cur] the previous picture's once mean_ok;
// each detection writes the other for its picture `mean_src`, which becomes the previous picture's when
// the picture store copies that same image.
extern vk_image img_mean[2];
extern uint32_t mean_cur;
extern bool mean_ok;
extern const vk_image *mean_src;
// The previous upscaled frame's picture (before FSR) and its jitter.
extern vk_image img_prev;
extern bool prev_in_ok;
extern float prev_jitter[2];
extern vk_image img_depth, img_mv, img_mvf, img_react, img_sil[2], img_vel, img_shot;
extern uint32_t sil_cur;  // the silhouette image this frame's finish reads as the previous one
extern bool sil_ok;       // the previous frame had a mask texture

extern substitute st_h, st_d, st_p;

extern float jitter_sign[2];  // VORN_FSR_JITTER_SIGN

// Substitutes (fsr_substitutes.cpp): the substitute of `t` at output size, null when it cannot be made;
// whether a texture is a window texture (presented).
nvn_texture *stand(substitute *s, nvn_texture *t);
bool window_texture(const nvn_texture *t);

// Runs one of the own passes over a w x h grid of 8x8 groups, with a full barrier after it (fsr_passes.cpp).
void run_pass(const pass &p, VkDescriptorSet set, const void *push, uint32_t push_bytes, uint32_t w, uint32_t h);

// The present step's counting of this frame's outcome, and the statistics line once a second with
// VORN_FSR_LOG (fsr_dispatch.cpp).
void fsr_count_frame();
void fsr_stats_tick();

}  // namespace fsr_in
