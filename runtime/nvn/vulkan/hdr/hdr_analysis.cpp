// HDR analysis: every presented picture measured on the GPU as the display will receive it (luminance
// and content light level in nits, gamut shares, a histogram of luminance against screen column) into
// one of three read-back slots, read a few frames later by submission number (no CPU wait) and offered to
// the overlay while fresh.
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include "nvn/vulkan/draw/bound_state.h"
#include "nvn/vulkan/fsr/fsr.h"
#include "nvn/vulkan/hdr/hdr.h"
#include "nvn/vulkan/renderer.h"
#include "nvn/vulkan/textures/textures.h"
#include "nvn/vulkan/vk.h"
#include "shell/config.h"
#include "shell/log.h"

// Where the device has subgroup arithmetic and ballots in compute shaders, each subgroup first reduces its
// samples and one invocation of it adds them to the group's shared values and to each histogram bin.
static const char k_subgroups[] = "#version 450\n#extension GL_KHR_shader_subgroup_arithmetic : require\n"
                                  "#extension GL_KHR_shader_subgroup_ballot : require\n"
                                  "#extension GL_KHR_shader_subgroup_basic : require\n#define SUBGROUPS 1\n";
// Has no #version line; hdr_analysis_glsl puts one in front. Every second texel in x and y is
// sampled. Group-shared totals are gathered first and merged into the buffer by one invocation
// after the barrier, which saves contention there. Luminance is never negative, so the bit
// patterns order like the floats and integer atomics can find the maximum and minimum; the minimum
// starts at the largest finite float. Sums are in quarter nits with the carry in the next word.
// Histogram rows span 0.01 to 10000 nits logarithmically: 203 nits falls in row 68 of 96.
static const char k_shader[] = R"(
layout(local_size_x = 16, local_size_y = 16) in;
layout(set = 0, binding = 0) uniform sampler2D pic;
layout(std430, set = 0, binding = 1) buffer A { uint w[]; } a;
layout(push_constant) uniform P { vec4 lum; vec4 opt; } pc;  // lum: game, UI, peak, mode; opt: tone mapper, g, graded
const int COLUMNS = 160, LAST_COLUMN = 159, ROWS = 96, LAST_ROW = 95, ROW_STRIDE = 160;
const float LOG_LOW = -2.0, LOG_RANGE = 6.0;
shared uint s_max, s_min, s_cll, s_sum_l, s_sum_c, s_count, s_gamut[4];
bool inside(vec3 c) { return all(greaterThanEqual(c, vec3(-1e-4))) && all(lessThanEqual(c, vec3(1.0 + 1e-4))); }
vec3 srgb_dec(vec3 c) {
  vec3 x = abs(c);
  return sign(c) * mix(pow((x + 0.055) / 1.055, vec3(2.4)), x / 12.92, lessThanEqual(x, vec3(0.04045)));
}
void main() {
  bool lead = gl_LocalInvocationIndex == 0u;
  if (lead) {
    s_max = 0u, s_min = 0x7F7FFFFFu, s_cll = 0u, s_sum_l = 0u, s_sum_c = 0u, s_count = 0u;
    for (int i = 0; i < 4; i++) s_gamut[i] = 0u;
  }
  barrier();
  ivec2 size = textureSize(pic, 0);
  ivec2 p = ivec2(gl_GlobalInvocationID.xy) * 2;
  if (all(lessThan(p, size))) {
    vec3 c = texelFetch(pic, p, 0).rgb;
    for (int i = 0; i < 3; i++) c[i] = isnan(c[i]) ? 0.0 : c[i];
    bool vanilla = pc.opt.x < 0.5;
    if (vanilla) c = clamp(c, 0.0, 1.0);
    vec3 lin = pc.opt.y > 0.0 ? sign(c) * pow(abs(c), vec3(pc.opt.y)) : srgb_dec(c);
    const mat3 to2020 = mat3(0.6274039, 0.0690973, 0.0163914, 0.3292830, 0.9195404, 0.0880133, 0.0433131, 0.0113623, 0.8955953);
    const mat3 to709 = mat3(1.6604910, -0.1245505, -0.0181508, -0.5876411, 1.1328999, -0.1005789, -0.0728499, -0.0083494, 1.1187297);
    const mat3 to_p3 = mat3(0.8224621, 0.0331941, 0.0170827, 0.1775380, 0.9668058, 0.0723974, 0.0, 0.0, 0.9105199);
    vec3 c2020;
    if (pc.opt.z > 0.5) {
      c2020 = lin;
      lin = to709 * lin;
    } else {
      c2020 = to2020 * lin;
    }
    uint gamut = inside(lin) ? 0u : inside(to_p3 * lin) ? 1u : inside(c2020) ? 2u : 3u;
    vec3 nits = clamp(c2020 * (vanilla ? pc.lum.x : pc.lum.y), 0.0, pc.lum.z);
    float l = dot(nits, vec3(0.2627, 0.6780, 0.0593));
    float cll = max(nits.r, max(nits.g, nits.b));
#ifdef SUBGROUPS
    uint sl = subgroupAdd(uint(round(l * 4.0))), sc = subgroupAdd(uint(round(cll * 4.0)));
    uint mx = subgroupMax(floatBitsToUint(l)), mn = subgroupMin(floatBitsToUint(l)), mc = subgroupMax(floatBitsToUint(cll));
    uint n = subgroupAdd(1u);
    uvec4 g = uvec4(subgroupAdd(gamut == 0u ? 1u : 0u), subgroupAdd(gamut == 1u ? 1u : 0u),
                    subgroupAdd(gamut == 2u ? 1u : 0u), subgroupAdd(gamut == 3u ? 1u : 0u));
    if (subgroupElect()) {
      atomicMax(s_max, mx);
      atomicMin(s_min, mn);
      atomicMax(s_cll, mc);
      atomicAdd(s_sum_l, sl);
      atomicAdd(s_sum_c, sc);
      atomicAdd(s_count, n);
      for (int i = 0; i < 4; i++) if (g[i] != 0u) atomicAdd(s_gamut[i], g[i]);
    }
#else
    atomicMax(s_max, floatBitsToUint(l));
    atomicMin(s_min, floatBitsToUint(l));
    atomicMax(s_cll, floatBitsToUint(cll));
    atomicAdd(s_sum_l, uint(round(l * 4.0)));
    atomicAdd(s_sum_c, uint(round(cll * 4.0)));
    atomicAdd(s_count, 1u);
    atomicAdd(s_gamut[gamut], 1u);
#endif
    int column = min(p.x * COLUMNS / size.x, LAST_COLUMN);
    float v = (log2(max(l, 1e-6)) * 0.30103 - LOG_LOW) / LOG_RANGE;
    int row = clamp(int(v * float(ROWS)), 0, LAST_ROW);
#ifdef SUBGROUPS
    // The samples of a subgroup that share a bin add to it once.
    uint bin = uint(16 + row * ROW_STRIDE + column);
    for (;;) {
      uint first = subgroupBroadcastFirst(bin);
      if (first == bin) {
        uint k = subgroupBallotBitCount(subgroupBallot(true));
        if (subgroupElect()) atomicAdd(a.w[first], k);
        break;
      }
    }
#else
    atomicAdd(a.w[16 + row * ROW_STRIDE + column], 1u);
#endif
    if (p == (size / 4) * 2) {
      a.w[12] = floatBitsToUint(l);
      a.w[13] = floatBitsToUint(cll);
    }
  }
  barrier();
  if (lead && s_count > 0u) {
    atomicMax(a.w[0], s_max);
    atomicMin(a.w[1], s_min);
    atomicMax(a.w[2], s_cll);
    uint old = atomicAdd(a.w[3], s_sum_l);
    if (old + s_sum_l < old) atomicAdd(a.w[4], 1u);
    old = atomicAdd(a.w[5], s_sum_c);
    if (old + s_sum_c < old) atomicAdd(a.w[6], 1u);
    atomicAdd(a.w[7], s_count);
    for (int i = 0; i < 4; i++) atomicAdd(a.w[8 + i], s_gamut[i]);
  }
}
)";

namespace {
// 16 header words and 96 x 160 histogram bins of 4 bytes: 64 + 61440. The shader's offsets and the
// loops in collect depend on this layout.
const VkDeviceSize BYTES = 61504;
// One read-back buffer with its mapped words. `seq` is the submission that fills it, and `pending`
// stays set until that result is read or a newer one replaces it. The last four floats keep the
// settings of the measured frame, as the live ones may have changed by the time it is read.
struct slot {
  VkBuffer buf;
  VmaAllocation mem;
  uint32_t *w;
  uint64_t seq;
  bool pending;
  float peak, game, ui, hdr10;
};
slot slots[3];
// The slot to write next. As the slots are used in turn, it is also the one written longest ago.
uint32_t an_next;
// `broken` stops further set-up attempts after a failure; `ready` is set once everything exists.
bool broken, ready;
VkDescriptorSetLayout set_layout;
VkPipelineLayout layout;
VkPipeline pipeline;
// Guards published, an_frame and have_result, which vk_hdr_stats reads. The slots are used without
// it, so they must stay with the thread that records the frame.
std::mutex an_lock;
hdr_analysis_result published;
// The present count when the result was published, not when its picture was drawn.
uint64_t an_frame;
bool have_result;
}  // namespace

// GLSL wants #version ahead of everything else, so the subgroup prefix carries its own together
// with the extensions.
std::string hdr_analysis_glsl(bool subgroups) { return std::string(subgroups ? k_subgroups : "#version 450\n") + k_shader; }

static bool set_up() {
  broken = true;  // until set-up has worked: a failure is not tried again
  VkPhysicalDeviceSubgroupProperties sub = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_PROPERTIES};
  VkPhysicalDeviceProperties2 props = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
  props.pNext = &sub;
  vkGetPhysicalDeviceProperties2(g_vk.phys, &props);
  // All three are needed at once: the shader elects an invocation, adds and compares across the
  // subgroup, and broadcasts and counts ballots. With any of them absent the plain atomics are
  // compiled instead.
  const VkSubgroupFeatureFlags need = VK_SUBGROUP_FEATURE_BASIC_BIT | VK_SUBGROUP_FEATURE_ARITHMETIC_BIT | VK_SUBGROUP_FEATURE_BALLOT_BIT;
  bool subgroups = (sub.supportedStages & VK_SHADER_STAGE_COMPUTE_BIT) && (sub.supportedOperations & need) == need;
  VkShaderModule m = vk_compile_glsl(hdr_analysis_glsl(subgroups).c_str(), 2, "hdr_analysis.comp");
  if (!m) {
    log_printf("[hdr] analysis: its shader did not compile: off\n");
    return false;
  }
  const VkDescriptorType types[2] = {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER};
  // The order of the types gives the bindings, 0 for the picture and 1 for the buffer. The 32
  // bytes are the two vec4 of push constants.
  vk_one_set_layouts(types, 2, VK_SHADER_STAGE_COMPUTE_BIT, 32, &set_layout, &layout);
  VkComputePipelineCreateInfo ci = {VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  ci.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
  ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  ci.stage.module = m;
  ci.stage.pName = "main";
  ci.layout = layout;
  VkResult r = vkCreateComputePipelines(g_vk.dev, g_vk.pcache, 1, &ci, nullptr, &pipeline);
  // A shader module is not needed once pipeline creation has returned, whether or not it
  // succeeded.
  vkDestroyShaderModule(g_vk.dev, m, nullptr);
  if (r != VK_SUCCESS) {
    log_printf("[hdr] analysis: no pipeline: off\n");
    return false;
  }
  for (slot &s : slots) {
    s.w = (uint32_t *)vk_host_storage_buffer(BYTES, &s.buf, &s.mem);
    if (!s.w) {
      log_printf("[hdr] analysis: no memory for it: off\n");
      return false;
    }
  }
  broken = false;
  log_printf("[hdr] analysis on\n");
  return true;
}

// Undoes the shader's floatBitsToUint; memcpy avoids the aliasing trouble of a pointer cast.
static float fbits(uint32_t u) {
  float f;
  memcpy(&f, &u, 4);
  return f;
}

// Publishes the newest measurement the GPU has finished, and returns without waiting when there is
// none.
static void collect() {
  uint64_t done = vk_completed_seq();
  // an_next + 2 is the slot written last, so this goes from newest to oldest. With an_next 0 the
  // order is 2, 1, 0.
  for (uint32_t k : {2u, 1u, 0u}) {
    slot &s = slots[(an_next + k) % 3];
    if (!s.pending || s.seq > done) continue;
    // Needed before the CPU reads memory that is not host-coherent.
    vmaInvalidateAllocation(g_vk.vma, s.mem, 0, BYTES);
    // Frees this slot and the older ones, whose results are now outdated. It comes before the
    // check for an empty measurement, so that one frees its slot too.
    for (slot &o : slots)
      if (o.pending && o.seq <= s.seq) o.pending = false;
    const uint32_t *w = s.w;
    // No samples: the averages would divide by zero, so the previous result stays published.
    if (!w[7]) return;
    std::lock_guard<std::mutex> g(an_lock);
    hdr_analysis_result &r = published;
    double count = w[7];
    r.max_lum = fbits(w[0]);
    r.min_lum = fbits(w[1]);
    r.max_cll = fbits(w[2]);
    // Puts the two words together as a 64-bit sum in quarter nits. A 1920x1080 picture has 518400
    // samples; at a uniform 203 nits each adds 812, and 420940800 x 0.25 / 518400 is 203 again. At
    // 10000 nits the sum passes 32 bits, which is what the carry word is for.
    r.avg_lum = (float)((w[3] + (double)w[4] * 4294967296.0) * 0.25 / count);
    r.avg_cll = (float)((w[5] + (double)w[6] * 4294967296.0) * 0.25 / count);
    r.centre_lum = fbits(w[12]);
    r.centre_cll = fbits(w[13]);
    for (int i = 0; i < 4; i++) r.gamut_share[i] = (float)(w[8 + i] * 100.0 / count);
    r.peak = s.peak, r.game = s.game, r.ui = s.ui, r.hdr10 = s.hdr10;
    // The largest bin is found during the copy, so a reader can scale the histogram without
    // another pass over it.
    r.hist_max = 0;
    for (uint32_t i = 0; i < 96 * 160; i++) {
      r.hist[i] = w[16 + i];
      if (r.hist[i] > r.hist_max) r.hist_max = r.hist[i];
    }
    an_frame = g_present_count;
    have_result = true;
    return;
  }
}

void vk_hdr_analyze(VkCommandBuffer cb, vk_image *presented) {
  if (!config_live_hdr_analysis() || !g_hdr_out || !presented || presented->samples > 1) return;
  if (!ready) {
    // Set-up happens on the first frame that needs it, so nothing is created while the analysis
    // setting is off.
    if (broken || !set_up()) return;
    ready = true;
  }
  // Has to come before the slot is chosen, as it may free the very slot that is next.
  collect();
  slot &s = slots[an_next];
  // The GPU has not finished with this slot yet. The frame goes unmeasured, which keeps the CPU
  // from waiting and the buffer from being overwritten.
  if (s.pending) return;
  VkDescriptorSet set = vk_alloc_set(set_layout);
  VkDescriptorImageInfo ii = {vk_default_sampler(0), vk_plain_view(presented, presented->format, VK_IMAGE_ASPECT_COLOR_BIT),
                              VK_IMAGE_LAYOUT_GENERAL};
  VkDescriptorBufferInfo bi = {s.buf, 0, BYTES};
  VkWriteDescriptorSet w[2] = {{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}, {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}};
  w[0].dstSet = set, w[0].dstBinding = 0, w[0].descriptorCount = 1;
  w[0].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, w[0].pImageInfo = &ii;
  w[1].dstSet = set, w[1].dstBinding = 1, w[1].descriptorCount = 1;
  w[1].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, w[1].pBufferInfo = &bi;
  vkUpdateDescriptorSets(g_vk.dev, 2, w, 0, nullptr);
  vkCmdFillBuffer(cb, s.buf, 0, BYTES, 0);
  vkCmdFillBuffer(cb, s.buf, 4, 4, 0x7F7FFFFFu);
  // The clears have to be finished before the shader's atomics add to the buffer, or counts from
  // the slot's earlier use could mix in.
  vk_full_barrier(cb);
  vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
  ss_clear();
  vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 0, 1, &set, 0, nullptr);
  float g, ref;
  vk_hdr_gamma(config_live_hdr_gamma(), &g, &ref);
  float peak = vk_hdr_effective_peak(config_live_hdr_peak(), g_hdr_headroom);
  // Must match the shader's block: lum is game, UI, peak and output mode; opt is tone mapper, g
  // and whether the picture already holds BT.2020 colours.
  float pc[8] = {config_live_hdr_game(), config_live_hdr_ui(), peak, (float)g_hdr_out,
                 (float)config_live_hdr_tonemap(), g, vk_hdr_presented_bt2020() ? 1.0f : 0.0f, 0};
  vkCmdPushConstants(cb, layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof pc, pc);
  // One sample per two texels and 16 samples per group, rounded up: 1920x1080 gives 60 x 34
  // groups. The 34 rows cover 544 samples where 540 exist, and the shader skips those outside the
  // picture.
  auto groups = [](uint32_t n) { return n <= 1 ? 1u : ((n / 2) + 15) / 16; };
  vkCmdDispatch(cb, groups(presented->width), groups(presented->height), 1);
  // Makes the shader's writes available to the host. The CPU still has to see the submission
  // completed before it reads, which collect checks by sequence number.
  VkMemoryBarrier mb = {VK_STRUCTURE_TYPE_MEMORY_BARRIER};
  mb.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
  mb.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &mb, 0, nullptr, 0, nullptr);
  // Tags the slot with the submission being recorded; collect leaves it alone until
  // vk_completed_seq reaches that number.
  s.seq = vk_pending_seq();
  s.pending = true;
  s.peak = peak, s.game = config_live_hdr_game(), s.ui = config_live_hdr_ui(), s.hdr10 = g_hdr_out == 1 ? 1.0f : 0.0f;
  an_next = (an_next + 1) % 3;
}

bool vk_hdr_stats(hdr_analysis_result *out) {
  if (!g_hdr_out || !config_live_hdr_analysis()) return false;
  // Held across the copy, so that the caller cannot receive half of one result and half of the
  // next.
  std::lock_guard<std::mutex> g(an_lock);
  // Adding to an_frame avoids an unsigned subtraction. A result published at present 100 is handed
  // out up to 130 and refused from 131, so the overlay does not keep showing old values once
  // measuring has stalled.
  if (!have_result || an_frame + 30 < g_present_count) return false;
  *out = published;
  return true;
}
