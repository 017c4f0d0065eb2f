// Render passes over the state's colour and depth targets, and the clears recorded into them.
#pragma once
#include <vulkan/vulkan.h>

#include <cstdint>

#include "nvn/vulkan/rt_images.h"

// The open pass: written when a pass begins, read by the draw path and the clears.
struct vk_pass_state {
  uint8_t in_pass;
  VkRenderPass rp;
  VkFormat formats[8];   // of the pass's colour attachments, in attachment order
  uint32_t nformats;     // colour attachments the render pass has
  uint32_t ncolor;       // colour targets of the state the pass was begun over (slots of `att`)
  VkFormat depth;        // VK_FORMAT_UNDEFINED: no depth-stencil attachment
  uint32_t samples;
  uint32_t w, h;
  uint8_t msaa;          // drawn multisampled
  float sx, sy;          // target pixels per guest pixel
  uint8_t d24_as_float;  // a 24-bit depth target held in a float depth format
  uint8_t models;        // re-opens the finished 3D picture
  uint8_t want_depth;    // the draw or clear that began the pass wanted depth
  uint8_t ds_written;    // the pass wrote depth or stencil
  uint64_t draws_at;     // draws recorded when the pass began
  vk_rt att[8];          // colour target slot -> attachment; image null: no attachment in that slot
  vk_rt ds;              // the depth-stencil attachment; image null when the pass has none
};
extern vk_pass_state g_pass;
// Set by the draw and by depth-stencil clears just before they begin a pass.
extern uint8_t ms_want_depth;

// Begins a pass over the state's targets when none is open or the targets changed.
void begin_pass();
// Clears colour target `index` of the state with four 32-bit values of `kind` (0 float, 1 signed,
// 2 unsigned) under scissor 0.
void clear_color(uint32_t index, uint32_t kind, const uint32_t value[4], uint32_t mask);
// Clears the depth and/or stencil of the state's depth target to `value` and the low 8 bits of
// `stencil_value` under scissor 0; an aspect the target lacks is not cleared.
void clear_depth_stencil(bool depth, bool stencil, uint32_t stencil_value, uint32_t stencil_mask, float value);
// ClearTexture: the texture (with its view and region) as the only target, cleared, then the state's
// targets and scissor 0 back.
void clear_texture(const uint8_t *payload, uint64_t payload_len, uint32_t mask, uint32_t kind);
bool vk_in_pass();
// The render pass for attachments of these formats (VK_FORMAT_UNDEFINED depth: none), made once and kept.
VkRenderPass vk_render_pass(const VkFormat *formats, uint32_t count, VkFormat depth, uint32_t samples);

// Scissor 0 of the state mapped into the pass; width 0 when nothing of it is inside.
VkRect2D scissor_rect();
// Records the viewport (flipped: the console's origin is at the bottom left) and the scissor, each only
// when it differs from what the command buffer has.
void set_viewport(VkCommandBuffer cb, float x, float y, float width, float height, float min_depth, float max_depth);
void apply_scissor(VkCommandBuffer cb);

// The full-screen pipelines the renderer draws itself with, by variant: 1 "resolve.frag.depth",
// 2 "resolve.frag.depth.s", 3 "expand.frag", 4 "expand.frag.depth", 5 "expand.frag.depth.s",
// 6 "fxaa.frag.models"; null when it cannot be made. Their layout: two combined image-samplers at
// bindings 0 and 1 of set 0, fragment stage.
VkPipeline resolve_pipeline(VkRenderPass rp, uint32_t variant, uint32_t samples);
extern VkDescriptorSetLayout rs_set_layout;
extern VkPipelineLayout rs_layout;
