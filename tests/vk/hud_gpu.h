// A pipeline and records like the game's HUD draws, for the bottom HUD's tests and benchmark: solid quads
// given in the game's 1280 x 720 HUD units, drawn through a GL-style UI transform (y down in HUD space,
// up in clip space), with the renderer's dynamic states. Needs the renderer started.
#pragma once
#include <cstring>
#include <vector>

#include "nvn/vulkan/draw/draw_rules.h"
#include "nvn/vulkan/passes/passes.h"
#include "nvn/vulkan/vk.h"
#include "vk/simple_pipeline.h"

namespace {

const char k_vs[] = R"(#version 450
layout(location = 0) in vec2 pos;
layout(location = 1) in vec4 colour;
layout(location = 0) out vec4 v_colour;
void main() {
  gl_Position = vec4(pos.x / 640.0 - 1.0, 1.0 - pos.y / 360.0, 0.0, 1.0);
  v_colour = colour;
}
)";
const char k_fs[] = R"(#version 450
layout(location = 0) in vec4 v_colour;
layout(location = 0) out vec4 o;
void main() { o = v_colour; }
)";
const char k_fs_uint[] = R"(#version 450
layout(location = 0) in vec4 v_colour;
layout(location = 0) out uvec4 o;
void main() { o = uvec4(v_colour * 255.0); }
)";

struct hud_gpu {
  VkFormat format;
  VkRenderPass rp;
  VkPipeline pipe;
  VkPipelineLayout layout;
};

// A pipeline like the game's HUD pipelines: the renderer's dynamic states, no depth, no blending.
inline hud_gpu make_gpu(VkFormat format) {
  hud_gpu g = {format};
  g.rp = vk_render_pass(&format, 1, VK_FORMAT_UNDEFINED, 1);
  VkPipelineLayoutCreateInfo li = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  VK_CHECK(vkCreatePipelineLayout(g_vk.dev, &li, nullptr, &g.layout));
  bool integer = format == VK_FORMAT_R8G8B8A8_UINT;
  VkVertexInputBindingDescription vb = {0, 24, VK_VERTEX_INPUT_RATE_VERTEX};
  VkVertexInputAttributeDescription va[2] = {{0, 0, VK_FORMAT_R32G32_SFLOAT, 0},
                                             {1, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 8}};
  VkPipelineVertexInputStateCreateInfo vi = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  vi.vertexBindingDescriptionCount = 1;
  vi.pVertexBindingDescriptions = &vb;
  vi.vertexAttributeDescriptionCount = 2;
  vi.pVertexAttributeDescriptions = va;
  g.pipe = simple_pipeline(g.rp, g.layout, k_vs, integer ? k_fs_uint : k_fs, &vi,
                           {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR, VK_DYNAMIC_STATE_DEPTH_BIAS,
                            VK_DYNAMIC_STATE_BLEND_CONSTANTS, VK_DYNAMIC_STATE_STENCIL_COMPARE_MASK,
                            VK_DYNAMIC_STATE_STENCIL_WRITE_MASK, VK_DYNAMIC_STATE_STENCIL_REFERENCE});
  return g;
}

// The record the renderer hands over for a quad of one colour over HUD box q (x0, y0, x1, y1).
inline bottom_hud_rec quad(const hud_gpu &g, int32_t piece, const float q[4], const float rgba[4],
                    const float clip[4] = nullptr) {
  std::vector<float> v;
  const float corners[6][2] = {{q[0], q[1]}, {q[2], q[1]}, {q[2], q[3]}, {q[0], q[1]}, {q[2], q[3]}, {q[0], q[3]}};
  for (auto &c : corners) v.insert(v.end(), {c[0], c[1], rgba[0], rgba[1], rgba[2], rgba[3]});
  vk_span s = vk_transient_copy(v.data(), v.size() * sizeof(float), 16);
  bottom_hud_rec r = {};
  r.piece = piece;
  r.pipeline = (uint64_t)g.pipe;
  r.layout = (uint64_t)g.layout;
  r.vertex_mask = 1;
  r.vertex_buffers[0] = (uint64_t)s.buf;
  r.vertex_offsets[0] = s.offset;
  r.count = 6;
  r.instances = 1;
  memcpy(r.outline, q, sizeof r.outline);
  const float whole[4] = {0, 0, 1280, 720};
  memcpy(r.scissor, clip ? clip : whole, sizeof r.scissor);
  return r;
}

}  // namespace
