// The draw: one DrawArrays or DrawElements record of the current state turned into Vulkan commands in
// the current pass. Nothing the game sends makes it fail: what it cannot draw it skips and counts. The
// pipeline is found by one hash over the whole condensed state, and every dynamic state is recorded
// only when it differs from what the command buffer already has (`ss`).
#include "nvn/vulkan/draw/draw.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nvn/nvn_device.h"
#include "nvn/nvn_frame.h"
#include "nvn/nvn_live.h"
#include "nvn/nvn_program.h"
#include "nvn/nvn_texture.h"
#include "nvn/vulkan/draw/bound_state.h"
#include "nvn/vulkan/draw/exec.h"
#include "nvn/vulkan/fsr/fsr.h"
#include "nvn/vulkan/fsr/fsr_objvel.h"
#include "nvn/vulkan/hdr/hdr.h"
#include "nvn/vulkan/draw/hud.h"
#include "nvn/vulkan/passes/passes.h"
#include "nvn/vulkan/renderer.h"
#include "nvn/vulkan/shaders/shader_jobs.h"
#include "nvn/vulkan/draw/stage_binding.h"
#include "nvn/vulkan/standin_stages.h"
#include "nvn/vulkan/textures/textures.h"
#include "nvn/vulkan/vk.h"
#include "shell/log.h"
#include "shell/plat.h"

// Turns one draw record and the current state `st` into Vulkan commands. draw() decodes the
// record, fetches the translated program, runs the game-specific rules, opens the pass, condenses
// the state into a zeroed pipeline_state, finds or queues its pipeline, then records dynamic
// state, descriptor sets, buffers and the draw. The order matters: resolves and feedback copies
// end the current pass, so they come before begin_pass(), and the pipeline key is taken only after
// the last rule has seen the state. Recorded state is remembered in `ss`, and copies of sampled
// targets live in `snaps` across draws, with a flag saying whether each is still current.
std::atomic<uint64_t> stat_draws, stat_snapshots;
uint8_t draw_dump_active;
char draw_info_text[DRAW_INFO_BYTES];
// Bytes used in draw_info_text. info_add() only appends, so the text of successive draws gathers
// here until the count is set back.
uint32_t draw_info_len;

namespace {

// ---- Formats ----

// Component class of an NVN format for the translation keys: 2 unsigned integer, 1 signed, 0 float.
int attr_class(uint32_t f) {
  // The first list gives class 2 and the second class 1. A format in neither, 0 and unknown values
  // included, counts as float.
  static const uint8_t uint_f[] = {3, 8, 11, 15, 20, 23, 27, 32, 35, 39, 44, 47, 62};
  static const uint8_t sint_f[] = {4, 9, 12, 16, 21, 24, 28, 33, 36, 40, 45, 48};
  for (uint8_t u : uint_f) if (f == u) return 2;
  for (uint8_t s : sint_f) if (f == s) return 1;
  return 0;
}
// Colour targets have the attributes' formats but the three-component ones (25-36), which are no
// target formats and so count as float.
int target_class(uint32_t f) { return f >= 25 && f <= 36 ? 0 : attr_class(f); }

}  // namespace

// Formats 1 to 48 are four rows of twelve, one row per component count. Format 46 gives row 45 /
// 12 = 3 and column 45 % 12 = 9, the four-component 32-bit float, 109. A number that is neither in
// the table nor in the switch falls back to four floats, so the caller always gets a usable
// format.
VkFormat attr_format(uint32_t nvn) {
  // One to four components of: 8-bit unorm, snorm, uint, sint; 16-bit float, unorm, snorm, uint, sint;
  // 32-bit float, uint, sint.
  static const uint8_t by_size[4][12] = {
      {9, 10, 13, 14, 76, 70, 71, 74, 75, 100, 98, 99},
      {16, 17, 20, 21, 83, 77, 78, 81, 82, 103, 101, 102},
      {23, 24, 27, 28, 90, 84, 85, 88, 89, 106, 104, 105},
      {37, 38, 41, 42, 97, 91, 92, 95, 96, 109, 107, 108},
  };
  if (nvn >= 1 && nvn <= 48) return (VkFormat)by_size[(nvn - 1) / 12][(nvn - 1) % 12];
  switch (nvn) {
    case 61: return (VkFormat)64;
    case 63: return (VkFormat)122;
    case 64: return (VkFormat)123;
    case 81: return (VkFormat)13;
    case 105: return (VkFormat)65;
  }
  return VK_FORMAT_R32G32B32A32_SFLOAT;
}

namespace {

// ---- Feedback snapshots: copies of targets the draw samples while it renders into them ----

enum : uint32_t { SNAPS = 16 };
// One slot of the copy cache. A source of 0 marks a free slot, which may still own its image.
// `fresh` means nothing has marked the source as written since the copy was made.
struct snapshot {
  uint64_t source;  // texture record
  vk_image copy;
  uint8_t fresh;
};
snapshot snaps[SNAPS];
// nsnaps grows to SNAPS and never shrinks. Once it is full, snap_rr picks the slot to take over,
// going round in turn.
uint32_t nsnaps, snap_rr;

// Runs when a texture is destroyed. Without it a new texture at the same address would find the
// old slot and sample the old contents. The image stays in the slot so that the next source can
// use it if size and format fit.
void forget_snapshot_source(nvn_texture *t) {
  for (uint32_t i = 0; i < nsnaps; i++)
    if (snaps[i].source == (uint64_t)(uintptr_t)t) {
      snaps[i].source = 0;
      snaps[i].fresh = 0;
    }
}

// Looks for the source's own slot, then for a freed one, then appends or takes over a slot. With
// 16 live sources, the 17th takes snaps[0] and the 18th snaps[1]. A slot given to a new source has
// fresh = 0 but may still hold the former image, which take_snapshot() checks before use.
snapshot &snapshot_of(uint64_t source) {
  for (uint32_t i = 0; i < nsnaps; i++)
    if (snaps[i].source == source) return snaps[i];
  for (uint32_t i = 0; i < nsnaps; i++)
    if (!snaps[i].source) {
      snaps[i].source = source;
      snaps[i].fresh = 0;
      return snaps[i];
    }
  snapshot &s = nsnaps < SNAPS ? snaps[nsnaps++] : snaps[snap_rr++ % SNAPS];
  s.source = source;
  s.fresh = 0;
  return s;
}

// A record of 0 is turned away first, since an unset depth target is also 0 and would otherwise
// match.
bool is_target(uint64_t record) {
  if (!record) return false;
  if (record == st.depth) return true;
  for (uint32_t i = 0; i < st.ncolor && i < 8; i++)
    if (st.color[i] == record) return true;
  return false;
}

// A copy of the source's first level and layer, made again only after something marked it stale.
void take_snapshot(nvn_texture *t) {
  // The image comes from the record vk_fsr_map() returns, but the slot is keyed by the game's own
  // record `t`, because the stale marks compare against st.color and st.depth.
  vk_image *src = vk_tex(vk_fsr_map(t, 0), 1);
  if (!src || !src->image) return;
  snapshot &s = snapshot_of((uint64_t)(uintptr_t)t);
  vk_image &c = s.copy;
  if (c.image && (c.width != src->width || c.height != src->height || c.format != src->format ||
                  c.samples != src->samples)) {
    // The views go before the image they refer to, and the image is handed over for deferred
    // destruction. Zeroing `c` then sends control into the creation branch below.
    vk_views_forget(&c);
    vk_defer_image(c.image, c.mem);
    c = {};
    s.fresh = 0;
  }
  if (!c.image) {
    VkImageCreateInfo ci = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    ci.imageType = VK_IMAGE_TYPE_2D;
    ci.format = (VkFormat)src->format;
    ci.extent = {src->width, src->height, 1};
    ci.mipLevels = ci.arrayLayers = 1;
    ci.samples = (VkSampleCountFlagBits)src->samples;
    ci.tiling = VK_IMAGE_TILING_OPTIMAL;
    // The copy is only ever filled by a transfer and read by shaders, so it needs no attachment
    // usage.
    ci.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    VmaAllocationCreateInfo ai = {0, VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE};
    VK_CHECK(vmaCreateImage(g_vk.vma, &ci, &ai, &c.image, &c.mem, nullptr));
    c.format = src->format;
    c.view_type = VK_IMAGE_VIEW_TYPE_2D;
    c.width = src->width;
    c.height = src->height;
    c.depth = c.layers = c.levels = 1;
    c.samples = src->samples;
    c.aspect = src->aspect;
    c.scale_x = c.scale_y = 1.0f;
    c.gpu_owned = 1;
    // The layout change is recorded outside a render pass, so the pass is ended before vk_cmd() is
    // asked for the command buffer. A new image has no contents yet, hence fresh = 0 and the copy
    // that follows.
    vk_end_pass();
    vk_image_init_layout(vk_cmd(), c.image, c.aspect);
    s.fresh = 0;
  }
  if (!s.fresh) {
    // Vulkan forbids image copies inside a render pass, so an open pass ends here too. When the
    // image was just created the pass is already closed.
    vk_end_pass();
    // Samples not yet resolved are brought into the source image first, or the copy would show its
    // older contents. The resolver is a function pointer that may be unset.
    if (src->ms_dirty && vk_ms_resolve) vk_ms_resolve(src);
    VkCommandBuffer cb = vk_cmd();
    // The barrier before the copy waits for rendering into the source, and the one after it makes
    // the copy visible to the sampling draw. Both images stay in the GENERAL layout, so no
    // transitions are needed.
    vk_full_barrier(cb);
    VkImageCopy r = {};
    r.srcSubresource = r.dstSubresource = {src->aspect, 0, 0, 1};
    r.extent = {src->width, src->height, 1};
    vkCmdCopyImage(cb, src->image, VK_IMAGE_LAYOUT_GENERAL, c.image, VK_IMAGE_LAYOUT_GENERAL, 1, &r);
    vk_full_barrier(cb);
    s.fresh = 1;
    // The pass was ended for the copy, so the targets are flagged as changed, as
    // dispatch_compute() does after ending a pass.
    st.targets_changed = 1;
    stat_snapshots++;
  }
  // A view that shaders sample may name only one of depth and stencil. For a combined format the
  // depth is taken; a stencil-only or colour image keeps its own aspect.
  uint32_t aspect = (c.aspect & VK_IMAGE_ASPECT_DEPTH_BIT) ? (uint32_t)VK_IMAGE_ASPECT_DEPTH_BIT : c.aspect;
  // There is no bounds check here: the caller must ensure nfeedback < FEEDBACK_MAX, as the loop in
  // note_feedback() does.
  feedback_tex[nfeedback] = t;
  feedback_view[nfeedback] = vk_plain_view(&c, c.format, aspect);
  nfeedback++;
}

// What the upscaler's draw hook is told of the draw.
static void fill_hook(draw_hook_info &h, const draw_info &d, const vk_program *p) {
  h = {};
  if (st.ncolor) h.color = (nvn_texture *)nvn_live_find(NVN_KIND_TEXTURE, st.color[0]);
  h.depth = st.depth ? (nvn_texture *)nvn_live_find(NVN_KIND_TEXTURE, st.depth) : nullptr;
  // Null textures are stored too, so textures[n] stays the fragment shader's texture n. The list
  // stops at 16 entries.
  const translation_result *fs = p->fs_result;
  for (uint32_t n = 0; fs && n < fs->texture_count && n < 16; n++) h.textures[h.ntextures++] = stage_texture(1, fs, n, nullptr);
  h.count = d.count;
  uint8_t ds[8];
  memcpy(ds, &st.depth_stencil, 8);
  // Depth is written only with both the test and the write switched on, as Vulkan writes no depth
  // while the test is off.
  h.depth_write = ds[0] && ds[1];
  h.ubos = st.uniform_buffers[0];
  h.nubos = 18;
  h.viewport_w = st.viewports[0][2];
  h.viewport_h = st.viewports[0][3];
}

// Finds the textures of both shader stages that are also current targets and has each copied once,
// however many times it is sampled. The list starts empty for each draw, so nothing carries over
// from the one before. It must run before begin_pass(), because a copy ends the pass.
void note_feedback(const vk_program *p) {
  nfeedback = 0;
  for (uint32_t stage = 0; stage < 2; stage++) {
    const translation_result *u = stage ? p->fs_result : p->vs_result;
    for (uint32_t n = 0; u && n < u->texture_count && n < 64 && nfeedback < FEEDBACK_MAX; n++) {
      nvn_texture *t = stage_texture(stage, u, n, nullptr);
      if (!t || !is_target((uint64_t)(uintptr_t)t)) continue;
      bool noted = false;
      for (uint32_t k = 0; k < nfeedback; k++) noted |= feedback_tex[k] == t;
      if (!noted) take_snapshot(t);
    }
  }
}

// Marks the copies of the targets this draw writes. It runs after note_feedback(), so the draw
// itself samples the contents from before it, and the next draw that samples the target gets a new
// copy. channel_mask holds four bits per target: 0xF0 leaves a copy of target 0 fresh and makes
// one of target 1 stale.
void stale_targets_written(bool depth_written) {
  for (uint32_t i = 0; i < nsnaps; i++) {
    uint64_t src = snaps[i].source;
    if (!src) continue;
    if (src == st.depth && depth_written) snaps[i].fresh = 0;
    for (uint32_t k = 0; k < st.ncolor && k < 8; k++)
      if (src == st.color[k] && ((st.channel_mask >> (4 * k)) & 15)) snaps[i].fresh = 0;
  }
}

// ---- Pipeline state ----

uint8_t compare_op(uint32_t f) { return f >= 1 && f <= 7 ? (uint8_t)(f - 1) : 7; }
// Values 2 to 8 map to Vulkan's 1 to 7, so 3 becomes 2 (replace). Value 1 and anything out of
// range become 0, which is keep.
uint8_t stencil_op(uint32_t v) { return v >= 2 && v <= 8 ? (uint8_t)(v - 1) : 0; }

// A record that is no longer a live texture gives format 0, which target_class() counts as float.
uint32_t texture_format(uint64_t record) {
  const nvn_texture *t = (const nvn_texture *)nvn_live_find(NVN_KIND_TEXTURE, record);
  return t ? t->format : 0;
}

// Read once, as hexadecimal, at the first call. Unset or empty gives 0, and fill_targets() takes 0
// as no override.
uint64_t force_wmask_code() {
  static const uint64_t code = [] {
    const char *e = getenv("VORN_FORCE_WMASK");
    return e && *e ? strtoull(e, nullptr, 16) : 0ull;
  }();
  return code;
}

struct key_pair {
  translation_key vs, fs;
};

// Builds the part of the program's identity that comes from the state rather than from the shader
// code. Both keys are zeroed first, so unused attributes and targets have the same value in every
// draw and do not lead to extra translations. The target types depend on live texture records, so
// the keys are made anew for each draw.
void fill_keys(key_pair &k) {
  memset(&k, 0, sizeof k);
  k.vs.form = k.fs.form = 1;
  for (uint32_t n = 0; n < st.nvertex_attribs && n < 16; n++) k.vs.attr_type[n] = (uint8_t)attr_class(st.vertex_attribs[n] & 0xFF);
  k.vs.depth_remap = nvn_depth_mode() == 0;
  k.vs.flip_y = k.fs.flip_y = nvn_window_origin() == 0;
  for (uint32_t t = 0; t < st.ncolor && t < 8; t++)
    if (st.color[t]) k.fs.target_type[t] = (uint8_t)target_class(texture_format(st.color[t]));
  // The alpha function sits in bits 16 to 23 of color_state. Only 1 to 7 reach the key; any other
  // value leaves it 0, without an alpha test in the shader.
  uint32_t alpha = (st.color_state >> 16) & 0xFF;
  if (alpha >= 1 && alpha <= 7) k.fs.alpha_func = (uint8_t)alpha;
}

// Goes by the inputs the vertex shader reads, not by what the game has set: an attribute nobody
// reads adds nothing to the pipeline state, and one that is read but not set still gets a valid
// source.
void fill_attributes(pipeline_state &ps, const vk_program *p) {
  uint32_t used = p->vs_result ? p->vs_result->input_mask : 0;
  for (uint32_t i = 0; i < 32; i++) {
    if (!(used >> i & 1)) continue;
    ps.attr_mask |= 1u << i;
    uint32_t a = i < st.nvertex_attribs && i < 16 ? st.vertex_attribs[i] : 0;
    // The attribute word holds the format in bits 0-7, the stream in bits 8-12 and the offset from
    // bit 13 up. 0x1822E is format 46, stream 2, offset 12. A format of 0 or a stream of 16 or
    // more falls through to the constant, which has binding 16 to itself.
    uint32_t format = a & 0xFF, stream = (a >> 8) & 0x1F;
    if (i < st.nvertex_attribs && format && stream < 16) {
      ps.attr_format[i] = vertex_format(attr_format(format));
      ps.attr_offset[i] = a >> 13;
      ps.attr_stream[i] = stream;
      ps.stream_mask |= 1u << stream;
    } else {
      ps.attr_format[i] = VK_FORMAT_R32G32B32A32_SFLOAT;  // the constant (0, 0, 0, 1) of binding 16
      ps.attr_stream[i] = 16;
      ps.stream_mask |= 1u << 16;
    }
  }
  // Only streams that some attribute uses are filled. One the state does not define keeps the
  // stride and divisor of 0 from the cleared structure.
  for (uint32_t s = 0; s < 16; s++) {
    if (!(ps.stream_mask >> s & 1) || s >= st.nvertex_streams) continue;
    uint32_t stride = (uint32_t)st.vertex_streams[s], divisor = (uint32_t)(st.vertex_streams[s] >> 32);
    ps.stream_stride[s] = stride;
    // With a stride of 0 every element is the same, so the divisor is dropped and such states
    // share a pipeline. Divisors above 1 need a device feature; without it a divisor of 4 becomes
    // 1.
    ps.stream_divisor[s] = !stride ? 0 : (divisor <= 1 || g_vk.divisor) ? divisor : 1;
  }
}

// Colour targets: the render pass has one colour slot per target of the state (a target without an
// image is an unused slot), so fragment output k reaches the attachment of target k.
void fill_targets(pipeline_state &ps, const vk_program *p) {
  uint32_t outputs = p->fs_result ? p->fs_result->output_mask : 0;
  uint32_t blend_mask = st.color_state & 0xFF;
  for (uint32_t k = 0; k < g_pass.ncolor && k < 8 && k < ps.color_count; k++) {
    if (!g_pass.att[k].image || !st.color[k]) continue;
    // A target the fragment shader does not output to is masked off, since its value would be
    // undefined. With outputs 0x0F and channel_mask 0xF7, target 0 gets mask 7 and target 1 gets
    // 0.
    ps.write_mask[k] = (outputs >> (4 * k)) & 15 ? (st.channel_mask >> (4 * k)) & 15 : 0;
    // Vulkan does not allow blending on integer formats, so only targets of class 0 get it.
    if ((blend_mask >> k & 1) && !target_class(texture_format(st.color[k]))) {
      ps.blend_enable |= (uint8_t)(1u << k);
      memcpy(ps.blend[k], &st.blend[k], 8);
    }
  }
  // A debugging aid: when the bound fragment shader's code address equals the one in the
  // environment variable, all four channels of target 0 are written whatever the state says.
  uint64_t force = force_wmask_code();
  const nvn_program *po = (const nvn_program *)nvn_live_find(NVN_KIND_PROGRAM, st.program);
  if (force && po && force == po->stages[NVN_STAGE_FRAGMENT].code && ps.color_count) ps.write_mask[0] = 15;
}

// Unpacks the eight state bytes: depth test, depth write, depth function, stencil test, the two
// stencil functions in byte 4 and six stencil operations in bytes 5 to 7. Fields that have no
// effect get fixed values, so states differing only in them share one pipeline.
void fill_depth_stencil(pipeline_state &ps) {
  uint8_t ds[8];
  memcpy(ds, &st.depth_stencil, 8);
  // The pass's depth attachment by its Vulkan format: stencil only (S8) has no depth to test.
  VkFormat dfmt = g_pass.ds.image ? g_pass.depth : VK_FORMAT_UNDEFINED;
  ps.depth_test = ds[0] && dfmt != VK_FORMAT_UNDEFINED && dfmt != VK_FORMAT_S8_UINT;
  ps.depth_write = ps.depth_test && ds[1];
  ps.depth_func = ps.depth_test ? compare_op(ds[2]) : 7;
  ps.stencil_test = ds[3] && (dfmt == VK_FORMAT_S8_UINT || dfmt == VK_FORMAT_D24_UNORM_S8_UINT ||
                              dfmt == VK_FORMAT_D32_SFLOAT_S8_UINT);
  // The operations and functions stay 0 from the cleared structure when there is no stencil test.
  if (!ps.stencil_test) return;
  ps.stencil_front[0] = stencil_op(ds[5] & 15);
  ps.stencil_front[1] = stencil_op(ds[6] & 15);
  ps.stencil_front[2] = stencil_op(ds[5] >> 4);
  // The low half of byte 4 is the front function and the high half the back one; 8 and above mean
  // always (7). For 0x83 the front is compare_op(3) = 2 and the back is 7.
  ps.stencil_front[3] = (ds[4] & 15) > 7 ? 7 : compare_op(ds[4] & 15);
  ps.stencil_back[0] = stencil_op(ds[6] >> 4);
  ps.stencil_back[1] = stencil_op(ds[7] >> 4);
  ps.stencil_back[2] = stencil_op(ds[7] & 15);
  ps.stencil_back[3] = (ds[4] & 0x80) ? 7 : compare_op((ds[4] >> 4) & 7);
}

// ---- Dynamic state through `ss` ----

// VK_EXT_depth_bias_control is newer than our headers: its two records as the extension defines them.
struct depth_bias_representation {
  VkStructureType sType;
  const void *pNext;
  int32_t representation;
  VkBool32 exact;
};
// The driver reads this memory directly, so the field order must not change. It is constant,
// clamp, slope, whereas `ss` and polygon_offset keep slope, constant, clamp.
struct depth_bias_info {
  VkStructureType sType;
  const void *pNext;
  float constant, clamp, slope;
};
typedef void(VKAPI_PTR *set_depth_bias2_fn)(VkCommandBuffer, const depth_bias_info *);

// Each block tests its valid bit before comparing values, because ss_clear() resets only the bits
// and leaves old values behind. Any command recorded here must be matched by an update of `ss`, or
// a later draw would wrongly skip it.
void dynamic_state(VkCommandBuffer cb, const pipeline_state &ps, VkPipeline pipeline) {
  if (!(ss.valid & SS_PIPELINE) || ss.pipeline != (uint64_t)pipeline) {
    vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    ss.pipeline = (uint64_t)pipeline;
    ss.valid |= SS_PIPELINE;
  }
  // With the test off the stencil values are neither recorded nor forgotten, so a later stencil
  // draw still compares against what the command buffer really has.
  if (ps.stencil_test) {
    static const uint32_t bits[2] = {SS_STENCIL_FRONT, SS_STENCIL_BACK};
    static const VkStencilFaceFlags faces[2] = {VK_STENCIL_FACE_FRONT_BIT, VK_STENCIL_FACE_BACK_BIT};
    for (int f = 0; f < 2; f++) {
      auto &s = ss.stencil[f];
      uint32_t cm = st.stencil_value_mask[f] & 0xFF, wm = st.stencil_write_mask[f] & 0xFF, ref = st.stencil_ref[f] & 0xFF;
      if ((ss.valid & bits[f]) && s.compare_mask == cm && s.write_mask == wm && s.reference == ref) continue;
      vkCmdSetStencilCompareMask(cb, faces[f], cm);
      vkCmdSetStencilWriteMask(cb, faces[f], wm);
      vkCmdSetStencilReference(cb, faces[f], ref);
      s = {cm, wm, ref};
      ss.valid |= bits[f];
    }
  }
  if (!(ss.valid & SS_BLEND) || memcmp(ss.blend, st.blend_color, 16)) {
    vkCmdSetBlendConstants(cb, st.blend_color);
    memcpy(ss.blend, st.blend_color, 16);
    ss.valid |= SS_BLEND;
  }
  bool repr = g_pass.d24_as_float && g_vk.set_depth_bias2;
  // The fourth number says which of the two commands is used. Equal bias values recorded through
  // the other command therefore still differ in the comparison and are recorded again.
  float bias[4] = {0, 0, 0, repr ? 1.0f : 0.0f};
  // A draw without depth bias records zeros, or the bias of an earlier draw would stay in force.
  if (ps.depth_bias) memcpy(bias, st.polygon_offset, 12);
  if (!(ss.valid & SS_DEPTH_BIAS) || memcmp(ss.depth_bias, bias, 16)) {
    if (repr) {
      depth_bias_representation r = {(VkStructureType)1000283002, nullptr, 1, VK_FALSE};
      depth_bias_info info = {(VkStructureType)1000283001, &r, bias[1], bias[2], bias[0]};
      ((set_depth_bias2_fn)g_vk.set_depth_bias2)(cb, &info);
    } else {
      vkCmdSetDepthBias(cb, bias[1], bias[2], bias[0]);
    }
    memcpy(ss.depth_bias, bias, 16);
    ss.valid |= SS_DEPTH_BIAS;
  }
}

void viewport(VkCommandBuffer cb, const draw_info &d) {
  float v[4];
  memcpy(v, st.viewports[0], 16);
  float map[4];
  // A movie draw that movie_viewport() takes is left out of the preview mapping. The map is x
  // offset, x scale, y offset, y scale: with {100, 0.5, 50, 0.5} a viewport of 0,0 1280x720
  // becomes 100,50 640x360.
  if (!(d.movie && movie_viewport(d, v)) && ui_preview_map(map)) {
    v[0] = map[0] + map[1] * v[0];
    v[2] *= map[1];
    v[1] = map[2] + map[3] * v[1];
    v[3] *= map[3];
  }
  // The scale from the game's target size to the pass's comes last, after the mappings in the
  // game's own coordinates.
  set_viewport(cb, v[0] * g_pass.sx, v[1] * g_pass.sy, v[2] * g_pass.sx, v[3] * g_pass.sy, st.depth_ranges[0][0],
               st.depth_ranges[0][1]);
  apply_scissor(cb);
}

// Binds the index buffer and every vertex stream the pipeline uses. It returns false when some
// data cannot be provided, and the draw is then dropped; bindings made up to that point are in
// `ss` and stay correct for the next draw.
bool vertex_data(VkCommandBuffer cb, draw_info &d, const pipeline_state &ps) {
  // The index step comes first because its vertex_end tells the streams below how many vertices
  // they must cover.
  vk_index_binding &ib = d.ib;
  if (d.indexed) {
    if (!vk_index_data(d.mode, d.count, d.index_address, (int)d.index_type, st.restart_enable, st.restart_index,
                       d.base_vertex, &ib))
      return false;
  } else if (!vk_nonindexed_data(d.mode, d.count, d.first, &ib)) {
    return false;
  }
  // A non-indexed draw can also get an index buffer here, so the test is on ib.buf and not on
  // d.indexed.
  if (ib.buf && (!(ss.valid & SS_INDEX) || ss.index_buffer != (uint64_t)ib.buf || ss.index_offset != ib.offset ||
                 ss.index_type != (uint32_t)ib.type)) {
    vkCmdBindIndexBuffer(cb, ib.buf, ib.offset, ib.type);
    ss.index_buffer = (uint64_t)ib.buf;
    ss.index_offset = ib.offset;
    ss.index_type = (uint32_t)ib.type;
    ss.valid |= SS_INDEX;
  }
  for (uint32_t b = 0; b < 17; b++) {
    if (!(ps.stream_mask >> b & 1)) continue;
    // Binding 16, the constant attribute, passes address and size 0, as no game buffer stands
    // behind it.
    vk_stream s = {};
    if (b < 16) {
      memcpy(&s.address, st.vertex_buffers[b], 8);
      memcpy(&s.size, st.vertex_buffers[b] + 8, 8);
    }
    s.stride = ps.stream_stride[b];
    s.divisor = ps.stream_divisor[b];
    vk_span sp;
    if (!vk_vertex_stream(b, s, ib.vertex_end, d.first_instance, d.instances ? d.instances : 1, &sp)) return false;
    if ((ss.vertex_mask >> b & 1) && ss.vertex_buffers[b] == (uint64_t)sp.buf && ss.vertex_offsets[b] == sp.offset)
      continue;
    VkDeviceSize off = sp.offset;
    vkCmdBindVertexBuffers(cb, b, 1, &sp.buf, &off);
    ss.vertex_buffers[b] = (uint64_t)sp.buf;
    ss.vertex_offsets[b] = sp.offset;
    ss.vertex_mask |= 1u << b;
  }
  return true;
}

// ---- Debug output ----

template <typename... A>
void info_add(uint32_t limit, const char *fmt, A... a) {
  // `limit` is tested before writing, so a piece that starts at 3590 may run past 3600; the buffer
  // size is the hard bound. The lower limits of the callers leave room for later parts and the
  // closing newline. snprintf returns the untruncated length, hence the clamp.
  if (draw_info_len >= limit || draw_info_len >= DRAW_INFO_BYTES - 1) return;
  int n = snprintf(draw_info_text + draw_info_len, DRAW_INFO_BYTES - draw_info_len, fmt, a...);
  if (n > 0) draw_info_len = std::min<uint32_t>(draw_info_len + (uint32_t)n, DRAW_INFO_BYTES - 1);
}

// An address outside guest memory gives zeros instead of a fault. `out` must have room for n
// floats.
void guest_floats(uint64_t address, float *out, uint32_t n) {
  memset(out, 0, 4 * n);
  if (address && nvn_in_window(address, 4ull * n)) memcpy(out, nvn_mem(address), 4ull * n);
}

void debug_output(const draw_info &d, const pipeline_state &ps) {
  const vk_program *p = d.program;
  static const uint64_t watch = [] {
    const char *e = getenv("VORN_CB_WATCH");
    return e && *e ? strtoull(e, nullptr, 16) : 0ull;
  }();
  if (watch && p->fs_code == watch) {
    static uint64_t n;
    uint64_t address;  // CB3 of the shaders is the stage's uniform slot 0 (binding 3)
    memcpy(&address, st.uniform_buffers[1][0], 8);
    // Logs the first draw with the watched shader and then one in 30. The count also advances when
    // the address cannot be read.
    if (n++ % 30 == 0 && address && nvn_in_window(address, 32)) {
      float f[8];
      guest_floats(address, f, 8);
      log_printf("[cbwatch] %llx: %g %g %g %g | %g %g %g %g\n", (unsigned long long)watch, f[0], f[1], f[2], f[3], f[4],
                 f[5], f[6], f[7]);
    }
  }
  if (!draw_dump_active) return;
  const float *vp = st.viewports[0];
  uint8_t ds[8];
  memcpy(ds, &st.depth_stencil, 8);
  static const bool dump_draws = getenv("VORN_DUMP_DRAWS") != nullptr;
  bool verbose = getenv("VORN_DUMP_VERBOSE") != nullptr;
  if (dump_draws) {
    log_printf("[dump]   cdraw vs %llx fs %llx (code hash %016llx) count %u inst %u mode %u | z test %d write %d op %d stencil %d\n",
               (unsigned long long)p->vs_code, (unsigned long long)p->fs_code, (unsigned long long)d.code_hash, d.count,
               d.instances, (unsigned)d.mode, ds[0], ds[1], ds[2], ds[3]);
    if (verbose && !st.ncolor) {
      uint64_t vb;
      memcpy(&vb, st.vertex_buffers[0], 8);
      const int32_t *sc = st.scissors[0];
      log_printf("[dump]   draw vs %llx vp %.0f,%.0f %.0fx%.0f sc %d,%d %dx%d count %u inst %u vb %llx clamp %d\n",
                 (unsigned long long)p->vs_code, vp[0], vp[1], vp[2], vp[3], sc[0], sc[1], sc[2], sc[3], d.count,
                 d.instances, (unsigned long long)vb, st.depth_clamp_on);
    }
  }
  info_add(3600, "vs %llx fs %llx vp %.0f,%.0f %.0fx%.0f tex:", (unsigned long long)p->vs_code,
           (unsigned long long)p->fs_code, vp[0], vp[1], vp[2], vp[3]);
  const translation_result *u = p->fs_result;
  for (uint32_t n = 0; u && n < u->texture_count && n < 64 && draw_info_len < 3600; n++) {
    const nvn_texture_pool_entry *e;
    nvn_texture *t = stage_texture(1, u, n, &e);
    if (!t) continue;
    bool self = st.ncolor && st.color[0] == (uint64_t)(uintptr_t)t;
    info_add(3600, " [%d:%s%ux%u f%#x lv%u @%p]", (int)n, self ? "SELF " : "", t->width, t->height, t->format,
             t->levels, (void *)t);
    const nvn_sampler *s = verbose ? stage_sampler(1, u, n) : nullptr;
    if (s) {
      float b[4];
      memcpy(b, s->border, 16);
      info_add(3600, "{img lv %u, min %u lod %g..%g wrap %u,%u aniso %g border %g,%g,%g,%g}", t->levels,
               s->min_filter, s->min_lod, s->max_lod, s->wrap[0], s->wrap[1], s->max_anisotropy, b[0], b[1], b[2], b[3]);
    }
  }
  if (verbose) {
    uint32_t a0 = st.nvertex_attribs ? st.vertex_attribs[0] : 0;
    uint32_t stride0 = st.nvertex_streams ? (uint32_t)st.vertex_streams[(a0 >> 8) & 15] : 0;
    info_add(3800, "\n    rt @%p wmask %x blend %x mode %u count %u cull %u a0 fmt %d off %u stride %u",
             (void *)(uintptr_t)(st.ncolor ? st.color[0] : 0), ps.write_mask[0], ps.blend_enable, (unsigned)d.mode,
             d.count, (unsigned)ps.cull, (int)(a0 & 0xFF), a0 >> 13, stride0);
    const nvn_texture *dt = (const nvn_texture *)nvn_live_find(NVN_KIND_TEXTURE, st.depth);
    info_add(3800, " | depth %p fmt %d %ux%u test %d write %d op %d stencil %d | ncolor %u fmts %d,%d,%d samples %u a2c %d alphatest %d fill %d restart %d ccw %d",
             (void *)(uintptr_t)st.depth, dt ? (int)dt->format : 0, dt ? dt->width : 0, dt ? dt->height : 0, ds[0],
             ds[1], ds[2], ds[3], st.ncolor, (int)texture_format(st.color[0]), (int)texture_format(st.color[1]),
             (int)texture_format(st.color[2]), ps.samples, ps.alpha_to_coverage, (int)((st.color_state >> 16) & 0xFF),
             ps.fill, ps.prim_restart, ps.front_ccw);
    // The program record carries no embedded-constants location (they bind as zeros).
    info_add(3800, " cb1@+%x size %x (%g %g %g %g | %g %g %g %g)", 0u, 0u, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0);
    for (int cb = 3; cb <= 4; cb++) {
      uint64_t address, size;
      memcpy(&address, st.uniform_buffers[1][cb - 3], 8);
      memcpy(&size, st.uniform_buffers[1][cb - 3] + 8, 8);
      info_add(3800, " cb%d@%llx(", cb, (unsigned long long)address);
      // At most 16 floats are shown, which is also the size of `f`: a 40-byte buffer gives 10 and
      // a 4096-byte one 16.
      uint32_t n = (uint32_t)std::min<uint64_t>(size / 4, 16);
      float f[16];
      guest_floats(address, f, n);
      for (uint32_t k = 0; k < n; k++) info_add(3800, k ? " %g" : "%g", f[k]);
      info_add(3800, ")");
    }
    // Format 46 is four 32-bit floats, so only then can the first four vertices be printed as
    // floats without conversion.
    if (st.nvertex_attribs && (a0 & 0xFF) == 46) {
      uint64_t vb;
      memcpy(&vb, st.vertex_buffers[(a0 >> 8) & 15], 8);
      for (uint32_t v = 0; v < 4; v++) {
        float f[4];
        guest_floats(vb + (uint64_t)v * stride0 + (a0 >> 13), f, 4);
        info_add(3800, " (%.3g %.3g %.3g %.3g)", f[0], f[1], f[2], f[3]);
      }
    }
  }
  info_add(DRAW_INFO_BYTES, "\n");
}

void skip() { stat_skipped++; }

// On false the draw is already counted in stat_skip_prog, so the caller returns without calling
// skip().
bool program_ready(vk_program *p) {
  if (await_build(p->status, p, 0, g_present_count)) return true;
  skip_draw(stat_skip_prog, g_present_count);
  return false;
}

// Rule 9, motion capture: a depth-writing (or skinned, depth-tested) single-sample draw of one instance
// is drawn again through its program's capture variant when the upscaler's object motion takes it.
void motion_capture(VkCommandBuffer cb, const draw_info &d, const pipeline_state &ps, vk_program *p) {
  fsr_capprog *cap = (fsr_capprog *)p->fsr_capture;
  if (!g_fsr_objvel || !cap || g_pass.samples != 1 || d.instances > 1) return;
  const translation_result *vs = p->vs_result;
  // A vertex shader that indexes its constant buffers is taken as skinned, and such a draw
  // qualifies with the depth test alone.
  bool dynamic = vs && vs->cbuf_indexed_mask != 0;
  if (!ps.depth_write && !(ps.depth_test && dynamic)) return;
  static fsr_cap_record r;  // render thread only; large for the stack
  // The record is static, so it must be cleared here: several fields are set only under a
  // condition and would otherwise keep the values of an earlier draw.
  r = {};
  r.color = st.ncolor ? (nvn_texture *)nvn_live_find(NVN_KIND_TEXTURE, st.color[0]) : nullptr;
  r.depth = st.depth ? (nvn_texture *)nvn_live_find(NVN_KIND_TEXTURE, st.depth) : nullptr;
  r.vs_code = p->vs_code;
  objvel_layout_of(r.vertex, ps);
  for (uint32_t s = 0; s < 16; s++)
    if (ps.stream_mask >> s & 1) memcpy(&r.streams[s], st.vertex_buffers[s], 8);
  r.index_address = d.indexed ? d.index_address : 0;
  r.mode = (uint32_t)d.mode;
  r.count = d.count;
  r.first = d.first;
  r.vertex_offset = d.indexed ? d.base_vertex : 0;
  if (d.ib.buf) {
    r.index_host = d.ib.host;
    r.index_type = d.ib.type == VK_INDEX_TYPE_UINT32;
    r.index_count = d.ib.count;
  }
  // 8-bit indices are bound widened: only 16- and 32-bit ones are read from the guest's own data.
  if (d.indexed && !d.converted && (d.index_type == 1 || d.index_type == 2)) r.guest_index = d.index_address;
  r.topology = ps.topology;
  r.restart = ps.prim_restart;
  r.render_pass = ps.render_pass;
  r.depth_write = ps.depth_write;
  r.dynamic_index = dynamic;
  static_assert(sizeof r.ubos == sizeof st.uniform_buffers[0], "18 slots of {address, size}");
  memcpy(r.ubos, st.uniform_buffers[0], sizeof r.ubos);
  VkPipeline pipe;
  int32_t base;
  if (!vk_fsr_capture(r, cap, &pipe, &base)) return;
  vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
  // The capture pipeline has replaced the draw's own, so pipeline and dynamic state are forgotten
  // and the next draw records them again. The index and vertex bindings remain valid, as the
  // capture draws from the same buffers.
  ss.valid &= SS_INDEX;
  fsr_cap_base = base;
  VkDescriptorSet set = stage_set(cap->nbindings, cap->bindings, cap->set_layout, 0, 0, vs, 0, 0, 0);
  vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, cap->layout, 0, 1, &set, 0, nullptr);
  if (d.ib.buf)
    vkCmdDrawIndexed(cb, d.ib.count, 1, 0, d.indexed ? d.base_vertex : 0, d.first_instance);
  else
    vkCmdDraw(cb, d.count, 1, d.first, d.first_instance);
}

// Registers the destruction hook during static initialisation. Only the call matters; the value is
// 0.
const int s_forget_hooked = (vk_on_texture_destroyed(forget_snapshot_source), 0);

}  // namespace

// Only the flags are cleared. Slots and images stay, and a copy is made again when a draw next
// samples its source as a target.
void draw_snapshots_stale() {
  for (uint32_t i = 0; i < nsnaps; i++) snaps[i].fresh = 0;
}

void draw_snapshots_stale_of(uint64_t texture) {
  for (uint32_t i = 0; i < nsnaps; i++)
    if (snaps[i].source == texture) snaps[i].fresh = 0;
}

void draw(const uint8_t *record, bool indexed) {
  (void)s_forget_hooked;
  nvn_cmd r;
  // Copied out rather than read in place, so the record needs no particular alignment.
  memcpy(&r, record, sizeof r);
  draw_info d = {};
  d.record = record;
  d.indexed = indexed;
  d.mode = (int)(uint32_t)r.w[0];
  // The two record kinds place their words differently: the first instance is word 5 here but word
  // 3 in a non-indexed record.
  if (indexed) {
    d.index_type = (uint32_t)r.w[1];
    d.count = (uint32_t)r.w[2];
    d.index_address = r.w[3];
    d.base_vertex = (int32_t)r.w[4];
    d.first_instance = (uint32_t)r.w[5];
    d.instances = (uint32_t)r.w[6];
  } else {
    d.first = (uint32_t)r.w[1];
    d.count = (uint32_t)r.w[2];
    d.first_instance = (uint32_t)r.w[3];
    d.instances = (uint32_t)r.w[4];
  }
  // 1-2. The program for the state's render targets and attribute types.
  const nvn_program *po = (const nvn_program *)nvn_live_find(NVN_KIND_PROGRAM, st.program);
  if (!po) return skip();
  key_pair keys;
  fill_keys(keys);
  vk_program *p = get_program(po, keys.vs, keys.fs);
  if (!p) return skip();
  if (!program_ready(p)) return;
  d.program = p;
  d.code_hash = p->code_hashes[1];
  // 3. The draw hooks; HDR output may draw one of the game's passes through its HDR variant.
  draw_hook_info hook;
  // The hook is filled only if a feature will read it; otherwise it stays uninitialised, and both
  // uses below test the same flags.
  if (g_fsr_on || g_hdr_out) fill_hook(hook, d, p);
  if (g_hdr_out) {
    if (int kind = vk_hdr_draw(hook, d.code_hash)) {
      // If the variant is ready, the key keeps its number so that the alpha-coverage lookup in
      // step 13 starts from the variant. If not, the number goes back to 0 and the draw continues
      // with the plain program.
      keys.fs.variant = (uint8_t)kind;
      vk_program *v = get_program(po, keys.vs, keys.fs);
      bool ready = v && await_build(v->status, v, 0, g_present_count);
      vk_hdr_variant_used(kind, ready, v ? v->status.load() : -1);
      if (ready) d.program = p = v;
      else keys.fs.variant = 0;
    }
  }
  // 4-5. The game's rules.
  if (fxaa_pass_rule(d)) {
    stat_draws++;  // the rule's copy or built-in FXAA stands for the draw
    return;
  }
  d.movie = movie_texture(d);
  // 6. Topology: modes Vulkan draws, modes expanded into a triangle list, and the rest skipped.
  static const int8_t topology[10] = {0, 1, -1, 2, 3, 4, 3, 3, -1, 3};
  // The range is tested before the table is indexed. Modes 2 and 8 have no equivalent and are
  // dropped; mode 5 gives 4, a triangle strip.
  if (d.mode < 0 || d.mode > 9 || topology[d.mode] < 0) return skip();
  d.converted = vk_mode_converted(d.mode);
  // 7.
  if (g_fsr_on) vk_fsr_draw(hook);
  // 8. Pass rules.
  uint8_t ds[8];
  memcpy(ds, &st.depth_stencil, 8);
  d.wants_depth = ds[0] && st.depth;
  ms_want_depth = d.wants_depth;
  models_pass_rules(d);
  models_fxaa_track(d.wants_depth);
  depth_bias_rule();
  // New targets need a new pass, and the old one is closed before the resolves and copies below.
  if (st.targets_changed) vk_end_pass();
  // 9-10. Sampled textures: multisampled ones resolved, render targets of this pass copied.
  stage_resolve_sampled(0, p->vs_result);
  stage_resolve_sampled(1, p->fs_result);
  note_feedback(p);
  // 11. Snapshots of what this draw writes are stale from here on.
  stale_targets_written(ds[0] && ds[1]);
  // 12.
  begin_pass();
  if (!g_pass.in_pass) return skip();
  VkCommandBuffer cb = vk_cmd();
  // 13. The alpha test's coverage form when drawn multisampled.
  uint8_t af = keys.fs.alpha_func;
  // This has to wait for begin_pass(), which settles the sample count. The program fetched here
  // replaces the earlier one, so everything below must use the new `p`.
  if (g_pass.samples > 1 && (af == 2 || af == 4 || af == 5 || af == 7)) {
    keys.fs.alpha_samples = (uint8_t)g_pass.samples;
    p = get_program(po, keys.vs, keys.fs);
    if (!p) return skip();
    if (!program_ready(p)) return;
    d.program = p;
  }
  // 14. The pipeline state.
  pipeline_state ps;
  // The key is a hash over the whole structure. memset also clears the padding, which would
  // otherwise give equal states different keys.
  memset(&ps, 0, sizeof ps);
  d.ps = &ps;
  ps.program = (uint64_t)(uintptr_t)p;
  ps.render_pass = (uint64_t)g_pass.rp;
  ps.color_count = g_pass.nformats;
  ps.samples = g_pass.samples;
  fill_attributes(ps, p);
  fill_targets(ps, p);
  uint8_t poly[4];
  memcpy(poly, &st.polygon, 4);
  ps.alpha_to_coverage = st.multisample[0] != 0;
  ps.topology = (uint8_t)topology[d.mode];
  ps.fill = poly[2] != 1;
  ps.cull = poly[0];
  // The winding is reversed when the window origin is 0, the case in which fill_keys() sets
  // flip_y. With poly[1] == 1 the result is false for origin 0 and true otherwise.
  ps.front_ccw = (poly[1] == 1) != (nvn_window_origin() == 0);
  // Only the strips, modes 3 and 5, use restart. A mode expanded into a triangle list has no
  // strips left to restart.
  ps.prim_restart = st.restart_enable && !d.converted && (d.mode == 3 || d.mode == 5);
  ps.depth_bias = (poly[3] >> 2) & 1;
  ps.depth_clamp = st.depth_clamp_on && g_vk.depth_clamp;
  fill_depth_stencil(ps);
  bool grass = grass_rule(d);
  if (grass) {
    ps.depth_write = 0;
    if (ps.stencil_test) g_pass.ds_written = 1;  // its stencil is still written
  }
  if (!grass && (ps.depth_write || (ds[1] && !ps.depth_test && g_pass.ds.image))) {
    g_pass.ds_written = 1;
    ms_present_stamp();
  }
  models_pass_state(d);
  // 15-16. The pipeline entry of this state, built on the compile workers.
  uint64_t key = pipe_key(ps);
  pipe_slot *slot = pipe_probe(key);
  if (!slot) return skip();
  if (!slot->entry) {
    pipeline_entry *e = new pipeline_entry();
    // The state is copied because the build runs on a worker while `ps` lives on this stack. The
    // entry must be complete before it is queued.
    e->state = ps;
    e->requested_ns = plat_now_ns();
    slot->key = key;
    slot->entry = e;
    uint32_t color[8] = {};
    for (uint32_t i = 0; i < g_pass.nformats && i < 8; i++) color[i] = (uint32_t)g_pass.formats[i];
    pipecache_store(e, color, (uint32_t)g_pass.depth);
    enqueue(compile_q, JOB_COMPILE_WORKERS, false, build_pipeline, e);
  }
  pipeline_entry *e = slot->entry;
  if (!await_build(e->status, e, d.movie ? 2000000000ull : 0, g_present_count)) {
    skip_draw(stat_skip_pipe, g_present_count);
    return;
  }
  d.pipeline = e->pipeline;
  // The build may have ended the pass (a snapshot does; nothing else here), and the shader wait records
  // nothing, so the command buffer is still the one the pass is in.
  cb = vk_cmd();
  // 17-18.
  dynamic_state(cb, ps, e->pipeline);
  viewport(cb, d);
  // 19. Descriptor sets.
  draw_aniso = ps.depth_test;
  d.sets[0] = stage_set(p->binding_count, p->bindings, p->set_layouts[0], 0, 0, p->vs_result, 0, 0, 0);
  d.sets[1] = stage_set(p->binding_count, p->bindings, p->set_layouts[1], 1, 1, p->fs_result, 0, 0, 0);
  vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p->layout, 0, 2, d.sets, 0, nullptr);
  // viewport() has already applied the scissor; it is applied again when an override is pending.
  // The override is then cleared so that it affects this draw alone.
  if (ui_relax_scissor || ui_scissor_v >= 0) {
    apply_scissor(cb);
    ui_relax_scissor = 0;
    ui_scissor_v = -1;
  }
  // 20-21.
  if (!vertex_data(cb, d, ps)) {
    // The bottom-screen request is cleared on this way out too, or it would pass to the next draw.
    ui_bottom = -1;
    return skip();
  }
  debug_output(d, ps);
  models_fxaa_note();
  // 22. A bottom-screen HUD piece goes to the bottom HUD instead.
  bool captured = ui_bottom >= 0 && !ps.stencil_test && bottom_hud_capture(d);
  ui_bottom = -1;
  if (captured) return;
  // 23-24.
  uint32_t instances = d.instances ? d.instances : 1;
  if (d.ib.buf)
    vkCmdDrawIndexed(cb, d.ib.count, instances, 0, d.indexed ? d.base_vertex : 0, d.first_instance);
  else
    vkCmdDraw(cb, d.count, instances, d.first, d.first_instance);
  if (ps.depth_write) grass_shadow_drawn(d);
  stat_draws++;
  // 25.
  motion_capture(cb, d, ps, p);
}
