// Object motion capture on the device: capture variants of the game's vertex shaders that write each
// vertex's clip position into a large buffer (drawn a second time with rasterisation off), tracks of
// those draws paired across two frames, the per-pixel object velocity rasterised from each pair into
// img_vel at the HUD start, and the static-draw table fed by the velocity pass's flag read-backs.
// Render thread under the renderer lock; capture variants and pipelines are built on the job threads.
#pragma once
#include <vulkan/vulkan.h>

#include <atomic>
#include <cstdint>

#include "game/camjit.h"
#include "nvn/vulkan/fsr/fsr_objvel_core.h"
#include "nvn/vulkan/shaders/spirv_reflect.h"

// A capture variant of one program's vertex shader.
struct fsr_capprog {
  std::atomic<int> state;  // 0 none, 1 building, 2 built, 3 failed
  char *glsl;              // the program's vertex GLSL, freed after the build
  spirv_binding bindings[96];
  uint32_t nbindings;
  VkShaderModule module;
  VkDescriptorSetLayout set_layout;
  VkPipelineLayout layout;
};
enum : int { CAP_NONE = 0, CAP_BUILDING = 1, CAP_BUILT = 2, CAP_FAILED = 3 };

// The capture variant of a vertex text (built when a draw first asks for it).
fsr_capprog *vk_fsr_capprog_new(const char *vertex_glsl);
// The capture for one draw, after the draw was recorded: true with the pipeline to bind and the base of
// the draw's positions (binding 31) when the draw is to be drawn again through the capture variant.
bool vk_fsr_capture(const fsr_cap_record &record, fsr_capprog *program, VkPipeline *pipeline, int32_t *base);
// Binding 30 of capture variants: the whole capture buffer.
VkDescriptorBufferInfo vk_fsr_cap_buffer();
// The capture base of the next capture draw's binding 31.
extern int32_t fsr_cap_base;

// Set-up (from the upscaler's start-up); false turns object motion off.
bool objvel_init();
// The velocity pass (at the HUD start, without a history reset): img_vel from the pairs of this
// frame's and the previous frame's tracks. `prev_jitter` is the previous FSR frame's jitter. Returns
// the number of draws rasterised.
uint32_t objvel_pass(VkCommandBuffer cb, const camjit_capture &camera, const float prev_jitter[2]);
// At every frame opening: the uniform usage counts of the new frame's parity restart.
void objvel_frame_open();
// At present: finished flag read-backs feed the static table; the capture frame advances.
void objvel_present();
// The statistics lines of the last second (FSR frames of it), then the counters restart.
void objvel_print(uint32_t fsr_frames);
// Frames of the last second with object vectors (the upscaler's own line counts them).
uint32_t objvel_object_frames();

// ---- What the tests reach ----
extern uint64_t fsr_cap_frame;  // starts at 1, advanced at every present
const objvel_counts &objvel_counters();
// The tracks of the current (0) or previous (1) frame half, and how many.
const objvel_track *objvel_tracks(uint32_t which, uint32_t *count);
// The capture buffer's positions [first, first + n) as the GPU holds them (waits for the GPU).
void objvel_read_positions(uint64_t first, uint32_t n, float *out);
