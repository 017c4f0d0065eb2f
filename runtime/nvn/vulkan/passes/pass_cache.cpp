// The render-pass cache and the framebuffer table. Render passes are few and live for the process; the
// framebuffers are many (one per target combination and size) and leave the table when replaced or when
// a view they use is destroyed. Single-sample attachments stay in GENERAL, so passes load and store what
// the images hold and need no layout bookkeeping between passes; multisampled companions live in their
// attachment layouts.
#include <cstring>
#include <mutex>

#include "nvn/vulkan/passes/passes.h"
#include "nvn/vulkan/shaders/pipelines.h"
#include "nvn/vulkan/textures/textures.h"
#include "nvn/vulkan/vk.h"

enum { MAX_PASSES = 256, FB_SLOTS = 1024, FB_PROBES = 16 };

static std::mutex rp_lock;
static struct {
  VkFormat formats[8];
  VkFormat depth;
  uint32_t count, samples;
  VkRenderPass rp;
} rp_tab[MAX_PASSES];
static uint32_t rp_n;

struct fb_entry {
  VkRenderPass rp;
  VkImageView views[9];
  uint32_t count;
  uint32_t w, h;
  VkFramebuffer fb;  // null: free
};
static fb_entry fb_tab[FB_SLOTS];

static VkRenderPass make_render_pass(const VkFormat *formats, uint32_t count, VkFormat depth, uint32_t samples) {
  VkAttachmentDescription a[9] = {};
  VkAttachmentReference refs[8], ds_ref;
  bool multi = samples > 1;
  uint32_t n = 0;
  for (uint32_t i = 0; i < count; i++) {
    if (!formats[i]) {
      refs[i] = {VK_ATTACHMENT_UNUSED, VK_IMAGE_LAYOUT_UNDEFINED};
      continue;
    }
    VkImageLayout layout = multi ? VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL : VK_IMAGE_LAYOUT_GENERAL;
    a[n] = {0, formats[i], (VkSampleCountFlagBits)samples, VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_STORE_OP_STORE,
            VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE, layout, layout};
    refs[i] = {n++, layout};
  }
  VkSubpassDescription sub = {};
  sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  sub.colorAttachmentCount = count;
  sub.pColorAttachments = refs;
  if (depth) {
    VkImageLayout layout = multi ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL : VK_IMAGE_LAYOUT_GENERAL;
    a[n] = {0, depth, (VkSampleCountFlagBits)samples, VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_STORE_OP_STORE,
            VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_STORE_OP_STORE, layout, layout};
    ds_ref = {n++, layout};
    sub.pDepthStencilAttachment = &ds_ref;
  }
  // Whatever ran before (draws, copies, compute, other passes) is finished before the pass touches its
  // attachments, and what the pass wrote is visible to whatever follows.
  const VkPipelineStageFlags outside = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT | VK_PIPELINE_STAGE_ALL_GRAPHICS_BIT |
                                       VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
  const VkPipelineStageFlags inside = VK_PIPELINE_STAGE_ALL_GRAPHICS_BIT;
  const VkAccessFlags writes = VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT |
                               VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT |
                               VK_ACCESS_MEMORY_WRITE_BIT;
  const VkAccessFlags all = VK_ACCESS_INDIRECT_COMMAND_READ_BIT | VK_ACCESS_INDEX_READ_BIT |
                            VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT | VK_ACCESS_UNIFORM_READ_BIT |
                            VK_ACCESS_INPUT_ATTACHMENT_READ_BIT | VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT |
                            VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT |
                            VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT |
                            VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT | VK_ACCESS_TRANSFER_READ_BIT |
                            VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  VkSubpassDependency deps[2] = {
      {VK_SUBPASS_EXTERNAL, 0, outside, inside, writes, all, 0},
      {0, VK_SUBPASS_EXTERNAL, inside, outside, writes, all, 0},
  };
  VkRenderPassCreateInfo ci = {VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
  ci.attachmentCount = n;
  ci.pAttachments = a;
  ci.subpassCount = 1;
  ci.pSubpasses = &sub;
  ci.dependencyCount = 2;
  ci.pDependencies = deps;
  VkRenderPass rp;
  VK_CHECK(vkCreateRenderPass(g_vk.dev, &ci, NULL, &rp));
  return rp;
}

VkRenderPass vk_render_pass(const VkFormat *formats, uint32_t count, VkFormat depth, uint32_t samples) {
  if (count > 8) count = 8;
  std::lock_guard<std::mutex> g(rp_lock);
  for (uint32_t k = 0; k < rp_n; k++)
    if (rp_tab[k].count == count && rp_tab[k].depth == depth && rp_tab[k].samples == samples &&
        (!count || !memcmp(rp_tab[k].formats, formats, count * sizeof(VkFormat))))
      return rp_tab[k].rp;
  VkRenderPass rp = make_render_pass(formats, count, depth, samples);
  if (rp_n < MAX_PASSES) {
    memset(rp_tab[rp_n].formats, 0, sizeof rp_tab[rp_n].formats);
    if (count) memcpy(rp_tab[rp_n].formats, formats, count * sizeof(VkFormat));
    rp_tab[rp_n].count = count;
    rp_tab[rp_n].depth = depth;
    rp_tab[rp_n].samples = samples;
    rp_tab[rp_n++].rp = rp;
  }
  return rp;
}

// The pipeline stages ask through a hook with the formats of pipeline records, which come from files:
// counts and sample counts the device could never have are refused rather than made into a fatal pass.
static VkRenderPass pass_for_records(const uint32_t color[8], uint32_t count, uint32_t depth, uint32_t samples) {
  if (count > 8 || (samples != 1 && samples != 2 && samples != 4 && samples != 8)) return VK_NULL_HANDLE;
  VkFormat f[8];
  for (uint32_t i = 0; i < count; i++) f[i] = (VkFormat)color[i];
  return vk_render_pass(f, count, (VkFormat)depth, samples);
}
static const bool s_pass_hooked = (pass_for_formats = pass_for_records, true);

static void forget_view(VkImageView view) { vk_framebuffers_forget_view(view); }

VkFramebuffer vk_framebuffer(VkRenderPass rp, const VkImageView *views, uint32_t count, uint32_t w, uint32_t h) {
  vk_view_dropped = forget_view;
  if (count > 9) count = 9;
  uint64_t k = (uint64_t)rp * 0x9e3779b97f4a7c15ull ^ ((uint64_t)w << 32 | h);
  for (uint32_t i = 0; i < count; i++) k = (k ^ (uint64_t)views[i]) * 0xc2b2ae3d27d4eb4full;
  uint32_t slot = (uint32_t)(((k >> 32) ^ k) & (FB_SLOTS - 1));
  fb_entry *at = nullptr;
  for (uint32_t p = 0; p < FB_PROBES; p++) {
    fb_entry &e = fb_tab[(slot + p) & (FB_SLOTS - 1)];
    if (!e.fb) {
      at = &e;
      break;
    }
    if (e.rp == rp && e.count == count && e.w == w && e.h == h && !memcmp(e.views, views, count * sizeof(VkImageView)))
      return e.fb;
  }
  // After 16 occupied slots the last of them is replaced: one past them would lie outside every later
  // search, so the framebuffer would be made anew at each pass. A replaced framebuffer lives until the
  // submissions that used it are done.
  if (!at) {
    at = &fb_tab[(slot + FB_PROBES - 1) & (FB_SLOTS - 1)];
    if (at->fb) vk_defer_framebuffer(at->fb);
  }
  VkFramebufferCreateInfo ci = {VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
  ci.renderPass = rp;
  ci.attachmentCount = count;
  ci.pAttachments = views;
  ci.width = w;
  ci.height = h;
  ci.layers = 1;
  VkFramebuffer fb;
  VK_CHECK(vkCreateFramebuffer(g_vk.dev, &ci, NULL, &fb));
  *at = {rp, {}, count, w, h, fb};
  memcpy(at->views, views, count * sizeof(VkImageView));
  return fb;
}

void vk_framebuffers_forget_view(VkImageView view) {
  if (!view) return;
  for (fb_entry &e : fb_tab) {
    if (!e.fb) continue;
    bool uses = false;
    for (uint32_t i = 0; i < e.count; i++) uses = uses || e.views[i] == view;
    if (!uses) continue;
    vk_defer_framebuffer(e.fb);
    e = {};
  }
}

uint32_t vk_framebuffer_count() {
  uint32_t n = 0;
  for (const fb_entry &e : fb_tab) n += e.fb != VK_NULL_HANDLE;
  return n;
}
