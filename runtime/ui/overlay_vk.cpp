// The overlay's own renderer of ImGui draw data on the renderer's device: one combined image-sampler set
// layout and a linear sampler, a 1,024-set pool that frees sets, a pipeline per render pass, the font atlas
// as an RGBA image uploaded through the renderer's upload commands, vertex and index data per draw in the
// renderer's transient memory. Everything here runs with the renderer lock held.
#include "ui/overlay_vk.h"

#include <cstring>
#include <vector>

#include "nvn/vulkan/textures/textures.h"
#include "nvn/vulkan/vk.h"
#include "shell/log.h"

// Turns ImGui draw lists into indexed Vulkan draws and keeps the pipeline, descriptor sets and
// font atlas they need alive until the GPU has finished with them. ovk_start must succeed first,
// then ovk_use_pass supplies a pipeline and ovk_atlas_upload a font texture, and ovk_render
// records into the caller's command buffer. Lifetimes follow the renderer's submission numbers: an
// object replaced here is stamped with the pending number and released once the completed number
// has reached it. All state is file-wide and unsynchronised, so the calls rely on the caller's
// lock.
uint32_t g_ovk_pool_size = 1024;

namespace {
// A replaced pipeline and the submission number pending when it was replaced. Command buffers
// already recorded may still name the pipeline, so destroy_done waits for that number.
struct Retired {
  VkPipeline pipeline;
  uint64_t seq;
};
// One uploaded font texture with everything that must be released along with it. The set points at
// the view and the view at the image, so ovk_collect lets them go in that order.
struct Atlas {
  VkImage image;
  VmaAllocation mem;
  VkImageView view;
  VkDescriptorSet set;
  uint64_t seq;  // last submission that drew with it
};

VkDevice s_dev;
VkDescriptorSetLayout s_layout;
VkSampler s_sampler;
VkDescriptorPool s_pool;
VkPipelineLayout s_pipe_layout;
VkShaderModule s_vert, s_frag;
// The pass s_pipeline was built for. Both change together, and only after a successful build, so a
// failed build leaves the old pair usable.
VkRenderPass s_pass;
VkPipeline s_pipeline;
std::vector<Retired> s_retired;
Atlas s_atlas;
// Replaced atlases that a draw snapshot or an unfinished submission may still name. Each keeps its
// descriptor set, and so its share of the pool, until ovk_collect drops it.
std::vector<Atlas> s_old_atlases;
// Sets handed out and not yet freed. ovk_set_for and ovk_free_set keep this count, so a set freed
// by any other route would make the pool look fuller than it is.
uint32_t s_sets_live;
uint32_t s_pipelines_made;

// The locations must match attrs in make_pipeline, and Place must match the four floats that
// ovk_render pushes: scale at byte 0, translate at byte 8.
const char k_vert[] = R"(#version 450
layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 uv;
layout(location = 2) in vec4 colour;
layout(push_constant) uniform Place { vec2 scale; vec2 translate; } place;
layout(location = 0) out vec4 v_colour;
layout(location = 1) out vec2 v_uv;
void main() {
  v_colour = colour;
  v_uv = uv;
  gl_Position = vec4(pos * place.scale + place.translate, 0.0, 1.0);
}
)";
const char k_frag[] = R"(#version 450
layout(set = 0, binding = 0) uniform sampler2D tex;
layout(location = 0) in vec4 v_colour;
layout(location = 1) in vec2 v_uv;
layout(location = 0) out vec4 colour;
void main() { colour = v_colour * texture(tex, v_uv); }
)";

// Builds the pipeline from the shader modules and layout made by ovk_start, so it cannot run
// before that. It returns null on failure and leaves the file's state alone; ovk_use_pass decides
// what to keep.
VkPipeline make_pipeline(VkRenderPass pass) {
  VkPipelineShaderStageCreateInfo stages[2] = {{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO},
                                               {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO}};
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = s_vert;
  stages[0].pName = "main";
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = s_frag;
  stages[1].pName = "main";
  VkVertexInputBindingDescription binding = {0, sizeof(ImDrawVert), VK_VERTEX_INPUT_RATE_VERTEX};
  VkVertexInputAttributeDescription attrs[3] = {
      {0, 0, VK_FORMAT_R32G32_SFLOAT, (uint32_t)offsetof(ImDrawVert, pos)},
      {1, 0, VK_FORMAT_R32G32_SFLOAT, (uint32_t)offsetof(ImDrawVert, uv)},
      {2, 0, VK_FORMAT_R8G8B8A8_UNORM, (uint32_t)offsetof(ImDrawVert, col)},
  };
  VkPipelineVertexInputStateCreateInfo vi = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  vi.vertexBindingDescriptionCount = 1;
  vi.pVertexBindingDescriptions = &binding;
  vi.vertexAttributeDescriptionCount = 3;
  vi.pVertexAttributeDescriptions = attrs;
  VkPipelineInputAssemblyStateCreateInfo ia = {VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  VkPipelineViewportStateCreateInfo vp = {VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  // The counts are still required although the rectangles themselves are dynamic. Because of that,
  // a change of target size needs no new pipeline.
  vp.viewportCount = vp.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo rs = {VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  rs.polygonMode = VK_POLYGON_MODE_FILL;
  // Triangles are drawn whichever way they wind, so the vertex order in the draw lists does not
  // matter.
  rs.cullMode = VK_CULL_MODE_NONE;
  rs.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  rs.lineWidth = 1;
  VkPipelineMultisampleStateCreateInfo ms = {VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineColorBlendAttachmentState blend = {};
  blend.blendEnable = VK_TRUE;
  // Colours are not premultiplied. A source of 0.8 with alpha 0.25 over 0.4 gives 0.8 * 0.25 + 0.4
  // * 0.75 = 0.5.
  blend.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
  blend.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  blend.colorBlendOp = VK_BLEND_OP_ADD;
  // Alpha uses a factor of one, so coverage accumulates instead of being scaled twice: 0.25 over
  // 0.5 gives 0.25 + 0.5 * 0.75 = 0.625.
  blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
  blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  blend.alphaBlendOp = VK_BLEND_OP_ADD;
  blend.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
  VkPipelineColorBlendStateCreateInfo cb = {VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  cb.attachmentCount = 1;
  cb.pAttachments = &blend;
  // Left at zero, which turns depth and stencil tests off; later draws simply cover earlier ones.
  VkPipelineDepthStencilStateCreateInfo ds = {VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  VkDynamicState dyn[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dy = {VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dy.dynamicStateCount = 2;
  dy.pDynamicStates = dyn;
  VkGraphicsPipelineCreateInfo pi = {VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  pi.stageCount = 2;
  pi.pStages = stages;
  pi.pVertexInputState = &vi;
  pi.pInputAssemblyState = &ia;
  pi.pViewportState = &vp;
  pi.pRasterizationState = &rs;
  pi.pMultisampleState = &ms;
  pi.pDepthStencilState = &ds;
  pi.pColorBlendState = &cb;
  pi.pDynamicState = &dy;
  pi.layout = s_pipe_layout;
  pi.renderPass = pass;
  pi.subpass = 0;
  VkPipeline p = VK_NULL_HANDLE;
  if (vkCreateGraphicsPipelines(s_dev, g_vk.pcache, 1, &pi, nullptr, &p) != VK_SUCCESS) return VK_NULL_HANDLE;
  return p;
}

// Destroys the retired pipelines whose submissions have completed. A removed entry is overwritten
// by the last one and i stays put so that the moved entry is tested too. With numbers 5, 9, 6 and
// 6 completed, 5 goes, 6 takes its place and goes as well, and 9 remains.
void destroy_done() {
  uint64_t done = vk_completed_seq();
  for (size_t i = 0; i < s_retired.size();) {
    if (s_retired[i].seq <= done) {
      vkDestroyPipeline(s_dev, s_retired[i].pipeline, nullptr);
      s_retired[i] = s_retired.back();
      s_retired.pop_back();
    } else {
      i++;
    }
  }
}
}  // namespace

// The pool is the last object ovk_start makes, so a non-null pool means the layouts, sampler and
// shaders exist as well.
bool ovk_started() { return s_pool != VK_NULL_HANDLE; }
uint32_t ovk_sets_live() { return s_sets_live; }
uint32_t ovk_pipelines_made() { return s_pipelines_made; }

// Does its work once; later calls return true without looking at the target. The device must be
// the one g_vk's allocator and pipeline cache belong to, since both are used together with s_dev.
bool ovk_start(const OverlayTarget *t) {
  if (ovk_started()) return true;
  s_dev = t->dev;
  VkDescriptorSetLayoutBinding b = {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
  VkDescriptorSetLayoutCreateInfo li = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  li.bindingCount = 1;
  li.pBindings = &b;
  VkSamplerCreateInfo si = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  si.magFilter = si.minFilter = VK_FILTER_LINEAR;
  si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
  si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_REPEAT;
  // High enough not to clamp the mip level, so views with several levels can use all of them.
  si.maxLod = 1000;
  si.maxAnisotropy = 1;
  VkDescriptorPoolSize ps = {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, g_ovk_pool_size};
  VkDescriptorPoolCreateInfo pi = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  // Without this flag Vulkan does not allow single sets to be freed, which ovk_free_set does.
  pi.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
  pi.maxSets = g_ovk_pool_size;
  pi.poolSizeCount = 1;
  pi.pPoolSizes = &ps;
  // 16 bytes are the two vec2 of the vertex shader's Place block.
  VkPushConstantRange pc = {VK_SHADER_STAGE_VERTEX_BIT, 0, 16};
  VkPipelineLayoutCreateInfo pl = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  pl.setLayoutCount = 1;
  // Only the address is stored here. The handle is filled in by the first call of the condition
  // below, so the set layout has to be created before the pipeline layout.
  pl.pSetLayouts = &s_layout;
  pl.pushConstantRangeCount = 1;
  pl.pPushConstantRanges = &pc;
  if (vkCreateDescriptorSetLayout(s_dev, &li, nullptr, &s_layout) != VK_SUCCESS ||
      vkCreateSampler(s_dev, &si, nullptr, &s_sampler) != VK_SUCCESS ||
      vkCreatePipelineLayout(s_dev, &pl, nullptr, &s_pipe_layout) != VK_SUCCESS)
    return false;
  s_vert = vk_compile_glsl(k_vert, 0, "overlay.vert");
  s_frag = vk_compile_glsl(k_frag, 1, "overlay.frag");
  if (!s_vert || !s_frag) return false;
  return vkCreateDescriptorPool(s_dev, &pi, nullptr, &s_pool) == VK_SUCCESS;
}

// Keeps the current pipeline while the pass handle stays the same and builds another when it
// differs. Only one is cached: passes A, B, A cost three builds. The new pipeline is made before
// the old one is retired, so a failure returns false with the old one still current.
bool ovk_use_pass(VkRenderPass pass) {
  destroy_done();
  if (pass == s_pass && s_pipeline) return true;
  VkPipeline p = make_pipeline(pass);
  if (!p) return false;
  // Commands recorded for the pending submission may already use the old pipeline, hence the
  // pending number and not the completed one.
  if (s_pipeline) s_retired.push_back({s_pipeline, vk_pending_seq()});
  s_pipeline = p;
  s_pipelines_made++;
  s_pass = pass;
  return true;
}

// Writes the view and the shared sampler into a fresh set. The caller must have the image in the
// given layout when it is drawn, and must return the set through ovk_free_set.
VkDescriptorSet ovk_set_for(VkImageView view, VkImageLayout layout) {
  VkDescriptorSetAllocateInfo ai = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  ai.descriptorPool = s_pool;
  ai.descriptorSetCount = 1;
  ai.pSetLayouts = &s_layout;
  VkDescriptorSet set = VK_NULL_HANDLE;
  // The pool's size is kept here too: some drivers hand out sets past it.
  if (!s_pool || s_sets_live >= g_ovk_pool_size || vkAllocateDescriptorSets(s_dev, &ai, &set) != VK_SUCCESS)
    return VK_NULL_HANDLE;
  VkDescriptorImageInfo ii = {s_sampler, view, layout};
  VkWriteDescriptorSet w = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
  w.dstSet = set;
  w.descriptorCount = 1;
  w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  w.pImageInfo = &ii;
  vkUpdateDescriptorSets(s_dev, 1, &w, 0, nullptr);
  s_sets_live++;
  return set;
}

// Frees at once, without waiting, so the caller must know that no unfinished submission uses the
// set. Null is ignored and leaves the count alone.
void ovk_free_set(VkDescriptorSet set) {
  if (!set) return;
  vkFreeDescriptorSets(s_dev, s_pool, 1, &set);
  s_sets_live--;
}

// Creates image, view and set first, and records commands only when all three exist. Each failure
// undoes the earlier steps and leaves s_atlas untouched. The pixels are copied to transient
// memory, and the image is filled when the upload commands execute.
bool ovk_atlas_upload(const unsigned char *rgba, int width, int height) {
  Atlas a = {};
  VkImageCreateInfo ii = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ii.imageType = VK_IMAGE_TYPE_2D;
  ii.format = VK_FORMAT_R8G8B8A8_UNORM;
  ii.extent = {(uint32_t)width, (uint32_t)height, 1};
  ii.mipLevels = ii.arrayLayers = 1;
  ii.samples = VK_SAMPLE_COUNT_1_BIT;
  ii.tiling = VK_IMAGE_TILING_OPTIMAL;
  ii.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  VmaAllocationCreateInfo ai = {0, VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE};
  if (vmaCreateImage(g_vk.vma, &ii, &ai, &a.image, &a.mem, nullptr) != VK_SUCCESS) return false;
  VkImageViewCreateInfo vi = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  vi.image = a.image;
  vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
  vi.format = ii.format;
  vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  if (vkCreateImageView(s_dev, &vi, nullptr, &a.view) != VK_SUCCESS) {
    vmaDestroyImage(g_vk.vma, a.image, a.mem);
    return false;
  }
  a.set = ovk_set_for(a.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  if (!a.set) {
    vkDestroyImageView(s_dev, a.view, nullptr);
    vmaDestroyImage(g_vk.vma, a.image, a.mem);
    return false;
  }
  // Widened before multiplying so the product is 64-bit: 512 x 256 pixels take 524,288 bytes.
  uint64_t bytes = (uint64_t)width * height * 4;
  vk_span staging = vk_transient_copy(rgba, bytes, 16);
  VkCommandBuffer cb = vk_upload_cmd();
  VkImageMemoryBarrier to_dst = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  to_dst.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  // The old contents are discarded, which is fine because the copy below writes the whole image.
  to_dst.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  to_dst.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  to_dst.srcQueueFamilyIndex = to_dst.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  to_dst.image = a.image;
  to_dst.subresourceRange = vi.subresourceRange;
  vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr,
                       1, &to_dst);
  VkBufferImageCopy copy = {};
  // Row length and image height stay zero, which Vulkan reads as tightly packed, so rgba must hold
  // width * 4 bytes per row without padding.
  copy.bufferOffset = staging.offset;
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageExtent = ii.extent;
  vkCmdCopyBufferToImage(cb, staging.buf, a.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
  // Copies the image, range and queue fields; only the access masks and layouts differ. This
  // barrier makes fragment shaders wait for the copy before they sample.
  VkImageMemoryBarrier to_read = to_dst;
  to_read.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  to_read.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
  to_read.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  to_read.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0, nullptr, 0,
                       nullptr, 1, &to_read);
  // The upload itself counts as a use, so an atlas replaced before it was ever drawn still
  // outlives its copy.
  a.seq = vk_pending_seq();
  if (s_atlas.set) s_old_atlases.push_back(s_atlas);
  s_atlas = a;
  return true;
}

VkDescriptorSet ovk_atlas_set() { return s_atlas.set; }

// Moves the atlas's last use to the pending submission. Old atlases are searched too, because a
// snapshot taken before an upload still draws with the earlier set. A set that belongs to no atlas
// changes nothing.
void ovk_atlas_mark_drawn(VkDescriptorSet set) {
  uint64_t seq = vk_pending_seq();
  if (set == s_atlas.set) s_atlas.seq = seq;
  for (Atlas &a : s_old_atlases)
    if (a.set == set) a.seq = seq;
}

// Releases old atlases that are neither named by in_use nor awaited by a submission. Both tests
// matter: a snapshot may be drawn again after its last submission completed. The current atlas is
// never considered.
void ovk_collect(VkDescriptorSet in_use) {
  if (s_old_atlases.empty()) return;
  uint64_t done = vk_completed_seq();
  for (size_t i = 0; i < s_old_atlases.size();) {
    Atlas &a = s_old_atlases[i];
    if (a.set != in_use && a.seq <= done) {
      // The set is freed directly because its last submission is known to be complete; the view
      // and image go through the renderer's deferred release.
      ovk_free_set(a.set);
      vk_defer_view(a.view);
      vk_defer_image(a.image, a.mem);
      s_old_atlases[i] = s_old_atlases.back();
      s_old_atlases.pop_back();
    } else {
      i++;
    }
  }
}

// Copies all the lists into one buffer, then walks their commands in the same order. It must be
// called inside a render pass compatible with the one given to ovk_use_pass, and it leaves its own
// pipeline, viewport and scissor set in cmd.
void ovk_render(const ImDrawData *data, VkCommandBuffer cmd, uint32_t width, uint32_t height,
                VkDescriptorSet (*bind)(ImTextureID id, void *ctx), void *ctx) {
  if (!s_pipeline || data->TotalVtxCount <= 0 || !width || !height) return;
  // Vertices then indices, in one piece of transient memory.
  uint64_t vtx_bytes = ((uint64_t)data->TotalVtxCount * sizeof(ImDrawVert) + 15) & ~15ull;
  vk_span vtx = vk_transient(vtx_bytes + (uint64_t)data->TotalIdxCount * sizeof(ImDrawIdx), 16);
  vk_span idx = {vtx.buf, vtx.offset + vtx_bytes, vtx.ptr + vtx_bytes};
  ImDrawVert *vd = (ImDrawVert *)vtx.ptr;
  ImDrawIdx *id = (ImDrawIdx *)idx.ptr;
  for (int n = 0; n < data->CmdListsCount; n++) {
    const ImDrawList *l = data->CmdLists[n];
    memcpy(vd, l->VtxBuffer.Data, (size_t)l->VtxBuffer.Size * sizeof(ImDrawVert));
    memcpy(id, l->IdxBuffer.Data, (size_t)l->IdxBuffer.Size * sizeof(ImDrawIdx));
    vd += l->VtxBuffer.Size;
    id += l->IdxBuffer.Size;
  }
  // Sets all the state the draws share except the descriptor set and scissor. It is a lambda
  // because a reset request in the command list has to run it again.
  auto setup = [&] {
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pipeline);
    VkDeviceSize off = vtx.offset;
    vkCmdBindVertexBuffers(cmd, 0, 1, &vtx.buf, &off);
    vkCmdBindIndexBuffer(cmd, idx.buf, idx.offset, sizeof(ImDrawIdx) == 2 ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32);
    VkViewport vp = {0, 0, (float)width, (float)height, 0, 1};
    vkCmdSetViewport(cmd, 0, 1, &vp);
    // Maps the display rectangle to clip space. With DisplayPos.x 100 and width 1280, scale is 2 /
    // 1280 and translate -1.15625, so x = 100 lands on -1 and x = 1380 on 1.
    float place[4] = {2.0f / data->DisplaySize.x, 2.0f / data->DisplaySize.y, -1.0f - data->DisplayPos.x * 2.0f / data->DisplaySize.x,
                      -1.0f - data->DisplayPos.y * 2.0f / data->DisplaySize.y};
    vkCmdPushConstants(cmd, s_pipe_layout, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof place, place);
  };
  setup();
  ImVec2 off = data->DisplayPos, scale = data->FramebufferScale;
  // The last set bound, so runs of commands with one texture bind it once. A state reset clears
  // it, which forces the next draw to bind again.
  VkDescriptorSet bound = VK_NULL_HANDLE;
  int vtx_base = 0, idx_base = 0;
  for (int n = 0; n < data->CmdListsCount; n++) {
    const ImDrawList *l = data->CmdLists[n];
    for (const ImDrawCmd &c : l->CmdBuffer) {
      if (c.UserCallback) {
        // Only ImGui's own state reset is honoured: no other callback pointer is ever called.
        if (c.UserCallback == ImDrawCallback_ResetRenderState) setup(), bound = VK_NULL_HANDLE;
        continue;
      }
      // Clip rectangles are in display coordinates. Subtracting the origin and multiplying by the
      // framebuffer scale gives pixels: 100 at scale 1.5 becomes 150.
      float x0 = (c.ClipRect.x - off.x) * scale.x, y0 = (c.ClipRect.y - off.y) * scale.y;
      float x1 = (c.ClipRect.z - off.x) * scale.x, y1 = (c.ClipRect.w - off.y) * scale.y;
      // Vulkan forbids negative scissor offsets, so the rectangle is cut to the target first.
      if (x0 < 0) x0 = 0;
      if (y0 < 0) y0 = 0;
      if (x1 > (float)width) x1 = (float)width;
      if (y1 > (float)height) y1 = (float)height;
      // Also catches rectangles wholly outside: x0 = 1300 on a 1280 target leaves x1 = 1280, so
      // the command is dropped before bind is asked for its texture.
      if (x1 <= x0 || y1 <= y0 || c.ElemCount == 0) continue;
      VkDescriptorSet set = bind(c.TextureId, ctx);
      if (!set) continue;
      if (set != bound) {
        vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pipe_layout, 0, 1, &set, 0, nullptr);
        bound = set;
      }
      // Both parts round down, so offset plus extent cannot pass the clamped edge: 10.6 to 20.4
      // becomes offset 10, extent 9.
      VkRect2D sc = {{(int32_t)x0, (int32_t)y0}, {(uint32_t)(x1 - x0), (uint32_t)(y1 - y0)}};
      vkCmdSetScissor(cmd, 0, 1, &sc);
      // Offsets in a command are relative to its own list. After a first list of 100 vertices and
      // 150 indices, a command with IdxOffset 30 and VtxOffset 0 starts at index 180 and adds 100
      // to each index value.
      vkCmdDrawIndexed(cmd, c.ElemCount, 1, c.IdxOffset + (uint32_t)idx_base, (int32_t)c.VtxOffset + vtx_base, 0);
    }
    // Advances by the full buffer sizes, as the copy loop did, even when commands of this list
    // were skipped; otherwise later lists would read the wrong data.
    vtx_base += l->VtxBuffer.Size;
    idx_base += l->IdxBuffer.Size;
  }
}
