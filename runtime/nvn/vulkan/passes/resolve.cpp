// Multisampled targets and the renderer's own full-screen pipelines. A multisampled pass draws into the
// targets' companions; before anything reads a target its single-sample image is made current: colour by
// a resolve, depth and stencil (which Vulkan resolves only through newer extensions) by copying the
// companion into a sampled twin and drawing its sample 0 into the image. The same pipeline family fills
// companions from a finished picture and draws FXAA over models.
#include <cstring>

#include "nvn/vulkan/draw/bound_state.h"
#include "nvn/vulkan/draw/exec.h"
#include "nvn/vulkan/device/gpuprof.h"
#include "nvn/vulkan/passes/passes.h"
#include "nvn/vulkan/textures/textures.h"
#include "nvn/vulkan/vk.h"
#include "shell/log.h"

// Work here follows one main path: ms_resolve is entered through the vk_ms_resolve hook, ends a
// running pass, then either resolves colour directly or copies depth to the twin and hands over to
// depth_from_twin. That function takes a pipeline from resolve_pipeline and draws it with rs_draw,
// which goes on to vk_fs_draw. The order matters, because resolve_pipeline creates the two layouts
// below on first use and rs_draw allocates its descriptor set from them. vk_fs_pipeline and
// vk_fs_draw take the layout from their caller, so they also suit full-screen passes with other
// bindings.
VkDescriptorSetLayout rs_set_layout;
VkPipelineLayout rs_layout;

enum { RS_CACHE = 32 };
// Keyed by render pass and variant. The sample count is left out of the key because a render pass
// already fixes it for its attachments.
static struct {
  VkRenderPass rp;
  uint32_t variant;
  VkPipeline pipeline;  // null: creation failed, not tried again
} rs_tab[RS_CACHE];
static uint32_t rs_n;

// Indexed by variant: 1 and 2 read the multisampled twin, 3 to 5 expand a single-sample picture, 6
// is FXAA. Slot 0 is a placeholder that resolve_pipeline refuses; a new variant needs the range
// check there widened too.
static const char *const k_rs_frag[] = {nullptr,       "resolve.frag.depth", "resolve.frag.depth.s", "expand.frag",
                                        "expand.frag.depth", "expand.frag.depth.s", "fxaa.frag.models"};

// The guard tests rs_layout, which is created last, so once it is set rs_set_layout exists as
// well.
static void rs_layouts() {
  if (rs_layout) return;
  VkDescriptorSetLayoutBinding b[2] = {};
  // Shaders such as expand.frag read just binding 0. Vulkan lets a layout hold more bindings than
  // a shader uses, so one layout serves all the variants.
  for (uint32_t i = 0; i < 2; i++) {
    b[i].binding = i;
    b[i].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    b[i].descriptorCount = 1;
    b[i].stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
  }
  VkDescriptorSetLayoutCreateInfo li = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  li.bindingCount = 2;
  li.pBindings = b;
  VK_CHECK(vkCreateDescriptorSetLayout(g_vk.dev, &li, NULL, &rs_set_layout));
  VkPipelineLayoutCreateInfo ci = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  ci.setLayoutCount = 1;
  ci.pSetLayouts = &rs_set_layout;
  VK_CHECK(vkCreatePipelineLayout(g_vk.dev, &ci, NULL, &rs_layout));
}

// Returns null on failure. When result is given it receives the code of the last attempt, so after
// a retry the first error is no longer visible.
VkPipeline vk_fs_pipeline(const fs_pipeline_desc &d, VkResult *result) {
  VkPipelineShaderStageCreateInfo stages[2] = {{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO},
                                               {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO}};
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = d.vert_module ? d.vert_module : vk_builtin_shader(d.vert);
  stages[0].pName = "main";
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = d.frag_module ? d.frag_module : vk_builtin_shader(d.frag);
  stages[1].pName = "main";
  // Left empty because no vertex buffer is bound: the vertex shader works out its position from
  // gl_VertexIndex.
  VkPipelineVertexInputStateCreateInfo vin = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  VkPipelineInputAssemblyStateCreateInfo ia = {VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  VkPipelineViewportStateCreateInfo vs = {VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  // Counts without pointers are valid because both states are dynamic, which lets one pipeline
  // draw to targets of different sizes.
  vs.viewportCount = vs.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo rs = {VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  rs.polygonMode = VK_POLYGON_MODE_FILL;
  rs.cullMode = VK_CULL_MODE_NONE;
  rs.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo ms = {VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  ms.rasterizationSamples = (VkSampleCountFlagBits)d.samples;
  ms.pSampleMask = d.sample_mask;
  VkPipelineColorBlendStateCreateInfo cbs = {VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  cbs.attachmentCount = d.natt;
  cbs.pAttachments = d.att;
  VkDynamicState dyn[3] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR, VK_DYNAMIC_STATE_STENCIL_REFERENCE};
  VkPipelineDynamicStateCreateInfo dy = {VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  // The stencil reference has to stay last in dyn, since a count of 2 cuts it off.
  dy.dynamicStateCount = d.stencil_reference ? 3 : 2;
  dy.pDynamicStates = dyn;
  VkGraphicsPipelineCreateInfo pi = {VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  pi.stageCount = 2;
  pi.pStages = stages;
  pi.pVertexInputState = &vin;
  pi.pInputAssemblyState = &ia;
  pi.pViewportState = &vs;
  pi.pRasterizationState = &rs;
  pi.pMultisampleState = &ms;
  // Passed for colour pipelines as well, so a caller must set d.ds.sType even when it tests
  // neither depth nor stencil.
  pi.pDepthStencilState = &d.ds;
  pi.pColorBlendState = &cbs;
  pi.pDynamicState = &dy;
  pi.layout = d.layout;
  pi.renderPass = d.rp;
  VkPipeline p = VK_NULL_HANDLE;
  VkResult r = vkCreateGraphicsPipelines(g_vk.dev, g_vk.pcache, 1, &pi, NULL, &p);
  // Words from the disk cache that do not build are dropped and the shaders compiled again, once.
  bool vs_again = r != VK_SUCCESS && vk_builtin_rebuild(d.vert);
  // Kept apart from the vertex call: joined by ||, a rebuilt vertex shader would stop the fragment
  // shader from being rebuilt.
  bool fs_again = r != VK_SUCCESS && vk_builtin_rebuild(d.frag);
  if (vs_again || fs_again) {
    // Rebuilding destroys the old module, so its handle must be looked up again. pi points at
    // stages, so the second create call picks up the new handles.
    stages[0].module = vk_builtin_shader(d.vert);
    stages[1].module = vk_builtin_shader(d.frag);
    r = vkCreateGraphicsPipelines(g_vk.dev, g_vk.pcache, 1, &pi, NULL, &p);
  }
  if (result) *result = r;
  return r == VK_SUCCESS ? p : VK_NULL_HANDLE;
}

static VkPipeline make_rs_pipeline(VkRenderPass rp, uint32_t variant, uint32_t samples) {
  bool colour = variant == 3 || variant == 6;
  fs_pipeline_desc d = {"resolve.vert", k_rs_frag[variant], rp, samples, rs_layout, {}, nullptr, 0, false};
  d.ds.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
  if (!colour) {
    // Vulkan writes depth only while the depth test is enabled, hence a test that passes for every
    // fragment.
    d.ds.depthTestEnable = d.ds.depthWriteEnable = VK_TRUE;
    d.ds.depthCompareOp = VK_COMPARE_OP_ALWAYS;
    // Variant 1 leaves stencil alone. In variants 2 and 5 the shader exports a reference per pixel
    // and REPLACE stores it; variant 4's shader exports none, so the fixed reference 0 is stored.
    if (variant != 1) {
      d.ds.stencilTestEnable = VK_TRUE;
      d.ds.front = {VK_STENCIL_OP_REPLACE, VK_STENCIL_OP_REPLACE, VK_STENCIL_OP_REPLACE, VK_COMPARE_OP_ALWAYS, 0xFF,
                    0xFF, 0};
      d.ds.back = d.ds.front;
    }
  }
  VkPipelineColorBlendAttachmentState att = {};
  // Mask 7 is red, green and blue. The FXAA shader puts luma in its alpha output, and this mask
  // keeps that out of the target; 15 writes all four channels.
  att.colorWriteMask = variant == 6 ? 7 : 15;
  d.att = &att;
  d.natt = colour ? 1 : 0;
  VkPipeline p = vk_fs_pipeline(d);
  if (!p) log_printf("[vk] resolve pipeline failed\n");
  return p;
}

// A failed creation is remembered as null, so callers must test the result before drawing. samples
// matters just when a pair is first built.
VkPipeline resolve_pipeline(VkRenderPass rp, uint32_t variant, uint32_t samples) {
  if (!rp || variant < 1 || variant > 6) return VK_NULL_HANDLE;
  for (uint32_t i = 0; i < rs_n; i++)
    if (rs_tab[i].rp == rp && rs_tab[i].variant == variant) return rs_tab[i].pipeline;
  rs_layouts();
  VkPipeline p = make_rs_pipeline(rp, variant, samples);
  if (rs_n < RS_CACHE) rs_tab[rs_n++] = {rp, variant, p};
  return p;
}

// The pipeline must come from resolve_pipeline, because the set is bound with rs_layout. view0
// must be valid, view1 may be null, and both images must be in the GENERAL layout.
void rs_draw(VkRenderPass rp, VkImageView target, uint32_t w, uint32_t h, VkPipeline pipeline, VkImageView view0,
             VkImageView view1) {
  VkCommandBuffer cb = vk_cmd();
  VkDescriptorSet set = vk_alloc_set(rs_set_layout);
  // Both bindings are written even when the shader reads only the first: a set with an unwritten
  // binding is not something every driver copes with when the set is bound.
  VkDescriptorImageInfo ii[2] = {{vk_default_sampler(0), view0, VK_IMAGE_LAYOUT_GENERAL},
                                 {vk_default_sampler(0), view1 ? view1 : view0, VK_IMAGE_LAYOUT_GENERAL}};
  VkWriteDescriptorSet wr[2] = {{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}, {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}};
  for (uint32_t i = 0; i < 2; i++) {
    wr[i].dstSet = set;
    wr[i].dstBinding = i;
    wr[i].descriptorCount = 1;
    wr[i].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    wr[i].pImageInfo = &ii[i];
  }
  vkUpdateDescriptorSets(g_vk.dev, 2, wr, 0, NULL);
  vk_fs_draw(cb, rp, target, w, h, pipeline, rs_layout, set, {{0, 0}, {w, h}});
}

// The viewport spans the whole target while area limits the render area and scissor, so a smaller
// area clips the picture instead of shrinking it. With a 1280x720 target and an area of 200x100 at
// (100, 50), just those pixels change and gl_FragCoord still counts from the target's corner.
void vk_fs_draw(VkCommandBuffer cb, VkRenderPass rp, VkImageView target, uint32_t w, uint32_t h, VkPipeline pipeline,
                VkPipelineLayout layout, VkDescriptorSet set, const VkRect2D &area) {
  VkRenderPassBeginInfo bi = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
  bi.renderPass = rp;
  bi.framebuffer = vk_framebuffer(rp, &target, 1, w, h);
  bi.renderArea = area;
  vkCmdBeginRenderPass(cb, &bi, VK_SUBPASS_CONTENTS_INLINE);
  vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
  vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &set, 0, NULL);
  VkViewport vp = {0, 0, (float)w, (float)h, 0, 1};
  vkCmdSetViewport(cb, 0, 1, &vp);
  vkCmdSetScissor(cb, 0, 1, &area);
  vkCmdDraw(cb, 3, 1, 0, 0);
  vkCmdEndRenderPass(cb);
  ss_clear();
}

// Changes the layout of mip 0, layer 0 and waits for all earlier commands. from must be the layout
// the image is really in, or its samples may be lost.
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

// Draws sample 0 of the twin into the single-sample depth (and stencil) image.
static void depth_from_twin(vk_image *im, vk_image *twin) {
  VkCommandBuffer cb = vk_cmd();
  // The barriers in companion_layout name the companion alone, so the texels just copied into the
  // twin need this one before they are sampled.
  vk_full_barrier(cb);
  VkRenderPass rp = vk_render_pass(nullptr, 0, (VkFormat)im->format, 1);
  // Without stencil export a shader cannot write stencil, so variant 1 then brings over depth by
  // itself.
  bool stencil = (twin->aspect & VK_IMAGE_ASPECT_STENCIL_BIT) && g_vk.stencil_export;
  VkPipeline p = resolve_pipeline(rp, stencil ? 2 : 1, 1);
  // A sampled view may name one aspect only, so depth and stencil need a view each, while the
  // target's attachment view takes the image's full aspect.
  VkImageView d = vk_plain_view(twin, twin->format, VK_IMAGE_ASPECT_DEPTH_BIT);
  VkImageView s = stencil ? vk_plain_view(twin, twin->format, VK_IMAGE_ASPECT_STENCIL_BIT) : VK_NULL_HANDLE;
  VkImageView target = vk_plain_view(im, im->format, im->aspect);
  if (!p || !d || !target || (stencil && !s)) return;
  rs_draw(rp, target, im->width, im->height, p, d, s);
}

// Returns at once for null or when ms_dirty is clear, so it can be called before any read of an
// image.
static void ms_resolve(vk_image *im) {
  if (!im || !im->ms_dirty) return;
  vk_image *ms = im->ms;
  if (!ms) {
    im->ms_dirty = 0;
    return;
  }
  if (g_pass.in_pass) {
    // A resolve cannot run inside the pass, and the next draw must begin it again.
    vk_end_pass();
    st.targets_changed = 1;
    if (!im->ms_dirty) return;  // the pass's end (a dump) resolved it already
  }
  // Cleared before the commands are recorded, so a nested call for the same image returns at the
  // top.
  im->ms_dirty = 0;
  bool colour = ms->aspect == VK_IMAGE_ASPECT_COLOR_BIT;
  // The layout the companion rests in between passes; it is left and restored around the transfer.
  VkImageLayout att = colour ? VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL : VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
  VkCommandBuffer cb = vk_cmd();
  vk_full_barrier(cb);
  companion_layout(cb, ms, att, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  vk_image *twin = nullptr;
  if (colour) {
    VkImageResolve r = {};
    r.srcSubresource = r.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    // The region must lie inside both images: a 1920x1080 companion over a 1280x720 image resolves
    // 1280x720.
    r.extent = {std::min(ms->width, im->width), std::min(ms->height, im->height), 1};
    vkCmdResolveImage(cb, ms->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, im->image, VK_IMAGE_LAYOUT_GENERAL, 1, &r);
  } else {
    // The twin is the companion's own companion, so it goes when the companion does.
    if (!ms->ms) ms->ms = vk_tex_ms_readable(ms);
    twin = ms->ms;
    if (twin) {
      VkImageCopy c = {};
      // An image copy needs equal sample counts on both sides, so all samples arrive in the twin
      // and the choice of sample 0 is left to the shader.
      c.srcSubresource = c.dstSubresource = {ms->aspect, 0, 0, 1};
      c.extent = {ms->width, ms->height, 1};
      vkCmdCopyImage(cb, ms->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, twin->image, VK_IMAGE_LAYOUT_GENERAL, 1, &c);
      gp_mark(cb, "  depth copy");
    }
  }
  // Done even when there is no twin, so the next multisampled pass finds the companion in its
  // attachment layout.
  companion_layout(cb, ms, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, att);
  if (twin) depth_from_twin(im, twin);
  gp_mark(vk_cmd(), "  resolve %s %ux%u @%p", colour ? "colour" : "depth", im->width, im->height, (void *)im);
}

// The texture stage calls the resolve through its hook (the hook is a constant-initialised null, so
// setting it here at start-up is ordered before any use).
static const bool s_resolve_hooked = (vk_ms_resolve = ms_resolve, true);
