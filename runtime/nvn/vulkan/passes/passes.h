// Render passes over the state's colour and depth targets, the clears recorded into them, the render-pass
// and framebuffer caches, the resolve of multisampled targets and the renderer's full-screen pipelines.
#pragma once
#include <vulkan/vulkan.h>

#include <atomic>
#include <cstdint>

#include "nvn/vulkan/textures/rt_images.h"

// The open pass: written when a pass begins, read by the draw path and the clears.
struct vk_pass_state {
  uint8_t in_pass;
  VkRenderPass rp;
  VkFormat formats[8];   // per colour slot of the render pass; VK_FORMAT_UNDEFINED: no attachment there
  uint32_t nformats;     // colour slots the render pass has (the state's colour count)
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
  // Of the state's targets (guest size of the first colour target with a width, else the depth target's),
  // which the scissor and the drawn clears map into the pass.
  uint32_t target_w, target_h;
  uint8_t has_color;     // the state names at least one colour target
  // The pass's attachments in framebuffer order (colour slots with an attachment, then depth-stencil):
  // the companions' in a multisampled pass.
  vk_image *images[9];
  VkImageView views[9];
  uint32_t natt;
};
extern vk_pass_state g_pass;
// Set by the draw and by depth-stencil clears just before they begin a pass.
extern uint8_t ms_want_depth;
extern uint64_t stat_passes;
// Drawn clears in place of attachment clears: -1 until first read (then VORN_CLEAR_DRAW decides); host
// input toggles it.
extern std::atomic<int> g_clear_draw;
// Debug scissor of passes without colour targets, cycled by host input: 0 as recorded, 1 viewport 0,
// 2 mirrored vertically inside viewport 0.
extern std::atomic<int> g_shadow_scissor_mode;

// Begins a pass over the state's targets when none is open or the targets changed.
void begin_pass();
// Ends the open pass, if any, with the bookkeeping that follows it (HUD group, bottom HUD, profile mark,
// multisampled attachments marked dirty, pass dump).
void vk_end_pass();
bool vk_in_pass();
// One clear: `index` a colour target (0-7) or -1 for depth-stencil; `kind` 1 signed, 2 unsigned, else
// float; `colour` four 32-bit values or null. Under scissor 0, as an attachment clear where that gives the
// same result, else drawn.
void clear(int index, uint32_t kind, const uint32_t *colour, uint32_t mask, bool clear_depth, bool clear_stencil,
           uint32_t stencil_value, uint32_t stencil_mask, float depth_value);
// ClearTexture: the texture (with its view and region) as the only target, cleared, then the state's
// targets and scissor 0 back.
void clear_texture(const uint8_t *payload, uint64_t payload_len, uint32_t mask, uint32_t kind);

// Scissor 0 of the state mapped into the pass; width 0 when nothing of it is inside.
VkRect2D scissor_rect();
// Records the viewport (flipped: the console's origin is at the bottom left) and the scissor, each only
// when it differs from what the command buffer has.
void set_viewport(VkCommandBuffer cb, float x, float y, float width, float height, float min_depth, float max_depth);
void apply_scissor(VkCommandBuffer cb);

// ---- Render passes and framebuffers (pass_cache.cpp) ----
// The render pass of `count` colour slots (format 0: no attachment in that slot), a depth format (0 none)
// and a sample count; cached (256 of them) under a lock of its own, since compile workers ask too.
VkRenderPass vk_render_pass(const VkFormat *formats, uint32_t count, VkFormat depth, uint32_t samples);
// The framebuffer of a pass over `count` views at a size: from a hashed table of 1,024 with 16 probes.
VkFramebuffer vk_framebuffer(VkRenderPass rp, const VkImageView *views, uint32_t count, uint32_t width,
                             uint32_t height);
// A view is being destroyed: every cached framebuffer made with it goes to deferred destruction.
void vk_framebuffers_forget_view(VkImageView view);
// Cached framebuffers (tests).
uint32_t vk_framebuffer_count();

// ---- Resolves and full-screen pipelines (resolve.cpp) ----
// The full-screen pipelines the renderer draws itself with, by variant: 1 "resolve.frag.depth",
// 2 "resolve.frag.depth.s", 3 "expand.frag", 4 "expand.frag.depth", 5 "expand.frag.depth.s",
// 6 "fxaa.frag.models"; null when it cannot be made. Their layout: two combined image-samplers at
// bindings 0 and 1 of set 0, fragment stage.
VkPipeline resolve_pipeline(VkRenderPass rp, uint32_t variant, uint32_t samples);
extern VkDescriptorSetLayout rs_set_layout;
extern VkPipelineLayout rs_layout;
// Draws one full-screen triangle of `pipeline` into a pass of its own over `view` (a framebuffer of `rp`),
// sampling view0 (and view1 when given) with the nearest default sampler.
void rs_draw(VkRenderPass rp, VkImageView target, uint32_t width, uint32_t height, VkPipeline pipeline,
             VkImageView view0, VkImageView view1);
// Records one full-screen triangle of `pipeline` with `set` bound into a pass of its own over `target` (a
// cached framebuffer of `rp`), the viewport the whole width x height, drawn within `area`; the bound-state
// cache forgets what it had.
void vk_fs_draw(VkCommandBuffer cb, VkRenderPass rp, VkImageView target, uint32_t width, uint32_t height,
                VkPipeline pipeline, VkPipelineLayout layout, VkDescriptorSet set, const VkRect2D &area);
// A pipeline drawing one full-screen triangle of built-in shaders (no vertex input, dynamic viewport and
// scissor, and stencil reference when asked), through the device's pipeline cache; null when it fails.
struct fs_pipeline_desc {
  const char *vert, *frag;
  VkRenderPass rp;
  uint32_t samples;
  VkPipelineLayout layout;
  VkPipelineDepthStencilStateCreateInfo ds;
  const VkPipelineColorBlendAttachmentState *att;
  uint32_t natt;
  bool stencil_reference;
  const VkSampleMask *sample_mask = nullptr;  // null: every sample
  VkShaderModule vert_module = VK_NULL_HANDLE, frag_module = VK_NULL_HANDLE;  // in place of the named built-ins
};
VkPipeline vk_fs_pipeline(const fs_pipeline_desc &d, VkResult *result = nullptr);
