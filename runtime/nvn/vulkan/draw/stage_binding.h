// Resource binding of one shader stage: the Vulkan descriptor set of a stage for one draw or dispatch,
// filled from the state record and guest memory at bind time (guest memory is never bound directly).
// Render thread, under the renderer lock.
#pragma once
#include <vulkan/vulkan.h>

#include <cstdint>

#include "nvn/maxwell/maxwell.h"
#include "nvn/vulkan/shaders/spirv_reflect.h"

struct nvn_sampler;
struct nvn_texture;
struct nvn_texture_pool_entry;

// Textures the current draw samples while it renders into them, and the views of their copies, which
// texture binding uses instead of the texture's own view (at most 4 a draw).
enum : uint32_t { FEEDBACK_MAX = 4 };
extern nvn_texture *feedback_tex[FEEDBACK_MAX];
extern VkImageView feedback_view[FEEDBACK_MAX];
extern uint32_t nfeedback;
// Samplers of the next bind may take the raised anisotropy (the draw sets it to its depth test).
extern uint8_t draw_aniso;

// Makes and fills the set `set` (0 vertex, 1 fragment; 0 for compute) of stage `stage` (0 vertex,
// 1 fragment, 5 compute) from the items of that set; a, b, c are a dispatch's values (0 for draws).
// Every item the shader declares is written, with dummies where the state gives nothing.
VkDescriptorSet stage_set(uint32_t count, const spirv_binding *items, VkDescriptorSetLayout layout, uint32_t set,
                          uint32_t stage, const translation_result *usage, uint32_t a, uint32_t b, uint32_t c);

// The texture record texture binding n of a stage resolves to (live), or null; `entry` gets its pool
// entry when it has one.
nvn_texture *stage_texture(uint32_t stage, const translation_result *usage, uint32_t n,
                           const nvn_texture_pool_entry **entry);
// The sampler record of the same binding's handle, or null.
nvn_sampler *stage_sampler(uint32_t stage, const translation_result *usage, uint32_t n);

// Resolves the multisampled textures a stage samples that were drawn since their last resolve: the
// shaders read them through their single-sample images.
void stage_resolve_sampled(uint32_t stage, const translation_result *usage);
