// Pipeline entries keyed by the whole pipeline state, and their Vulkan graphics pipelines, built on the
// compile workers once their program is ready.
#include "nvn/vulkan/shaders/pipelines.h"

#include <cstring>

#include "nvn/vulkan/shaders/shader_jobs.h"
#include "nvn/vulkan/vk.h"
#include "shell/log.h"
#include "shell/plat.h"

// Keeps pipeline entries in a fixed open-addressed table and turns their states into Vulkan
// pipelines. A state is hashed by pipe_key and found through pipe_probe; states from files pass
// pipe_state_valid first, since their values go almost directly into Vulkan structures. An entry
// waits on its program's pending list until prewarm_pipelines hands it to a job running
// build_pipeline, which borrows the program's shader modules, creates the pipeline and publishes
// the result through the entry's status. A program that did not become ready fails its waiting
// entries instead.
pipe_slot pipe_tab[PIPE_SLOTS];
pass_for_formats_fn pass_for_formats;
std::atomic<uint64_t> stat_pipe_builds, stat_pipe_build_ns, stat_pipe_build_max;

uint64_t pipe_key(const pipeline_state &s) {
  // All 672 bytes are hashed, padding included, so a state must be zero-filled before its fields
  // are set or equal states get different keys.
  uint64_t k = hash_words(0xcbf29ce484222325ull, &s, sizeof s);
  // Zero marks an empty slot, so a hash of 0 becomes 1.
  return k > 1 ? k : 1;
}

pipe_slot *pipe_probe(uint64_t key) {
  // The mask works as a modulo only because PIPE_SLOTS is a power of two. Keys 5 and 8197 both
  // start at slot 5, and the one that comes second goes to slot 6. A lookup stops at the first
  // empty slot, so clearing a slot would hide entries placed beyond it.
  uint64_t s = (key ^ (key >> 29)) & (PIPE_SLOTS - 1);
  for (uint32_t n = 0; n <= PIPE_SLOTS; n++) {
    if (pipe_tab[s].key == key || pipe_tab[s].key == 0) return &pipe_tab[s];
    s = (s + 1) & (PIPE_SLOTS - 1);
  }
  return nullptr;
}

VkBlendFactor blend_factor(uint32_t v) {
  switch (v) {
    case 1: return VK_BLEND_FACTOR_ZERO;
    case 2: return VK_BLEND_FACTOR_ONE;
    case 3: return VK_BLEND_FACTOR_SRC_COLOR;
    case 4: return VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR;
    case 5: return VK_BLEND_FACTOR_SRC_ALPHA;
    case 6: return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    case 7: return VK_BLEND_FACTOR_DST_ALPHA;
    case 8: return VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
    case 9: return VK_BLEND_FACTOR_DST_COLOR;
    case 10: return VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR;
    case 11: return VK_BLEND_FACTOR_SRC_ALPHA_SATURATE;
    case 16: return VK_BLEND_FACTOR_SRC1_COLOR;
    case 17: return VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR;
    case 18: return VK_BLEND_FACTOR_SRC1_ALPHA;
    case 19: return VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA;
    case 97: return VK_BLEND_FACTOR_CONSTANT_COLOR;
    case 98: return VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR;
    case 99: return VK_BLEND_FACTOR_CONSTANT_ALPHA;
    case 100: return VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA;
  }
  static std::atomic<uint8_t> seen[256];
  // Values with the same low byte share a counter, so after 0x20 is logged, 0x120 stays quiet.
  if (seen[v & 0xff]++ == 0) log_printf("[vk] unknown blend factor %#x\n", v);
  return VK_BLEND_FACTOR_ONE;
}

static VkBlendOp blend_op(uint8_t v) {
  switch (v) {
    case 2: return VK_BLEND_OP_SUBTRACT;
    case 3: return VK_BLEND_OP_REVERSE_SUBTRACT;
    case 4: return VK_BLEND_OP_MIN;
    case 5: return VK_BLEND_OP_MAX;
  }
  // Value 1 and anything unlisted add, so every byte gives a valid operation.
  return VK_BLEND_OP_ADD;
}

static bool device_vertex_format(VkFormat f) {
  VkFormatProperties p = {};
  vkGetPhysicalDeviceFormatProperties(g_vk.phys, f, &p);
  // Vertex fetching depends on the buffer features; the tiling features in the same structure
  // concern images.
  return (p.bufferFeatures & VK_FORMAT_FEATURE_VERTEX_BUFFER_BIT) != 0;
}
bool (*vertex_format_probe)(VkFormat f) = device_vertex_format;

VkFormat vertex_format(VkFormat f) {
  static std::atomic<uint8_t> supported[256];  // 0 unknown, 1 yes, 2 no
  std::atomic<uint8_t> &s = supported[(uint32_t)f < 256 ? (uint32_t)f : 0];
  // Two threads may both find 0 and ask the device; they store the same answer, so no lock is
  // needed.
  if (s.load() == 0) s.store(vertex_format_probe(f) ? 1 : 2);
  if (s.load() == 1) return f;
  // Three components become four of the same width and number type, while offset and stride stay
  // as they were: R8G8B8 at offset 12 then reads bytes 12 to 15 instead of 12 to 14. The
  // replacement is not probed itself.
  switch (f) {
    case VK_FORMAT_R8G8B8_UNORM: return VK_FORMAT_R8G8B8A8_UNORM;
    case VK_FORMAT_R8G8B8_SNORM: return VK_FORMAT_R8G8B8A8_SNORM;
    case VK_FORMAT_R8G8B8_UINT: return VK_FORMAT_R8G8B8A8_UINT;
    case VK_FORMAT_R8G8B8_SINT: return VK_FORMAT_R8G8B8A8_SINT;
    case VK_FORMAT_R16G16B16_UNORM: return VK_FORMAT_R16G16B16A16_UNORM;
    case VK_FORMAT_R16G16B16_SNORM: return VK_FORMAT_R16G16B16A16_SNORM;
    case VK_FORMAT_R16G16B16_UINT: return VK_FORMAT_R16G16B16A16_UINT;
    case VK_FORMAT_R16G16B16_SINT: return VK_FORMAT_R16G16B16A16_SINT;
    case VK_FORMAT_R16G16B16_SFLOAT: return VK_FORMAT_R16G16B16A16_SFLOAT;
    default: return VK_FORMAT_R32G32B32A32_SFLOAT;
  }
}

// Covers the contiguous block of core formats, leaving out VK_FORMAT_UNDEFINED and the extension
// formats with their far larger numbers.
static bool core_format(uint32_t f) { return f >= 1 && f <= VK_FORMAT_ASTC_12x12_SRGB_BLOCK; }
static bool depth_format(uint32_t f) { return f >= VK_FORMAT_D16_UNORM && f <= VK_FORMAT_D32_SFLOAT_S8_UINT; }

// File records come from outside: every value that reaches a Vulkan create call is checked against
// its range, or against the device's limits where Vulkan sets only a minimum.
bool pipe_state_valid(const pipeline_state &s, const uint32_t color[8], uint32_t depth) {
  // Comes first because color_count bounds the indexing of color and write_mask below.
  if (s.color_count > 8) return false;
  if (s.samples != 1 && s.samples != 2 && s.samples != 4 && s.samples != 8) return false;
  for (uint32_t m = 0; m < s.color_count; m++)
    if (!core_format(color[m]) || depth_format(color[m]) || s.write_mask[m] > 0xf) return false;
  // A depth format of 0 means the pass has no depth target.
  if (depth && !depth_format(depth)) return false;
  // A limit of 0 means the properties were not filled in; 2047 and 2048 are the minimums Vulkan
  // guarantees.
  uint32_t max_offset = g_vk.props.limits.maxVertexInputAttributeOffset ? g_vk.props.limits.maxVertexInputAttributeOffset : 2047;
  uint32_t max_stride = g_vk.props.limits.maxVertexInputBindingStride ? g_vk.props.limits.maxVertexInputBindingStride : 2048;
  // Only streams 0 to 16 exist, so any bit from 17 up is refused.
  if (s.stream_mask >> 17) return false;
  for (uint32_t i = 0; i < 32; i++) {
    if (!(s.attr_mask >> i & 1)) continue;
    // An attribute must name an enabled stream, because Vulkan requires a binding description for
    // each binding an attribute uses. Attributes outside the mask are skipped and may hold
    // anything.
    if (!core_format(s.attr_format[i]) || s.attr_stream[i] >= 17 || !(s.stream_mask >> s.attr_stream[i] & 1) ||
        s.attr_offset[i] > max_offset)
      return false;
  }
  for (uint32_t b = 0; b < 17; b++)
    if ((s.stream_mask >> b & 1) && s.stream_stride[b] > max_stride) return false;
  if (s.topology > VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP_WITH_ADJACENCY) return false;  // no tessellation
  if (s.depth_func > VK_COMPARE_OP_ALWAYS) return false;
  for (int k = 0; k < 3; k++)
    if (s.stencil_front[k] > VK_STENCIL_OP_DECREMENT_AND_WRAP || s.stencil_back[k] > VK_STENCIL_OP_DECREMENT_AND_WRAP)
      return false;
  // Blend factors, blend equations and the cull mode are not checked, since build_pipeline maps
  // every value of theirs to a defined one.
  return s.stencil_front[3] <= VK_COMPARE_OP_ALWAYS && s.stencil_back[3] <= VK_COMPARE_OP_ALWAYS;
}

// The vertex input of a state: attribute i at location i, streams per vertex or per instance (divisors
// above 1 through the divisor extension when the device has it). `out` points into itself.
void pipeline_vertex_input(const pipeline_state &s, vk_vertex_input &out) {
  // Descriptions are packed while locations keep their numbers: an attr_mask of 5 gives two
  // descriptions, at locations 0 and 2.
  uint32_t na = 0, nb = 0, nd = 0;
  for (uint32_t i = 0; i < 32; i++)
    if (s.attr_mask >> i & 1) out.attrs[na++] = {i, s.attr_stream[i], (VkFormat)s.attr_format[i], s.attr_offset[i]};
  for (uint32_t b = 0; b < 17; b++) {
    if (!(s.stream_mask >> b & 1)) continue;
    out.binds[nb++] = {b, s.stream_stride[b], s.stream_divisor[b] ? VK_VERTEX_INPUT_RATE_INSTANCE : VK_VERTEX_INPUT_RATE_VERTEX};
    // Divisor 0 steps per vertex and 1 is Vulkan's normal instance rate, so only 2 and up need an
    // entry. Without the extension, a divisor of 3 advances on each instance.
    if (g_vk.divisor && s.stream_divisor[b] >= 2) out.divs[nd++] = {b, s.stream_divisor[b]};
  }
  out.div = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_DIVISOR_STATE_CREATE_INFO_EXT};
  out.div.vertexBindingDivisorCount = nd;
  out.div.pVertexBindingDivisors = out.divs;
  out.vi = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  // Chained only when it has entries, because the divisor structure must not have a count of zero.
  out.vi.pNext = nd ? &out.div : nullptr;
  out.vi.vertexBindingDescriptionCount = nb;
  out.vi.pVertexBindingDescriptions = out.binds;
  out.vi.vertexAttributeDescriptionCount = na;
  out.vi.pVertexAttributeDescriptions = out.attrs;
}

// The fields run from offset 24 to 552, so 528 bytes are copied. Each memcpy below starts at
// attr_format and deliberately runs on through the fields up to stream_mask; moving a field in or
// out of that range changes what is copied.
static_assert(offsetof(pipeline_state, stream_mask) + 4 - offsetof(pipeline_state, attr_format) ==
                  sizeof(objvel_vertex_layout),
              "object motion keeps the vertex input fields as the state lays them out");
void objvel_layout_of(objvel_vertex_layout &out, const pipeline_state &s) { memcpy(&out, s.attr_format, sizeof out); }
void objvel_layout_to(pipeline_state &s, const objvel_vertex_layout &in) { memcpy(s.attr_format, &in, sizeof in); }

static VkStencilOpState stencil(const uint8_t *o) {
  VkStencilOpState st = {};
  st.failOp = (VkStencilOp)o[0];
  st.passOp = (VkStencilOp)o[1];
  st.depthFailOp = (VkStencilOp)o[2];
  st.compareOp = (VkCompareOp)o[3];
  // These masks are dynamic state in build_pipeline, so Vulkan ignores the values here and takes
  // those set on the command buffer.
  st.compareMask = st.writeMask = 0xff;
  return st;
}

void build_pipeline(void *arg) {
  pipeline_entry *e = (pipeline_entry *)arg;
  const pipeline_state &s = e->state;
  vk_program *p = (vk_program *)s.program;
  uint64_t t0 = plat_now_ns();
  VkPipelineShaderStageCreateInfo stages[2] = {};
  for (int i = 0; i < 2; i++) {
    stages[i].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    stages[i].stage = i ? VK_SHADER_STAGE_FRAGMENT_BIT : VK_SHADER_STAGE_VERTEX_BIT;
    stages[i].pName = "main";
  }
  VkShaderModule used[2];
  // Each take is matched by one give, on the retry path too, so the modules stay usable while
  // Vulkan reads them.
  prog_modules_take(p, used);
  stages[0].module = used[0];
  stages[1].module = used[1];
  vk_vertex_input vin;
  pipeline_vertex_input(s, vin);
  VkPipelineInputAssemblyStateCreateInfo ia = {VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  ia.topology = (VkPrimitiveTopology)s.topology;
  ia.primitiveRestartEnable = s.prim_restart != 0;
  VkPipelineViewportStateCreateInfo vp = {VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  // Only the counts are fixed; the rectangles are dynamic, so their pointers stay null.
  vp.viewportCount = vp.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo rs = {VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  // Vulkan forbids using a feature the device was not created with, so the state's wish counts
  // only together with the device flag; sample shading below works the same way.
  rs.depthClampEnable = s.depth_clamp && g_vk.depth_clamp;
  rs.polygonMode = s.fill ? VK_POLYGON_MODE_FILL : VK_POLYGON_MODE_LINE;
  // Values 1 to 3 equal Vulkan's front, back and both bits; anything else culls nothing.
  rs.cullMode = s.cull >= 1 && s.cull <= 3 ? (VkCullModeFlags)s.cull : (VkCullModeFlags)VK_CULL_MODE_NONE;
  rs.frontFace = s.front_ccw ? VK_FRONT_FACE_COUNTER_CLOCKWISE : VK_FRONT_FACE_CLOCKWISE;
  rs.depthBiasEnable = s.depth_bias != 0;
  rs.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo ms = {VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  ms.rasterizationSamples = (VkSampleCountFlagBits)s.samples;
  ms.sampleShadingEnable = s.sample_shading && g_vk.sample_shading;
  // A fraction of 1.0 asks for a separate shader run for every sample once sample shading is on.
  ms.minSampleShading = 1.0f;
  ms.alphaToCoverageEnable = s.alpha_to_coverage != 0;
  VkPipelineDepthStencilStateCreateInfo ds = {VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  ds.depthTestEnable = s.depth_test != 0;
  ds.depthWriteEnable = s.depth_write != 0;
  ds.depthCompareOp = (VkCompareOp)s.depth_func;
  ds.stencilTestEnable = s.stencil_test != 0;
  ds.front = stencil(s.stencil_front);
  ds.back = stencil(s.stencil_back);
  VkPipelineColorBlendAttachmentState att[8] = {};
  for (uint32_t m = 0; m < s.color_count && m < 8; m++) {
    att[m].colorWriteMask = s.write_mask[m];
    if (!(s.blend_enable >> m & 1)) continue;
    // Bytes 0 and 7 are not used here. Bytes 1 to 6 of 5, 6, 2, 6, 1, 1 mean source alpha over one
    // minus source alpha for colour, one over one minus source alpha for alpha, both added.
    const uint8_t *b = s.blend[m];
    att[m].blendEnable = VK_TRUE;
    att[m].srcColorBlendFactor = blend_factor(b[1]);
    att[m].dstColorBlendFactor = blend_factor(b[2]);
    att[m].srcAlphaBlendFactor = blend_factor(b[3]);
    att[m].dstAlphaBlendFactor = blend_factor(b[4]);
    att[m].colorBlendOp = blend_op(b[5]);
    att[m].alphaBlendOp = blend_op(b[6]);
  }
  VkPipelineColorBlendStateCreateInfo cb = {VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  cb.attachmentCount = s.color_count < 8 ? s.color_count : 8;
  cb.pAttachments = att;
  // What is listed here can change between draws without another pipeline, but the command buffer
  // must set it before drawing with one of these.
  static const VkDynamicState dyn[] = {VK_DYNAMIC_STATE_VIEWPORT,
                                       VK_DYNAMIC_STATE_SCISSOR,
                                       VK_DYNAMIC_STATE_DEPTH_BIAS,
                                       VK_DYNAMIC_STATE_BLEND_CONSTANTS,
                                       VK_DYNAMIC_STATE_STENCIL_COMPARE_MASK,
                                       VK_DYNAMIC_STATE_STENCIL_WRITE_MASK,
                                       VK_DYNAMIC_STATE_STENCIL_REFERENCE};
  VkPipelineDynamicStateCreateInfo dy = {VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dy.dynamicStateCount = sizeof dyn / sizeof dyn[0];
  dy.pDynamicStates = dyn;
  VkGraphicsPipelineCreateInfo ci = {VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  ci.stageCount = 2;
  ci.pStages = stages;
  ci.pVertexInputState = &vin.vi;
  ci.pInputAssemblyState = &ia;
  ci.pViewportState = &vp;
  ci.pRasterizationState = &rs;
  ci.pMultisampleState = &ms;
  ci.pDepthStencilState = &ds;
  ci.pColorBlendState = &cb;
  ci.pDynamicState = &dy;
  ci.layout = p->layout;
  ci.renderPass = (VkRenderPass)s.render_pass;
  ci.basePipelineIndex = -1;
  VkResult r = vkCreateGraphicsPipelines(g_vk.dev, g_vk.pcache, 1, &ci, nullptr, &e->pipeline);
  // Stages made from cache/spirv words that do not build are dropped and compiled again from their
  // texts, once; only a failure from fresh words fails the pipeline.
  if (r != VK_SUCCESS && prog_modules_again(p, used)) {
    // The first modules are given back before new ones are taken, and both stages are pointed at
    // the new handles because the old ones may be gone.
    prog_modules_give(p, false);
    prog_modules_take(p, used);
    stages[0].module = used[0];
    stages[1].module = used[1];
    r = vkCreateGraphicsPipelines(g_vk.dev, g_vk.pcache, 1, &ci, nullptr, &e->pipeline);
  }
  // Settles whichever take came last and reports whether its modules built.
  prog_modules_give(p, r == VK_SUCCESS);
  static std::atomic<int> failures;
  // Only the first ten failures are logged, counted across all workers.
  if (r != VK_SUCCESS && failures++ < 10) log_printf("[vk] pipeline creation failed: %d\n", r);
  uint64_t dt = plat_now_ns() - t0;
  stat_compiles++;
  stat_timed(stat_pipe_builds, stat_pipe_build_ns, stat_pipe_build_max, dt);
  // Comes last, after e->pipeline is written, so a reader that sees status 1 finds a finished
  // handle.
  set_status(e->status, r == VK_SUCCESS ? 1 : 2);
}

void prewarm_pipelines(vk_program *p) {
  pipeline_entry *list;
  {
    // The whole list is detached under the lock and walked outside it, so jobs are started without
    // holding it. The program's status must already be final, since anything but ready fails the
    // entries.
    std::lock_guard<std::mutex> g(ready_lock);
    list = p->pending;
    p->pending = nullptr;
  }
  while (list) {
    pipeline_entry *e = list;
    // Read before the entry is handed on, because from then on it belongs to the job.
    list = e->next;
    if (p->status.load() == PROG_READY)
      vk_run_job(build_pipeline, e);
    else
      set_status(e->status, 2);
  }
}
