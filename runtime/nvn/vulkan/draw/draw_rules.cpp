// The game's own draws the draw treats specially, recognised by their programs' content: its FXAA pass
// (replaced by a copy or by the built-in FXAA), movie frames (kept from being skipped, letterboxed),
// passes that draw 3D models over the finished picture (kept consistent under MSAA, anti-aliased under
// FXAA), depth-bias changes in shadow passes, the repeated grass draw and the bottom-screen HUD pieces.
// Render thread, under the renderer lock.
#include "nvn/vulkan/draw/draw_rules.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "nvn/nvn_frame.h"
#include "nvn/nvn_live.h"
#include "nvn/nvn_texture.h"
#include "nvn/vulkan/draw/bound_state.h"
#include "nvn/vulkan/textures/copies.h"
#include "nvn/vulkan/device/gpuprof.h"
#include "nvn/vulkan/draw/draw.h"
#include "nvn/vulkan/draw/exec.h"
#include "nvn/vulkan/passes/passes.h"
#include "nvn/vulkan/renderer.h"
#include "nvn/vulkan/draw/stage_binding.h"
#include "nvn/vulkan/standin_stages.h"
#include "nvn/vulkan/vk.h"
#include "shell/config.h"
#include "shell/log.h"

// GPU profile texts of the rules, in one place.
static const char k_mark_fxaa_note[] = " (FXAA)";
static const char k_mark_fxaa_copy[] = "  FXAA off: a copy";
static const char k_mark_fxaa_builtin[] = "  FXAA 3.11";
static const char k_mark_models_fxaa[] = "  FXAA over 3D models (menus)";

// Readers test this for equality with the present count, so a value left from an earlier frame
// needs no reset. It is set when the pass is met, even if the pass is then replaced.
uint64_t aa_pass_frame;
models_runs g_models_runs;
grass_table g_grass;

// The upscaler is not part of this build: every rule runs as without upscaling.
static bool upscaling_on() { return false; }

// ---- Pure parts ----

int movie_pick(nvn_texture *const *textures, uint32_t count) {
  int luma = -1, chroma = -1;
  for (uint32_t i = 0; i < count; i++) {
    if (!textures[i]) continue;
    if (textures[i]->format == 1) luma = (int)i;
    if (textures[i]->format == 13) chroma = (int)i;
  }
  if (luma < 0 || chroma < 0) return -1;
  const nvn_texture *y = textures[luma], *uv = textures[chroma];
  // A 1920 x 1080 luma needs a 960 x 540 chroma. The 64-bit factor keeps the doubling from
  // wrapping, and refusing a zero chroma height means the luma height returned is never zero.
  if (!uv->height || y->width != 2ull * uv->width || y->height != 2ull * uv->height) return -1;
  return luma;
}

bool movie_letterbox(const float vp[4], uint32_t pass_w, uint32_t pass_h, float sx, float sy, float movie_aspect,
                     float out[4]) {
  // The negated comparisons also turn away NaN, which a plain `<= 0` would let through.
  if (!pass_h || !(sx > 0) || !(sy > 0) || !(movie_aspect > 0)) return false;
  // The viewport is in unscaled units while the pass is in target pixels: 1920 pixels at scale 1.5
  // give W = 1280. Rounding lets the next line compare exactly.
  float W = std::round((float)pass_w / sx), H = std::round((float)pass_h / sy);
  if (vp[0] != 0 || vp[1] != 0 || vp[2] != W || vp[3] != H || !(H > 0)) return false;
  float A = W / H;
  if (std::fabs(movie_aspect / A - 1.0f) < 0.01f) return false;
  float w = W, h = H;
  // The side that would overflow shrinks and the rest is centred. A 4:3 movie in 1280 x 720 gets w
  // = 960 and x = 160; one of aspect 2.4 gets h = 533.3 and y = 93.3.
  if (movie_aspect < A)
    w = H * movie_aspect;
  else
    h = W / movie_aspect;
  out[0] = (W - w) / 2;
  out[1] = (H - h) / 2;
  out[2] = w;
  out[3] = h;
  return true;
}

void models_runs_note(models_runs &r, uint64_t now, bool depth_test) {
  if (r.frame != now) {
    // Only the directly preceding frame counts: going from frame 10 to 11 keeps the runs of 10,
    // going from 10 to 12 gives 0.
    r.runs_last = r.frame + 1 == now ? r.runs : 0;
    r.frame = now;
    r.runs = 0;
    r.open = 0;
  }
  // A run is counted at its first depth-tested draw, so the current run is already included.
  // Tested, tested, untested, tested makes two runs.
  if (depth_test && !r.open) r.runs++;
  r.open = depth_test;
}

bool bias_changed(bias_memory &m, const float offset[3], uint32_t poly) {
  // The comparison is by bytes, so 0.0 and -0.0 count as a change while an identical NaN does not.
  bool changed = memcmp(m.offset, offset, sizeof m.offset) != 0 || m.poly != poly;
  memcpy(m.offset, offset, sizeof m.offset);
  m.poly = poly;
  return changed;
}

// The constant is odd, so multiplying by it modulo 2^64 mixes the bits without losing any.
static const uint64_t k_golden = 0x9e3779b97f4a7c15ull;

uint64_t grass_key(bool indexed, uint64_t index_address, int32_t base_vertex, uint32_t first, uint32_t count,
                   uint64_t vertex_buffer0, uint64_t depth_target) {
  // The base vertex is sign-extended, so -1 becomes all ones before the sum. Multiplying between
  // the xors makes the position of each input matter: swapping count and vertex buffer gives
  // another key.
  uint64_t a = indexed ? (uint64_t)(int64_t)base_vertex + index_address * k_golden : first;
  return ((((a ^ count) * k_golden) ^ vertex_buffer0) * k_golden) ^ depth_target;
}

void grass_lay(grass_table &g, uint64_t key, uint64_t now) {
  // The first lay of a new frame empties the table. Clearing n is enough, because entries at or
  // past n are not read.
  if (g.frame != now) {
    g.n = 0;
    g.frame = now;
  }
  for (uint32_t i = 0; i < g.n; i++)
    if (g.laid[i].key == key) {
      g.laid[i].count++;
      return;
    }
  // Once 64 geometries are laid, a new one is dropped. grass_take then finds nothing for it and
  // its grass draw keeps writing depth.
  if (g.n < GRASS_ENTRIES) g.laid[g.n++] = {key, 1};
}

bool grass_take(grass_table &g, uint64_t key, uint64_t now) {
  // Until something is laid in this frame the table still holds an older frame's entries, and
  // these must not match.
  if (g.frame != now) return false;
  for (uint32_t i = 0; i < g.n; i++)
    if (g.laid[i].key == key && g.laid[i].count > 0) {
      // Each lay pays for one take: geometry laid twice is taken twice and the third request
      // fails. An entry at zero stays in place, and a later lay of the same key raises it again.
      g.laid[i].count--;
      return true;
    }
  return false;
}

bool fxaa_active_of(uint32_t msaa, int fxaa_setting, bool sample_shading) {
  // With MSAA at 0 or 1 the setting decides; from 2 samples up the setting is ignored.
  return msaa < 2 ? fxaa_setting != 0 : sample_shading;
}

static bool fxaa_active() { return fxaa_active_of(g_vk.msaa, config_live_fxaa(), g_vk.sample_shading); }

bool full_picture(uint32_t w, uint32_t h) {
  // The frame comparison makes this false for passes that come before the game's FXAA pass within
  // the same frame.
  return !upscaling_on() && fxaa_active() && aa_pass_frame == g_present_count && w == g_render_host[0] &&
         h == g_render_host[1];
}

// ---- What the draw samples ----

// Fragment texture binding n of the draw's program, through the state's handle and texture pool; null
// when it resolves to nothing. The pool entry (with its view description) goes to *entry.
static nvn_texture *fs_texture(const vk_program *p, uint32_t n, const nvn_texture_pool_entry **entry) {
  return stage_texture(1, p ? p->fs_result : nullptr, n, entry);
}

// Null without a colour target or when the lookup finds nothing; both callers test for it.
static nvn_texture *color0_texture() {
  return st.ncolor ? (nvn_texture *)nvn_live_find(NVN_KIND_TEXTURE, st.color[0]) : nullptr;
}

// ---- Own draws ----
// One colour attachment, loaded and stored in GENERAL: the passes stage's own render pass of that format,
// so pipelines made for either draw in both.
static VkRenderPass one_colour_pass(VkFormat format) { return vk_render_pass(&format, 1, VK_FORMAT_UNDEFINED, 1); }

// The write keeps a pointer to `ii`, so both structures must stay alive until
// vkUpdateDescriptorSets has run.
static void write_sampler(VkDescriptorSet set, uint32_t binding, VkImageView view, VkSampler sampler,
                          VkWriteDescriptorSet *w, VkDescriptorImageInfo *ii) {
  *ii = {sampler, view, VK_IMAGE_LAYOUT_GENERAL};
  *w = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
  w->dstSet = set;
  w->dstBinding = binding;
  w->descriptorCount = 1;
  w->descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  w->pImageInfo = ii;
}

// ---- Rule: the game's FXAA pass ----

VkDescriptorSetLayout fxaa_set_layout;
VkPipelineLayout fxaa_layout;
enum : uint32_t { FXAA_PIPELINES = 8 };
static struct {
  VkFormat format;
  VkRenderPass rp;
  VkPipeline pipeline;
} fxaa_tab[FXAA_PIPELINES];
// Entries 0 to fxaa_n - 1 are filled. They are never removed, so a format keeps its slot and its
// render pass for good.
static uint32_t fxaa_n;

static void fxaa_layouts() {
  // The pipeline layout is made last, so when it is set the descriptor set layout it is built from
  // exists too.
  if (fxaa_layout) return;
  VkDescriptorSetLayoutBinding b = {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT,
                                    nullptr};
  VkDescriptorSetLayoutCreateInfo li = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  li.bindingCount = 1;
  li.pBindings = &b;
  VK_CHECK(vkCreateDescriptorSetLayout(g_vk.dev, &li, NULL, &fxaa_set_layout));
  VkPipelineLayoutCreateInfo ci = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  ci.setLayoutCount = 1;
  ci.pSetLayouts = &fxaa_set_layout;
  VK_CHECK(vkCreatePipelineLayout(g_vk.dev, &ci, NULL, &fxaa_layout));
}

static VkPipeline fxaa_make(VkRenderPass rp) {
  VkPipelineColorBlendAttachmentState att = {};
  att.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                       VK_COLOR_COMPONENT_A_BIT;
  // The zeroed blend and depth states mean no blending, no depth test and no depth write: the
  // result simply replaces the target's pixels. `att` is passed by pointer and must outlive the
  // vk_fs_pipeline call.
  fs_pipeline_desc d = {"resolve.vert", "fxaa.frag", rp, 1, fxaa_layout, {}, &att, 1, false};
  d.ds.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
  VkPipeline p = vk_fs_pipeline(d);
  if (!p) log_printf("[vk] FXAA pipeline failed\n");
  return p;
}

// The replacement pipeline for a target format. The game draws its FXAA pass into one or two formats, so
// eight are plenty; a ninth format is drawn by the game's own FXAA (said once) rather than making a
// pipeline per draw that nothing could keep.
static bool fxaa_pipeline(VkFormat format, VkRenderPass *rp, VkPipeline *pipeline) {
  for (uint32_t i = 0; i < fxaa_n; i++)
    if (fxaa_tab[i].format == format) {
      *rp = fxaa_tab[i].rp;
      *pipeline = fxaa_tab[i].pipeline;
      // A remembered failure has a null pipeline and answers false here without another attempt.
      return *pipeline != VK_NULL_HANDLE;
    }
  if (fxaa_n == FXAA_PIPELINES) {
    if (LOG_FIRST_TIME()) log_printf("[vk] FXAA: a ninth target format (%d) keeps the game's FXAA\n", (int)format);
    return false;
  }
  // The layouts must exist before fxaa_make, which builds the pipeline against fxaa_layout.
  fxaa_layouts();
  *rp = one_colour_pass(format);
  *pipeline = fxaa_make(*rp);
  // A failed pipeline is remembered too, so the failure is not asked again at every frame.
  fxaa_tab[fxaa_n++] = {format, *rp, *pipeline};
  return *pipeline != VK_NULL_HANDLE;
}

// The built-in FXAA 3.11 from the sampled picture into colour target 0; false when it cannot be drawn.
static bool fxaa_builtin(nvn_texture *src, const nvn_texture_pool_entry *src_entry, nvn_texture *dst) {
  vk_image *si = vk_tex(src, 0), *di = vk_tex(dst, 1);
  // These refusals come before the pass is ended, so the game's own draw can go on in the open
  // pass.
  if (!si || !di || !si->image || !di->image || si->samples > 1 || di->samples > 1) return false;
  vk_end_pass();
  // If a later step fails, the pass is already over. This flag makes the game's own FXAA draw,
  // which then takes over, begin a new one.
  st.targets_changed = 1;
  if (vk_ms_resolve) {
    vk_ms_resolve(si);
    vk_ms_resolve(di);
  }
  VkImageView sv = vk_view(src, &src_entry->view, src_entry->has_view, 0, 1);
  const nvn_view_copy *dv = st.color_has_view[0] ? &st.color_view[0] : nullptr;
  VkImageView tv = vk_view(dst, &st.color_view[0], st.color_has_view[0], 1, 1);
  VkFormat format = (VkFormat)di->format;
  // Vulkan wants the render pass format to equal the format of the attachment view. A view that
  // overrides the format therefore decides, provided the image really has the format its texture
  // record maps to.
  if (dv && (dv->mask & 4) && vk_format(dst->format) == (VkFormat)di->format) format = vk_format(dv->format);
  VkRenderPass rp;
  VkPipeline pipeline;
  if (!sv || !tv || !fxaa_pipeline(format, &rp, &pipeline)) return false;
  // The target's state changes only past the last failure exit, when the draw is certain to write
  // it.
  di->ms_current = 0;
  di->gpu_owned = 1;
  uint32_t level = dv && (dv->mask & 1) ? dv->base_level : 0;
  // The size is that of the mip level drawn: 1280 x 720 at level 1 is 640 x 360, and no side falls
  // below 1. Shifting a 32-bit value by 32 or more is undefined, hence the test on the level.
  uint32_t w = std::max(1u, level < 32 ? di->width >> level : 0), h = std::max(1u, level < 32 ? di->height >> level : 0);
  VkCommandBuffer cb = vk_cmd();
  // Earlier writes to the source must be finished and visible before the shader samples it.
  vk_full_barrier(cb);
  VkDescriptorSet set = vk_alloc_set(fxaa_set_layout);
  VkWriteDescriptorSet wr;
  VkDescriptorImageInfo ii;
  write_sampler(set, 0, sv, vk_default_sampler(1), &wr, &ii);
  vkUpdateDescriptorSets(g_vk.dev, 1, &wr, 0, nullptr);
  vk_fs_draw(cb, rp, tv, w, h, pipeline, fxaa_layout, set, {{0, 0}, {w, h}});
  vk_gpuprof_mark(k_mark_fxaa_builtin);
  return true;
}

bool fxaa_pass_rule(draw_info &d) {
  if (d.code_hash != RULE_FXAA_PROGRAM) return false;
  // Noted before the settings are looked at, because full_picture and models_fxaa_track need to
  // know the pass came by whichever way it is drawn.
  aa_pass_frame = g_present_count;
  vk_gpuprof_note(k_mark_fxaa_note);
  int on = config_live_fxaa(), mode = config_live_fxaa_mode();
  // With FXAA on, only mode 1 asks for the built-in one. With FXAA off the mode plays no part.
  if (on && mode != 1) return false;
  const translation_result *fs = d.program ? d.program->fs_result : nullptr;
  // A single texture leaves no doubt which one is the picture. Each false return from here on
  // leaves the pass to the game's own program.
  if (!fs || fs->texture_count != 1 || st.ncolor < 1 || !st.color[0]) return false;
  const nvn_texture_pool_entry *entry = nullptr;
  nvn_texture *src = fs_texture(d.program, 0, &entry);
  nvn_texture *dst = color0_texture();
  if (!src || !dst || src == dst) return false;
  // Even with FXAA off the picture has to travel from the sampled texture to the colour target, so
  // the draw becomes a copy instead of being dropped.
  if (!on) {
    nvn_tex_ref s = {}, t = {};
    s.texture = (uint64_t)(uintptr_t)src;
    t.texture = (uint64_t)(uintptr_t)dst;
    // The target's view goes along, so the copy lands in the part of the texture the draw would
    // have written.
    if (st.color_has_view[0]) {
      t.view = st.color_view[0];
      t.has_view = 1;
    }
    copy_texture(s, t, false);
    vk_gpuprof_mark(k_mark_fxaa_copy);
    return true;
  }
  return fxaa_builtin(src, entry, dst);
}

// ---- Rule: movie frames ----

nvn_texture *movie_texture(const draw_info &d) {
  const translation_result *fs = d.program ? d.program->fs_result : nullptr;
  if (!fs) return nullptr;
  nvn_texture *tex[64] = {};
  // Bindings past the 64th are not looked at; ones that resolve to nothing stay null and
  // movie_pick skips them.
  uint32_t n = std::min(fs->texture_count, 64u);
  for (uint32_t i = 0; i < n; i++) tex[i] = fs_texture(d.program, i, nullptr);
  int luma = movie_pick(tex, n);
  if (luma < 0) return nullptr;
  int chroma = -1;
  for (uint32_t i = 0; i < n; i++)
    if (tex[i] && tex[i]->format == 13) chroma = (int)i;
  // Both planes change every frame while the movie plays: checked every frame, never every eighth.
  renderer_mark_dynamic(tex[luma]);
  // The index is valid here: movie_pick succeeds only if a format 13 texture exists, and the loop
  // above picks the last one just as it does.
  renderer_mark_dynamic(tex[chroma]);
  return tex[luma];
}

bool movie_viewport(const draw_info &d, float viewport[4]) {
  if (!d.movie || !d.movie->height) return false;
  // The aspect comes from the luma plane's pixel size, 1920 / 1080 = 1.78 for example. The height
  // test above guards this division.
  return movie_letterbox(st.viewports[0], g_pass.w, g_pass.h, g_pass.sx, g_pass.sy,
                         (float)d.movie->width / (float)d.movie->height, viewport);
}

// ---- Rule: models passes ----

void models_pass_rules(const draw_info &d) {
  if (!g_pass.in_pass || !g_pass.models) return;
  if (!g_pass.msaa) {
    // A pass begun without depth cannot serve a draw that needs it, so such a draw starts a new
    // pass.
    if (d.wants_depth && !g_pass.want_depth) st.targets_changed = 1;
    return;
  }
  const models_runs &r = g_models_runs;
  // A draw without depth normally leaves the multisampled models pass. It stays when this frame
  // already has a run and the frame before had more than one: with runs_last = 2 an overlay
  // between two models does not split the pass, with runs_last = 1 it does. The counters do not
  // yet include the current draw.
  if (!d.wants_depth && !(r.frame == g_present_count && r.runs && r.runs_last > 1)) st.targets_changed = 1;
}

void models_pass_state(draw_info &d) {
  if (!d.ps) return;
  // Draws outside a models pass leave the run counters alone, so they neither end nor start a run.
  if (!g_pass.models) {
    d.ps->sample_shading = 0;
    return;
  }
  models_runs_note(g_models_runs, g_present_count, d.ps->depth_test != 0);
  // Only draws without depth test are shaded per sample, and only in a multisampled pass.
  d.ps->sample_shading = d.ps->depth_test ? 0 : g_pass.samples > 1;
}

// ---- Rule: depth bias ----

static bias_memory s_bias;

void depth_bias_rule() {
  if (!g_vk.bias_sync) return;
  // The memory is updated before the pass is looked at, so a change made in a colour pass is
  // absorbed there and not reported by a later depth-only draw.
  bool changed = bias_changed(s_bias, st.polygon_offset, st.polygon);
  if (changed && g_pass.in_pass && g_pass.nformats == 0) st.targets_changed = 1;
}

// ---- Rule: FXAA over 3D models drawn on a finished picture ----

static nvn_texture *mf_tex;  // colour target of the open run
// Present count at which the open run began; a run does not live past its frame.
static uint64_t mf_frame;
// Union of the areas drawn in the run, in target pixels: x0, y0 inclusive and x1, y1 exclusive.
static int32_t mf_x0, mf_y0, mf_x1, mf_y1;
// Copies of the target from before the run's first draw and after its last one. The closing draw
// samples both.
static vk_image mf_before, mf_after;

// A texture the game finalizes is forgotten, so that a record made again at its address is never taken
// for the run's target.
static void mf_forget(nvn_texture *t) {
  // The run is dropped without its closing draw, since its target is going away.
  if (mf_tex == t) mf_tex = nullptr;
}
// The variable exists only so that the registration runs during static initialisation.
static const bool s_mf_hooked = vk_on_texture_destroyed(mf_forget);

void ms_present_stamp() {
  if (!g_pass.in_pass || !g_pass.nformats) return;
  vk_image *im = g_pass.att[0].image;
  // Under MSAA only an image that already carries a stamp is renewed; without MSAA any image may
  // get its first one here.
  if (!im || (g_pass.msaa && !im->ms_present)) return;
  if (full_picture(g_pass.w, g_pass.h)) im->ms_present = g_present_count;
}

static void mf_close() {
  nvn_texture *t = mf_tex;
  // Cleared first, so every early return below still leaves the run closed.
  mf_tex = nullptr;
  // Image copies are not allowed inside a render pass, so the pass ends before picture_copy.
  vk_end_pass();
  st.targets_changed = 1;
  vk_image *im = t ? (vk_image *)(uintptr_t)t->image : nullptr;
  // A run in which no draw touched a pixel ends here, before the cost of a second copy. The copy
  // is needed because the closing draw cannot sample the image it is writing.
  if (!im || !im->image || mf_x0 >= mf_x1 || mf_y0 >= mf_y1 || !picture_copy(im, &mf_after)) return;
  VkRenderPass rp = one_colour_pass((VkFormat)im->format);
  VkPipeline pipeline = resolve_pipeline(rp, 6, 1);
  VkImageView target = vk_view(t, nullptr, 0, 1, 1);
  VkImageView after = vk_plain_view(&mf_after, mf_after.format, VK_IMAGE_ASPECT_COLOR_BIT);
  VkImageView before = vk_plain_view(&mf_before, mf_before.format, VK_IMAGE_ASPECT_COLOR_BIT);
  if (!pipeline || !target || !after || !before || !rs_set_layout) return;
  // The area grows by one pixel on each side, because smoothing an edge also changes its
  // neighbours, and is then cut to the image: 100..200 becomes 99..201, while 0 stays 0.
  int32_t x0 = std::max(mf_x0 - 1, 0), y0 = std::max(mf_y0 - 1, 0);
  int32_t x1 = std::min(mf_x1 + 1, (int32_t)im->width), y1 = std::min(mf_y1 + 1, (int32_t)im->height);
  if (x0 >= x1 || y0 >= y1) return;
  VkCommandBuffer cb = vk_cmd();
  VkDescriptorSet set = vk_alloc_set(rs_set_layout);
  VkWriteDescriptorSet wr[2];
  VkDescriptorImageInfo ii[2];
  write_sampler(set, 0, after, vk_default_sampler(1), &wr[0], &ii[0]);
  write_sampler(set, 1, before, vk_default_sampler(0), &wr[1], &ii[1]);
  vkUpdateDescriptorSets(g_vk.dev, 2, wr, 0, nullptr);
  // The draw is set up for the full image size and the last argument limits the pixels written to
  // the grown area.
  vk_fs_draw(cb, rp, target, im->width, im->height, pipeline, rs_layout, set,
             {{x0, y0}, {(uint32_t)(x1 - x0), (uint32_t)(y1 - y0)}});
  vk_full_barrier(cb);
  // Feedback snapshots of this texture still show the picture without the smoothing.
  draw_snapshots_stale_of((uint64_t)(uintptr_t)t);
  vk_gpuprof_mark(k_mark_models_fxaa);
  if (LOG_FIRST_TIME())
    log_printf("[vk] FXAA for 3D models drawn over a finished %ux%u picture (menus)\n", im->width, im->height);
}

void models_fxaa_track(bool wants_depth) {
  if (upscaling_on() || g_vk.msaa > 1 || !config_live_fxaa()) {
    mf_tex = nullptr;
    return;
  }
  uint64_t now = g_present_count;
  // A run left open by an earlier frame is dropped, not drawn: its copy and area belong to an
  // older picture.
  if (mf_tex && mf_frame != now) mf_tex = nullptr;
  nvn_texture *t = color0_texture();
  vk_image *im = t ? (vk_image *)(uintptr_t)t->image : nullptr;
  // A stamp of 0 means never stamped. At present count 100, stamps 98 to 100 are accepted.
  bool qualifies = im && wants_depth && im->ms_present && now - im->ms_present <= 2 && fxaa_active() &&
                   aa_pass_frame == now && im->width == g_render_host[0] && im->height == g_render_host[1];
  // Closing happens before the caller's draw is recorded, so a draw to another target or one
  // without depth comes after the smoothing. The same call may then open a run on the new target.
  if (mf_tex && (mf_tex != t || !qualifies)) mf_close();
  if (!qualifies || mf_tex) return;
  vk_end_pass();
  st.targets_changed = 1;
  // A deliberately empty area: the first noted draw replaces all four values through min and max.
  mf_x0 = mf_y0 = 1073741824;
  mf_x1 = mf_y1 = 0;
  // The run opens only if the copy worked; otherwise the next qualifying draw tries again.
  if (picture_copy(im, &mf_before)) {
    mf_tex = t;
    mf_frame = now;
  }
}

void models_fxaa_note() {
  // The area is taken from the viewport and scissor as last recorded, so this must follow the draw
  // and needs both to be valid.
  if (!mf_tex || !(ss.valid & SS_VIEWPORT) || !(ss.valid & SS_SCISSOR)) return;
  // The viewport is recorded flipped (y + height, -height): min and max of y and y + h cover both forms.
  float x = ss.viewport[0], y = ss.viewport[1], w = ss.viewport[2], h = ss.viewport[3];
  int32_t sx = ss.scissor[0], sy = ss.scissor[1], sw = ss.scissor[2], sh = ss.scissor[3];
  // Bounds round outwards, so partly covered pixels count, and are then cut by the scissor. A
  // flipped viewport with y = 720 and h = -720 gives 0..720.
  int32_t x0 = std::max((int32_t)std::floor(x), sx), x1 = std::min((int32_t)std::ceil(x + w), sx + sw);
  int32_t y0 = std::max((int32_t)std::floor(std::min(y, y + h)), sy);
  int32_t y1 = std::min((int32_t)std::ceil(std::max(y, y + h)), sy + sh);
  if (x0 >= x1 || y0 >= y1) return;
  mf_x0 = std::min(mf_x0, x0);
  mf_y0 = std::min(mf_y0, y0);
  mf_x1 = std::max(mf_x1, x1);
  mf_y1 = std::max(mf_y1, y1);
}

// ---- Rule: grass ----

static uint64_t draw_grass_key(const draw_info &d) {
  // The first 8 bytes of vertex buffer 0's binding are its address. The shadow and grass draws
  // must share buffer, counts and depth target to get the same key.
  uint64_t vb0;
  memcpy(&vb0, st.vertex_buffers[0], 8);
  return grass_key(d.indexed, d.index_address, d.base_vertex, d.first, d.count, vb0, st.depth);
}

bool grass_rule(draw_info &d) {
  // These tests come before grass_take, so a draw that writes no depth does not use up a laid
  // entry.
  if (d.code_hash != RULE_GRASS_PROGRAM || !d.ps || !d.ps->depth_test || !d.ps->depth_write) return false;
  if (!grass_take(g_grass, draw_grass_key(d), g_present_count)) return false;
  // The shadow pass already wrote this geometry's depth to the same depth target.
  d.ps->depth_write = 0;
  return true;
}

void grass_shadow_drawn(const draw_info &d) {
  if (d.code_hash == RULE_GRASS_SHADOW_PROGRAM) grass_lay(g_grass, draw_grass_key(d), g_present_count);
}

// ---- Rule: bottom-screen HUD pieces ----

void bottom_piece_outline(const pipeline_state &ps, uint32_t first, uint64_t end, float out[4]) {
  // Zeroed first, so each early return reports an empty outline.
  memset(out, 0, 4 * sizeof(float));
  uint32_t fmt = ps.attr_format[0], stream = ps.attr_stream[0];
  if (!(ps.attr_mask & 1) || (fmt != 103 && fmt != 106 && fmt != 109) || stream >= 16 || end <= first) return;
  uint64_t vb;
  memcpy(&vb, st.vertex_buffers[stream], 8);
  uint64_t stride = ps.stream_stride[stream];
  if (!vb || !stride) return;
  uint64_t n = std::min<uint64_t>(end - first, 64);
  uint64_t at = vb + (uint64_t)first * stride + ps.attr_offset[0];
  // The first test catches an address sum that wrapped. The second covers the last vertex read: 4
  // vertices of stride 20 span 3 * 20 + 8 = 68 bytes.
  if (at < vb || !nvn_in_window(at, (n - 1) * stride + 8)) return;
  const float *m = ui_bottom_m;
  // Starting from infinities lets the first vertex set both corners.
  float lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
  for (uint64_t i = 0; i < n; i++) {
    float v[2];
    memcpy(v, nvn_mem(at + i * stride), sizeof v);
    // The block is column-major with the offset in elements 12 and 13; z is ignored. With m[0] =
    // 1, m[4] = 0 and m[12] = 640, x = -100 lands at 540.
    float X = m[0] * v[0] + m[4] * v[1] + m[12], Y = m[1] * v[0] + m[5] * v[1] + m[13];
    lo[0] = std::fmin(lo[0], X);
    lo[1] = std::fmin(lo[1], Y);
    hi[0] = std::fmax(hi[0], X);
    hi[1] = std::fmax(hi[1], Y);
  }
  out[0] = lo[0];
  out[1] = lo[1];
  out[2] = hi[0];
  out[3] = hi[1];
}

bool bottom_hud_capture(const draw_info &d) {
  // A refused draw is drawn normally and leaves ui_bottom as it was.
  if (ui_bottom < 0 || !d.ps || d.ps->stencil_test) return false;
  bottom_hud_rec r = {};
  r.piece = ui_bottom;
  r.pipeline = (uint64_t)d.pipeline;
  r.layout = d.program ? (uint64_t)d.program->layout : 0;
  r.sets[0] = (uint64_t)d.sets[0];
  r.sets[1] = (uint64_t)d.sets[1];
  // Seventeen bits, matching the 17 buffer slots of the record. Slots of unused streams stay zero.
  r.vertex_mask = d.ps->stream_mask & 0x1FFFF;
  for (uint32_t i = 0; i < 17; i++)
    if (r.vertex_mask >> i & 1) {
      r.vertex_buffers[i] = ss.vertex_buffers[i];
      r.vertex_offsets[i] = ss.vertex_offsets[i];
    }
  // A DrawArrays call drawn through expanded indices is handed over as indexed too, with a base
  // vertex of 0.
  bool indexed = d.ib.buf != VK_NULL_HANDLE && (d.indexed || d.converted);
  r.indexed = indexed;
  if (indexed) {
    r.index_buffer = (uint64_t)d.ib.buf;
    r.index_offset = d.ib.offset;
    r.index_type = (uint32_t)d.ib.type;
    r.count = d.ib.count;
    r.base_vertex = d.indexed ? d.base_vertex : 0;
  } else {
    r.count = d.count;
    r.first_vertex = d.first;
  }
  r.instances = std::max(d.instances, 1u);
  r.first_instance = d.first_instance;
  memcpy(r.blend, st.blend_color, sizeof r.blend);
  if (g_pass.h && g_pass.sx > 0 && g_pass.sy > 0) {
    float W = (float)g_pass.w / g_pass.sx, H = (float)g_pass.h / g_pass.sy;
    const int32_t *s = st.scissors[0];
    // Scissor corners go from unscaled pass units to the 1280 x 720 UI space: with W = 1920, x =
    // 480 becomes 320. An unusable pass size or scale leaves the scissor all zero.
    r.scissor[0] = std::round((float)s[0] * 1280.0f / W);
    r.scissor[1] = std::round((float)s[1] * 720.0f / H);
    // The sum is made in 64 bits, as a very large scissor width could overflow 32.
    r.scissor[2] = std::round((float)((int64_t)s[0] + s[2]) * 1280.0f / W);
    r.scissor[3] = std::round((float)((int64_t)s[1] + s[3]) * 720.0f / H);
  }
  // Real indices may reach any vertex below vertex_end, so the outline starts at 0. For
  // DrawArrays, converted or not, it covers the drawn range, summed in 64 bits.
  uint64_t end = indexed && d.indexed ? d.ib.vertex_end : (uint64_t)d.first + d.count;
  bottom_piece_outline(*d.ps, indexed && d.indexed ? 0 : d.first, end, r.outline);
  bottom_hud_record(&r);
  // The mark serves one draw; the next piece is captured only after stage binding sets it again.
  ui_bottom = -1;
  return true;
}
