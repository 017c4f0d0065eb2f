// The Vulkan state last recorded into the current command buffer, so that the draw path, the passes and
// the clears record a state again only when it changed. Render thread, under the renderer lock.
#pragma once
#include <vulkan/vulkan.h>

#include <cstdint>

enum : uint32_t {
  SS_PIPELINE = 1u << 0,
  SS_STENCIL_FRONT = 1u << 1,
  SS_BLEND = 1u << 2,
  SS_DEPTH_BIAS = 1u << 3,
  SS_VIEWPORT = 1u << 4,
  SS_SCISSOR = 1u << 5,
  SS_INDEX = 1u << 6,
  SS_STENCIL_BACK = 1u << 9,
};

struct vk_bound_state {
  uint32_t valid;        // SS_* bits of what below is recorded
  uint32_t vertex_mask;  // bit n: vertex binding n (0-16) recorded
  uint64_t pipeline;
  struct {
    uint32_t compare_mask, write_mask, reference;
  } stencil[2];          // front, back
  float blend[4];
  float depth_bias[4];   // factor (slope), units (constant), clamp, 1.0 when the representation record was used
  float viewport[6];     // x, y, width, height, min depth, max depth as recorded (flipped)
  int32_t scissor[4];
  uint64_t index_buffer, index_offset;
  uint32_t index_type;
  uint64_t vertex_buffers[17], vertex_offsets[17];
};

inline vk_bound_state ss;

// Forgets what is recorded: at a new command buffer, a pass end that loses the bound state, and after
// any of the renderer's own pipelines was bound.
inline void ss_clear() {
  ss.valid = 0;
  ss.vertex_mask = 0;
}
