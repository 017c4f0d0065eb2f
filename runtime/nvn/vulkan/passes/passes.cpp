// Render passes. A pass is begun lazily, by the first clear (or draw) after the targets changed, over
// the render-target images of the state's colour and depth targets, drawn multisampled into their
// companions when the MSAA setting asks for it and the pass is the 3D picture's; its end does the
// bookkeeping of what the pass left behind. Also the viewport and scissor of the pass and the clears.
#include "nvn/vulkan/passes/passes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "nvn/nvn_live.h"
#include "nvn/nvn_texture.h"
#include "nvn/vulkan/draw/bound_state.h"
#include "nvn/vulkan/draw/draw.h"
#include "nvn/vulkan/draw/draw_rules.h"
#include "nvn/vulkan/draw/exec.h"
#include "nvn/vulkan/fsr/fsr.h"
#include "nvn/vulkan/hdr/hdr.h"
#include "nvn/vulkan/device/gpuprof.h"
#include "nvn/vulkan/draw/hud.h"
#include "nvn/vulkan/passes/pass_dump.h"
#include "nvn/vulkan/passes/pass_lookahead.h"
#include "nvn/vulkan/renderer.h"
#include "nvn/vulkan/textures/rt_images.h"
#include "nvn/vulkan/standin_stages.h"
#include "nvn/vulkan/vk.h"
#include "shell/config.h"
#include "shell/log.h"

// Turns the guest's current targets in `st` into one open Vulkan render pass, described by
// `g_pass`, and records clears into it. `begin_pass` closes whatever is open, looks up the
// attachments, settles scale and multisampling, and only then creates the render pass and
// framebuffer from the result. The clears go through `begin_pass` first, so a pass stays open
// across calls until `st.targets_changed` is set or `vk_end_pass` is called. Viewport and scissor
// are filtered through the bound-state cache `ss`, so code that records state behind its back must
// call `ss_clear`.
vk_pass_state g_pass;
uint8_t ms_want_depth;
uint64_t stat_passes;
std::atomic<int> g_clear_draw{-1};
std::atomic<int> g_shadow_scissor_mode;
static char s_pass_note[128];  // the profile note the pass took when it began

bool vk_in_pass() { return g_pass.in_pass; }

static bool frame_is_now(uint64_t frame) { return frame == g_present_count; }

// Closing twice is harmless, because `in_pass` drops as soon as the render pass ends. The rest of
// `g_pass` stays filled in, since the HUD flush, the profile mark and the dump still read it. The
// interface group is closed first, while the render pass is still open.
void vk_end_pass() {
  if (!g_pass.in_pass) return;
  ui_group_end();
  if (ui_nrecent != ui_pass_recent) ui_results_last = ui_results_pass;  // the pass recorded interface pieces
  VkCommandBuffer cb = vk_cmd();
  vkCmdEndRenderPass(cb);
  g_pass.in_pass = 0;
  if (g_bottom_hud_on) {
    if (bottom_hud_flush(cb, g_pass.rp, g_pass.formats, g_pass.nformats, g_pass.depth, g_pass.samples,
                         vk_pending_seq()))
      ss_clear();
  } else {
    bottom_hud_discard();
  }
  uint64_t draws = stat_draws.load() - g_pass.draws_at;
  if (gp_running())
    gp_mark(cb, "pass %d %ux%u%s, %llu draws%s", gp_count_pass(), g_pass.w, g_pass.h, g_pass.msaa ? " MSAA" : "",
            (unsigned long long)draws, s_pass_note);
  // This comes after the profile mark, which prints the flag that is cleared here. Walking all
  // eight slots is fine because `find_attachments` resets the ones beyond `ncolor` to a null
  // image. Depth is marked only if something wrote it, so an untouched depth companion causes no
  // later resolve.
  if (g_pass.msaa) {
    // The companions hold what the pass drew; the images get it when something reads them.
    for (uint32_t i = 0; i < 8; i++)
      if (g_pass.att[i].image) g_pass.att[i].image->ms_dirty = 1;
    if (g_pass.ds.image && g_pass.ds_written) g_pass.ds.image->ms_dirty = 1;
    g_pass.msaa = 0;
  }
  if (g_dump_active) dump_pass(draws);
}

// ---- Beginning a pass ----

static bool format_is_integer(VkFormat f) {
  // Samples of integer formats cannot be averaged like colours, so `find_attachments` refuses
  // multisampling for these. A format absent from the list is treated as not integer.
  static const VkFormat k_int[] = {
      VK_FORMAT_R8_UINT,           VK_FORMAT_R8_SINT,           VK_FORMAT_R8G8_UINT,         VK_FORMAT_R8G8_SINT,
      VK_FORMAT_R8G8B8A8_UINT,     VK_FORMAT_R8G8B8A8_SINT,     VK_FORMAT_B8G8R8A8_UINT,     VK_FORMAT_B8G8R8A8_SINT,
      VK_FORMAT_A2B10G10R10_UINT_PACK32, VK_FORMAT_A2R10G10B10_UINT_PACK32, VK_FORMAT_R16_UINT, VK_FORMAT_R16_SINT,
      VK_FORMAT_R16G16_UINT,       VK_FORMAT_R16G16_SINT,       VK_FORMAT_R16G16B16A16_UINT, VK_FORMAT_R16G16B16A16_SINT,
      VK_FORMAT_R32_UINT,          VK_FORMAT_R32_SINT,          VK_FORMAT_R32G32_UINT,       VK_FORMAT_R32G32_SINT,
      VK_FORMAT_R32G32B32A32_UINT, VK_FORMAT_R32G32B32A32_SINT,
  };
  for (VkFormat k : k_int)
    if (k == f) return true;
  return false;
}

// The attachments as found, before the multisampled choice: slot n (colour 0-7, 8 depth-stencil).
struct pass_plan {
  // Pointers into `g_pass.att` and `g_pass.ds`, packed without gaps. They describe the current
  // pass only until `find_attachments` runs again.
  vk_rt *slot[9];
  uint32_t n;
};

// With colour slots 0 and 2 attached plus depth, the plan is att[0], att[2], ds and n is 3.
// Depth-stencil comes last, which `choose_msaa` relies on when it reads entry n - 1, and the same
// order is used for the framebuffer views.
static void plan_of(pass_plan &p) {
  p.n = 0;
  for (uint32_t i = 0; i < g_pass.ncolor; i++)
    if (g_pass.att[i].image) p.slot[p.n++] = &g_pass.att[i];
  if (g_pass.ds.image) p.slot[p.n++] = &g_pass.ds;
}

// Fills an attachment's companion from the finished single-sample picture.
static bool fill_companion(const vk_rt &a, vk_image *ms, VkImageView ms_view) {
  vk_image *im = a.image;
  bool depth = a.depth;
  // Stencil can be carried over only if a fragment shader may write it, hence the stencil export
  // test. Without it the depth-only variant 4 is drawn instead of 5.
  bool stencil = depth && (im->aspect & VK_IMAGE_ASPECT_STENCIL_BIT) && g_vk.stencil_export;
  VkFormat f = depth ? (VkFormat)ms->format : a.format;
  VkRenderPass rp = depth ? vk_render_pass(nullptr, 0, f, g_vk.msaa) : vk_render_pass(&f, 1, VK_FORMAT_UNDEFINED, g_vk.msaa);
  VkPipeline p = resolve_pipeline(rp, depth ? (stencil ? 5 : 4) : 3, g_vk.msaa);
  VkImageView v0 = vk_plain_view(im, depth ? (VkFormat)im->format : a.format,
                              depth ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT);
  VkImageView v1 = stencil ? vk_plain_view(im, (VkFormat)im->format, VK_IMAGE_ASPECT_STENCIL_BIT) : VK_NULL_HANDLE;
  // A false return makes `choose_msaa` give up, and the pass is then drawn single-sampled.
  if (!p || !v0 || (stencil && !v1)) return false;
  // This draw opens a render pass of its own, so it has to happen before `begin_pass` starts the
  // real one. The bound-state cache is cleared afterwards because the draw bound its own pipeline.
  rs_draw(rp, ms_view, ms->width, ms->height, p, v0, v1);
  vk_full_barrier(vk_cmd());
  ss_clear();
  gp_mark(vk_cmd(), depth ? "  MSAA: depth into the samples (3D models)"
                          : "  MSAA: the picture into the samples (3D models over it)");
  if (LOG_FIRST_TIME())
    log_printf("[vk] MSAA %ux for 3D models drawn over a finished %ux%u picture (menus)\n", g_vk.msaa, g_pass.w,
               g_pass.h);
  return true;
}

// Whether the pass can be drawn multisampled, and if so its companions become the attachments.
static void choose_msaa(pass_plan &p) {
  // Each early return in this function leaves `g_pass` as `begin_pass` prepared it, with the
  // single-sample images and views. A pass without depth, or one not exactly the size of the host
  // render picture, is not multisampled.
  if (!g_pass.ds.image || g_pass.w != g_render_host[0] || g_pass.h != g_render_host[1]) return;
  // A models pass begun without a wish for depth is multisampled only if this frame has recorded
  // runs and `runs_last` is at least 2.
  if (g_pass.models && !g_pass.want_depth &&
      !(frame_is_now(g_models_runs.frame) && g_models_runs.runs != 0 && g_models_runs.runs_last >= 2))
    return;
  int32_t sc[4];
  memcpy(sc, st.scissors[0], sizeof sc);
  bool ds_stencil = g_pass.ds.image->aspect & VK_IMAGE_ASPECT_STENCIL_BIT;
  pass_cleared cleared = pass_look_ahead(cur_rec, sc, ds_stencil, g_render_size[0], g_render_size[1]);
  uint8_t fill[9] = {};
  vk_image *ms[9] = {};
  VkImageView views[9] = {};
  for (uint32_t k = 0; k < p.n; k++) {
    vk_rt &a = *p.slot[k];
    if (a.width != g_pass.w || a.height != g_pass.h) return;
    vk_image *im = a.image;
    // The pointer difference gives the colour slot number, which differs from `k` when slots have
    // gaps. An attachment qualifies in one of three ways: it is about to be cleared whole, its
    // companion already holds the current picture at this sample count, or it can be filled from
    // the single-sample image. If one attachment has none of these, the whole pass stays
    // single-sampled.
    bool ahead = a.depth ? cleared.depth : cleared.color[&a - g_pass.att];
    bool current = im->ms && im->ms->samples == g_vk.msaa && im->ms_current;
    bool fillable = g_pass.models && g_pass.want_depth && (a.depth || im->ms_present);
    if (!ahead && !current && !fillable) return;
    fill[k] = !ahead && !current;
    ms[k] = vk_tex_ms(im, g_vk.msaa);
    if (!ms[k]) return;
    views[k] = a.depth ? vk_plain_view(ms[k], (VkFormat)ms[k]->format, ms[k]->aspect)
                       : vk_plain_view(ms[k], a.format, VK_IMAGE_ASPECT_COLOR_BIT);
    if (!views[k]) return;
  }
  // Fills start only once every attachment has qualified and has its companion and view, so a
  // refusal in the loop above records no fill draws.
  for (uint32_t k = 0; k < p.n; k++)
    if (fill[k] && !fill_companion(*p.slot[k], ms[k], views[k])) return;
  for (uint32_t k = 0; k < p.n; k++) {
    g_pass.images[k] = ms[k];
    g_pass.views[k] = views[k];
  }
  g_pass.samples = g_vk.msaa;
  // The companion's depth format may differ from the image's, and the render pass must be created
  // with the format actually attached.
  if (g_pass.ds.image) g_pass.depth = (VkFormat)ms[p.n - 1]->format;
  g_pass.msaa = 1;
}

// Colour targets are widened, marked GPU-owned and seen through the state's view descriptions; a target
// whose sample count differs from the first attachment's cannot join the pass (Vulkan has one count per
// pass) and is left out as an unbound one would be.
static void find_attachments() {
  uint32_t samples = 0;
  bool candidate = g_vk.msaa > 1;
  // The first target offered sets the sample count for the rest. The size shrinks only after the
  // count matches, so a rejected target does not affect it; 1920x1080 joined by 960x540 gives a
  // 960x540 pass. Mip levels, array layers, targets already multisampled and integer colours rule
  // out the MSAA choice but still join.
  auto joins = [&](const vk_rt &rt) {
    if (!samples) samples = rt.image->samples;
    if (rt.image->samples != samples) return false;
    g_pass.w = std::min(g_pass.w, rt.width);
    g_pass.h = std::min(g_pass.h, rt.height);
    if (rt.level || rt.layer || rt.image->samples > 1 || (!rt.depth && format_is_integer(rt.format))) candidate = false;
    return true;
  };
  g_pass.w = g_pass.h = 16384;
  g_pass.target_w = g_pass.target_h = 0;
  g_pass.has_color = 0;
  g_pass.ncolor = std::min<uint32_t>(st.ncolor, 8);
  for (uint32_t i = 0; i < 8; i++) {
    g_pass.formats[i] = VK_FORMAT_UNDEFINED;
    g_pass.att[i] = {};
    if (i >= g_pass.ncolor || !st.color[i]) continue;
    // Set before the lookup, so a named target that cannot be attached still counts.
    // `scissor_rect` uses this to tell depth-only passes apart.
    g_pass.has_color = 1;
    nvn_texture *t = (nvn_texture *)nvn_live_find(NVN_KIND_TEXTURE, st.color[i]);
    if (!t) continue;
    // The guest size comes from the first live colour texture with a width, even if that texture
    // then fails to join.
    if (!g_pass.target_w && t->width) g_pass.target_w = t->width, g_pass.target_h = t->height;
    vk_rt_widen(t, vk_fsr_input(t) ? 0 : vk_hdr_rt_float(t) ? 2 : vk_wide_rt_on() ? 1 : 0);  // the upscaler reads its input as drawn
    if (!rt_target(st.color[i], &st.color_view[i], st.color_has_view[i], false, &g_pass.att[i]) ||
        !joins(g_pass.att[i])) {
      // Emptying the slot matters because later code decides by `image` alone. `formats[i]` is
      // still undefined at this point, so the slot stays as a hole in the render pass.
      g_pass.att[i] = {};
      continue;
    }
    renderer_mark_gpu_owned(t);
    g_pass.formats[i] = g_pass.att[i].format;
  }
  g_pass.ds = {};
  g_pass.depth = VK_FORMAT_UNDEFINED;
  g_pass.d24_as_float = 0;
  if (st.depth && rt_target(st.depth, &st.depth_view, st.depth_has_view, true, &g_pass.ds) && joins(g_pass.ds)) {
    renderer_mark_gpu_owned(g_pass.ds.texture);
    g_pass.depth = (VkFormat)g_pass.ds.image->format;
    g_pass.d24_as_float = g_pass.ds.texture->format == 53 && g_pass.depth == VK_FORMAT_D32_SFLOAT_S8_UINT;
  } else {
    g_pass.ds = {};
  }
  if (!g_pass.target_w && st.depth) {
    if (nvn_texture *t = (nvn_texture *)nvn_live_find(NVN_KIND_TEXTURE, st.depth))
      g_pass.target_w = t->width, g_pass.target_h = t->height;
  }
  g_pass.samples = samples ? samples : 1;
  if (!samples) g_pass.w = g_pass.h = 16;  // a pass without attachments still has a size
  // Holes are counted too, which keeps colour output n of a shader on the state's target n.
  g_pass.nformats = g_pass.ncolor;
  g_pass.msaa = candidate;  // the candidate until the choice is made
}

// The pass's resolution scale is its first attachment's; targets of another scale are drawn at the
// first one's (logged, since the picture will then be off).
static void pass_scale(const pass_plan &p) {
  // Counts over the whole run, not per pass, so at most ten mismatches are logged.
  static int logs;
  g_pass.sx = g_pass.sy = 1.0f;
  if (!p.n) return;
  const vk_image *first = p.slot[0]->image;
  // A scale of zero or less means none was set and counts as 1.
  float sx = first->scale_x > 0 ? first->scale_x : 1.0f, sy = first->scale_y > 0 ? first->scale_y : 1.0f;
  for (uint32_t k = 1; k < p.n; k++) {
    const vk_image *im = p.slot[k]->image;
    float ox = im->scale_x > 0 ? im->scale_x : 1.0f, oy = im->scale_y > 0 ? im->scale_y : 1.0f;
    if ((std::fabs(ox - sx) > 0.01f || std::fabs(oy - sy) > 0.01f) && logs < 10) {
      logs++;
      log_printf("[vk] a pass's targets have different scales: %ux%u x%.3f and %ux%u x%.3f\n", first->width,
                 first->height, (double)sx, im->width, im->height, (double)ox);
    }
  }
  g_pass.sx = sx;
  g_pass.sy = sy;
}

// A picture stamped as the finished 3D picture is re-opened by a models pass when the conditions for
// drawing models over it multisampled hold; stale stamps are dropped.
static void models_pass() {
  // Only colour slot 0 can make this a models pass, but the loop visits the others as well to drop
  // their old stamps. It needs the final pass size, so it runs after `find_attachments`, and
  // before `choose_msaa`, which reads the result.
  g_pass.models = 0;
  for (uint32_t i = 0; i < g_pass.ncolor; i++) {
    vk_image *im = g_pass.att[i].image;
    if (!im || !im->ms_present) continue;
    // A stamp lives for two presents: one made at 100 still holds at 102 and is dropped at 103.
    // Zero means no stamp.
    if (g_present_count > im->ms_present + 2) {
      im->ms_present = 0;
      if (vk_ms_resolve) vk_ms_resolve(im);
      im->ms_current = 0;
      continue;
    }
    // The upscaler is not part of this renderer, so it is always off here.
    if (i == 0 && g_vk.msaa >= 2 && g_vk.sample_shading && frame_is_now(aa_pass_frame) &&
        g_pass.w == g_render_host[0] && g_pass.h == g_render_host[1])
      g_pass.models = 1;
  }
}

static void dump_begin_line() {
  char line[700];
  size_t at = 0;
  line[0] = 0;
  // `at` adds up the lengths snprintf reports, so the 80 bytes held back leave room for a whole
  // entry and keep `at` inside the buffer.
  for (uint32_t i = 0; i < g_pass.ncolor && at < sizeof line - 80; i++)
    if (g_pass.att[i].image)
      at += (size_t)snprintf(line + at, sizeof line - at, " c%u %p %ux%u f%#x", i, (void *)(uintptr_t)st.color[i],
                             g_pass.att[i].width, g_pass.att[i].height, (unsigned)g_pass.att[i].format);
  if (g_pass.ds.image)
    snprintf(line + at, sizeof line - at, " d %p %ux%u f%#x", (void *)(uintptr_t)st.depth, g_pass.ds.width,
             g_pass.ds.height, (unsigned)g_pass.ds.format);
  log_printf("[dump] begin pass %03d:%s%s\n", g_dump_no, line, g_pass.msaa ? " (MSAA)" : "");
  // Saved now because passes end lazily: by then `st` may already name the next pass's targets.
  dump_tex = g_pass.att[0].image ? st.color[0] : 0;
  dump_depth = g_pass.ds.image ? st.depth : 0;
  dump_lv = g_pass.att[0].level;
  dump_ly = g_pass.att[0].layer;
}

void begin_pass() {
  // An open pass is reused as long as the targets are unchanged, so callers can call this before
  // each clear or draw.
  if (g_pass.in_pass && !st.targets_changed) return;
  // The old pass must be closed before `find_attachments` overwrites `g_pass`, since its
  // bookkeeping reads the old attachments. The barrier that follows then lands between the two
  // passes.
  vk_end_pass();
  st.targets_changed = 0;
  VkCommandBuffer cb = vk_cmd();
  vk_full_barrier(cb);
  find_attachments();
  // `find_attachments` returns its verdict through `g_pass.msaa`. It is taken out and zeroed here,
  // so the flag is set again only if `choose_msaa` succeeds.
  bool candidate = g_pass.msaa;
  g_pass.msaa = 0;
  pass_plan p;
  plan_of(p);
  for (uint32_t k = 0; k < p.n; k++) {
    g_pass.images[k] = p.slot[k]->image;
    g_pass.views[k] = p.slot[k]->view;
  }
  g_pass.natt = p.n;
  pass_scale(p);
  ui_pass_begin();
  // Must precede `models_pass` and `choose_msaa`, because the latter decides by both `want_depth`
  // and `models`.
  g_pass.want_depth = ms_want_depth;
  models_pass();
  if (candidate) choose_msaa(p);
  for (uint32_t k = 0; k < p.n; k++) {
    vk_rt &a = *p.slot[k];
    a.image->ms_current = g_pass.msaa;
    // A single-sampled pass draws on the image itself, so anything still held in the companion is
    // resolved into it first. The exception is the depth of a models pass that did not ask for
    // depth, which is left unresolved.
    if (!g_pass.msaa && !(a.depth && g_pass.models && !g_pass.want_depth) && vk_ms_resolve) vk_ms_resolve(a.image);
  }
  // Created only now because `choose_msaa` may have changed both the sample count and the depth
  // format.
  g_pass.rp = vk_render_pass(g_pass.formats, g_pass.nformats, g_pass.depth, g_pass.samples);
  cb = vk_cmd();
  gp_mark(cb, "  (between passes)");
  // Copied because it is printed when the pass ends. Emptying the source keeps the note from being
  // reported again by the next pass.
  snprintf(s_pass_note, sizeof s_pass_note, "%s", gp_pass_note);
  gp_pass_note[0] = 0;
  VkRenderPassBeginInfo bi = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
  bi.renderPass = g_pass.rp;
  bi.framebuffer = vk_framebuffer(g_pass.rp, g_pass.views, g_pass.natt, g_pass.w, g_pass.h);
  bi.renderArea = {{0, 0}, {g_pass.w, g_pass.h}};
  vkCmdBeginRenderPass(cb, &bi, VK_SUBPASS_CONTENTS_INLINE);
  ss_clear();
  g_pass.in_pass = 1;
  g_pass.draws_at = stat_draws.load();
  g_pass.ds_written = 0;
  if (g_dump_active) dump_begin_line();
  stat_passes++;
}

// ---- Viewport and scissor ----

void set_viewport(VkCommandBuffer cb, float x, float y, float width, float height, float min_depth,
                  float max_depth) {
  if (height == 0.0f) height = 1.0f;
  // Written as a negated comparison so that NaN is replaced along with zero and negative widths.
  if (!(width > 0.0f)) width = 1.0f;
  min_depth = std::clamp(min_depth, 0.0f, 1.0f);
  max_depth = std::clamp(max_depth, 0.0f, 1.0f);
  // Flipped: the console's window origin is at the bottom left.
  float v[6] = {x, y + height, width, -height, min_depth, max_depth};
  // Compares what is sent to Vulkan, after the flip: y 0 and height 720 are stored as 720 and
  // -720. The comparison is bytewise, so at worst an equal value with different bits is recorded
  // once more.
  if ((ss.valid & SS_VIEWPORT) && !memcmp(v, ss.viewport, sizeof v)) return;
  memcpy(ss.viewport, v, sizeof v);
  ss.valid |= SS_VIEWPORT;
  VkViewport vp = {v[0], v[1], v[2], v[3], v[4], v[5]};
  vkCmdSetViewport(cb, 0, 1, &vp);
}

// The state's target size in pass pixels.
static void scaled_target(int64_t *w, int64_t *h) {
  *w = g_pass.target_w;
  *h = g_pass.target_h;
  // Adding 0.5 before truncation rounds to the nearest pixel: 853 at scale 1.5 is 1279.5 and
  // becomes 1280.
  if (g_pass.sx != 1.0f) {
    *w = (int64_t)((double)*w * g_pass.sx + 0.5);
    *h = (int64_t)((double)*h * g_pass.sy + 0.5);
  }
}

static int64_t round_half_away(double v) { return (int64_t)std::round(v); }

// Works in guest pixels first (interface adjustments, then the debug modes), scales to pass
// pixels, and clips last. The clip has to be last because the earlier steps can push the box
// outside the target.
VkRect2D scissor_rect() {
  int64_t tw, th;
  scaled_target(&tw, &th);
  // No target with a known size means there is nothing to map against, so the whole pass is used.
  if (tw == 0) return {{0, 0}, {g_pass.w, g_pass.h}};
  // Guest values are 32-bit; the arithmetic is 64-bit so that no sum of them wraps.
  int64_t x, y, w, h;
  if (ui_relax_scissor) {
    x = y = 0, w = tw, h = th;
  } else {
    x = st.scissors[0][0], y = st.scissors[0][1], w = st.scissors[0][2], h = st.scissors[0][3];
    int64_t cw = round_half_away(g_pass.w / (double)g_pass.sx), ch = round_half_away(g_pass.h / (double)g_pass.sy);
    // A scissor covering the whole pass is left alone; only a partial box is squeezed vertically
    // to follow the interface. `ui_scissor_v` picks the offset: 0 none, 1 half of the spare
    // height, otherwise all of it. With k = 0.75, ch = 720 and mode 1, o is 90, so y 101 and
    // height 200 become y 165 (from 165.75) and height 151 (316 - 165).
    if (ui_scissor_v >= 0 && (x > 0 || y > 0 || w < cw || h < ch) && g_render_aspect > 0) {
      double k = g_render_aspect / (16.0 / 9.0);
      double o = ui_scissor_v == 0 ? 0 : ui_scissor_v == 1 ? ch * (1 - k) / 2 : ch * (1 - k);
      int64_t y2 = (int64_t)std::floor(y * k + o);
      h = (int64_t)std::ceil((y + h) * k + o) - y2;
      y = y2;
    }
    float m[4];
    if (ui_preview_map(m)) {
      // `m` holds offset and scale for x, then for y. The new origin waits in temporaries because
      // the width and height below still need the old one.
      int64_t x2 = round_half_away(x * (double)m[1] + m[0]), y2 = round_half_away(y * (double)m[3] + m[2]);
      w = round_half_away((x + w) * (double)m[1] - x * (double)m[1]);
      h = round_half_away((y + h) * (double)m[3] - y * (double)m[3]);
      x = x2, y = y2;
    }
  }
  if (!g_pass.has_color) {
    const float *vp = st.viewports[0];
    int mode = g_shadow_scissor_mode.load(std::memory_order_relaxed);
    if (mode == 1) {
      x = (int64_t)vp[0], y = (int64_t)vp[1], w = (int64_t)vp[2], h = (int64_t)vp[3];
    } else if (mode == 2) {
      // Reflects the box within the viewport: with viewport y 0 and height 1024, y 100 and height
      // 200 become y 724.
      y = (int64_t)vp[3] + 2 * (int64_t)vp[1] - y - h;
    }
  }
  if (g_pass.sx != 1.0f) {
    double sx = g_pass.sx, sy = g_pass.sy;
    // The start is rounded down and the end up, so a partly covered pixel stays inside. At scale
    // 1.5, x 101 and width 51 give 151 (from 151.5) to 228, a width of 77.
    int64_t x2 = (int64_t)std::floor(x * sx), y2 = (int64_t)std::floor(y * sy);
    w = std::min<int64_t>((int64_t)std::ceil((x + w) * sx) - x2, 1ll << 30);
    h = std::min<int64_t>((int64_t)std::ceil((y + h) * sy) - y2, 1ll << 30);
    x = x2, y = y2;
  }
  int64_t cw = std::min<int64_t>(tw, g_pass.w), ch = std::min<int64_t>(th, g_pass.h);
  int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
  // An empty rectangle tells `clear` to record nothing.
  if (x0 >= cw || y0 >= ch) return {{0, 0}, {0, 0}};
  // A negative origin costs width: x -10 with width 100 becomes x 0 with width 90. This precedes
  // the right-hand clip, which assumes the origin is already `x0`. A width that ends up negative
  // is raised to zero before the unsigned cast.
  w += std::min<int64_t>(x, 0);
  h += std::min<int64_t>(y, 0);
  if (x0 + w > cw) w = cw - x0;
  if (y0 + h > ch) h = ch - y0;
  w = std::max<int64_t>(w, 0);
  h = std::max<int64_t>(h, 0);
  return {{(int32_t)x0, (int32_t)y0}, {(uint32_t)w, (uint32_t)h}};
}

void apply_scissor(VkCommandBuffer cb) {
  VkRect2D r = scissor_rect();
  int32_t s[4] = {r.offset.x, r.offset.y, (int32_t)r.extent.width, (int32_t)r.extent.height};
  if ((ss.valid & SS_SCISSOR) && !memcmp(s, ss.scissor, sizeof s)) return;
  memcpy(ss.scissor, s, sizeof s);
  ss.valid |= SS_SCISSOR;
  vkCmdSetScissor(cb, 0, 1, &r);
}

// ---- Clears ----

enum { CLEAR_SLOTS = 256 };
// An open-addressed table whose entries are not removed, so a free slot ends a search. Only the
// hash is stored, not the parameters it was made from.
static struct {
  uint64_t key;  // 0: free
  VkPipeline pipeline;  // null: its creation failed, so that clear draws nothing
} clear_tab[CLEAR_SLOTS];
static VkPipelineLayout pc_layout;

static bool clear_draw_on() {
  int v = g_clear_draw.load(std::memory_order_relaxed);
  // The environment is read on the first call only; later stores to the variable then decide.
  // Unset or "0" gives attachment clears.
  if (v < 0) {
    const char *e = getenv("VORN_CLEAR_DRAW");
    v = e && atoi(e) != 0;
    g_clear_draw.store(v, std::memory_order_relaxed);
  }
  return v != 0;
}

static uint64_t clear_key(int index, uint32_t kind, uint32_t mask, bool depth, bool stencil, uint32_t stencil_mask) {
  const uint64_t G = 0x9e3779b97f4a7c15ull;
  uint64_t h = (0xcbf29ce484222325ull ^ (uint64_t)(int64_t)index) * G;
  // Everything that shapes the pipeline must be mixed in here, or two different clears would share
  // one. The sample count is covered by the render pass handle.
  const uint64_t values[] = {kind, mask, depth, stencil, stencil_mask & 0xFF, (uint64_t)g_pass.rp, g_pass.nformats};
  for (uint64_t v : values) h = (h ^ (h >> 29) ^ v) * G;
  h ^= h >> 29;
  h ^= h >> 32;
  // Zero marks a free slot, so a hash of 0 is moved to 1.
  return h <= 1 ? 1 : h;
}

static VkPipeline make_clear_pipeline(int index, uint32_t kind, uint32_t mask, bool depth, bool stencil,
                                      uint32_t stencil_mask) {
  if (!pc_layout) {
    VkPushConstantRange pr = {VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, 32};
    VkPipelineLayoutCreateInfo ci = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    ci.pushConstantRangeCount = 1;
    ci.pPushConstantRanges = &pr;
    VkPipelineLayout &l = pc_layout;
    VK_CHECK(vkCreatePipelineLayout(g_vk.dev, &ci, NULL, &l));
  }
  char frag[24];
  // Without a colour target the shader is "clear.frag.none"; otherwise the name carries the type
  // and slot, so kind 2 on target 3 gives "clear.frag.u3".
  if (index < 0) snprintf(frag, sizeof frag, "clear.frag.none");
  else snprintf(frag, sizeof frag, "clear.frag.%c%d", kind == 1 ? 'i' : kind == 2 ? 'u' : 'f', index);
  fs_pipeline_desc d = {"clear.vert", frag, g_pass.rp, g_pass.samples, pc_layout, {}, nullptr, 0, true};
  d.ds.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
  // Vulkan writes depth only while the depth test is enabled, so the test is on with a comparison
  // that always passes.
  d.ds.depthTestEnable = d.ds.depthWriteEnable = depth;
  d.ds.depthCompareOp = VK_COMPARE_OP_ALWAYS;
  d.ds.stencilTestEnable = stencil;
  // The write mask restricts the clear to the guest's stencil bits. The reference of 0 is a
  // placeholder, because `drawn_clear` sets it dynamically.
  d.ds.front = {VK_STENCIL_OP_KEEP, VK_STENCIL_OP_REPLACE, VK_STENCIL_OP_REPLACE, VK_COMPARE_OP_ALWAYS, 0xFF,
                stencil_mask & 0xFF, 0};
  d.ds.back = d.ds.front;
  VkPipelineColorBlendAttachmentState att[8] = {};
  // Every colour slot of the render pass needs a blend entry, so the ones not being cleared get a
  // write mask of 0 and keep their contents.
  for (uint32_t i = 0; i < g_pass.nformats; i++) att[i].colorWriteMask = (int)i == index ? (mask & 15) : 0;
  d.att = att;
  d.natt = g_pass.nformats;
  VkPipeline p = vk_fs_pipeline(d);
  if (!p) log_printf("[vk] clear pipeline failed\n");
  return p;
}

static VkPipeline clear_pipeline(int index, uint32_t kind, uint32_t mask, bool depth, bool stencil,
                                 uint32_t stencil_mask) {
  uint64_t key = clear_key(index, kind, mask, depth, stencil, stencil_mask);
  uint32_t first = (uint32_t)(key & (CLEAR_SLOTS - 1));
  uint32_t at = first;
  for (uint32_t k = 0; k < CLEAR_SLOTS; k++) {
    uint32_t s = (first + k) & (CLEAR_SLOTS - 1);
    // The result may be null: a failed creation is remembered and not attempted again on each
    // clear.
    if (clear_tab[s].key == key) return clear_tab[s].pipeline;
    if (!clear_tab[s].key) {
      at = s;
      break;
    }
  }
  // A full table replaces the entry in the key's first slot; its pipeline may still be in use by
  // recorded commands, so it is kept rather than destroyed.
  VkPipeline p = make_clear_pipeline(index, kind, mask, depth, stencil, stencil_mask);
  clear_tab[at] = {key, p};
  return p;
}

static void drawn_clear(int index, uint32_t kind, const uint32_t *colour, uint32_t mask, bool depth, bool stencil,
                        uint32_t stencil_value, uint32_t stencil_mask, float depth_value, VkRect2D r) {
  VkPipeline p = clear_pipeline(index, kind, mask, depth, stencil, stencil_mask);
  if (!p) return;
  VkCommandBuffer cb = vk_cmd();
  vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p);
  // The pipeline, viewport and scissor set here bypass the cache, so the next draw has to record
  // its own again.
  ss_clear();
  if (stencil) vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, stencil_value & 0xFF);
  int64_t w, h;
  scaled_target(&w, &h);
  if (!w) w = g_pass.w;
  if (!h) h = g_pass.h;
  VkViewport vp = {0, 0, (float)w, (float)h, 0, 1};
  vkCmdSetViewport(cb, 0, 1, &vp);
  vkCmdSetScissor(cb, 0, 1, &r);
  // 32 bytes, matching the range in `pc_layout`: words 0-3 are the colour's raw bits, word 4 is
  // the depth, and the rest stay zero.
  uint32_t pc[8] = {};
  if (colour) memcpy(pc, colour, 16);
  memcpy(&pc[4], &depth_value, 4);
  vkCmdPushConstants(cb, pc_layout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof pc, pc);
  vkCmdDraw(cb, 3, 1, 0, 0);
}

void clear(int index, uint32_t kind, const uint32_t *colour, uint32_t mask, bool clear_depth, bool clear_stencil,
           uint32_t stencil_value, uint32_t stencil_mask, float depth_value) {
  if (index > 7 || index < -1) return;
  bool ds_clear = index < 0;
  if (ds_clear && !clear_depth && !clear_stencil) return;
  if (ds_clear) {
    ms_want_depth = 1;
    // A models pass opened single-sampled without depth is restarted, so that `choose_msaa` can
    // decide again now that depth is wanted.
    if (g_pass.in_pass && !g_pass.msaa && g_pass.models && !g_pass.want_depth) st.targets_changed = 1;
  }
  models_fxaa_track(ds_clear);
  begin_pass();
  if (g_dump_active)
    log_printf("[dump]   clear %d mask %#x depth %d stencil %d (after %llu draws)\n", index, mask, clear_depth,
               clear_stencil, (unsigned long long)(stat_draws.load() - g_pass.draws_at));
  if (!g_pass.in_pass) return;
  VkRect2D r = scissor_rect();
  if (!r.extent.width || !r.extent.height) return;
  // Attachment clears take depth in [0, 1] only, and the drawn clear's depth is clipped outside it; the
  // guest's float is whatever it wrote (NaN included).
  depth_value = depth_value >= 0.0f ? std::min(depth_value, 1.0f) : 0.0f;
  VkClearAttachment ca = {};
  if (!ds_clear) {
    // The state may name a target that was left out of the pass, and such a clear is dropped.
    if ((uint32_t)index >= g_pass.ncolor || !g_pass.att[index].image) return;
    if (!colour) return;
    // An attachment clear ignores colour write masks and overwrites all four channels, so a
    // partial mask has to be drawn.
    if ((mask & 15) != 15 || clear_draw_on()) {
      drawn_clear(index, kind, colour, mask & 15, false, false, 0, 0, depth_value, r);
      return;
    }
    ca.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    ca.colorAttachment = (uint32_t)index;
    // Copying raw bits suits all kinds, since the float, signed and unsigned members share one
    // union.
    memcpy(ca.clearValue.color.uint32, colour, 16);
  } else {
    if (!g_pass.ds.image) return;
    // Aspects the format lacks are dropped rather than refused, so a combined clear on a
    // depth-only target still clears depth.
    bool depth = clear_depth && (g_pass.ds.image->aspect & VK_IMAGE_ASPECT_DEPTH_BIT);
    bool stencil = clear_stencil && (g_pass.ds.image->aspect & VK_IMAGE_ASPECT_STENCIL_BIT);
    if (!depth && !stencil) return;
    g_pass.ds_written = 1;
    // Attachment clears cannot honour a stencil write mask either. Depth goes along in the same
    // draw.
    if (stencil && (stencil_mask & 0xFF) != 0xFF) {
      drawn_clear(-1, kind, nullptr, 0, depth, stencil, stencil_value, stencil_mask, depth_value, r);
      return;
    }
    ca.aspectMask = (depth ? VK_IMAGE_ASPECT_DEPTH_BIT : 0) | (stencil ? VK_IMAGE_ASPECT_STENCIL_BIT : 0);
    ca.clearValue.depthStencil.depth = depth_value;
    ca.clearValue.depthStencil.stencil = stencil_value & 0xFF;
  }
  VkClearRect cr = {r, 0, 1};
  vkCmdClearAttachments(vk_cmd(), 1, &ca, 1, &cr);
}

void clear_texture(const uint8_t *payload, uint64_t payload_len, uint32_t mask, uint32_t kind) {
  nvn_tex_ref ref;
  uint32_t color[4];
  // The payload must hold the reference and 16 bytes of colour. Both are copied out, so its
  // alignment does not matter.
  if (payload_len < sizeof ref + 16) return;
  memcpy(&ref, payload, sizeof ref);
  memcpy(color, payload + sizeof ref, 16);
  if (!ref.texture) return;
  // Save the targets and scissor 0, clear through target 0 alone, put them back.
  uint64_t saved_color[8];
  nvn_view_copy saved_view[8];
  uint8_t saved_has[8];
  memcpy(saved_color, st.color, sizeof saved_color);
  memcpy(saved_view, st.color_view, sizeof saved_view);
  memcpy(saved_has, st.color_has_view, sizeof saved_has);
  uint32_t saved_n = st.ncolor;
  uint64_t saved_depth = st.depth;  // the texture alone sizes the pass, not the depth target beside it
  int32_t saved_scissor[4];
  memcpy(saved_scissor, st.scissors[0], 16);
  // The open pass is closed while `st` still names its targets, before they are replaced below.
  vk_end_pass();
  memset(st.color, 0, sizeof st.color);
  st.color[0] = ref.texture;
  st.color_view[0] = ref.view;
  st.color_has_view[0] = ref.has_view;
  st.ncolor = 1;
  st.depth = 0;
  st.targets_changed = 1;
  // Entries 0 and 1 are the origin, 3 and 4 the size. Without a positive size the box is made
  // 16384 square, and `scissor_rect` trims it to the texture.
  if (ref.region[3] >= 1 && ref.region[4] >= 1) {
    st.scissors[0][0] = ref.region[0];
    st.scissors[0][1] = ref.region[1];
    st.scissors[0][2] = ref.region[3];
    st.scissors[0][3] = ref.region[4];
  } else {
    st.scissors[0][0] = st.scissors[0][1] = 0;
    st.scissors[0][2] = st.scissors[0][3] = 16384;
  }
  // A mask of 0 means all four channels here. `clear` may return without recording anything, and
  // the restore below runs regardless.
  clear(0, kind, color, mask ? mask : 15, false, false, 0, 0, 0.0f);
  vk_end_pass();
  memcpy(st.color, saved_color, sizeof saved_color);
  memcpy(st.color_view, saved_view, sizeof saved_view);
  memcpy(st.color_has_view, saved_has, sizeof saved_has);
  st.ncolor = saved_n;
  st.depth = saved_depth;
  memcpy(st.scissors[0], saved_scissor, 16);
  // Makes the next clear or draw begin a pass over the restored targets.
  st.targets_changed = 1;
}
