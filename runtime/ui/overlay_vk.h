// The overlay's Vulkan side: what the renderer's present pass hands over and calls (the target of one
// present, the drawing of the last snapshot, plugin textures), and the overlay's own renderer of ImGui
// draw data (Debian's 1.86 backend binds only its font set, so plugin textures need one of our own).
#pragma once
#include <imgui.h>
#include <vulkan/vulkan.h>

#include <cstdint>

struct OverlayTarget {
  VkInstance instance;
  VkPhysicalDevice phys;
  VkDevice dev;
  uint32_t qfam;
  VkQueue queue;
  VkPipelineCache pcache;
  VkRenderPass pass;
  uint32_t width, height;
};

// Present thread, renderer lock held, inside the render pass being recorded in cmd.
void overlay_draw(VkCommandBuffer cmd, const OverlayTarget *t);
// The renderer's loading-screen thread, for each frame it draws before the game presents: the loading box.
void overlay_loading(VkCommandBuffer cmd, const OverlayTarget *t);
// Once per present before the frame starts: each used plugin texture slot's view for this present.
void overlay_user_textures_prepare(VkImageView (*resolve)(uint32_t texture, const void *view_desc));
// Plugin threads: a handle 0x7E57 << 48 | (slot + 1), 0 when all 256 slots are used.
uint64_t overlay_user_texture_add(uint32_t texture, const void *view_desc);
bool overlay_user_texture_remove(uint64_t handle);

constexpr uint64_t k_user_tex_tag = 0x7E57ull << 48;
constexpr int k_user_tex_slots = 256;

// ---- The overlay's renderer (module-internal) ----
// Starts on the first target: set layout, sampler, descriptor pool, shaders. False when it cannot.
bool ovk_start(const OverlayTarget *t);
bool ovk_started();
// The pipeline for a render pass (subpass 0, one sample), made again when the pass changes; the old one
// is destroyed once the submissions that used it have completed.
bool ovk_use_pass(VkRenderPass pass);
// A combined image-sampler set for a view in layout `layout`; null when the pool has none free.
VkDescriptorSet ovk_set_for(VkImageView view, VkImageLayout layout);
void ovk_free_set(VkDescriptorSet set);
// The font atlas: uploaded (renderer lock held) into a new image with its set, which becomes the
// current one; false, with nothing changed, when no set is free. The previous atlas is freed once no
// snapshot names it and its last submission has completed (ovk_collect).
bool ovk_atlas_upload(const unsigned char *rgba, int width, int height);
VkDescriptorSet ovk_atlas_set();
void ovk_atlas_mark_drawn(VkDescriptorSet set);
void ovk_collect(VkDescriptorSet in_use);
// Records the draw data into cmd: the viewport and scissors of a width x height target, vertex and index
// data in the renderer's transient memory. `bind` answers the set for a command's texture id, null to
// leave the command out.
void ovk_render(const ImDrawData *data, VkCommandBuffer cmd, uint32_t width, uint32_t height,
                VkDescriptorSet (*bind)(ImTextureID id, void *ctx), void *ctx);
// Sets the pool holds (tests shrink it before the start).
extern uint32_t g_ovk_pool_size;
uint32_t ovk_sets_live();
uint32_t ovk_pipelines_made();
