// The upscaler in the frame: start-up checks and the own images and passes, the HUD start (the upscale
// through the portability wrapper, or plain scaling), the output-size substitutes that the rest of the
// frame draws into, the present step's end of frame and the camera jitter. The upscaler behind the
// wrapper is the runtime's own temporal upscaler (this platform has no FidelityFX SDK).
#include "nvn/vulkan/fsr/fsr.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ffx_vk_portable.h"
#include "nvn/nvn_texture.h"
#include "nvn/vulkan/draw/bound_state.h"
#include "nvn/vulkan/fsr/fsr_objvel.h"
#include "nvn/vulkan/passes/passes.h"
#include "nvn/vulkan/renderer.h"
#include "nvn/vulkan/standin_stages.h"
#include "nvn/vulkan/textures/textures.h"
#include "nvn/vulkan/vk.h"
#include "shell/config.h"
#include "shell/log.h"
#include "shell/plat.h"

uint8_t g_fsr_on;
void (*g_fsr_present_observer)(uint64_t present);
uint8_t g_fsr_objvel;

// ---- Pure parts ----

uint32_t fsr_jitter_phases(uint32_t ow, uint32_t rw) {
  if (!rw) return 8;
  double r = (double)ow / rw;
  uint32_t p = (uint32_t)(8.0 * r * r + 1e-9);
  return p ? p : 1;
}

float fsr_frame_time(uint64_t previous_ns, uint64_t now_ns) {
  if (!previous_ns) return 16.7f;
  double ms = (double)(now_ns - previous_ns) / 1e6;
  return (float)(ms < 1 ? 1 : ms > 100 ? 100 : ms);
}

void fsr_camera_planes(const camjit_capture &cam, float *near_plane, float *far_plane, float *fov) {
  bool planes = cam.near_plane > 0 && cam.near_plane < cam.far_plane;
  *near_plane = planes ? cam.near_plane : 8.0f;
  *far_plane = planes ? cam.far_plane : 50000.0f;
  *fov = cam.fov_y > 0.05f && cam.fov_y < 3.0f ? cam.fov_y : 1.0f;
}

void fsr_eye_of(const camjit_capture &c, double eye[3]) {
  const float *v = c.view;
  for (int i = 0; i < 3; i++) eye[i] = -((double)v[12] * v[i * 4 + 0] + (double)v[13] * v[i * 4 + 1] + (double)v[14] * v[i * 4 + 2]);
}

bool fsr_history_valid(const camjit_capture *prev, uint64_t prev_present, const camjit_capture &cam,
                       uint64_t present_count) {
  if (!prev || prev_present + 1 < present_count || prev->camera != cam.camera) return false;
  double a[3], b[3];
  fsr_eye_of(*prev, a);
  fsr_eye_of(cam, b);
  double d2 = (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]);
  return std::isfinite(d2) && d2 <= 90000.0;
}

// ---- Building blocks ----

bool own_image(vk_image *out, VkFormat format, uint32_t w, uint32_t h, VkImageUsageFlags usage) {
  *out = {};
  VkImageCreateInfo ii = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ii.imageType = VK_IMAGE_TYPE_2D;
  ii.format = format;
  ii.extent = {w, h, 1};
  ii.mipLevels = 1;
  ii.arrayLayers = 1;
  ii.samples = VK_SAMPLE_COUNT_1_BIT;
  ii.tiling = VK_IMAGE_TILING_OPTIMAL;
  ii.usage = usage | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  VmaAllocationCreateInfo ai = {0, VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE};
  if (vmaCreateImage(g_vk.vma, &ii, &ai, &out->image, &out->mem, nullptr) != VK_SUCCESS) {
    *out = {};
    return false;
  }
  out->format = format;
  out->view_type = VK_IMAGE_VIEW_TYPE_2D;
  out->width = w, out->height = h, out->depth = 1, out->layers = 1, out->levels = 1, out->samples = 1;
  out->scale_x = out->scale_y = 1.0f;
  out->aspect = VK_IMAGE_ASPECT_COLOR_BIT;
  out->gpu_owned = out->uploaded = 1;
  VkCommandBuffer cb = vk_upload_cmd();
  vk_image_init_layout(cb, out->image, VK_IMAGE_ASPECT_COLOR_BIT);
  VkClearColorValue zero = {};
  VkImageSubresourceRange r = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdClearColorImage(cb, out->image, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &r);
  return true;
}

VkShaderModule glsl_module(const char *glsl, int stage, const char *name) {
  VkShaderModule m = vk_compile_glsl(glsl, stage, name);
  if (!m) log_printf("[fsr] %s: the shader did not compile (its source: runtime/nvn/vulkan/fsr/fsr.cpp)\n", name);
  return m;
}

void vk_one_set_layouts(const VkDescriptorType *types, uint32_t count, VkShaderStageFlags stage, uint32_t push_bytes,
                        VkDescriptorSetLayout *set_layout, VkPipelineLayout *layout) {
  VkDescriptorSetLayoutBinding b[16];
  for (uint32_t i = 0; i < count && i < 16; i++) b[i] = {i, types[i], 1, stage, nullptr};
  VkDescriptorSetLayoutCreateInfo li = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  li.bindingCount = count < 16 ? count : 16;
  li.pBindings = b;
  VK_CHECK(vkCreateDescriptorSetLayout(g_vk.dev, &li, nullptr, set_layout));
  VkPushConstantRange pc = {stage, 0, push_bytes};
  VkPipelineLayoutCreateInfo pl = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  pl.setLayoutCount = 1;
  pl.pSetLayouts = set_layout;
  pl.pushConstantRangeCount = push_bytes ? 1 : 0;
  pl.pPushConstantRanges = &pc;
  VK_CHECK(vkCreatePipelineLayout(g_vk.dev, &pl, nullptr, layout));
}

bool make_compute(const char *glsl, const char *name, const VkDescriptorType *types, uint32_t count,
                  uint32_t push_bytes, VkDescriptorSetLayout *set_layout, VkPipelineLayout *layout,
                  VkPipeline *pipeline) {
  vk_one_set_layouts(types, count, VK_SHADER_STAGE_COMPUTE_BIT, push_bytes, set_layout, layout);
  VkShaderModule m = glsl_module(glsl, 2, name);
  if (!m) return false;
  VkComputePipelineCreateInfo ci = {VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  ci.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
  ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  ci.stage.module = m;
  ci.stage.pName = "main";
  ci.layout = *layout;
  VkResult r = vkCreateComputePipelines(g_vk.dev, g_vk.pcache, 1, &ci, nullptr, pipeline);
  vkDestroyShaderModule(g_vk.dev, m, nullptr);
  return r == VK_SUCCESS;
}

VkDescriptorSet make_set(VkDescriptorSetLayout layout, const fsr_set_entry *e, uint32_t n) {
  VkDescriptorSet set = vk_alloc_set(layout);
  VkWriteDescriptorSet w[16];
  VkDescriptorImageInfo ii[16];
  VkDescriptorBufferInfo bi[16];
  for (uint32_t i = 0; i < n && i < 16; i++) {
    w[i] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w[i].dstSet = set;
    w[i].dstBinding = i;
    w[i].descriptorCount = 1;
    w[i].descriptorType = e[i].type;
    if (e[i].type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER) {
      bi[i] = {e[i].buffer, e[i].offset, e[i].range};
      w[i].pBufferInfo = &bi[i];
      continue;
    }
    vk_image *im = e[i].image;
    // A depth image is read through its depth aspect.
    uint32_t aspect = (im->aspect & VK_IMAGE_ASPECT_DEPTH_BIT) ? (uint32_t)VK_IMAGE_ASPECT_DEPTH_BIT : im->aspect;
    ii[i] = {};
    ii[i].imageView = vk_plain_view(im, im->format, aspect);
    ii[i].imageLayout = VK_IMAGE_LAYOUT_GENERAL;
    if (e[i].type == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER) ii[i].sampler = vk_default_sampler(e[i].linear);
    w[i].pImageInfo = &ii[i];
  }
  vkUpdateDescriptorSets(g_vk.dev, n < 16 ? n : 16, w, 0, nullptr);
  return set;
}

FfxVkPortableDeviceInfo vk_fsr_device_info() {
  FfxVkPortableDeviceInfo dev = {sizeof dev};
  dev.instance = g_vk.instance;
  dev.physical_device = g_vk.phys;
  dev.device = g_vk.dev;
  dev.get_device_proc_addr = vkGetDeviceProcAddr;
  dev.queue = g_vk.queue;
  dev.queue_family = g_vk.qfam;
  dev.half_precision = g_vk.fsr_half;
  dev.storage_write_without_format = g_vk.storage_write_no_format;
  return dev;
}

// ---- Module state ----

namespace {
uint32_t rw, rh, ow, oh;
bool logging;

// The prep pass: the scene depth copied into the upscaler's depth input and, with flags.x, the camera
// motion of each pixel: its centre in clip space with its depth, through R (this frame's clip space to
// the previous upscaled frame's), back to pixels; previous position minus current, y down. Behind the
// previous camera (w <= 1e-6) and for non-finite components the motion is 0; it is clamped to 16,384 px.
const char k_prep[] = R"(#version 450
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0) uniform sampler2D scene_depth;
layout(set = 0, binding = 1, r32f) uniform writeonly image2D img_depth;
layout(set = 0, binding = 2, rg32f) uniform writeonly image2D img_mv;
layout(push_constant) uniform P { mat4 R; vec4 flags; } pc;
void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = imageSize(img_depth);
  if (any(greaterThanEqual(p, size))) return;
  float d = texelFetch(scene_depth, p, 0).r;
  imageStore(img_depth, p, vec4(d));
  vec2 mv = vec2(0.0);
  if (pc.flags.x != 0.0) {
    vec2 wh = vec2(size);
    vec2 cur = vec2(p) + 0.5;
    vec4 q = pc.R * vec4(2.0 * cur.x / wh.x - 1.0, 1.0 - 2.0 * cur.y / wh.y, d, 1.0);
    if (q.w > 1e-6) {
      vec2 prev = vec2((q.x / q.w + 1.0) * 0.5 * wh.x, (1.0 - q.y / q.w) * 0.5 * wh.y);
      mv = prev - cur;
      // Not a number and infinities fail the comparison and become 0.
      mv = mix(vec2(0.0), mv, lessThanEqual(abs(mv), vec2(3.0e38)));
      mv = clamp(mv, vec2(-16384.0), vec2(16384.0));
    }
  }
  imageStore(img_mv, p, vec4(mv, 0.0, 0.0));
}
)";
// The finish pass: FSR's motion input (object vectors where they exist, else the camera's) and its
// reactive input: a silhouette of the game's mask texture, reactive where a silhouette edge shows up or
// goes away along the motion, trusted less where object vectors cover the pixel, and forced up over
// animated-surface tiles. Flags: 1 object vectors, 2 a mask texture, 4 previous silhouette valid, 8 tiles.
const char k_finish[] = R"(#version 450
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0) uniform sampler2D img_mv;
layout(set = 0, binding = 1) uniform sampler2D img_vel;
layout(set = 0, binding = 2) uniform sampler2D mask;
layout(set = 0, binding = 3) uniform sampler2D sil_prev;
layout(set = 0, binding = 4, rg32f) uniform writeonly image2D img_mvf;
layout(set = 0, binding = 5, r32f) uniform writeonly image2D img_react;
layout(set = 0, binding = 6, r32f) uniform writeonly image2D sil_out;
layout(set = 0, binding = 7) uniform sampler2D tiles;
layout(push_constant) uniform P { float strength, vel_cap, flags, pad; } pc;
void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = imageSize(img_mvf);
  if (any(greaterThanEqual(p, size))) return;
  int flags = int(pc.flags);
  vec2 motion = texelFetch(img_mv, p, 0).xy;
  float cov = 0.0;
  if ((flags & 1) != 0) {
    vec4 v = texelFetch(img_vel, p, 0);
    if (v.b > 0.5) motion = v.rg;
    for (int y = -1; y <= 1; y++)
      for (int x = -1; x <= 1; x++)
        if (texelFetch(img_vel, clamp(p + ivec2(x, y), ivec2(0), size - 1), 0).b > 0.5) cov += 1.0;
  }
  float sil = 0.0;
  if ((flags & 2) != 0) {
    ivec2 ms = textureSize(mask, 0);
    ivec2 mp = clamp(ivec2((vec2(p) + 0.5) * vec2(ms) / vec2(size)), ivec2(0), ms - 1);
    vec4 m = texelFetch(mask, mp, 0);
    sil = smoothstep(0.5 / 255.0, 0.25, max(m.g, m.b));
  }
  imageStore(sil_out, p, vec4(sil));
  float r = 0.0;
  if ((flags & 4) != 0) {
    ivec2 q = ivec2(floor(vec2(p) + 0.5 + motion));
    if (all(greaterThanEqual(q, ivec2(0))) && all(lessThan(q, size))) {
      float lo = 1e30, hi = -1e30;
      for (int y = -1; y <= 1; y++)
        for (int x = -1; x <= 1; x++) {
          float s = texelFetch(sil_prev, clamp(q + ivec2(x, y), ivec2(0), size - 1), 0).r;
          lo = min(lo, s), hi = max(hi, s);
        }
      r = max(max(sil - hi, lo - sil), 0.0);
    }
  }
  float react = pc.strength * r;
  react = mix(react, min(react, pc.vel_cap), cov / 9.0);
  if ((flags & 8) != 0) {
    ivec2 ts = textureSize(tiles, 0);
    vec4 t = texelFetch(tiles, clamp(p / 8, ivec2(0), ts - 1), 0);
    if (t.r > 0.2 || t.b > 0.2) react = max(react, 0.95);
  }
  imageStore(img_mvf, p, vec4(motion, 0.0, 0.0));
  imageStore(img_react, p, vec4(react));
}
)";
// The motion-vector check: how far the luma at each texel is from the previous picture at the same
// texel, along the camera's vectors and along FSR's, for camera-moved texels, silhouette texels and
// moving geometry; 16 sums added per work group (thousandths of luma).
const char k_mvcheck[] = R"(#version 450
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0) uniform sampler2D cur;
layout(set = 0, binding = 1) uniform sampler2D prev;
layout(set = 0, binding = 2) uniform sampler2D img_mv;
layout(set = 0, binding = 3) uniform sampler2D img_mvf;
layout(set = 0, binding = 4) uniform sampler2D sil;
layout(set = 0, binding = 5) uniform sampler2D img_vel;
layout(set = 0, binding = 6) buffer Sums { uint s[16]; } sums;
layout(push_constant) uniform P { vec2 jd; } pc;
shared uint part[16];
float luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }
void main() {
  uint li = gl_LocalInvocationIndex;
  if (li < 16u) part[li] = 0u;
  barrier();
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = textureSize(cur, 0);
  if (all(lessThan(p, size))) {
    vec2 wh = vec2(size);
    vec2 uv = (vec2(p) + 0.5) / wh;
    float l = luma(texelFetch(cur, p, 0).rgb);
#define ERR(m) uint(abs(l - luma(textureLod(prev, uv + (m) / wh, 0.0).rgb)) * 1000.0)
    vec2 cam = texelFetch(img_mv, p, 0).xy, fin = texelFetch(img_mvf, p, 0).xy;
    vec4 vel = texelFetch(img_vel, p, 0);
    if (dot(cam, cam) > 1.0) {
      atomicAdd(part[0], 1u);
      atomicAdd(part[1], ERR(vec2(0.0)));
      atomicAdd(part[2], ERR(cam + pc.jd));
      atomicAdd(part[3], ERR(fin + pc.jd));
    }
    if (texelFetch(sil, p, 0).r > 0.5) {
      atomicAdd(part[4], 1u);
      atomicAdd(part[5], ERR(vec2(0.0)));
      atomicAdd(part[6], ERR(cam + pc.jd));
      atomicAdd(part[7], ERR(fin + pc.jd));
    }
    if (vel.b > 0.5 && distance(vel.rg, cam) > 0.5) {
      atomicAdd(part[8], 1u);
      atomicAdd(part[9], ERR(vec2(0.0)));
      atomicAdd(part[10], ERR(cam + pc.jd));
      atomicAdd(part[11], ERR(vel.rg + pc.jd));
      atomicAdd(part[12], ERR(vel.rg));
      atomicAdd(part[13], ERR(vec2(vel.r, -vel.g) + pc.jd));
    }
  }
  barrier();
  if (li < 16u && part[li] != 0u) atomicAdd(sums.s[li], part[li]);
}
)";
// Animated-surface detection, one work group per 8 x 8 tile: where the picture changes in place (the
// 4 x 4 means along the motion differ from the previous picture's by more than thr, searched over +-1 px)
// over a flat stretch of depth without characters, the tile is flagged; its weight is 1 while it keeps
// being flagged, 0.35 when new. Tile texel: r weight, g frames since flagged / 255, b the previous weight.
const char k_anim[] = R"(#version 450
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0) uniform sampler2D cur;
layout(set = 0, binding = 1) uniform sampler2D prev;
layout(set = 0, binding = 2) uniform sampler2D img_vel;
layout(set = 0, binding = 3) uniform sampler2D img_mv;
layout(set = 0, binding = 4) uniform sampler2D tile_prev;
layout(set = 0, binding = 5, rgba8) uniform writeonly image2D tile_out;
layout(set = 0, binding = 6) uniform sampler2D img_depth;
layout(set = 0, binding = 7) buffer Stats { uint s[8]; } stats;
layout(set = 0, binding = 8) uniform sampler2D mask;
layout(push_constant) uniform P { float flags, jdx, jdy, thr, p22, p32, pad0, pad1; } pc;
shared uint zmin, zmax, dsum, count, hot, character;
void add_depth(ivec2 q, ivec2 size) {
  float d = texelFetch(img_depth, clamp(q, ivec2(0), size - 1), 0).r;
  float z = pc.p32 / (d + pc.p22);
  if (z > 0.0 && !isinf(z)) {
    atomicMin(zmin, floatBitsToUint(z));
    atomicMax(zmax, floatBitsToUint(z));
  }
}
vec3 mean4(sampler2D t, vec2 c, vec2 px) {
  return 0.25 * (textureLod(t, (c + vec2(-1.0, -1.0)) * px, 0.0).rgb + textureLod(t, (c + vec2(1.0, -1.0)) * px, 0.0).rgb +
                 textureLod(t, (c + vec2(-1.0, 1.0)) * px, 0.0).rgb + textureLod(t, (c + vec2(1.0, 1.0)) * px, 0.0).rgb);
}
void main() {
  if (gl_LocalInvocationIndex == 0u) {
    zmin = 0x7f7fffffu, zmax = 0u, dsum = 0u, count = 0u, hot = 0u, character = 0u;
  }
  barrier();
  int flags = int(pc.flags);
  ivec2 size = textureSize(cur, 0);
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  ivec2 l = ivec2(gl_LocalInvocationID.xy);
  bool inside = all(lessThan(p, size));
  if (inside) {
    add_depth(p, size);
    if (l.x == 0) add_depth(p + ivec2(-1, 0), size);
    if (l.x == 7) add_depth(p + ivec2(1, 0), size);
    if (l.y == 0) add_depth(p + ivec2(0, -1), size);
    if (l.y == 7) add_depth(p + ivec2(0, 1), size);
  }
  if (inside && (flags & 1) != 0) {
    bool out_of_it = false;
    if ((flags & 8) != 0) {
      ivec2 ms = textureSize(mask, 0);
      vec4 m = texelFetch(mask, clamp(ivec2((vec2(p) + 0.5) * vec2(ms) / vec2(size)), ivec2(0), ms - 1), 0);
      if (max(m.g, m.b) > 0.1) {
        atomicOr(character, 1u);
        out_of_it = true;
      }
    }
    vec2 motion = texelFetch(img_mv, p, 0).xy;
    if ((flags & 2) != 0) {
      vec4 v = texelFetch(img_vel, p, 0);
      if (v.b > 0.5) {
        if (distance(v.rg, motion) >= 0.25) out_of_it = true;
        motion = v.rg;
      }
    }
    vec2 c = vec2(p) + 0.5;
    vec2 q = c + motion + vec2(pc.jdx, pc.jdy);
    if (!out_of_it && all(greaterThanEqual(q, vec2(3.0))) && all(lessThanEqual(q, vec2(size) - 3.0))) {
      vec2 px = 1.0 / vec2(size);
      vec3 a = mean4(cur, c, px);
      float best = 1e30;
      for (int y = -2; y <= 2; y++)
        for (int x = -2; x <= 2; x++) {
          vec3 e = abs(a - mean4(prev, q + 0.5 * vec2(x, y), px));
          best = min(best, max(e.r, max(e.g, e.b)));
        }
      atomicAdd(dsum, uint(min(best, 1.0) * 4096.0));
      atomicAdd(count, 1u);
      if (best > pc.thr) atomicAdd(hot, 1u);
    }
  }
  barrier();
  if (gl_LocalInvocationIndex != 0u) return;
  ivec2 tile = ivec2(gl_WorkGroupID.xy);
  float n = float(count);
  bool evaluated = count >= 16u;
  bool raw = evaluated && float(dsum) / 4096.0 / n > pc.thr && float(hot) >= 0.4 * n;
  float lo = uintBitsToFloat(zmin), hi = uintBitsToFloat(zmax);
  bool level = zmax != 0u && (hi - lo) < 0.05 * max(lo, 1e-6);  // a flat stretch of depth
  bool pass = raw && level && character == 0u;
  vec4 tp = (flags & 1) != 0 ? texelFetch(tile_prev, tile, 0) : vec4(0.0, 1.0, 0.0, 0.0);
  float since = round(tp.g * 255.0);
  float next = min(since + 1.0, 255.0), w = 0.0;
  if (pass) {
    w = (flags & 1) != 0 && since < 12.0 ? 1.0 : 0.35;
    next = 0.0;
  }
  imageStore(tile_out, tile, vec4(w, next / 255.0, tp.r, 1.0));
  if ((flags & 4) != 0) {
    if (pass) atomicAdd(stats.s[0], 1u);
    if (evaluated) atomicAdd(stats.s[1], 1u);
    if (raw && !level) atomicAdd(stats.s[2], 1u);
    if (pass && w > 0.5) atomicAdd(stats.s[3], 1u);
  }
}
)";
// The correction after the upscale: over flagged tiles the upscaled picture is mixed towards a sharp
// Catmull-Rom resample of this frame's picture (with VORN_FSR_ANIMVIEW towards magenta, to show them).
const char k_bypass[] = R"(#version 450
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0, rgba8) uniform image2D img_out;
layout(set = 0, binding = 1) uniform sampler2D full;
layout(set = 0, binding = 2) uniform sampler2D tiles;
layout(push_constant) uniform P { vec2 shift; float w_now, w_next; } pc;
vec3 catmull_rom(vec2 pos, vec2 size) {
  vec2 t1 = floor(pos - 0.5) + 0.5, f = pos - t1;
  vec2 w0 = f * (-0.5 + f * (1.0 - 0.5 * f)), w1 = 1.0 + f * f * (-2.5 + 1.5 * f);
  vec2 w2 = f * (0.5 + f * (2.0 - 1.5 * f)), w3 = f * f * (-0.5 + 0.5 * f);
  vec2 w12 = w1 + w2;
  vec2 t0 = (t1 - 1.0) / size, t3 = (t1 + 2.0) / size, t12 = (t1 + w2 / w12) / size;
  vec3 c = vec3(0.0);
  c += textureLod(full, vec2(t0.x, t0.y), 0.0).rgb * w0.x * w0.y;
  c += textureLod(full, vec2(t12.x, t0.y), 0.0).rgb * w12.x * w0.y;
  c += textureLod(full, vec2(t3.x, t0.y), 0.0).rgb * w3.x * w0.y;
  c += textureLod(full, vec2(t0.x, t12.y), 0.0).rgb * w0.x * w12.y;
  c += textureLod(full, vec2(t12.x, t12.y), 0.0).rgb * w12.x * w12.y;
  c += textureLod(full, vec2(t3.x, t12.y), 0.0).rgb * w3.x * w12.y;
  c += textureLod(full, vec2(t0.x, t3.y), 0.0).rgb * w0.x * w3.y;
  c += textureLod(full, vec2(t12.x, t3.y), 0.0).rgb * w12.x * w3.y;
  c += textureLod(full, vec2(t3.x, t3.y), 0.0).rgb * w3.x * w3.y;
  return clamp(c, 0.0, 1.0);
}
void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  ivec2 osize = imageSize(img_out);
  if (any(greaterThanEqual(p, osize))) return;
  vec2 rsize = vec2(textureSize(full, 0));
  vec2 rpos = (vec2(p) + 0.5) * rsize / vec2(osize);
  vec4 t = textureLod(tiles, rpos / (8.0 * vec2(textureSize(tiles, 0))), 0.0);
  float w = max(pc.w_now * t.r, pc.w_next * t.b);
  if (w <= 0.002) return;
  vec4 o = imageLoad(img_out, p);
  if (pc.w_now > 1.5)
    o.rgb = mix(o.rgb, vec3(1.0, 0.0, 1.0), 0.5 * min(w / 2.0, 1.0));
  else
    o.rgb = mix(o.rgb, catmull_rom(rpos + pc.shift, rsize), w);
  imageStore(img_out, p, o);
}
)";
// The quest rewards' screenshot: the game's own picture keeps its low frequencies (a 7x7 tent of the
// shot minus the full-size frame) and takes the upscaled picture's edges, each clamped to the
// neighbourhood of the frame and of the shot so no edge rings past either.
const char k_shot[] = R"(#version 450
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0) uniform sampler2D shot;
layout(set = 0, binding = 1) uniform sampler2D full;
layout(set = 0, binding = 2) uniform sampler2D fsr;
layout(set = 0, binding = 3, rgba8) uniform writeonly image2D img_shot;
void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = imageSize(img_shot);
  if (any(greaterThanEqual(p, size))) return;
  vec2 px = 1.0 / vec2(size);
  vec2 uv = (vec2(p) + 0.5) * px;
  vec4 low = vec4(0.0);
  float wsum = 0.0;
  for (int y = -3; y <= 3; y++)
    for (int x = -3; x <= 3; x++) {
      float w = float(4 - abs(x)) * float(4 - abs(y));
      vec2 at = uv + (2.0 * vec2(x, y) + 0.5) * px;
      low += w * (textureLod(shot, at, 0.0) - textureLod(full, at, 0.0));
      wsum += w;
    }
  low /= wsum;
  ivec2 hs = textureSize(full, 0);
  ivec2 hc = ivec2(uv * vec2(hs));
  vec4 hmin = vec4(1e30), hmax = vec4(-1e30), smin = vec4(1e30), smax = vec4(-1e30);
  for (int y = -1; y <= 1; y++)
    for (int x = -1; x <= 1; x++) {
      vec4 h = texelFetch(full, clamp(hc + ivec2(x, y), ivec2(0), hs - 1), 0);
      hmin = min(hmin, h), hmax = max(hmax, h);
      vec4 s = textureLod(shot, uv + vec2(x, y) * px, 0.0);
      smin = min(smin, s), smax = max(smax, s);
    }
  vec4 c = clamp(clamp(textureLod(fsr, uv, 0.0), hmin, hmax) + low, smin, smax);
  imageStore(img_shot, p, vec4(c.rgb, textureLod(shot, uv, 0.0).a));
}
)";

struct pass {
  VkDescriptorSetLayout set_layout;
  VkPipelineLayout layout;
  VkPipeline pipeline;
};
pass prep, finish, shot, mvc, anim, bypass;
bool shot_ok;
// The motion-vector check (VORN_FSR_MVCHECK): its pass, the 16 sums' buffer, the submission whose sums
// are pending (0 none), and the totals since the last statistics line.
bool mvc_on;
VkBuffer mvc_buf;
VmaAllocation mvc_mem;
const uint32_t *mvc_sums;
uint64_t mvc_seq;
uint64_t mvc_totals[16];
// Animated surfaces: the two tile images used in turn, whether they hold a previous result, the
// statistics buffer with its pending submission and totals (frames counted, then the four sums).
bool anim_on;
vk_image img_tile[2];
uint32_t tile_cur;
bool tile_ok;
VkBuffer anim_buf;
VmaAllocation anim_mem;
const uint32_t *anim_sums;
uint64_t anim_seq;
uint64_t anim_totals[5];
// The previous upscaled frame's picture (before FSR) and its jitter.
vk_image img_prev;
bool prev_in_ok;
float prev_jitter[2];
vk_image img_depth, img_mv, img_mvf, img_react, img_sil[2], img_vel, img_shot;
uint32_t sil_cur;  // the silhouette image this frame's finish reads as the previous one
bool sil_ok;       // the previous frame had a mask texture

// A substitute at output size for a texture the rest of the frame draws into.
struct substitute {
  nvn_texture rec;  // the replaced record's copy at output size, its image ours
  vk_image img;
  bool exists;
  uint32_t format, width, height;  // the replaced texture's NVN format and size
};
substitute st_h, st_d, st_p;

FfxVkPortableUpscaleContext *ctx;
FfxVkPortableUpscaleCreateInfo create_info;
bool ctx_failed;
uint64_t frame_id;
uint64_t last_dispatch_ns;
bool have_prev;
camjit_capture prev_cam;
uint64_t prev_fsr_present;
uint32_t not_scene = 1000;
float jitter_sign[2] = {1, 1};
float logged_sharpness = -1, logged_reactive = -1;
int last_outcome = -1;  // 0 plain scaling, 1 FSR
char last_reason[160] = "none yet";
uint32_t rejected_lines, failed_lines, size_lines, outcome_lines;
// The once-a-second counters.
uint32_t n_fsr, n_scaled, n_neither, n_resets, n_matched[4], n_unmatched, n_reactive;  // n_reactive: upscales given the reactive mask
uint64_t stat_t0;
}  // namespace

static void ffx_log(const char *text) { log_printf("[fsr] %s\n", text); }

// The full-screen image and the other records the tracking keeps across frames may be freed by the game:
// each reference goes before the record does, so a new record at the same address is never taken for it.
static void forget(nvn_texture *t) { fsr_scene_forget(t); }

// A pass's sums, in a mapped host-visible storage buffer.
static bool host_buffer(VkDeviceSize size, VkBuffer *buf, VmaAllocation *mem, const uint32_t **words) {
  *words = (const uint32_t *)vk_host_storage_buffer(size, buf, mem);
  return *words != nullptr;
}

bool fsr_logging() { return logging; }

void vk_fsr_init() {
  if (!g_config.FSR || !g_fsr_output[0] || !g_fsr_output[1]) return;
  rw = g_render_size[0], rh = g_render_size[1], ow = g_fsr_output[0], oh = g_fsr_output[1];
  logging = getenv("VORN_FSR_LOG") != nullptr;
  if (g_vk.api11) {
    log_printf("[fsr] FSR 3.1 needs Vulkan 1.2: FSR off, the picture is scaled from %ux%u\n", rw, rh);
    return;
  }
  FfxVkPortableDeviceCapabilities caps = {sizeof caps};
  if (ffxVkPortableQueryDeviceCapabilities(g_vk.phys, &caps) != 0 || !caps.upscale_supported ||
      !g_vk.storage_write_no_format) {
    log_printf("[fsr] this GPU lacks what FSR 3.1 needs (subgroup operations, storage formats, storage writes "
               "without a format): FSR off, the picture is scaled from %ux%u\n", rw, rh);
    return;
  }
  bool objvel = false;
  if (g_config.ObjectMotion) {
    VkPhysicalDeviceFeatures f;
    vkGetPhysicalDeviceFeatures(g_vk.phys, &f);
    objvel = f.vertexPipelineStoresAndAtomics && f.fragmentStoresAndAtomics;
    if (!objvel)
      log_printf("[fsr] object motion needs vertexPipelineStoresAndAtomics and fragmentStoresAndAtomics, which "
                 "this GPU lacks: camera motion only (the reactive mask still covers moving objects)\n");
  }
  const VkImageUsageFlags own = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT;
  const VkDescriptorType S = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, I = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
  const VkDescriptorType prep_types[3] = {S, I, I}, finish_types[8] = {S, S, S, S, I, I, I, S}, shot_types[4] = {S, S, S, I};
  bool ok = make_compute(k_prep, "fsr_prep", prep_types, 3, 80, &prep.set_layout, &prep.layout, &prep.pipeline) &&
            make_compute(k_finish, "fsr_finish", finish_types, 8, 16, &finish.set_layout, &finish.layout,
                         &finish.pipeline) &&
            own_image(&img_depth, VK_FORMAT_R32_SFLOAT, rw, rh, own) &&
            own_image(&img_mv, VK_FORMAT_R32G32_SFLOAT, rw, rh, own) &&
            own_image(&img_mvf, VK_FORMAT_R32G32_SFLOAT, rw, rh, own) &&
            own_image(&img_react, VK_FORMAT_R32_SFLOAT, rw, rh, own) &&
            own_image(&img_sil[0], VK_FORMAT_R32_SFLOAT, rw, rh, own) &&
            own_image(&img_sil[1], VK_FORMAT_R32_SFLOAT, rw, rh, own) &&
            own_image(&img_vel, VK_FORMAT_R16G16B16A16_SFLOAT, rw, rh, own | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
  if (!ok) {
    log_printf("[fsr] the prep shader could not be built: FSR off\n");
    g_fsr_objvel = 0;
    return;
  }
  shot_ok = make_compute(k_shot, "fsr_screenshot", shot_types, 4, 0, &shot.set_layout, &shot.layout, &shot.pipeline);
  if (!shot_ok)
    log_printf("[fsr] the quest rewards' pass could not be set up: their picture stays as the game makes it\n");
  if (objvel && !objvel_init()) {
    log_printf("[fsr] object motion could not be set up: camera motion only\n");
    objvel = false;
  }
  g_fsr_objvel = objvel;
  bool mvcheck = getenv("VORN_FSR_MVCHECK") != nullptr;
  if ((mvcheck || g_config.AnimSurf) && !own_image(&img_prev, VK_FORMAT_R8G8B8A8_UNORM, rw, rh, own)) img_prev = {};
  if (g_config.AnimSurf) {
    const VkDescriptorType B = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    const VkDescriptorType anim_types[9] = {S, S, S, S, S, I, S, B, S}, bypass_types[3] = {I, S, S};
    uint32_t tw = (rw + 7) / 8, th = (rh + 7) / 8;
    anim_on = img_prev.image && host_buffer(32, &anim_buf, &anim_mem, &anim_sums) &&
              make_compute(k_anim, "fsr_animsurf", anim_types, 9, 32, &anim.set_layout, &anim.layout, &anim.pipeline) &&
              make_compute(k_bypass, "fsr_animsurf_bypass", bypass_types, 3, 16, &bypass.set_layout, &bypass.layout,
                           &bypass.pipeline) &&
              own_image(&img_tile[0], VK_FORMAT_R8G8B8A8_UNORM, tw, th, own) &&
              own_image(&img_tile[1], VK_FORMAT_R8G8B8A8_UNORM, tw, th, own);
    if (!anim_on) log_printf("[fsr] animated surfaces could not be set up: off\n");
  }
  if (mvcheck) {
    const VkDescriptorType B = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, check_types[7] = {S, S, S, S, S, S, B};
    mvc_on = img_prev.image &&
             make_compute(k_mvcheck, "fsr_mvcheck", check_types, 7, 8, &mvc.set_layout, &mvc.layout, &mvc.pipeline) &&
             host_buffer(64, &mvc_buf, &mvc_mem, &mvc_sums);
    log_printf(mvc_on ? "[fsr] motion vector check on (VORN_FSR_MVCHECK)\n" : "[fsr] motion vector check unavailable\n");
  }
  if (const char *s = getenv("VORN_FSR_JITTER_SIGN")) {
    float x, y;
    if (sscanf(s, "%f,%f", &x, &y) == 2) jitter_sign[0] = x, jitter_sign[1] = y;
  }
  vk_on_texture_destroyed(forget);
  fsr_rw = rw, fsr_rh = rh;
  g_fsr_on = 1;
  camjit_set(false, rw, rh, 8);
  log_printf("[fsr] on (FSR 3.1): %ux%u -> %ux%u, sharpness %.2f, fp16 %d, object motion %s, reactive %.2f\n", rw,
             rh, ow, oh, (double)g_config.Sharpness, g_vk.fsr_half, g_fsr_objvel ? "on" : "off",
             (double)g_config.Reactive);
  log_printf("[fsr] the upscaler is the runtime's own temporal upscaler behind the FSR 3.1 interface (AMD's "
             "FidelityFX SDK is not on this platform)\n");
}

// ---- Substitutes ----

static const char *kind_name(const substitute *s) {
  return s == &st_h ? "full-screen image" : s == &st_p ? "window texture" : "depth target";
}

// The substitute of `t` at output size: reused while the texture keeps its format and size, else made
// anew (the old image destroyed once the GPU is done with it). Null when it cannot be made.
static nvn_texture *stand(substitute *s, nvn_texture *t) {
  vk_image *src = t ? (vk_image *)(uintptr_t)t->image : nullptr;
  if (!src || !src->image) return nullptr;
  if (s->exists && s->format == t->format && s->width == t->width && s->height == t->height) return &s->rec;
  if (s->exists) {
    vk_views_forget(&s->img);
    vk_defer_image(s->img.image, s->img.mem);
    s->exists = false;
  }
  bool depth = (src->aspect & (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT)) != 0;
  VkImageCreateInfo ii = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ii.flags = depth ? 0 : VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
  ii.imageType = VK_IMAGE_TYPE_2D;
  ii.format = (VkFormat)src->format;
  ii.extent = {ow, oh, 1};
  ii.mipLevels = 1;
  ii.arrayLayers = 1;
  ii.samples = VK_SAMPLE_COUNT_1_BIT;
  ii.tiling = VK_IMAGE_TILING_OPTIMAL;
  ii.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
             (depth ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
  // FSR's output: written as storage through a UNORM view where the format is sRGB, which has no storage
  // use of its own, so the usage is checked against the formats of the views.
  if (s == &st_h) {
    ii.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
    ii.flags |= VK_IMAGE_CREATE_EXTENDED_USAGE_BIT;
  }
  VmaAllocationCreateInfo ai = {0, VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE};
  vk_image im = {};
  if (vmaCreateImage(g_vk.vma, &ii, &ai, &im.image, &im.mem, nullptr) != VK_SUCCESS) {
    log_printf("[fsr] could not create a %ux%u image (format %d)\n", ow, oh, (int)src->format);
    return nullptr;
  }
  im.format = src->format;
  im.view_type = VK_IMAGE_VIEW_TYPE_2D;
  im.width = ow, im.height = oh, im.depth = 1, im.layers = 1, im.levels = 1, im.samples = 1;
  im.scale_x = (float)ow / (float)t->width;
  im.scale_y = (float)oh / (float)t->height;
  im.aspect = src->aspect;
  im.gpu_owned = im.uploaded = 1;
  VkCommandBuffer cb = vk_upload_cmd();
  vk_image_init_layout(cb, im.image, im.aspect);
  VkImageSubresourceRange r = {im.aspect, 0, 1, 0, 1};
  if (depth) {
    VkClearDepthStencilValue one = {1.0f, 0};
    vkCmdClearDepthStencilImage(cb, im.image, VK_IMAGE_LAYOUT_GENERAL, &one, 1, &r);
  } else {
    VkClearColorValue zero = {};
    vkCmdClearColorImage(cb, im.image, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &r);
  }
  s->img = im;
  s->rec = *t;
  s->rec.width = ow;
  s->rec.height = oh;
  s->rec.levels = 1;
  s->rec.storage = 0;
  s->rec.pool = 0;
  s->rec.image = (uint64_t)(uintptr_t)&s->img;
  snprintf(s->rec.label, sizeof s->rec.label, "fsr stand-in");
  s->format = t->format, s->width = t->width, s->height = t->height;
  s->exists = true;
  log_printf("[fsr] %ux%u stand-in for the %ux%u %s (format %d)\n", ow, oh, t->width, t->height, kind_name(s),
             (int)src->format);
  return &s->rec;
}

static bool window_texture(const nvn_texture *t) {
  const vk_image *im = t ? (const vk_image *)(uintptr_t)t->image : nullptr;
  return im && im->presented;
}

nvn_texture *vk_fsr_map(nvn_texture *t, int depth) {
  if (!g_fsr_on || !fsr_redirect || !t) return t;
  if (t == fsr_full_screen) return st_h.exists ? &st_h.rec : t;
  if (t->width != rw || t->height != rh) return t;
  nvn_texture *s = nullptr;
  if (depth && renderer_format_is_depth(t->format))
    s = stand(&st_d, t);
  else if (!depth && window_texture(t))
    s = stand(&st_p, t);
  return s ? s : t;
}

bool vk_fsr_input(const nvn_texture *t) { return g_fsr_on && t && t == fsr_full_screen; }

// ---- The HUD start ----

static void full_barrier() { vk_full_barrier(vk_cmd()); }

static void blit(vk_image *src, vk_image *dst) {
  VkCommandBuffer cb = vk_cmd();
  vk_full_barrier(cb);
  VkImageBlit b = {};
  b.srcSubresource = {src->aspect, 0, 0, 1};
  b.dstSubresource = {dst->aspect, 0, 0, 1};
  b.srcOffsets[1] = {(int32_t)src->width, (int32_t)src->height, 1};
  b.dstOffsets[1] = {(int32_t)dst->width, (int32_t)dst->height, 1};
  vkCmdBlitImage(cb, src->image, VK_IMAGE_LAYOUT_GENERAL, dst->image, VK_IMAGE_LAYOUT_GENERAL, 1, &b, VK_FILTER_LINEAR);
  vk_full_barrier(cb);
}

static void run_pass(const pass &p, VkDescriptorSet set, const void *push, uint32_t push_bytes, uint32_t w, uint32_t h) {
  VkCommandBuffer cb = vk_cmd();
  vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, p.pipeline);
  vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, p.layout, 0, 1, &set, 0, nullptr);
  if (push_bytes) vkCmdPushConstants(cb, p.layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, push_bytes, push);
  vkCmdDispatch(cb, (w + 7) / 8, (h + 7) / 8, 1);
  vk_full_barrier(cb);
  ss_clear();
}

fsr_own_images fsr_images() {
  return {&img_depth, &img_mv, &img_mvf, &img_react, {&img_sil[0], &img_sil[1]}, &img_vel, img_prev.image ? &img_prev : nullptr};
}

vk_image *fsr_tile_image(uint32_t which) { return anim_on ? &img_tile[which ? 1 - tile_cur : tile_cur] : nullptr; }

void fsr_prep(vk_image *scene_depth, const float r[16], bool motion) {
  float push[20] = {};  // all zero after a reset
  if (motion) {
    memcpy(push, r, 16 * sizeof(float));
    push[16] = 1;
  }
  fsr_set_entry pe[3] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, scene_depth, 0},
                         {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, &img_depth, 0},
                         {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, &img_mv, 0}};
  run_pass(prep, make_set(prep.set_layout, pe, 3), push, sizeof push, rw, rh);
}

void fsr_finish(vk_image *mask, vk_image *tiles, bool object_vectors, bool reset, float strength) {
  uint32_t s = sil_cur;
  uint32_t flags = (object_vectors ? 1u : 0u) | (mask ? 2u : 0u) | (sil_ok && !reset ? 4u : 0u) | (tiles ? 8u : 0u);
  const VkDescriptorType S = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, I = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
  fsr_set_entry fe[8] = {{S, &img_mv, 0},       {S, &img_vel, 0},          {S, mask ? mask : &img_depth, 0},
                         {S, &img_sil[s], 0},   {I, &img_mvf, 0},          {I, &img_react, 0},
                         {I, &img_sil[1 - s], 0}, {S, tiles ? tiles : &img_depth, 0}};
  float push[4] = {strength, 0.1f, (float)flags, 0};
  run_pass(finish, make_set(finish.set_layout, fe, 8), push, sizeof push, rw, rh);
  sil_cur = 1 - s;
  sil_ok = mask != nullptr;
}

uint32_t fsr_sil_current() { return sil_cur; }

bool fsr_mvcheck(vk_image *cur, float jdx, float jdy) {
  if (!mvc_on || mvc_seq || !cur || cur->format != img_prev.format) return false;
  VkCommandBuffer cb = vk_cmd();
  vkCmdFillBuffer(cb, mvc_buf, 0, 64, 0);
  vk_full_barrier(cb);
  const VkDescriptorType S = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  fsr_set_entry e[7] = {{S, cur, 0},          {S, &img_prev, 1},      {S, &img_mv, 0}, {S, &img_mvf, 0},
                        {S, &img_sil[sil_cur], 0}, {S, &img_vel, 0},
                        {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, nullptr, 0, mvc_buf, 0, 64}};
  float push[2] = {jdx, jdy};
  run_pass(mvc, make_set(mvc.set_layout, e, 7), push, sizeof push, rw, rh);
  mvc_seq = vk_pending_seq();
  return true;
}

bool fsr_mvcheck_collect(uint64_t totals[16]) {
  if (!mvc_seq || vk_completed_seq() < mvc_seq) return false;
  vmaInvalidateAllocation(g_vk.vma, mvc_mem, 0, 64);
  for (int i = 0; i < 16; i++) totals[i] += mvc_sums[i];
  mvc_seq = 0;
  return true;
}

vk_image *fsr_anim_detect(vk_image *cur, const fsr_anim_in &in) {
  if (!anim_on || !cur || cur->format != img_prev.format) return nullptr;
  tile_cur = 1 - tile_cur;
  bool count = in.count && !anim_seq;
  uint32_t flags = (!in.reset && prev_in_ok && tile_ok ? 1u : 0u) | (in.object_vectors ? 2u : 0u) |
                   (count ? 4u : 0u) | (in.mask ? 8u : 0u);
  VkCommandBuffer cb = vk_cmd();
  if (count) {
    vkCmdFillBuffer(cb, anim_buf, 0, 32, 0);
    vk_full_barrier(cb);
  }
  const VkDescriptorType S = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, I = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
  fsr_set_entry e[9] = {{S, cur, 1},
                        {S, &img_prev, 1},
                        {S, &img_vel, 0},
                        {S, &img_mv, 0},
                        {S, &img_tile[1 - tile_cur], 0},
                        {I, &img_tile[tile_cur], 0},
                        {S, &img_depth, 0},
                        {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, nullptr, 0, anim_buf, 0, 32},
                        {S, in.mask ? in.mask : &img_depth, 0}};
  float push[8] = {(float)flags, in.reset ? 0 : in.jdx, in.reset ? 0 : in.jdy, 0.03f, in.p22, in.p32, 0, 0};
  run_pass(anim, make_set(anim.set_layout, e, 9), push, sizeof push, rw, rh);
  if (count) anim_seq = vk_pending_seq();
  tile_ok = true;
  return &img_tile[tile_cur];
}

void fsr_anim_bypass(vk_image *out, vk_image *full, vk_image *tiles, float shift_x, float shift_y) {
  if (!anim_on || !out || !tiles || out->format != VK_FORMAT_R8G8B8A8_UNORM) return;
  bool view = getenv("VORN_FSR_ANIMVIEW") != nullptr;
  const VkDescriptorType S = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  fsr_set_entry e[3] = {{VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, out, 0}, {S, full, 1}, {S, tiles, 1}};
  float push[4] = {shift_x, shift_y, view ? 2.0f : 0.85f, view ? 1.0f : 0.5f};
  run_pass(bypass, make_set(bypass.set_layout, e, 3), push, sizeof push, out->width, out->height);
}

bool fsr_anim_collect(uint64_t totals[5]) {
  if (!anim_seq || vk_completed_seq() < anim_seq) return false;
  vmaInvalidateAllocation(g_vk.vma, anim_mem, 0, 32);
  totals[0]++;
  for (int i = 0; i < 4; i++) totals[1 + i] += anim_sums[i];
  anim_seq = 0;
  return true;
}

void fsr_anim_print(uint64_t t[5]) {
  if (t[0]) {
    double n = (double)t[0];
    log_printf("[fsr] animated surfaces: %llu frames, %.1f tiles flagged a frame (%.1f repeating), %.1f evaluated, "
               "%.1f rejected as not flat\n",
               (unsigned long long)t[0], t[1] / n, t[4] / n, t[2] / n, t[3] / n);
  }
  memset(t, 0, 5 * sizeof(uint64_t));
}

void fsr_prev_store(vk_image *full) {
  if (!img_prev.image || !full || full->format != img_prev.format || full->width != rw || full->height != rh) return;
  VkCommandBuffer cb = vk_cmd();
  VkImageCopy c = {};
  c.srcSubresource = c.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  c.extent = {rw, rh, 1};
  vkCmdCopyImage(cb, full->image, VK_IMAGE_LAYOUT_GENERAL, img_prev.image, VK_IMAGE_LAYOUT_GENERAL, 1, &c);
  vk_full_barrier(cb);
  prev_in_ok = true;
}

void fsr_mvcheck_print(uint64_t t[16]) {
  const char *kinds[2] = {"camera-moved texels", "moving-object mask texels"};
  for (int k = 0; k < 2; k++) {
    const uint64_t *g = t + 4 * k;
    if (!g[0]) continue;
    double n = (double)g[0] * 1000.0;
    log_printf("[fsr] motion vector check, %s: %llu, mean luma difference to the previous frame: same texel %.4f, "
               "along the camera vectors %.4f, along FSR's vectors %.4f\n",
               kinds[k], (unsigned long long)g[0], g[1] / n, g[2] / n, g[3] / n);
  }
  if (t[8]) {
    double n = (double)t[8] * 1000.0;
    log_printf("[fsr] motion vector check, moving geometry (valid object vector, > 0.5 px from the camera's): %llu, "
               "mean luma difference: same texel %.4f, camera vector %.4f, object vector %.4f, object vector without "
               "the jitter change %.4f, object vector with y negated %.4f\n",
               (unsigned long long)t[8], t[9] / n, t[10] / n, t[11] / n, t[12] / n, t[13] / n);
  }
  memset(t, 0, 16 * sizeof(uint64_t));
}

static FfxVkPortableImage describe(const vk_image *im, uint32_t usage) {
  FfxVkPortableImage d = {sizeof d};
  if (!im) return d;
  d.image = im->image;
  d.format = im->format;
  d.width = im->width, d.height = im->height;
  d.mip_levels = 1, d.layers = 1;
  d.usage = usage;
  d.aspect = 1;
  d.state = 3;
  return d;
}

static bool make_context() {
  if (ctx) return true;
  if (ctx_failed) return false;
  ffxVkPortableSetLog(ffx_log);
  FfxVkPortableDeviceInfo dev = vk_fsr_device_info();
  create_info = {sizeof create_info, getenv("VORN_FSR_DEBUG") ? (uint32_t)FFX_VK_CREATE_DEBUG : 0u, rw, rh, ow, oh};
  int32_t r = ffxVkPortableUpscaleContextCreate(&dev, &create_info, &ctx);
  if (r != 0) {
    log_printf("[fsr] FSR 3.1 context could not be created (%d): the picture is scaled instead\n", r);
    ctx_failed = true;
    ctx = nullptr;
    return false;
  }
  FfxVkPortableMemoryUsage mu = {sizeof mu};
  ffxVkPortableUpscaleContextGetMemoryUsage(ctx, &mu);
  log_printf("[fsr] FSR 3.1 context: %ux%u -> %ux%u, %.1f MB of its own\n", rw, rh, ow, oh,
             (double)mu.total_bytes / (1024.0 * 1024.0));
  return true;
}

// Records the upscale of the frame; false (logged) when it cannot run and the picture is scaled instead.
static bool upscale(const fsr_summary &sum, nvn_texture *full, vk_image *full_im) {
  if (!make_context()) return false;
  vk_image *depth_im = vk_tex(sum.depth, 1);
  if (!depth_im || full_im->width != rw || full_im->height != rh || depth_im->width != rw || depth_im->height != rh) {
    if (size_lines < 20) {
      size_lines++;
      log_printf("[fsr] not upscaled: the picture (%ux%u) or depth (%ux%u) is not %ux%u\n", full_im->width,
                 full_im->height, depth_im ? depth_im->width : 0, depth_im ? depth_im->height : 0, rw, rh);
    }
    return false;
  }
  float sharpness = config_live_fsr_sharpness(), reactive = config_live_fsr_reactive();
  if ((sharpness != logged_sharpness || reactive != logged_reactive) && logged_sharpness >= 0)
    log_printf("[live] FSR sharpness %.2f, reactive %.2f\n", (double)sharpness, (double)reactive);
  logged_sharpness = sharpness, logged_reactive = reactive;
  bool reset = !(have_prev && fsr_history_valid(&prev_cam, prev_fsr_present, sum.camera, g_present_count));

  vk_end_pass();
  full_barrier();
  float reproject[16] = {};
  if (!reset && !fsr_reprojection(sum.camera, prev_cam, reproject)) reset = true;
  fsr_prep(depth_im, reproject, !reset);
  bool object_vectors = g_fsr_objvel && !reset && objvel_pass(vk_cmd(), sum.camera, prev_jitter) > 0;
  vk_image *mask_im = sum.mask ? vk_tex(sum.mask, 0) : nullptr;
  fsr_anim_in ai = {};
  ai.mask = mask_im;
  ai.reset = reset;
  ai.jdx = prev_jitter[0] - sum.camera.jitter_x, ai.jdy = prev_jitter[1] - sum.camera.jitter_y;
  ai.p22 = sum.camera.proj[10], ai.p32 = sum.camera.proj[14];
  ai.count = logging;
  ai.object_vectors = object_vectors;
  vk_image *tiles = fsr_anim_detect(full_im, ai);
  fsr_finish(mask_im, tiles, object_vectors, reset, reactive);
  if (!reset && prev_in_ok)
    fsr_mvcheck(full_im, prev_jitter[0] - sum.camera.jitter_x, prev_jitter[1] - sum.camera.jitter_y);

  uint64_t now = plat_now_ns();
  float frame_time = fsr_frame_time(last_dispatch_ns, now);
  last_dispatch_ns = now;
  FfxVkPortableUpscaleDispatchInfo d = {};
  d.size = sizeof d;
  d.command_buffer = vk_cmd();
  d.color = describe(full_im, 23);
  d.depth = describe(&img_depth, 12);
  d.motion_vectors = describe(&img_mvf, 12);
  d.exposure = describe(nullptr, 0);
  d.reactive = describe((sum.mask && reactive > 0) || tiles ? &img_react : nullptr, 12);
  d.transparency = describe(nullptr, 0);
  d.output = describe(&st_h.img, 31);
  d.jitter_x = sum.camera.jitter_x * jitter_sign[0];
  d.jitter_y = sum.camera.jitter_y * jitter_sign[1];
  d.motion_scale_x = d.motion_scale_y = 1;
  d.render_width = rw, d.render_height = rh;
  d.output_width = ow, d.output_height = oh;
  d.frame_time_ms = frame_time;
  d.pre_exposure = 1.0f;
  fsr_camera_planes(sum.camera, &d.camera_near, &d.camera_far, &d.camera_fov_y);
  d.metres_per_unit = 0.01f;
  d.sharpness = sharpness;
  d.sharpening = sharpness > 0;
  d.reset = reset;
  d.frame_index = ++frame_id;
  uint32_t issues = ffxVkPortableValidateUpscaleDispatchInfo(&create_info, &d);
  if (issues) {
    for (uint32_t bit = 1; bit && bit <= issues; bit <<= 1)
      if ((issues & bit) && rejected_lines < 20) {
        rejected_lines++;
        log_printf("[fsr] dispatch rejected: %s\n", ffxVkPortableValidationIssueName(bit));
      }
    return false;
  }
  int32_t r = ffxVkPortableUpscaleContextRecordDispatch(ctx, &d);
  if (r != 0) {
    if (failed_lines < 20) {
      failed_lines++;
      log_printf("[fsr] dispatch failed: %d\n", r);
    }
    return false;
  }
  ss_clear();
  full_barrier();
  if (reset) n_resets++;
  if (d.reactive.image) n_reactive++;
  if (tiles) fsr_anim_bypass(&st_h.img, full_im, tiles, sum.camera.jitter_x, sum.camera.jitter_y);
  fsr_prev_store(full_im);
  prev_jitter[0] = sum.camera.jitter_x, prev_jitter[1] = sum.camera.jitter_y;
  prev_cam = sum.camera;
  have_prev = true;
  prev_fsr_present = g_present_count;
  fsr_frame_fsr = 1;
  (void)full;
  return true;
}

static void screenshot_pass(nvn_texture *full, vk_image *full_im) {
  nvn_texture *s = fsr_screenshot;
  if (!s) return;
  vk_image *si = (vk_image *)(uintptr_t)s->image;
  if (!si) return;
  if (!fsr_frame_fsr) {
    log_printf("[fsr] frame %llu: the game's screenshot %p taken in a frame without FSR: left as it is\n",
               (unsigned long long)g_present_count + 1, (void *)s);
    return;
  }
  if (!shot_ok) return;
  if (si->format != VK_FORMAT_R8G8B8A8_UNORM || si->samples > 1) {
    log_printf("[fsr] the game's screenshot %p left as it is (format %d)\n", (void *)s, (int)si->format);
    return;
  }
  if (!img_shot.image || img_shot.width != si->width || img_shot.height != si->height) {
    if (img_shot.image) {
      vk_views_forget(&img_shot);
      vk_defer_image(img_shot.image, img_shot.mem);
    }
    const VkImageUsageFlags u = VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    if (!own_image(&img_shot, VK_FORMAT_R8G8B8A8_UNORM, si->width, si->height, u)) return;
  }
  fsr_set_entry e[4] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, si, 1},
                        {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, full_im, 1},
                        {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, &st_h.img, 1},
                        {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, &img_shot, 0}};
  run_pass(shot, make_set(shot.set_layout, e, 4), nullptr, 0, si->width, si->height);
  VkImageCopy c = {};
  c.srcSubresource = c.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  c.extent = {si->width, si->height, 1};
  vkCmdCopyImage(vk_cmd(), img_shot.image, VK_IMAGE_LAYOUT_GENERAL, si->image, VK_IMAGE_LAYOUT_GENERAL, 1, &c);
  full_barrier();
  log_printf("[fsr] frame %llu: FSR's edges into the game's screenshot %p (quest rewards)\n",
             (unsigned long long)g_present_count + 1, (void *)s);
  (void)full;
}

void hud_start(const char *reason) {
  vk_end_pass();
  nvn_texture *full = fsr_full_screen;
  vk_image *full_im = full ? vk_tex(full, 1) : nullptr;
  if (!full_im || !stand(&st_h, full)) return;
  fsr_redirect = 1;
  fsr_summary sum = fsr_frame_summary();
  bool ran = sum.run && upscale(sum, full, full_im);
  screenshot_pass(full, full_im);
  if (!ran) blit(full_im, &st_h.img);
  int outcome = ran ? 1 : 0;
  const char *why = ran                                   ? ""
                    : !sum.depth || sum.depth_draws < 16 ? "no 3D scene this frame (fewer than 16 depth-writing draws)"
                    : sum.camera_found                   ? "FSR did not run (see the lines above)"
                                                         : "the main camera was not computed (event camera, menu)";
  if (outcome != last_outcome && outcome_lines < 500) {
    outcome_lines++;
    log_printf("[fsr] frame %llu: %s%s\n", (unsigned long long)g_present_count + 1, ran ? "FSR upscaling" : "plain scaling: ", why);
  }
  last_outcome = outcome;
  if (st_d.exists) {
    VkCommandBuffer cb = vk_cmd();
    vk_full_barrier(cb);
    VkClearDepthStencilValue one = {1.0f, 0};
    VkImageSubresourceRange r = {st_d.img.aspect, 0, 1, 0, 1};
    vkCmdClearDepthStencilImage(cb, st_d.img.image, VK_IMAGE_LAYOUT_GENERAL, &one, 1, &r);
    vk_full_barrier(cb);
  }
  if (logging) snprintf(last_reason, sizeof last_reason, "%s, %u post draws before it, depth draws %u", reason, fsr_h_draws, sum.depth_draws);
}

// ---- The present step ----

nvn_texture *vk_fsr_present(nvn_texture *t) {
  if (!g_fsr_on) return t;
  // 1.
  nvn_texture *shown = t;
  if (fsr_redirect && t) {
    if (t == fsr_full_screen && st_h.exists)
      shown = &st_h.rec;
    else if (t->width == rw && t->height == rh && st_p.exists && window_texture(t))
      shown = &st_p.rec;
  }
  // 2.
  if (t && t == fsr_last_color && fsr_last_sampled && fsr_last_sampled->width == rw && fsr_last_sampled->height == rh &&
      !renderer_format_is_depth(fsr_last_sampled->format) && fsr_last_sampled != fsr_full_screen) {
    fsr_full_screen = fsr_last_sampled;
    log_printf("[fsr] full-screen image: %p %ux%u (nvn format %#x)\n", (void *)fsr_full_screen, fsr_full_screen->width,
               fsr_full_screen->height, fsr_full_screen->format);
  }
  // 3.
  not_scene = fsr_frame_fsr ? 0 : not_scene < 1000 ? not_scene + 1 : 1000;
  bool want = not_scene < 3;
  if (want != (fsr_jitter_on != 0)) {
    fsr_jitter_on = want;
    camjit_set(want, rw, rh, fsr_jitter_phases(ow, rw));
    if (logging) log_printf("[fsr] camera jitter %s\n", want ? "on" : "off");
  }
  // 4.
  if (fsr_frame_fsr) {
    n_fsr++;
    camjit_capture newest;
    if (fsr_matched_seq && camjit_latest(&newest)) {
      uint64_t lag = newest.seq - fsr_matched_seq;
      n_matched[lag < 3 ? lag : 3]++;
    } else {
      n_unmatched++;
    }
  } else if (fsr_redirect) {
    n_scaled++;
  } else {
    n_neither++;
  }
  // 6.
  fsr_mvcheck_collect(mvc_totals);
  fsr_anim_collect(anim_totals);
  objvel_present();
  uint64_t now = plat_now_ns();
  if (!stat_t0) stat_t0 = now;
  if (logging && now - stat_t0 >= 1000000000ull) {
    log_printf("[fsr] 1s: FSR %u, scaled %u, neither %u | history resets %u | camera matched %u (newest %u, 1 back %u, "
               "2 back %u, more %u), not %u | object motion %u frames, reactive %u | last HUD start: %s\n",
               n_fsr, n_scaled, n_neither, n_resets, n_matched[0] + n_matched[1] + n_matched[2] + n_matched[3],
               n_matched[0], n_matched[1], n_matched[2], n_matched[3], n_unmatched, objvel_object_frames(), n_reactive,
               last_reason);
    objvel_print(n_fsr);
    fsr_mvcheck_print(mvc_totals);
    fsr_anim_print(anim_totals);
    n_fsr = n_scaled = n_neither = n_resets = n_unmatched = n_reactive = 0;
    memset(n_matched, 0, sizeof n_matched);
    stat_t0 = now;
  }
  // 7.
  fsr_scene_close();
  if (g_fsr_present_observer) g_fsr_present_observer(g_present_count + 1);
  return shown;
}
