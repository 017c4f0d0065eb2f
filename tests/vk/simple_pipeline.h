// A graphics pipeline for tests and benchmarks that draw with shaders of their own: two GLSL stages, an
// optional vertex input, triangles, no culling, depth or blending, one colour attachment of `rp`, and
// the dynamic states asked for (viewport and scissor at least); with `depth`, a depth test (less or
// equal) and depth writes against the pass's depth attachment.
#pragma once
#include <vector>

#include "nvn/vulkan/vk.h"

inline VkPipeline simple_pipeline(VkRenderPass rp, VkPipelineLayout layout, const char *vs, const char *fs,
                                  const VkPipelineVertexInputStateCreateInfo *vertex_input,
                                  const std::vector<VkDynamicState> &dynamic, bool depth = false) {
  VkPipelineShaderStageCreateInfo st[2] = {{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO},
                                           {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO}};
  st[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  st[0].module = vk_compile_glsl(vs, 0, "test.vert");
  st[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  st[1].module = vk_compile_glsl(fs, 1, "test.frag");
  st[0].pName = st[1].pName = "main";
  VkPipelineVertexInputStateCreateInfo none = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  VkPipelineInputAssemblyStateCreateInfo ia = {VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  VkPipelineViewportStateCreateInfo vp = {VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  vp.viewportCount = vp.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo rs = {VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  rs.cullMode = VK_CULL_MODE_NONE;
  rs.lineWidth = 1;
  VkPipelineMultisampleStateCreateInfo ms = {VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineDepthStencilStateCreateInfo ds = {VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  ds.depthTestEnable = ds.depthWriteEnable = depth;
  ds.depthCompareOp = VK_COMPARE_OP_LESS_OR_EQUAL;
  VkPipelineColorBlendAttachmentState ba = {VK_FALSE, {}, {}, {}, {}, {}, {}, 0xf};
  VkPipelineColorBlendStateCreateInfo cb = {VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  cb.attachmentCount = 1;
  cb.pAttachments = &ba;
  VkPipelineDynamicStateCreateInfo dy = {VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dy.dynamicStateCount = (uint32_t)dynamic.size();
  dy.pDynamicStates = dynamic.data();
  VkGraphicsPipelineCreateInfo pi = {VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  pi.stageCount = 2;
  pi.pStages = st;
  pi.pVertexInputState = vertex_input ? vertex_input : &none;
  pi.pInputAssemblyState = &ia;
  pi.pViewportState = &vp;
  pi.pRasterizationState = &rs;
  pi.pMultisampleState = &ms;
  pi.pDepthStencilState = &ds;
  pi.pColorBlendState = &cb;
  pi.pDynamicState = &dy;
  pi.layout = layout;
  pi.renderPass = rp;
  VkPipeline p;
  VK_CHECK(vkCreateGraphicsPipelines(g_vk.dev, VK_NULL_HANDLE, 1, &pi, nullptr, &p));
  return p;
}
