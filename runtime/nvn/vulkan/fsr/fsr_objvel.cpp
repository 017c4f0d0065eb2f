// Object motion capture on the device (see the header): its buffers, the capture variants and capture
// pipelines built as renderer jobs, the per-draw capture with its budgets, and the velocity pass with
// its flag read-backs.
#include "nvn/vulkan/fsr/fsr_objvel.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nvn/nvn_frame.h"
#include "nvn/nvn_texture.h"
#include "nvn/vulkan/draw/bound_state.h"
#include "nvn/vulkan/fsr/fsr.h"
#include "nvn/vulkan/passes/passes.h"
#include "nvn/vulkan/shaders/pipelines.h"
#include "nvn/vulkan/shaders/programs.h"
#include "nvn/vulkan/renderer.h"
#include "nvn/vulkan/shaders/shader_jobs.h"
#include "nvn/vulkan/textures/textures.h"
#include "nvn/vulkan/vk.h"
#include "shell/log.h"
#include "shell/plat.h"

// Gives moving objects their own motion vectors. During the scene, vk_fsr_capture picks draws and
// reserves room for their clip positions in this frame's half of a device buffer; objvel_pass
// later pairs them with the previous frame's draws and redraws both sets of positions as motion. A
// compute pass marks draws that moved apart from the camera, and objvel_present feeds the marks to
// the static check that lets later captures skip draws. This counter selects the half by parity
// and the index and flag regions modulo 4, so it must step once per present.
uint64_t fsr_cap_frame = 1;
int32_t fsr_cap_base;

namespace {

// Two halves of 16-byte positions, one for each frame parity, and four regions each for indices
// and flags, with one 4-byte flag per track.
const VkDeviceSize CAP_BYTES = 2ull * OBJVEL_HALF * 16, IDX_BYTES = 4ull * OBJVEL_INDEX_REGION,
                   FLAG_REGION = OBJVEL_TRACKS * 4, FLAG_BYTES = 4 * FLAG_REGION;

bool ready;  // objvel_init succeeded
VkBuffer cap_buf, idx_buf, flag_buf, flag_rb;
VmaAllocation cap_mem, idx_mem, flag_mem, rb_mem;
uint8_t *idx_map;
const uint32_t *rb_map;
uint32_t idx_used;         // bytes used in the current index region
uint64_t idx_frame;        // the capture frame the current region's bytes belong to
uint32_t idx_flushed_from; // region bytes not flushed yet start here

// What a pending flag read-back needs to be understood later: entry i holds the identity and
// uniform hash of the draw that owns flag i, because the track lists are overwritten before the
// result may arrive.
struct flag_slot {
  uint64_t seq;  // submission of the pending read-back, 0 none
  uint32_t draws;
  uint64_t identity[OBJVEL_TRACKS];
  uint64_t uniform_hash[OBJVEL_TRACKS];
};
flag_slot flag_ring[4];

// Indexed by the parity of the capture frame, so one list is this frame's and the other can still
// be the previous frame's.
objvel_track trk[2][OBJVEL_TRACKS];
uint32_t ntrk[2];
// The capture frame each list belongs to; two lists may be paired only if these are consecutive.
uint64_t trk_frame[2];
uint32_t positions_used;  // of the current half

// One capture pipeline. It keeps its own copy of the record because the build job may run after
// the caller's record is gone; pipeline may be read only after state has been seen as built.
struct cappipe {
  uint64_t key;
  fsr_capprog *program;
  fsr_cap_record record;
  VkPipeline pipeline;
  std::atomic<int> state;  // 2 built, 3 failed, otherwise building
};
// A slot of an open-addressing table. Entries are never removed, so an empty slot ends a search.
struct cappipe_slot {
  uint64_t key;
  cappipe *entry;
};
cappipe_slot cappipe_tab[OBJVEL_PIPE_SLOTS];

VkDescriptorSetLayout vel_set_layout;
VkPipelineLayout vel_layout;
VkRenderPass vel_pass;
VkPipeline vel_pipes[5];  // list, strip, strip with restart, fan, fan with restart
vk_image img_flag;        // the flag attachment (R32_UINT, render size)
VkDescriptorSetLayout flags_set_layout;
VkPipelineLayout flags_layout;
VkPipeline flags_pipeline;

objvel_counts cnt;
uint32_t object_frames;
char note[1024];
size_t note_len;

// The velocity shaders: this frame's and the previous frame's clip position of each vertex from the
// capture buffer, the motion in render pixels (previous minus current, each without its jitter), y down.
const char k_vel_vs[] = R"(#version 450
layout(std430, set = 0, binding = 0) readonly buffer Cap { vec4 pos[]; } cap;
layout(push_constant) uniform P { ivec4 base; vec4 shift; vec4 lin; vec4 size; } pc;
layout(location = 0) out vec4 prev_clip;
layout(location = 1) out float bad;
vec2 pixel(vec4 v) { return vec2((v.x / v.w * 0.5 + 0.5) * pc.size.x, (0.5 - v.y / v.w * 0.5) * pc.size.y); }
void main() {
  vec4 c = cap.pos[pc.base.x + gl_VertexIndex];
  vec4 q = cap.pos[pc.base.y + gl_VertexIndex];
  vec2 m = (pixel(q) - pc.shift.zw) - (pixel(c) - pc.shift.xy);
  // Not a number and infinities fail the length test too.
  bool b = !(c.w > 1e-6) || !(q.w > 1e-6) || any(isnan(q)) || any(isinf(q)) || !(dot(m, m) <= pc.lin.z * pc.lin.z);
  bad = b ? 1.0 : 0.0;
  prev_clip = q;
  gl_Position = c;
}
)";
// Only the visible surface of the scene (or, for a blended draw, what lies in front of it) gets a
// vector; 1 in 16 pixels tells the draw's flag whether it moved against the camera. The draw number + 1
// goes out there through a second attachment, and a compute pass compares those pixels' vectors with the
// camera's and ORs the outcome into the draws' flags: stores from fragment shaders make lavapipe draw the
// whole pass several times slower, and so does a texture read at 1 in 16 pixels.
const char k_vel_fs[] = R"(#version 450
layout(set = 0, binding = 1) uniform sampler2D scene_depth;
layout(push_constant) uniform P { ivec4 base; vec4 shift; vec4 lin; vec4 size; } pc;
layout(location = 0) in vec4 prev_clip;
layout(location = 1) in float bad;
layout(location = 0) out vec4 vel;
layout(location = 1) out uint flag;
vec2 pixel(vec4 v) { return vec2((v.x / v.w * 0.5 + 0.5) * pc.size.x, (0.5 - v.y / v.w * 0.5) * pc.size.y); }
void main() {
  if (bad > 0.0) discard;
  ivec2 p = ivec2(gl_FragCoord.xy);
  float lf = pc.lin.y / (gl_FragCoord.z + pc.lin.x);
  float ls = pc.lin.y / (texelFetch(scene_depth, p, 0).r + pc.lin.x);
  float tol = max(2.0, 0.01 * lf);
  bool visible = (pc.base.w & 2) != 0 ? lf <= ls + tol : abs(lf - ls) <= tol;
  if (!visible) discard;
  // The pass's viewport puts this frame's position of the fragment at its centre: gl_FragCoord is the
  // pixel of the current clip position. Not a number and infinities fail the length test.
  vec2 m = (pixel(prev_clip) - pc.shift.zw) - (gl_FragCoord.xy - pc.shift.xy);
  if (!(dot(m, m) <= pc.lin.z * pc.lin.z)) discard;
  flag = (pc.base.w & 1) != 0 && (p.x & 3) == 0 && (p.y & 3) == 0 ? uint(pc.base.z + 1) : 0u;
  vel = vec4(m, 1.0, 0.0);
}
)";
// The draws' flags from the flag attachment's sampled pixels (x and y multiples of 4): 3 where the
// draw's vector there differs from the camera's by more than 0.25 px, else 2.
const char k_vel_flags[] = R"(#version 450
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0, r32ui) uniform readonly uimage2D flag_image;
layout(std430, set = 0, binding = 1) buffer Flags { uint f[]; } flags;
layout(set = 0, binding = 2) uniform sampler2D img_vel;
layout(set = 0, binding = 3) uniform sampler2D camera_motion;
void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy) * 4;
  if (any(greaterThanEqual(p, imageSize(flag_image)))) return;
  uint draw = imageLoad(flag_image, p).r;
  if (draw == 0u) return;
  float d = distance(texelFetch(img_vel, p, 0).xy, texelFetch(camera_motion, p, 0).xy);
  atomicOr(flags.f[draw - 1u], d > 0.25 ? 3u : 2u);
}
)";

// Fails for a host buffer that comes back unmapped, so the callers can use the pointer without a
// further test. The host memory need not be coherent, which is why the index writes are flushed
// and the flag reads invalidated.
bool make_buffer(VkDeviceSize size, VkBufferUsageFlags usage, bool host, VkBuffer *buf, VmaAllocation *mem,
                 void **mapped) {
  VkBufferCreateInfo bi = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = size;
  bi.usage = usage;
  VmaAllocationCreateInfo ai = {};
  ai.usage = host ? VMA_MEMORY_USAGE_AUTO : VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE;
  if (host) ai.flags = VMA_ALLOCATION_CREATE_MAPPED_BIT | VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT;
  VmaAllocationInfo info = {};
  if (vmaCreateBuffer(g_vk.vma, &bi, &ai, buf, mem, &info) != VK_SUCCESS) return false;
  if (mapped) *mapped = info.pMappedData;
  return !host || info.pMappedData;
}

// The five velocity pipelines, by topology and restart.
VkPipeline vel_pipeline(uint32_t topology, bool restart) {
  if (topology == VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP) return vel_pipes[restart ? 2 : 1];
  if (topology == VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN) return vel_pipes[restart ? 4 : 3];
  // Core Vulkan does not allow primitive restart for lists without an extra feature, so lists have
  // a single pipeline with it off.
  return vel_pipes[0];
}

// Builds the pipelines that redraw captured positions. The vertex input is empty since the shader
// fetches positions by vertex index, and culling is off so that either side of a surface yields
// motion.
bool make_vel_pipelines(VkShaderModule vs, VkShaderModule fs) {
  VkPipelineShaderStageCreateInfo stages[2] = {};
  for (int i = 0; i < 2; i++) {
    stages[i].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    stages[i].stage = i ? VK_SHADER_STAGE_FRAGMENT_BIT : VK_SHADER_STAGE_VERTEX_BIT;
    stages[i].module = i ? fs : vs;
    stages[i].pName = "main";
  }
  VkPipelineVertexInputStateCreateInfo vi = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  VkPipelineViewportStateCreateInfo vp = {VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  vp.viewportCount = vp.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo rs = {VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  rs.polygonMode = VK_POLYGON_MODE_FILL;
  rs.cullMode = VK_CULL_MODE_NONE;
  rs.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo ms = {VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  // Left zeroed, so depth test and depth write are both off: the fragment shader compares with the
  // scene's depth itself, with a tolerance.
  VkPipelineDepthStencilStateCreateInfo ds = {VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  VkPipelineColorBlendAttachmentState att[2] = {};
  // Four channels for the velocity, one for the flag attachment, which has only red.
  att[0].colorWriteMask = 15;
  att[1].colorWriteMask = 1;
  VkPipelineColorBlendStateCreateInfo cb = {VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  cb.attachmentCount = 2;
  cb.pAttachments = att;
  VkDynamicState dyn[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dy = {VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dy.dynamicStateCount = 2;
  dy.pDynamicStates = dyn;
  // The order must match the indexes vel_pipeline returns.
  static const struct {
    VkPrimitiveTopology topology;
    VkBool32 restart;
  } kinds[5] = {{VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, 0},
                {VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, 0},
                {VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, 1},
                {VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN, 0},
                {VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN, 1}};
  for (int k = 0; k < 5; k++) {
    VkPipelineInputAssemblyStateCreateInfo ia = {VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    ia.topology = kinds[k].topology;
    ia.primitiveRestartEnable = kinds[k].restart;
    VkGraphicsPipelineCreateInfo ci = {VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    ci.stageCount = 2;
    ci.pStages = stages;
    ci.pVertexInputState = &vi;
    ci.pInputAssemblyState = &ia;
    ci.pViewportState = &vp;
    ci.pRasterizationState = &rs;
    ci.pMultisampleState = &ms;
    ci.pDepthStencilState = &ds;
    ci.pColorBlendState = &cb;
    ci.pDynamicState = &dy;
    ci.layout = vel_layout;
    ci.renderPass = vel_pass;
    if (vkCreateGraphicsPipelines(g_vk.dev, g_vk.pcache, 1, &ci, nullptr, &vel_pipes[k]) != VK_SUCCESS) return false;
  }
  return true;
}

// ---- Capture variants and pipelines (job threads) ----

void capprog_build(void *arg) {
  fsr_capprog *c = (fsr_capprog *)arg;
  uint64_t t0 = plat_now_ns();
  // Failure is the assumption until the last step succeeds; a failed rewrite, compile, module or
  // pipeline layout ends in this state.
  int state = CAP_FAILED;
  char *text = objvel_capture_glsl(c->glsl);
  size_t n = 0;
  uint32_t *words = text ? vk_glsl_to_spirv(text, 0, "fsr_capture_vs", &n) : nullptr;
  if (words) {
    c->nbindings = vk_reflect(words, n, c->bindings, 96);
    c->module = vk_module(words, n);
    if (c->module) {
      c->set_layout = vk_set_layout(c->bindings, c->nbindings, 0, VK_SHADER_STAGE_VERTEX_BIT);
      VkPipelineLayoutCreateInfo pl = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
      pl.setLayoutCount = 1;
      pl.pSetLayouts = &c->set_layout;
      if (vkCreatePipelineLayout(g_vk.dev, &pl, nullptr, &c->layout) == VK_SUCCESS) state = CAP_BUILT;
    }
  }
  // Both frees accept null after a failed step. The source text can go as well, because built and
  // failed are both final and a variant is not built twice.
  free(words);
  free(text);
  free(c->glsl);
  c->glsl = nullptr;
  objvel_builds.variants.fetch_add(1, std::memory_order_relaxed);
  objvel_builds.variant_ns.fetch_add(plat_now_ns() - t0, std::memory_order_relaxed);
  // Pairs with the acquire load in capture: a render thread that sees the variant as built also
  // sees its module, bindings and layout.
  c->state.store(state, std::memory_order_release);
}

void cappipe_build(void *arg) {
  // Runs as a job and reads only the entry's own record and the program, which capture has already
  // seen as built.
  cappipe *e = (cappipe *)arg;
  const fsr_cap_record &r = e->record;
  pipeline_state s = {};
  objvel_layout_to(s, r.vertex);
  vk_vertex_input vin;
  pipeline_vertex_input(s, vin);
  VkPipelineShaderStageCreateInfo stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
  stage.stage = VK_SHADER_STAGE_VERTEX_BIT;
  stage.module = e->program->module;
  stage.pName = "main";
  VkPipelineInputAssemblyStateCreateInfo ia = {VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  ia.topology = (VkPrimitiveTopology)r.topology;
  ia.primitiveRestartEnable = r.restart != 0;
  VkPipelineRasterizationStateCreateInfo rs = {VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  // The capture draw is made for what its vertex stage stores, so nothing is rasterized; with
  // discard on, Vulkan needs no viewport, multisample, depth or blend state here.
  rs.rasterizerDiscardEnable = VK_TRUE;
  rs.polygonMode = VK_POLYGON_MODE_FILL;
  rs.lineWidth = 1.0f;
  VkGraphicsPipelineCreateInfo ci = {VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  ci.stageCount = 1;
  ci.pStages = &stage;
  ci.pVertexInputState = &vin.vi;
  ci.pInputAssemblyState = &ia;
  ci.pRasterizationState = &rs;
  ci.layout = e->program->layout;
  // A pipeline can be used only inside a render pass compatible with the one it was made for, so
  // the record names the pass.
  ci.renderPass = (VkRenderPass)r.render_pass;
  ci.subpass = 0;
  VkResult res = vkCreateGraphicsPipelines(g_vk.dev, g_vk.pcache, 1, &ci, nullptr, &e->pipeline);
  objvel_builds.pipelines.fetch_add(1, std::memory_order_relaxed);
  e->state.store(res == VK_SUCCESS ? CAP_BUILT : CAP_FAILED, std::memory_order_release);
}

// The capture pipeline of a draw: found, or made and queued; null when the table has no room.
cappipe *cappipe_of(const fsr_cap_record &r, fsr_capprog *program) {
  // The program's address is part of the key, so equal draw state with another shader gets a
  // pipeline of its own.
  uint64_t key = objvel_pipe_key(r, (uint64_t)(uintptr_t)program);
  uint32_t slot = (uint32_t)(((key >> 32) ^ key) % OBJVEL_PIPE_SLOTS);
  for (uint32_t k = 0; k < OBJVEL_PIPE_PROBES; k++) {
    cappipe_slot &s = cappipe_tab[(slot + k) % OBJVEL_PIPE_SLOTS];
    if (s.entry && s.key == key) return s.entry;
    // Taken by another key: try the next slot, wrapping at the table's end, up to
    // OBJVEL_PIPE_PROBES slots.
    if (s.entry) continue;
    // Allocated on its own and never freed, so the pointer given to the job and returned to
    // callers stays valid.
    cappipe *e = new cappipe();
    e->key = key;
    e->program = program;
    e->record = r;
    e->state.store(0, std::memory_order_relaxed);
    s.key = key;
    s.entry = e;
    vk_run_job(cappipe_build, e);
    return e;
  }
  return nullptr;
}

// The current frame half, begun anew at the first capture or pass of a frame.
uint32_t half_now() {
  // Frame 7 uses half 1 and overwrites what frame 5 left there, while half 0 still holds frame 6
  // for the pairing. Resetting the position count here gives the new half its full room.
  uint32_t h = (uint32_t)(fsr_cap_frame & 1);
  if (trk_frame[h] != fsr_cap_frame) {
    trk_frame[h] = fsr_cap_frame;
    ntrk[h] = 0;
    positions_used = 0;
  }
  return h;
}

// A region comes round again after four frames, so commands of the three frames before keep their
// own indices while this frame writes.
uint32_t index_region() { return (uint32_t)(fsr_cap_frame % 4); }

// Has to run before idx_used is compared with the region size, or the previous frame's bytes would
// count against this one.
void index_frame() {
  if (idx_frame == fsr_cap_frame) return;
  idx_frame = fsr_cap_frame;
  idx_used = 0;
  idx_flushed_from = 0;
}

// Null when the range is not wholly inside the guest window; also the reader the uniform hash uses
// for the draw's buffers.
const uint8_t *guest_bytes(uint64_t address, uint64_t bytes) {
  return nvn_in_window(address, bytes) ? nvn_mem(address) : nullptr;
}

bool size_of(const nvn_texture *t, uint32_t w, uint32_t h) { return t && t->width == w && t->height == h; }

// Decides whether a draw is captured, with cheap tests first and reservations last. True means a
// track is stored and both outputs are set; the refusals after the first filters are counted by
// cause for the statistics line.
bool capture(const fsr_cap_record &r, fsr_capprog *cp, VkPipeline *pipeline, int32_t *base) {
  // 1.
  if (!fsr_jitter_on || fsr_redirect) return false;
  // Only draws into colour and depth of render size are taken. size_of also refuses a null depth,
  // so its width is read on the next line only when it exists.
  if (!r.color || r.color == fsr_full_screen || !size_of(r.depth, fsr_rw, fsr_rh) ||
      !size_of(r.color, r.depth->width, r.depth->height))
    return false;
  // List, strip and fan are neighbouring values in Vulkan's enum, so this range test admits just
  // these three.
  if (r.topology < VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST || r.topology > VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN) return false;
  // A draw that writes no depth is worth a capture only with a dynamic index, which the counters
  // below treat as skinned.
  if (!r.depth_write && !r.dynamic_index) return false;
  fsr_frame_open_if_needed();
  uint32_t half = half_now();
  // 2.
  if (ntrk[half] >= OBJVEL_TRACKS) {
    // The track limit also keeps the flags in bounds: a region has one flag for each possible
    // track.
    cnt.memory++;
    return false;
  }
  // 3.
  uint64_t w = objvel_identity(r);
  uint64_t uh = objvel_uniform_hash(r.ubos, 18, (uint32_t)(fsr_cap_frame & 1), guest_bytes);
  // 4.
  objvel_static_answer sa = objvel_static_check(w, uh, fsr_cap_frame);
  if (sa == OBJVEL_STATIC) {
    // A draw known to be static gets no track, so the velocity pass writes nothing for it and its
    // positions cost no room.
    cnt.static_left++;
    return false;
  }
  if (sa == OBJVEL_WOKEN) cnt.woken++;
  // 5.
  int ps = cp->state.load(std::memory_order_acquire);
  // Built on the first draw that wants it; the claim lets one caller queue the job. ps still holds
  // the state from before, so this draw is counted as not built and goes without capture.
  if (ps == CAP_NONE && objvel_claim(cp->state)) vk_run_job(capprog_build, cp);
  if (ps != CAP_BUILT) {
    ps == CAP_FAILED ? cnt.failed++ : cnt.not_built++;
    return false;
  }
  // 6.
  cappipe *e = cappipe_of(r, cp);
  // A full pipeline table gives null, which is treated like a failed build.
  int es = e ? e->state.load(std::memory_order_acquire) : CAP_FAILED;
  if (es != CAP_BUILT) {
    es == CAP_FAILED ? cnt.failed++ : cnt.not_built++;
    return false;
  }
  // 7.
  uint64_t key = objvel_track_key(r, w);
  // 8-9.
  int64_t first, last;
  uint32_t index_offset = 0;
  uint8_t index_type = 0;
  if (r.index_host || r.guest_index) {
    uint64_t bytes = (uint64_t)r.index_count * (r.index_type ? 4 : 2);
    const uint8_t *src = r.index_host;
    // The guest's own index data is read only inside the guest window.
    if (r.guest_index) src = guest_bytes(r.guest_index, bytes);
    // Covers an empty draw, a draw with neither index source, and guest indices outside the
    // window.
    if (!r.index_count || !src) {
      cnt.no_index++;
      return false;
    }
    index_frame();
    if (idx_used + bytes > OBJVEL_INDEX_REGION) {
      cnt.memory++;
      return false;
    }
    // Finds the lowest and highest vertex the indices reach, vertex offset included, because
    // positions are reserved for that whole range and not only for the vertices used.
    if (!objvel_index_range(src, r.index_count, r.index_type, r.restart, r.vertex_offset, &first, &last)) {
      cnt.no_index++;
      return false;
    }
    index_offset = index_region() * OBJVEL_INDEX_REGION + idx_used;
    // The velocity pass redraws later in the frame and reads only this copy, so the source may
    // change in the meantime.
    memcpy(idx_map + index_offset, src, bytes);
    // Rounded up to 4 bytes: seven 16-bit indices take 14 bytes but advance by 16, so a following
    // 32-bit list starts at the alignment Vulkan demands.
    idx_used += (uint32_t)((bytes + 3) & ~3ull);
    // The track shifts the type by one, 1 for 16-bit and 2 for 32-bit, so that 0 can mean a draw
    // without indices.
    index_type = r.index_type ? 2 : 1;
  } else {
    // An inclusive range: first 100 with 36 vertices gives 100 to 135. A count of 0 gives a last
    // vertex below the first, which the next test refuses.
    first = r.first;
    last = (int64_t)r.first + r.count - 1;
  }
  if (first < 0 || last < first) {
    cnt.no_index++;
    return false;
  }
  uint64_t n = (uint64_t)(last - first + 1);
  // Limits both a single draw and the frame's half, so stored positions cannot run over into the
  // other frame's half.
  if (n > OBJVEL_DRAW_VERTICES || positions_used + n > OBJVEL_HALF) {
    cnt.memory++;
    return false;
  }
  // 10.
  int64_t b = (int64_t)positions_used + (int64_t)half * OBJVEL_HALF - first;
  // The base plus a vertex number is the position's place in the buffer. With 500 positions used
  // in half 0 and a first vertex of 100 the base is 400, so vertex 100 is stored at 500. With
  // nothing used yet it would be -100, so the base has to stay signed.
  positions_used += (uint32_t)n;
  // 11.
  objvel_track &t = trk[half][ntrk[half]++];
  t = {};
  t.key = key, t.identity = w, t.base = b, t.first = first, t.last = last, t.vertex_offset = r.vertex_offset;
  t.index_offset = index_offset;
  t.count = index_type ? r.index_count : r.count;
  t.first_vertex = r.first;
  t.index_type = index_type;
  // No depth write marks the track as blended, which later selects the looser visibility test:
  // anything in front of the scene's surface passes, not only what matches it.
  t.topology = (uint8_t)r.topology, t.restart = r.restart, t.paired = 0, t.blended = !r.depth_write;
  t.vs_code = r.vs_code, t.uniform_hash = uh;
  cnt.captured++;
  cnt.blended += !r.depth_write;
  cnt.skinned += r.dynamic_index != 0;
  *pipeline = e->pipeline;
  *base = (int32_t)b;
  return true;
}

void note_add(const objvel_track &t, const char *why) {
  // Stops adding once fewer than 121 of the 1024 bytes are left, room for a typical entry.
  if (note_len > 903) return;
  int k = snprintf(note + note_len, sizeof note - note_len, " [vs %llx n %u v %lld..%lld %s]",
                   (unsigned long long)t.vs_code, t.count, (long long)t.first, (long long)t.last, why);
  // snprintf returns the length it wanted, not what fitted: 900 plus 130 would pass the end, so
  // the length is set to 1023, where the terminator stands.
  if (k > 0) note_len = note_len + (size_t)k < sizeof note ? note_len + (size_t)k : sizeof note - 1;
}

}  // namespace

// Only copies the source; nothing is compiled until a draw first asks for the variant.
// capprog_build frees the copy.
fsr_capprog *vk_fsr_capprog_new(const char *vertex_glsl) {
  fsr_capprog *c = new fsr_capprog();
  c->state.store(CAP_NONE, std::memory_order_relaxed);
  c->glsl = vertex_glsl ? strdup(vertex_glsl) : nullptr;
  return c;
}

// On true the caller has to draw with this pipeline and this base; on false neither is to be used.
// The time spent is counted for refused draws too.
bool vk_fsr_capture(const fsr_cap_record &r, fsr_capprog *cp, VkPipeline *pipeline, int32_t *base) {
  if (!ready || !g_fsr_objvel || !cp) return false;
  uint64_t t0 = plat_now_ns();
  bool ok = capture(r, cp, pipeline, base);
  cnt.cpu_ns += plat_now_ns() - t0;
  return ok;
}

// Covers both halves; the base handed out with each capture already leads to the right one.
VkDescriptorBufferInfo vk_fsr_cap_buffer() { return {cap_buf, 0, VK_WHOLE_SIZE}; }

// Makes the buffers, the velocity pipelines and the flag pass, in that order. fsr_images must
// already have its velocity image, whose size the flag attachment takes over. ready is set only
// when the whole chain succeeded, and the entry points for capture, pass and present test it
// first.
bool objvel_init() {
  const VkBufferUsageFlags xfer = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  void *im = nullptr, *rm = nullptr;
  if (!make_buffer(CAP_BYTES, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT, false, &cap_buf, &cap_mem, nullptr) ||
      !make_buffer(IDX_BYTES, VK_BUFFER_USAGE_INDEX_BUFFER_BIT, true, &idx_buf, &idx_mem, &im) ||
      !make_buffer(FLAG_BYTES, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | xfer, false, &flag_buf, &flag_mem, nullptr) ||
      !make_buffer(FLAG_BYTES, VK_BUFFER_USAGE_TRANSFER_DST_BIT, true, &flag_rb, &rb_mem, &rm))
    return false;
  idx_map = (uint8_t *)im;
  rb_map = (const uint32_t *)rm;
  const VkShaderStageFlags V = VK_SHADER_STAGE_VERTEX_BIT, F = VK_SHADER_STAGE_FRAGMENT_BIT;
  VkDescriptorSetLayoutBinding b[2] = {{0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, V, nullptr},
                                       {1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, F, nullptr}};
  VkDescriptorSetLayoutCreateInfo li = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  li.bindingCount = 2;
  li.pBindings = b;
  VK_CHECK(vkCreateDescriptorSetLayout(g_vk.dev, &li, nullptr, &vel_set_layout));
  // Four vectors of 16 bytes, visible to both stages because the two shaders declare the same
  // block.
  VkPushConstantRange pc = {V | F, 0, 64};
  VkPipelineLayoutCreateInfo pl = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  pl.setLayoutCount = 1;
  pl.pSetLayouts = &vel_set_layout;
  pl.pushConstantRangeCount = 1;
  pl.pPushConstantRanges = &pc;
  VK_CHECK(vkCreatePipelineLayout(g_vk.dev, &pl, nullptr, &vel_layout));
  VkShaderModule vs = glsl_module(k_vel_vs, 0, "fsr_vel_vs"), fs = glsl_module(k_vel_fs, 1, "fsr_vel_fs");
  VkFormat f[2] = {VK_FORMAT_R16G16B16A16_SFLOAT, VK_FORMAT_R32_UINT};
  vel_pass = vk_render_pass(f, 2, VK_FORMAT_UNDEFINED, 1);
  const vk_image *vel = fsr_images().vel;
  const VkDescriptorType flag_types[4] = {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
                                          VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
                                          VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER};
  bool ok = vs && fs && vel_pass && make_vel_pipelines(vs, fs) &&
            own_image(&img_flag, VK_FORMAT_R32_UINT, vel->width, vel->height,
                      VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_STORAGE_BIT) &&
            make_compute(k_vel_flags, "fsr_vel_flags", flag_types, 4, 0, &flags_set_layout, &flags_layout,
                         &flags_pipeline);
  // Finished pipelines do not need their shader modules, so these go whether or not the rest
  // succeeded.
  if (vs) vkDestroyShaderModule(g_vk.dev, vs, nullptr);
  if (fs) vkDestroyShaderModule(g_vk.dev, fs, nullptr);
  ready = ok;
  // Hooked up last, so that no variants are asked for unless they can be used.
  if (ok) prog_capture_new = [](const char *text) -> void * { return vk_fsr_capprog_new(text); };
  return ok;
}

void objvel_frame_open() { objvel_ubo_frame((uint32_t)(fsr_cap_frame & 1)); }

// Draws the object vectors of this frame and returns how many draws were paired; 0 means the
// caller has none to use. It records clears and begins its own render pass, so it must be called
// outside one.
uint32_t objvel_pass(VkCommandBuffer cb, const camjit_capture &cam, const float prev_jitter[2]) {
  if (!ready || !g_fsr_objvel) return 0;
  fsr_own_images own = fsr_images();
  vk_image *vel = own.vel;
  uint32_t rw = vel->width, rh = vel->height;
  // 1.
  VkClearColorValue zero = {};
  VkImageSubresourceRange all = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  // Cleared before the early returns below, so no old vector survives. The shader writes 1 in the
  // third channel, which tells a covered pixel from a cleared one.
  vkCmdClearColorImage(cb, vel->image, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &all);
  uint32_t slot = (uint32_t)(fsr_cap_frame % 4);
  flag_slot &fr = flag_ring[slot];
  // The slot was last used four frames ago. If its read-back is still pending, this frame draws
  // vectors without collecting flags and leaves the slot's data alone.
  bool count_flags = fr.seq == 0;
  if (count_flags) {
    vkCmdFillBuffer(cb, flag_buf, slot * FLAG_REGION, FLAG_REGION, 0);
    vkCmdClearColorImage(cb, img_flag.image, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &all);
  }
  vk_full_barrier(cb);
  // 2.
  uint32_t h = half_now(), p = h ^ 1;
  // Both halves must have tracks from consecutive frames: if this is frame 8 and the other half
  // was last filled in frame 5, its positions are too old. half_now also empties this half when
  // nothing was captured, so older tracks are not mistaken for new ones.
  if (!ntrk[h] || !ntrk[p] || trk_frame[p] + 1 != trk_frame[h]) return 0;
  // 3.
  if (idx_frame == fsr_cap_frame && idx_used > idx_flushed_from) {
    // Only the bytes added since the last flush, so that the device sees the indices the draws
    // below are about to use.
    vmaFlushAllocation(g_vk.vma, idx_mem, index_region() * OBJVEL_INDEX_REGION + idx_flushed_from,
                       idx_used - idx_flushed_from);
    idx_flushed_from = idx_used;
  }
  // Each pairing starts with the previous tracks unclaimed.
  for (uint32_t k = 0; k < ntrk[p]; k++) trk[p][k].paired = 0;
  // 4.
  VkImageView views[2] = {vk_plain_view(vel, vel->format, VK_IMAGE_ASPECT_COLOR_BIT),
                          vk_plain_view(&img_flag, img_flag.format, VK_IMAGE_ASPECT_COLOR_BIT)};
  VkRenderPassBeginInfo bi = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
  bi.renderPass = vel_pass;
  bi.framebuffer = vk_framebuffer(vel_pass, views, 2, rw, rh);
  bi.renderArea = {{0, 0}, {rw, rh}};
  vkCmdBeginRenderPass(cb, &bi, VK_SUBPASS_CONTENTS_INLINE);
  // The negative height turns y up, as pixel() in the shaders expects: with 720 rows, a clip y of
  // 1 lands on row 0 and -1 on row 720.
  VkViewport vp = {0, (float)rh, (float)rw, -(float)rh, 0, 1};
  VkRect2D sc = {{0, 0}, {rw, rh}};
  vkCmdSetViewport(cb, 0, 1, &vp);
  vkCmdSetScissor(cb, 0, 1, &sc);
  const VkDescriptorType S = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, B = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
  fsr_set_entry e[2] = {{B, nullptr, 0, cap_buf, 0, CAP_BYTES}, {S, own.depth, 0}};
  VkDescriptorSet set = make_set(vel_set_layout, e, 2);
  vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, vel_layout, 0, 1, &set, 0, nullptr);
  // 5.
  struct {
    // This frame's base, the previous frame's base, the draw number, and two bits: 1 to collect
    // flags, 2 for a blended draw.
    int32_t base[4];
    // Both jitters in pixels; the projection terms that turn depth into distance, followed by the
    // longest motion accepted, 128 pixels; and the render size. With terms of -1 and -10, a depth
    // of 0.9 is a distance of -10 / (0.9 - 1) = 100.
    float shift[4], lin[4], size[4];
  } push = {{0, 0, 0, 0},
            {cam.jitter_x, cam.jitter_y, prev_jitter[0], prev_jitter[1]},
            {cam.proj[10], cam.proj[14], 128.0f, 0},
            {(float)rw, (float)rh, 0, 0}};
  static_assert(sizeof push == 64, "the velocity pass's push constants are 64 bytes");
  // 6-7.
  uint32_t drawn = 0;
  VkPipeline bound = VK_NULL_HANDLE;
  for (uint32_t i = 0; i < ntrk[h]; i++) {
    const objvel_track &t = trk[h][i];
    int32_t k = objvel_pair(trk[h], ntrk[h], i, trk[p], ntrk[p]);
    // A draw without a partner writes no vector, and its cause is counted: either its vertex range
    // changed or no previous copy was found.
    if (k < 0) {
      cnt.unpaired++;
      bool other = k == OBJVEL_RANGE_DIFFERS;
      other ? cnt.other_range++ : cnt.no_previous++;
      if (fsr_logging()) note_add(t, other ? "range differs" : "no previous copy");
      continue;
    }
    VkPipeline pipe = vel_pipeline(t.topology, t.restart);
    if (pipe != bound) vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, bound = pipe);
    push.base[0] = (int32_t)t.base;
    push.base[1] = (int32_t)trk[p][k].base;
    // Counts the draws actually made, not the tracks, so flags stay dense. The shader writes this
    // number plus 1, which leaves 0 for pixels without a draw.
    push.base[2] = (int32_t)drawn;
    push.base[3] = (count_flags ? 1 : 0) | (t.blended ? 2 : 0);
    vkCmdPushConstants(cb, vel_layout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof push, &push);
    // The original indices, offset and first vertex are used again, so the shader's vertex index
    // is the one the base was computed for, and adding either base finds the same vertex in both
    // frames.
    if (t.index_type) {
      vkCmdBindIndexBuffer(cb, idx_buf, t.index_offset, t.index_type == 2 ? VK_INDEX_TYPE_UINT32 : VK_INDEX_TYPE_UINT16);
      vkCmdDrawIndexed(cb, t.count, 1, 0, t.vertex_offset, 0);
    } else {
      vkCmdDraw(cb, t.count, 1, t.first_vertex, 0);
    }
    if (count_flags) {
      fr.identity[drawn] = t.identity;
      fr.uniform_hash[drawn] = t.uniform_hash;
    }
    drawn++;
  }
  // 8.
  vkCmdEndRenderPass(cb);
  vk_full_barrier(cb);
  if (count_flags && drawn) {
    fsr_set_entry fe[4] = {{VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, &img_flag, 0},
                           {B, nullptr, 0, flag_buf, slot * FLAG_REGION, FLAG_REGION},
                           {S, vel, 0},
                           {S, own.mv, 0}};
    VkDescriptorSet fs = make_set(flags_set_layout, fe, 4);
    vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, flags_pipeline);
    vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, flags_layout, 0, 1, &fs, 0, nullptr);
    // One invocation for each fourth pixel both ways. A width of 1280 has 320 sampled columns, and
    // (320 + 8) / 8 gives 41 groups; the shader drops what lies outside the image, and widths that
    // are not multiples of 4 are still covered.
    vkCmdDispatch(cb, (rw / 4 + 8) / 8, (rh / 4 + 8) / 8, 1);
    vk_full_barrier(cb);
    VkBufferCopy c = {slot * FLAG_REGION, slot * FLAG_REGION, (VkDeviceSize)drawn * 4};
    vkCmdCopyBuffer(cb, flag_buf, flag_rb, 1, &c);
    // Waiting for the submission is not enough for the CPU to read the copy; the transfer write
    // must also be made visible to the host.
    VkMemoryBarrier mb = {VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT};
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &mb, 0, nullptr, 0,
                         nullptr);
    // A number other than 0 marks the slot as pending until objvel_present has seen this
    // submission complete.
    fr.seq = vk_pending_seq();
    fr.draws = drawn;
  }
  ss_clear();  // the draw path's bound state is not what this pass left bound
  cnt.paired += drawn;
  if (drawn) object_frames++;
  return drawn;
}

// Collects finished flag read-backs without waiting for the device: a slot whose submission is not
// complete is looked at again at the next present.
void objvel_present() {
  if (!ready) return;
  uint64_t done = vk_completed_seq();
  for (uint32_t s = 0; s < 4; s++) {
    flag_slot &fr = flag_ring[s];
    if (!fr.seq || done < fr.seq) continue;
    vmaInvalidateAllocation(g_vk.vma, rb_mem, s * FLAG_REGION, FLAG_REGION);
    // A flag is 0 if no sampled pixel showed the draw, 2 if it moved with the camera wherever
    // sampled, and 3 if a sample differed by more than 0.25 pixel; since the values are ORed, one
    // such sample is enough.
    for (uint32_t i = 0; i < fr.draws; i++)
      objvel_static_feed(fr.identity[i], fr.uniform_hash[i], rb_map[s * (FLAG_REGION / 4) + i], fsr_cap_frame);
    // Frees the slot, which lets the next pass that lands on it collect flags again.
    fr.seq = 0;
    fr.draws = 0;
  }
  // Last, because the feeding above still belongs to the frame that ends. From here on captures go
  // to the other half and the next index region.
  fsr_cap_frame++;
}

// Prints the statistics since the last call and starts them anew. The zeroing happens even with
// object motion off, so switching it on later does not report old counts.
void objvel_print(uint32_t fsr_frames) {
  if (ready && g_fsr_objvel) {
    char text[2048];
    objvel_stats_text(cnt, fsr_frames, objvel_static_now(fsr_cap_frame), note, text, sizeof text);
    log_printf("%s", text);
  }
  cnt = {};
  object_frames = 0;
  note[0] = 0;
  note_len = 0;
}

uint32_t objvel_object_frames() { return object_frames; }

const objvel_counts &objvel_counters() { return cnt; }

const objvel_track *objvel_tracks(uint32_t which, uint32_t *count) {
  uint32_t h = (uint32_t)((fsr_cap_frame & 1) ^ (which & 1));
  // which is 0 for the current frame and 1 for the one before. If the list holds another frame the
  // count is 0, so callers have to go by the count and not by the pointer.
  bool valid = trk_frame[h] == fsr_cap_frame - (which & 1);
  *count = valid ? ntrk[h] : 0;
  return trk[h];
}

// Copies n positions, counted in vec4 from the buffer's start, into out, which needs room for 4 *
// n floats. It submits the commands recorded so far and waits for the device, so it stalls the
// frame.
void objvel_read_positions(uint64_t first, uint32_t n, float *out) {
  VkCommandBuffer cb = vk_cmd();
  vk_full_barrier(cb);
  vk_span rb = vk_readback((uint64_t)n * 16);
  VkBufferCopy c = {first * 16, rb.offset, (VkDeviceSize)n * 16};
  vkCmdCopyBuffer(cb, cap_buf, rb.buf, 1, &c);
  vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);
  // The read-back memory holds the positions only once the submitted copy has finished, so this
  // wait must come before the memcpy.
  renderer_sync();
  memcpy(out, rb.ptr, (size_t)n * 16);
}
