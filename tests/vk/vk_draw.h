// Small builders for drawing with the renderer's own shaders in tests: images, render passes, pipelines
// laid out from the shaders' reflected bindings, one full-screen draw and a read-back of the target.
// Everything is recorded into the pending submission and lives until the test's process ends.
#pragma once
#include <cstring>
#include <vector>

#include "nvn/vulkan/passes/passes.h"
#include "nvn/vulkan/vk.h"

// Builds the pieces of a draw as plain structs of Vulkan handles, each passed to the next builder.
// Images come first and are filled or uploaded; a pass is made over the target images, a pipeline
// is made against that pass, and a descriptor set is made from the pipeline's set layout. The draw
// and its layout changes go into the command buffer vk_cmd() returns, so the order of calls is the
// order on the GPU. No image tracks its current layout: the caller has to pass the right one to
// each step. Only the read-back submits and waits.
struct test_image {
  VkImage img = VK_NULL_HANDLE;
  VmaAllocation mem = nullptr;
  VkImageView view = VK_NULL_HANDLE;
  VkFormat fmt = VK_FORMAT_UNDEFINED;
  uint32_t w = 0, h = 0;
  VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT;
  VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT;
};

// Only these three depth formats are recognised. Any other format, D16 included, counts as colour
// and would get the wrong aspect in views and barriers.
inline VkImageAspectFlags aspect_of(VkFormat f) {
  switch (f) {
    case VK_FORMAT_D32_SFLOAT: return VK_IMAGE_ASPECT_DEPTH_BIT;
    case VK_FORMAT_D24_UNORM_S8_UINT:
    case VK_FORMAT_D32_SFLOAT_S8_UINT: return VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
    default: return VK_IMAGE_ASPECT_COLOR_BIT;
  }
}

// The image starts in the undefined layout with one level and one layer. `usage` must name
// everything done later: transfer destination for fill_color and upload_color, transfer source for
// read_image, sampled for make_set, and the attachment bit for make_pass.
inline test_image make_image(VkFormat f, uint32_t w, uint32_t h, VkImageUsageFlags usage,
                             VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT) {
  test_image t;
  t.fmt = f;
  t.w = w;
  t.h = h;
  t.samples = samples;
  t.aspect = aspect_of(f);
  VkImageCreateInfo ii = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ii.imageType = VK_IMAGE_TYPE_2D;
  ii.format = f;
  ii.extent = {w, h, 1};
  ii.mipLevels = 1;
  ii.arrayLayers = 1;
  ii.samples = samples;
  ii.tiling = VK_IMAGE_TILING_OPTIMAL;
  ii.usage = usage;
  VmaAllocationCreateInfo ai = {0, VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE};
  VK_CHECK(vmaCreateImage(g_vk.vma, &ii, &ai, &t.img, &t.mem, nullptr));
  VkImageViewCreateInfo vi = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  vi.image = t.img;
  vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
  vi.format = f;
  // A sampled depth-stencil image is read through its depth aspect.
  bool sampled_ds = (usage & VK_IMAGE_USAGE_SAMPLED_BIT) && (t.aspect & VK_IMAGE_ASPECT_STENCIL_BIT);
  vi.subresourceRange = {sampled_ds ? (VkImageAspectFlags)VK_IMAGE_ASPECT_DEPTH_BIT : t.aspect, 0, 1, 0, 1};
  VK_CHECK(vkCreateImageView(g_vk.dev, &vi, nullptr, &t.view));
  return t;
}

// A full barrier that waits for all earlier commands, so callers need not work out stages. `from`
// must be the image's real layout, or undefined when its contents may be lost. Record it outside a
// render pass, since make_pass declares no self-dependency.
inline void to_layout(VkCommandBuffer cb, const test_image &t, VkImageLayout from, VkImageLayout to) {
  VkImageMemoryBarrier b = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  b.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  b.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  b.oldLayout = from;
  b.newLayout = to;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = t.img;
  // Uses the image's whole aspect, not the narrower one a sampled depth-stencil view has: without
  // separate depth-stencil layouts, Vulkan wants both aspects in the barrier.
  b.subresourceRange = {t.aspect, 0, 1, 0, 1};
  vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0,
                       nullptr, 1, &b);
}

// Fills a colour image with one value and leaves it ready for sampling.
inline void fill_color(const test_image &t, VkClearColorValue v) {
  VkCommandBuffer cb = vk_cmd();
  // Starting from undefined drops the old contents, which the clear replaces anyway, so this works
  // whatever layout the image was in.
  to_layout(cb, t, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  VkImageSubresourceRange r = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdClearColorImage(cb, t.img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &v, 1, &r);
  to_layout(cb, t, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
}

// Uploads texels (tightly packed rows) into a colour image and leaves it ready for sampling.
inline void upload_color(const test_image &t, const void *texels, size_t bytes) {
  VkCommandBuffer cb = vk_cmd();
  vk_span s = vk_transient_copy(texels, bytes, 16);
  to_layout(cb, t, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  // The row length and image height left at zero mean tightly packed rows, so `bytes` must cover
  // the whole image: a 4x2 RGBA8 image needs 4 * 2 * 4 = 32.
  VkBufferImageCopy c = {};
  c.bufferOffset = s.offset;
  c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  c.imageExtent = {t.w, t.h, 1};
  vkCmdCopyBufferToImage(cb, s.buf, t.img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &c);
  to_layout(cb, t, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
}

// The size here is the framebuffer's, and draw_fullscreen takes its render area, viewport and
// scissor from it.
struct test_pass {
  VkRenderPass rp = VK_NULL_HANDLE;
  VkFramebuffer fb = VK_NULL_HANDLE;
  uint32_t w = 0, h = 0;
  uint32_t colors = 0;  // colour attachment references (some may be unused)
};

// One subpass; colour attachment `i` of `colors` goes to reference slots[i] (the others unused); an
// optional depth attachment. Loads keep what is there (load_op) or clear to `clear`.
inline test_pass make_pass(const std::vector<const test_image *> &colors, const std::vector<uint32_t> &slots,
                           const test_image *depth, VkAttachmentLoadOp load, VkImageLayout final_layout) {
  std::vector<VkAttachmentDescription> att;
  std::vector<VkImageView> views;
  uint32_t nref = 0;
  // The highest slot decides the count: slots {0, 2} give three references, with number 1 left
  // unused.
  for (uint32_t s : slots) nref = s + 1 > nref ? s + 1 : nref;
  std::vector<VkAttachmentReference> refs(nref, {VK_ATTACHMENT_UNUSED, VK_IMAGE_LAYOUT_UNDEFINED});
  // Colour attachments store colour only; the depth attachment keeps its stencil too.
  auto add = [&](const test_image *t, VkImageLayout working, bool stencil) {
    VkAttachmentDescription d = {};
    d.format = t->fmt;
    d.samples = t->samples;
    d.loadOp = load;
    d.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    d.stencilLoadOp = stencil ? load : VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    d.stencilStoreOp = stencil ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // With a load, the image must already be in its attachment layout when the pass begins. With
    // any other load op its old contents and layout do not matter.
    d.initialLayout = load == VK_ATTACHMENT_LOAD_OP_LOAD ? working : VK_IMAGE_LAYOUT_UNDEFINED;
    // Shared by all attachments, so with both colour and depth present it must be a layout that is
    // valid for each of them.
    d.finalLayout = final_layout;
    att.push_back(d);
    views.push_back(t->view);
    // Attachments are numbered in the order they are added, colours first and depth last, and the
    // framebuffer views follow the same order. Clear values go by this number, not by slot: slots
    // {0, 2} plus depth take clears 0, 1 and 2.
    return (uint32_t)att.size() - 1;
  };
  // `slots` needs an entry for each colour image, and a repeated slot would overwrite the earlier
  // reference.
  for (size_t i = 0; i < colors.size(); i++)
    refs[slots[i]] = {add(colors[i], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, false), VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkAttachmentReference dref = {0, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
  if (depth) dref.attachment = add(depth, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, true);
  VkSubpassDescription sp = {};
  sp.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  sp.colorAttachmentCount = nref;
  sp.pColorAttachments = refs.data();
  sp.pDepthStencilAttachment = depth ? &dref : nullptr;
  VkRenderPassCreateInfo ri = {VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
  ri.attachmentCount = (uint32_t)att.size();
  ri.pAttachments = att.data();
  ri.subpassCount = 1;
  ri.pSubpasses = &sp;
  test_pass p;
  VK_CHECK(vkCreateRenderPass(g_vk.dev, &ri, nullptr, &p.rp));
  // There must be at least one attachment. The first one sets the framebuffer size, so the others
  // must be no smaller.
  const test_image *any = colors.empty() ? depth : colors[0];
  p.w = any->w;
  p.h = any->h;
  p.colors = nref;
  VkFramebufferCreateInfo fi = {VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
  fi.renderPass = p.rp;
  fi.attachmentCount = (uint32_t)views.size();
  fi.pAttachments = views.data();
  fi.width = p.w;
  fi.height = p.h;
  fi.layers = 1;
  VK_CHECK(vkCreateFramebuffer(g_vk.dev, &fi, nullptr, &p.fb));
  return p;
}

struct test_pipe {
  VkPipeline pipe = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
};

// A full-screen pipeline of two built-in shaders; set 0 is laid out from the fragment shader's
// reflected bindings; 48 bytes of push constants for both stages.
inline test_pipe make_pipe(const test_pass &p, const char *vs, const char *fs, VkSampleCountFlagBits samples,
                           uint32_t sample_mask = ~0u, bool depth_write = false) {
  test_pipe t;
  size_t n = 0;
  uint32_t *words = vk_glsl_to_spirv(vk_builtin_source(fs), 1, fs, &n);
  spirv_binding rec[16];
  // If the shader did not compile, no bindings are reflected and `rec` is not read. At most 16
  // bindings fit.
  uint32_t nrec = words ? vk_reflect(words, n, rec, 16) : 0;
  free(words);
  t.set_layout = vk_set_layout(rec, nrec, 0, VK_SHADER_STAGE_FRAGMENT_BIT);
  // 48 bytes are the 12 floats that draw_fullscreen pushes; change both together.
  VkPushConstantRange pc = {VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, 48};
  VkPipelineLayoutCreateInfo li = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  li.setLayoutCount = 1;
  li.pSetLayouts = &t.set_layout;
  li.pushConstantRangeCount = 1;
  li.pPushConstantRanges = &pc;
  VK_CHECK(vkCreatePipelineLayout(g_vk.dev, &li, nullptr, &t.layout));
  // One state per reference slot, unused ones included, because the count must match the subpass.
  // Blending is off and all four channels are written.
  std::vector<VkPipelineColorBlendAttachmentState> blend(p.colors);
  for (auto &b : blend) b = {VK_FALSE, {}, {}, {}, {}, {}, {}, 0xf};
  VkSampleMask mask = sample_mask;
  fs_pipeline_desc d = {vs, fs, p.rp, (uint32_t)samples, t.layout, {}, blend.data(), p.colors, false, &mask};
  d.ds.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
  // Vulkan writes depth only while the depth test is on, so both follow the one flag, and the
  // ALWAYS compare lets every fragment through.
  d.ds.depthTestEnable = depth_write;
  d.ds.depthWriteEnable = depth_write;
  d.ds.depthCompareOp = VK_COMPARE_OP_ALWAYS;
  d.ds.stencilTestEnable = depth_write;
  // With stencil on, covered samples get the reference value 0, unless the shader exports one of
  // its own.
  d.ds.front = d.ds.back = {VK_STENCIL_OP_REPLACE, VK_STENCIL_OP_REPLACE, VK_STENCIL_OP_REPLACE, VK_COMPARE_OP_ALWAYS,
                            0xff, 0xff, 0};
  VkResult r;
  t.pipe = vk_fs_pipeline(d, &r);
  if (!t.pipe) vk_fail("vk_fs_pipeline", r, __FILE__, __LINE__);
  return t;
}

inline VkSampler make_sampler(VkFilter filter) {
  VkSamplerCreateInfo si = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  si.magFilter = si.minFilter = filter;
  si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  // Keeps sampling on the base level, the only one make_image creates.
  si.maxLod = 0.0f;
  VkSampler s;
  VK_CHECK(vkCreateSampler(g_vk.dev, &si, nullptr, &s));
  return s;
}

// Writes combined image samplers at bindings 0, 1, ... of a new set.
inline VkDescriptorSet make_set(const test_pipe &p, const std::vector<VkImageView> &views, VkSampler s) {
  VkDescriptorSet set = vk_alloc_set(p.set_layout);
  // Sized up front, because the writes keep pointers into `info` until the update call; growing it
  // in the loop could leave them dangling.
  std::vector<VkDescriptorImageInfo> info(views.size());
  std::vector<VkWriteDescriptorSet> w(views.size());
  for (size_t i = 0; i < views.size(); i++) {
    // The image must be in this layout when the draw runs; fill_color and upload_color leave it
    // there.
    info[i] = {s, views[i], VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    w[i] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w[i].dstSet = set;
    w[i].dstBinding = (uint32_t)i;
    w[i].descriptorCount = 1;
    w[i].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    w[i].pImageInfo = &info[i];
  }
  vkUpdateDescriptorSets(g_vk.dev, (uint32_t)w.size(), w.data(), 0, nullptr);
  return set;
}

// One full-screen triangle in its own pass instance.
inline void draw_fullscreen(const test_pass &p, const test_pipe &pipe, VkDescriptorSet set, const float push[12],
                            const VkClearValue *clears = nullptr, uint32_t nclears = 0) {
  VkCommandBuffer cb = vk_cmd();
  VkRenderPassBeginInfo bi = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
  bi.renderPass = p.rp;
  bi.framebuffer = p.fb;
  bi.renderArea = {{0, 0}, {p.w, p.h}};
  // A pass made with a clear load op needs values here up to its last attachment; the null default
  // suits passes that load.
  bi.clearValueCount = nclears;
  bi.pClearValues = clears;
  vkCmdBeginRenderPass(cb, &bi, VK_SUBPASS_CONTENTS_INLINE);
  vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe.pipe);
  VkViewport vp = {0, 0, (float)p.w, (float)p.h, 0, 1};
  VkRect2D sc = {{0, 0}, {p.w, p.h}};
  vkCmdSetViewport(cb, 0, 1, &vp);
  vkCmdSetScissor(cb, 0, 1, &sc);
  // A null set is fine only for a fragment shader that reads no bindings.
  if (set) vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe.layout, 0, 1, &set, 0, nullptr);
  vkCmdPushConstants(cb, pipe.layout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, 48, push);
  // No vertex buffer is bound, so the vertex shader has to make the three positions itself.
  vkCmdDraw(cb, 3, 1, 0, 0);
  vkCmdEndRenderPass(cb);
}

// Copies one aspect of a single-sample image (in `layout`) to the host and returns its bytes.
inline std::vector<uint8_t> read_image(const test_image &t, VkImageLayout layout, uint32_t texel_bytes,
                                       VkImageAspectFlags aspect = 0) {
  VkCommandBuffer cb = vk_cmd();
  test_image view_of = t;
  // The image stays in the transfer source layout afterwards, so a later step must name that as
  // its old layout.
  to_layout(cb, view_of, layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  uint64_t size = (uint64_t)t.w * t.h * texel_bytes;
  vk_span rb = vk_readback(size);
  VkBufferImageCopy c = {};
  // A copy takes exactly one aspect, so for a combined depth-stencil image the caller must pass
  // depth or stencil, with `texel_bytes` matching it: 1 for stencil.
  c.imageSubresource = {aspect ? aspect : t.aspect, 0, 0, 1};
  c.imageExtent = {t.w, t.h, 1};
  vkCmdCopyImageToBuffer(cb, t.img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, rb.buf, 1, &c);
  // The copy is only recorded until now. It has to be submitted and waited for before the mapped
  // bytes are read.
  vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);
  renderer_sync();
  return std::vector<uint8_t>(rb.ptr, rb.ptr + size);
}
