// Render passes. A pass is begun lazily, by the first clear (or draw) after the targets changed, over
// the render-target images of the state's colour and depth targets; images stay in the GENERAL layout,
// so passes load and store their contents and need no layout bookkeeping between passes.
#include "nvn/vulkan/passes.h"

#include <algorithm>
#include <cstring>

#include "nvn/vulkan/bound_state.h"
#include "nvn/vulkan/exec.h"
#include "nvn/vulkan/rt_images.h"
#include "nvn/vulkan/standin_stages.h"
#include "nvn/vulkan/vk.h"
#include "shell/log.h"

enum { MAX_PASSES = 64, MAX_FRAMEBUFFERS = 256 };

vk_pass_state g_pass;
uint8_t ms_want_depth;

// Render passes by attachment formats, depth format and samples, and framebuffers by pass, views and
// size: made once and kept (render-target images live as long as the process here, so their
// framebuffers can too).
static struct {
  VkFormat formats[8];
  uint32_t n;
  VkFormat depth;  // VK_FORMAT_UNDEFINED: no depth-stencil attachment
  uint32_t samples;
  VkRenderPass rp;
} s_passes[MAX_PASSES];
static uint32_t s_npasses;
static struct {
  VkRenderPass rp;
  VkImageView views[9];
  uint32_t n, w, h;
  VkFramebuffer fb;
} s_fbs[MAX_FRAMEBUFFERS];
static uint32_t s_nfbs;

static VkRenderPass pass_for(const VkFormat *formats, uint32_t n, VkFormat depth, uint32_t samples) {
  for (uint32_t k = 0; k < s_npasses; k++)
    if (s_passes[k].n == n && s_passes[k].depth == depth && s_passes[k].samples == samples &&
        !memcmp(s_passes[k].formats, formats, n * sizeof(VkFormat)))
      return s_passes[k].rp;
  VkAttachmentDescription a[9] = {};
  VkAttachmentReference refs[8], ds_ref;
  // Every image stays in GENERAL, so each attachment loads and stores what it holds; the depth one keeps
  // its stencil the same way (a depth-only format ignores the stencil operations).
  auto attach = [&](uint32_t i, VkFormat f) {
    a[i].format = f;
    a[i].samples = (VkSampleCountFlagBits)samples;
    a[i].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    a[i].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    a[i].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    a[i].stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
    a[i].initialLayout = a[i].finalLayout = VK_IMAGE_LAYOUT_GENERAL;
  };
  for (uint32_t i = 0; i < n; i++) {
    attach(i, formats[i]);
    a[i].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    a[i].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    refs[i] = {i, VK_IMAGE_LAYOUT_GENERAL};
  }
  uint32_t natt = n;
  VkSubpassDescription sub = {};
  sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  sub.colorAttachmentCount = n;
  sub.pColorAttachments = refs;
  if (depth != VK_FORMAT_UNDEFINED) {
    attach(natt, depth);
    ds_ref = {natt++, VK_IMAGE_LAYOUT_GENERAL};
    sub.pDepthStencilAttachment = &ds_ref;
  }
  VkRenderPassCreateInfo ci = {VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
  ci.attachmentCount = natt;
  ci.pAttachments = a;
  ci.subpassCount = 1;
  ci.pSubpasses = &sub;
  VkRenderPass rp;
  VK_CHECK(vkCreateRenderPass(g_vk.dev, &ci, NULL, &rp));
  if (s_npasses < MAX_PASSES) {
    memcpy(s_passes[s_npasses].formats, formats, n * sizeof(VkFormat));
    s_passes[s_npasses].n = n;
    s_passes[s_npasses].depth = depth;
    s_passes[s_npasses].samples = samples;
    s_passes[s_npasses++].rp = rp;
  }
  return rp;
}

// A view the texture stage drops takes the framebuffers made with it along (destroyed once the GPU is
// done with them, as the view is), so a later view with the same handle never finds a stale one.
static void forget_view(VkImageView view) {
  for (uint32_t k = 0; k < s_nfbs;) {
    bool uses = false;
    for (uint32_t i = 0; i < s_fbs[k].n; i++) uses = uses || s_fbs[k].views[i] == view;
    if (!uses) {
      k++;
      continue;
    }
    vk_defer_framebuffer(s_fbs[k].fb);
    s_fbs[k] = s_fbs[--s_nfbs];
  }
}

static VkFramebuffer framebuffer_for(VkRenderPass rp, const VkImageView *views, uint32_t n, uint32_t w, uint32_t h) {
  vk_view_dropped = forget_view;
  for (uint32_t k = 0; k < s_nfbs; k++)
    if (s_fbs[k].rp == rp && s_fbs[k].n == n && s_fbs[k].w == w && s_fbs[k].h == h &&
        !memcmp(s_fbs[k].views, views, n * sizeof(VkImageView)))
      return s_fbs[k].fb;
  VkFramebufferCreateInfo fi = {VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
  fi.renderPass = rp;
  fi.attachmentCount = n;
  fi.pAttachments = views;
  fi.width = w;
  fi.height = h;
  fi.layers = 1;
  VkFramebuffer fb;
  VK_CHECK(vkCreateFramebuffer(g_vk.dev, &fi, NULL, &fb));
  if (s_nfbs < MAX_FRAMEBUFFERS) {
    s_fbs[s_nfbs] = {rp, {}, n, w, h, fb};
    memcpy(s_fbs[s_nfbs++].views, views, n * sizeof(VkImageView));
  } else {
    log_printf("[vk] framebuffer table full\n");  // kept alive: the pass being begun uses it
  }
  return fb;
}

VkRenderPass vk_render_pass(const VkFormat *formats, uint32_t count, VkFormat depth, uint32_t samples) {
  return pass_for(formats, count, depth, samples);
}

bool vk_in_pass() { return g_pass.in_pass; }

void vk_end_pass() {
  if (!g_pass.in_pass) return;
  vkCmdEndRenderPass(vk_cmd());
  g_pass.in_pass = 0;
}

void begin_pass() {
  if (g_pass.in_pass && !st.targets_changed) return;
  vk_end_pass();
  st.targets_changed = 0;
  VkCommandBuffer cb = vk_cmd();
  vk_full_barrier(cb);
  VkFormat formats[8];
  VkImageView views[9];
  uint32_t n = 0, w = 16384, h = 16384, samples = 0;
  // One pass has one sample count: the first attachment's; a target with another count cannot join it
  // and is left out (as an unbound one would be).
  auto joins = [&](const vk_rt &rt) {
    if (!samples) samples = rt.image->samples;
    if (rt.image->samples != samples) return false;
    w = std::min(w, rt.width);
    h = std::min(h, rt.height);
    return true;
  };
  g_pass.ncolor = std::min<uint32_t>(st.ncolor, 8);
  for (uint32_t i = 0; i < g_pass.ncolor; i++) {
    if (!st.color[i] || !rt_image(st.color[i], &g_pass.att[i]) || !joins(g_pass.att[i])) {
      g_pass.att[i] = {};
      continue;
    }
    formats[n] = g_pass.att[i].format;
    views[n++] = g_pass.att[i].view;
  }
  if (!st.depth || !rt_depth_image(st.depth, &g_pass.ds) || !joins(g_pass.ds)) g_pass.ds = {};
  uint32_t nviews = n;
  if (g_pass.ds.image) views[nviews++] = g_pass.ds.view;
  if (!nviews) w = h = 16, samples = 1;  // a pass without attachments still has a size
  g_pass.w = w;
  g_pass.h = h;
  g_pass.samples = samples;
  g_pass.sx = g_pass.sy = 1.0f;
  g_pass.nformats = n;
  memcpy(g_pass.formats, formats, n * sizeof(VkFormat));
  g_pass.depth = g_pass.ds.image ? g_pass.ds.format : VK_FORMAT_UNDEFINED;
  g_pass.want_depth = ms_want_depth;
  g_pass.ds_written = 0;
  VkRenderPass rp = pass_for(formats, n, g_pass.depth, samples);
  g_pass.rp = rp;
  VkRenderPassBeginInfo bi = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
  bi.renderPass = rp;
  bi.framebuffer = framebuffer_for(rp, views, nviews, w, h);
  bi.renderArea = {{0, 0}, {w, h}};
  vkCmdBeginRenderPass(cb, &bi, VK_SUBPASS_CONTENTS_INLINE);
  ss_clear();
  g_pass.in_pass = 1;
}

VkRect2D scissor_rect() {
  int64_t x0 = std::max<int64_t>(st.scissors[0][0], 0), y0 = std::max<int64_t>(st.scissors[0][1], 0);
  int64_t x1 = std::min<int64_t>((int64_t)st.scissors[0][0] + st.scissors[0][2], g_pass.w);
  int64_t y1 = std::min<int64_t>((int64_t)st.scissors[0][1] + st.scissors[0][3], g_pass.h);
  if (x1 <= x0 || y1 <= y0) return {{0, 0}, {0, 0}};
  return {{(int32_t)x0, (int32_t)y0}, {(uint32_t)(x1 - x0), (uint32_t)(y1 - y0)}};
}

void set_viewport(VkCommandBuffer cb, float x, float y, float width, float height, float min_depth,
                  float max_depth) {
  if (height == 0.0f) height = 1.0f;
  if (!(width > 0.0f)) width = 1.0f;
  min_depth = std::clamp(min_depth, 0.0f, 1.0f);
  max_depth = std::clamp(max_depth, 0.0f, 1.0f);
  // Flipped: the console's window origin is at the bottom left.
  float v[6] = {x, y + height, width, -height, min_depth, max_depth};
  if ((ss.valid & SS_VIEWPORT) && !memcmp(v, ss.viewport, sizeof v)) return;
  memcpy(ss.viewport, v, sizeof v);
  ss.valid |= SS_VIEWPORT;
  VkViewport vp = {v[0], v[1], v[2], v[3], v[4], v[5]};
  vkCmdSetViewport(cb, 0, 1, &vp);
}

void apply_scissor(VkCommandBuffer cb) {
  VkRect2D r = scissor_rect();
  int32_t s[4] = {r.offset.x, r.offset.y, (int32_t)r.extent.width, (int32_t)r.extent.height};
  if ((ss.valid & SS_SCISSOR) && !memcmp(s, ss.scissor, sizeof s)) return;
  memcpy(ss.scissor, s, sizeof s);
  ss.valid |= SS_SCISSOR;
  vkCmdSetScissor(cb, 0, 1, &r);
}

void clear_color(uint32_t index, uint32_t kind, const uint32_t value[4], uint32_t mask) {
  if (index >= 8 || index >= st.ncolor || !st.color[index]) return;
  begin_pass();
  if (!g_pass.in_pass || !g_pass.att[index].image) return;
  if ((mask & 15) != 15) {
    // Clears of some components only are drawn with a pipeline; they come with the draw stage.
    if (LOG_FIRST_TIME()) log_printf("[vk] a clear of colour components %#x is not drawn yet\n", mask & 15);
    return;
  }
  VkRect2D r = scissor_rect();
  if (!r.extent.width) return;
  // The attachment index within the pass: targets without an image take no attachment.
  uint32_t att = 0;
  for (uint32_t i = 0; i < index; i++) att += g_pass.att[i].image != nullptr;
  VkClearAttachment ca = {};
  ca.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
  ca.colorAttachment = att;
  if (kind == 1 || kind == 2) memcpy(ca.clearValue.color.uint32, value, 16);
  else memcpy(ca.clearValue.color.float32, value, 16);
  VkClearRect cr = {r, 0, 1};
  vkCmdClearAttachments(vk_cmd(), 1, &ca, 1, &cr);
}

void clear_depth_stencil(bool depth, bool stencil, uint32_t stencil_value, uint32_t stencil_mask, float value) {
  if (!depth && !stencil) return;
  begin_pass();
  if (!g_pass.in_pass || !g_pass.ds.image) return;
  VkImageAspectFlags aspect = 0;
  if (depth && (g_pass.ds.image->aspect & VK_IMAGE_ASPECT_DEPTH_BIT)) aspect |= VK_IMAGE_ASPECT_DEPTH_BIT;
  if (stencil && (g_pass.ds.image->aspect & VK_IMAGE_ASPECT_STENCIL_BIT)) aspect |= VK_IMAGE_ASPECT_STENCIL_BIT;
  if (!aspect) return;
  if ((aspect & VK_IMAGE_ASPECT_STENCIL_BIT) && (stencil_mask & 0xFF) != 0xFF) {
    // A stencil clear under a write mask is drawn with a pipeline; that comes with the draw stage.
    if (LOG_FIRST_TIME()) log_printf("[vk] a stencil clear under mask %#x is not drawn yet\n", stencil_mask & 0xFF);
    return;
  }
  VkRect2D r = scissor_rect();
  if (!r.extent.width) return;
  VkClearAttachment ca = {};
  ca.aspectMask = aspect;
  // Attachment clears take depth in [0, 1] only; the guest's float is whatever it wrote (NaN included).
  ca.clearValue.depthStencil.depth = value >= 0.0f ? std::min(value, 1.0f) : 0.0f;
  ca.clearValue.depthStencil.stencil = stencil_value & 0xFF;
  VkClearRect cr = {r, 0, 1};
  vkCmdClearAttachments(vk_cmd(), 1, &ca, 1, &cr);
}

void clear_texture(const uint8_t *payload, uint64_t payload_len, uint32_t mask, uint32_t kind) {
  nvn_tex_ref ref;
  uint32_t color[4];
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
  vk_end_pass();
  memset(st.color, 0, sizeof st.color);
  st.color[0] = ref.texture;
  st.color_view[0] = ref.view;
  st.color_has_view[0] = ref.has_view;
  st.ncolor = 1;
  st.depth = 0;
  st.targets_changed = 1;
  if (ref.region[3] >= 1 && ref.region[4] >= 1) {
    st.scissors[0][0] = ref.region[0];
    st.scissors[0][1] = ref.region[1];
    st.scissors[0][2] = ref.region[3];
    st.scissors[0][3] = ref.region[4];
  } else {
    st.scissors[0][0] = st.scissors[0][1] = 0;
    st.scissors[0][2] = st.scissors[0][3] = 16384;
  }
  clear_color(0, kind, color, mask ? mask : 15);
  vk_end_pass();
  memcpy(st.color, saved_color, sizeof saved_color);
  memcpy(st.color_view, saved_view, sizeof saved_view);
  memcpy(st.color_has_view, saved_has, sizeof saved_has);
  st.ncolor = saved_n;
  st.depth = saved_depth;
  memcpy(st.scissors[0], saved_scissor, 16);
  st.targets_changed = 1;
}

// ---- Resolving multisampled targets ----

static void companion_layout(VkCommandBuffer cb, vk_image *ms, VkImageLayout from, VkImageLayout to) {
  VkImageMemoryBarrier b = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  b.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  b.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  b.oldLayout = from;
  b.newLayout = to;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = ms->image;
  b.subresourceRange = {ms->aspect, 0, 1, 0, 1};
  vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0,
                       nullptr, 1, &b);
}

// Makes the single-sample image of a multisampled colour target current before something reads it.
// Depth and stencil companions are left dirty: their resolve draws with the resolve pipelines.
static void ms_resolve(vk_image *im) {
  if (!im || !im->ms_dirty) return;
  vk_image *ms = im->ms;
  if (!ms) {
    im->ms_dirty = 0;
    return;
  }
  if (im->aspect != VK_IMAGE_ASPECT_COLOR_BIT) return;
  if (g_pass.in_pass) {
    // The resolve is a transfer: it cannot run inside the pass, and the next draw must begin it again.
    vk_end_pass();
    st.targets_changed = 1;
  }
  im->ms_dirty = 0;
  VkCommandBuffer cb = vk_cmd();
  vk_full_barrier(cb);
  companion_layout(cb, ms, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  VkImageResolve r = {};
  r.srcSubresource = r.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  r.extent = {std::min(ms->width, im->width), std::min(ms->height, im->height), 1};
  vkCmdResolveImage(cb, ms->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, im->image, VK_IMAGE_LAYOUT_GENERAL, 1, &r);
  companion_layout(cb, ms, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
}

// The texture stage calls the resolve through its hook (the hook is a constant-initialised null, so
// setting it here at start-up is ordered before any use).
static const bool s_resolve_hooked = (vk_ms_resolve = ms_resolve, true);
