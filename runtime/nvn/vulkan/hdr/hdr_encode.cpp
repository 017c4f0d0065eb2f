// HDR output's encode at frame end: the composed picture (the game's frame with the overlay over it, in
// the SDR encoding the present draw wrote) turned into nits with the game's and the UI's brightness,
// moved to BT.2020 primaries and clamped to the peak, then written as SMPTE ST 2084 PQ (HDR10) or as
// scRGB (linear BT.709, where 1.0 is the SDR white).
#include "core/exit.h"
#include "nvn/vulkan/draw/bound_state.h"
#include "nvn/vulkan/fsr/fsr.h"
#include "nvn/vulkan/hdr/hdr.h"
#include "nvn/vulkan/passes/passes.h"
#include "nvn/vulkan/textures/textures.h"
#include "nvn/vulkan/vk.h"
#include "shell/config.h"
#include "shell/log.h"

// Records one full-screen draw that reads the composed image texel by texel and writes the encoded
// colour. vk_hdr_encode expects a command buffer already inside the given render pass, since it
// begins none itself. It first has make_pipeline create the layouts, shaders and pipeline, which
// persist between calls, then binds the image and passes the live settings as push constants. The
// order of those eight floats is a contract between the C++ array and the shader's block.
static const char k_encode_vert[] = R"(#version 450
void main() {
  vec2 p = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// NaN components become 0 first, because they would spread through the matrices. Tone mapper 0
// clamps the input to 0..1 and scales it by the game brightness; otherwise values above 1 survive
// and the UI brightness scales them. A positive g replaces the sRGB curve with a plain power. With
// tone mapper 0 and game at 200 nits, white stays 200 after the matrix and enters pq as 0.02.
static const char k_encode_frag[] = R"(#version 450
layout(set = 0, binding = 0) uniform sampler2D composed;
layout(push_constant) uniform P { vec4 lum; vec4 opt; } pc;  // lum: game, UI, peak nits, mode; opt: tone mapper, g, 203 / SDR white
layout(location = 0) out vec4 o;
vec3 spow(vec3 c, float e) { return sign(c) * pow(abs(c), vec3(e)); }
vec3 srgb_dec(vec3 c) {
  vec3 a = abs(c);
  return sign(c) * mix(pow((a + 0.055) / 1.055, vec3(2.4)), a / 12.92, lessThanEqual(a, vec3(0.04045)));
}
vec3 pq(vec3 y) {
  const float m1 = 0.1593017578125, m2 = 78.84375, c1 = 0.8359375, c2 = 18.8515625, c3 = 18.6875;
  vec3 p = pow(clamp(y, 0.0, 1.0), vec3(m1));
  return pow((c1 + c2 * p) / (1.0 + c3 * p), vec3(m2));
}
void main() {
  vec3 c = texelFetch(composed, ivec2(gl_FragCoord.xy), 0).rgb;
  for (int i = 0; i < 3; i++) c[i] = isnan(c[i]) ? 0.0 : c[i];
  bool vanilla = pc.opt.x < 0.5;
  if (vanilla) c = clamp(c, 0.0, 1.0);
  vec3 lin = pc.opt.y > 0.0 ? spow(c, pc.opt.y) : srgb_dec(c);
  const mat3 to2020 = mat3(0.6274039, 0.0690973, 0.0163914, 0.3292830, 0.9195404, 0.0880133,
                           0.0433131, 0.0113623, 0.8955953);
  const mat3 to709 = mat3(1.6604910, -0.1245505, -0.0181508, -0.5876411, 1.1328999, -0.1005789,
                          -0.0728499, -0.0083494, 1.1187297);
  vec3 nits = clamp(to2020 * (lin * (vanilla ? pc.lum.x : pc.lum.y)), 0.0, pc.lum.z);
  if (pc.lum.w > 1.5)
    o = vec4(to709 * nits / pc.opt.z, 1.0);
  else
    o = vec4(pq(nits / 10000.0), 1.0);
}
)";

namespace {
VkDescriptorSetLayout set_layout;
VkPipelineLayout layout;
VkShaderModule vert, frag;
VkPipeline pipeline;
// The pass the pipeline was built for; another handle forces a rebuild.
VkRenderPass pipeline_pass;
}  // namespace

static void make_pipeline(VkRenderPass pass) {
  // The set layout doubles as the flag that layouts and shaders exist.
  if (!set_layout) {
    const VkDescriptorType t = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    vk_one_set_layouts(&t, 1, VK_SHADER_STAGE_FRAGMENT_BIT, 32, &set_layout, &layout);
    vert = vk_compile_glsl(k_encode_vert, 0, "hdr_encode.vert");
    frag = vk_compile_glsl(k_encode_frag, 1, "hdr_encode.frag");
    if (!vert || !frag) {
      log_printf("FATAL: the HDR output shaders failed to compile\n");
      rt_fatal_trace();
    }
  }
  if (pipeline && pipeline_pass == pass) return;
  if (pipeline) vkDestroyPipeline(g_vk.dev, pipeline, nullptr);
  VkPipelineColorBlendAttachmentState att = {};
  att.colorWriteMask = 0xF;
  fs_pipeline_desc d = {"hdr_encode.vert", "hdr_encode.frag", pass, 1, layout, {}, &att, 1, false};
  // The rest stays zero, which leaves depth and stencil tests off.
  d.ds.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
  d.vert_module = vert, d.frag_module = frag;
  VkResult r;
  pipeline = vk_fs_pipeline(d, &r);
  if (!pipeline) vk_fail("vkCreateGraphicsPipelines(g_vk.dev, g_vk.pcache, 1, &pi, NULL, &pipeline)", r, __FILE__, __LINE__);
  pipeline_pass = pass;
}

void vk_hdr_encode(VkCommandBuffer cb, VkRenderPass pass, vk_image *composed) {
  make_pipeline(pass);
  VkDescriptorSet set = vk_alloc_set(set_layout);
  // texelFetch ignores filtering and wrapping, but a combined descriptor still needs a sampler.
  VkDescriptorImageInfo ii = {vk_default_sampler(0), vk_plain_view(composed, composed->format, VK_IMAGE_ASPECT_COLOR_BIT),
                              VK_IMAGE_LAYOUT_GENERAL};
  VkWriteDescriptorSet w = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
  w.dstSet = set;
  w.descriptorCount = 1;
  w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  w.pImageInfo = &ii;
  vkUpdateDescriptorSets(g_vk.dev, 1, &w, 0, nullptr);
  vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
  // The direct state calls here bypass the cached state, so the cache must not let a later draw
  // skip setting its own.
  ss_clear();
  vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &set, 0, nullptr);
  // The shader fetches at its own pixel position, so the viewport maps one to one onto the source
  // image.
  VkViewport v = {0, 0, (float)composed->width, (float)composed->height, 0, 1};
  VkRect2D s = {{0, 0}, {composed->width, composed->height}};
  vkCmdSetViewport(cb, 0, 1, &v);
  vkCmdSetScissor(cb, 0, 1, &s);
  float g, ref;
  vk_hdr_gamma(config_live_hdr_gamma(), &g, &ref);
  // A g_hdr_sdr_white of 2.0 gives a divisor of 101.5, so scRGB writes 203 nits as 2.0; values
  // below 1 count as 1.
  float pc[8] = {config_live_hdr_game(),
                 config_live_hdr_ui(),
                 vk_hdr_effective_peak(config_live_hdr_peak(), g_hdr_headroom),
                 (float)g_hdr_out,
                 (float)config_live_hdr_tonemap(),
                 g,
                 203.0f / (g_hdr_sdr_white > 1.0f ? g_hdr_sdr_white : 1.0f),
                 0};
  vkCmdPushConstants(cb, layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof pc, pc);
  // Vertices 0, 1 and 2 land at (-1,-1), (3,-1) and (-1,3), one triangle covering the viewport.
  vkCmdDraw(cb, 3, 1, 0, 0);
}
