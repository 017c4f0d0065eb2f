// Pipelines on lavapipe with the validation layer: graphics pipelines built from a pipeline state
// against a render pass handed in, compute pipelines whose local size comes from specialisation
// constants (read back from the shader), and the range checks that keep file records away from Vulkan.
#include <gtest/gtest.h>

#include <cstring>

#include "nvn/vulkan/shaders/pipelines.h"
#include "nvn/vulkan/shaders/programs.h"
#include "nvn/vulkan/shaders/shader_jobs.h"
#include "vk/vk_draw.h"
#include "vk/vk_fixture.h"
#include "vk/vk_programs.h"

namespace {

// The starting point that the tests vary: one single-sampled colour target with all four channels
// written, triangles, and no blending, culling or vertex streams. The program and the render pass
// stay 0, and a caller that wants to build must fill in both.
pipeline_state basic_state() {
  pipeline_state s = {};
  s.color_count = 1;
  s.samples = 1;
  s.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  s.fill = 1;
  s.write_mask[0] = 0xf;
  return s;
}

// Builds two programs, one with and one without a colour output, then a pipeline for each variant.
// Both programs are awaited first because the pipeline states hold pointers to them. A variant
// that fails is named in the log and ends the run with 1.
int build_graphics() {
  nvn_program po = test_program();
  translation_key vk = {}, fk = {};
  vk.form = fk.form = 1;
  vk_program *p = get_program(&po, vk, fk);
  CHILD_CHECK(p && await_build(p->status, p, 30000000000ull, 1));
  // A fragment program that writes no colour, for the pass without colour targets.
  mxa_program quiet;
  quiet.stage = MAXWELL_FRAGMENT;
  std::vector<uint8_t> qb = quiet.bytes();
  // The code is copied into guest memory before the program is requested; the fragment stage below
  // refers to it by the same offset, 0x5000, from g_guest_base.
  memcpy(g_guest_base + 0x5000, qb.data(), qb.size());
  // Starting from a copy keeps the other stages identical, so the two programs differ in their
  // fragment code alone.
  nvn_program po_quiet = po;
  po_quiet.stages[NVN_STAGE_FRAGMENT].code = 0x5000;
  po_quiet.stages[NVN_STAGE_FRAGMENT].code_size = (uint32_t)qb.size();
  vk_program *pq = get_program(&po_quiet, vk, fk);
  CHILD_CHECK(pq && await_build(pq->status, pq, 30000000000ull, 1));
  test_image img = make_image(VK_FORMAT_R8G8B8A8_UNORM, 4, 4, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
  test_pass pass = make_pass({&img}, {0}, nullptr, VK_ATTACHMENT_LOAD_OP_CLEAR, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  test_image depth = make_image(VK_FORMAT_D32_SFLOAT, 4, 4, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
  test_pass bare = make_pass({}, {}, &depth, VK_ATTACHMENT_LOAD_OP_CLEAR, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
  struct variant {
    const char *name;
    void (*change)(pipeline_state &);
  } variants[] = {
      {"plain", [](pipeline_state &) {}},
      {"blended, culled, lines",
       [](pipeline_state &s) {
         s.blend_enable = 1;
         uint8_t b[8] = {0, 5, 6, 2, 1, 3, 5, 0};  // src alpha, 1 - src alpha, reverse subtract, max
         memcpy(s.blend[0], b, 8);
         s.cull = 2;
         s.front_ccw = 1;
         s.fill = 0;
       }},
      {"vertex streams",
       [](pipeline_state &s) {
         s.attr_mask = 0x3;
         s.attr_format[0] = VK_FORMAT_R32G32B32_SFLOAT;
         s.attr_format[1] = VK_FORMAT_R8G8B8A8_UNORM;
         s.attr_offset[1] = 12;
         s.attr_stream[1] = 3;
         // Bits 0 and 3 match the streams the attributes name: attribute 0 leaves its stream at 0
         // and attribute 1 uses 3. An attribute whose stream is not in the mask is rejected by the
         // range checks tested below.
         s.stream_mask = (1u << 0) | (1u << 3);
         s.stream_stride[0] = 16;
         s.stream_stride[3] = 4;
         s.stream_divisor[3] = 1;
       }},
      {"no colour targets", [](pipeline_state &s) { s.color_count = 0; }},
  };
  for (const variant &v : variants) {
    pipeline_entry *e = new pipeline_entry();
    e->state = basic_state();
    v.change(e->state);
    // Chosen after the change has run, since that is what may set color_count to 0. Program and
    // pass must agree: the quiet program goes with the depth-only pass, the other with the colour
    // pass.
    e->state.program = (uint64_t)(e->state.color_count ? p : pq);
    e->state.render_pass = (uint64_t)(e->state.color_count ? pass.rp : bare.rp);
    vk_run_job(build_pipeline, e);
    // A finished build is not enough; the pipeline handle must also be there.
    if (!await_build(e->status, e, 30000000000ull, 2) || !e->pipeline) {
      log_printf("pipeline %s not built\n", v.name);
      return 1;
    }
  }
  return 0;
}

TEST(VkPipelines, GraphicsAgainstAGivenRenderPass) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  vk_case c;
  c.env = {"VORN_NO_PIPELIST=1", "VORN_NO_PROGRAM_CACHE=1"};
  child_result r = vk_run(dir, c, build_graphics);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // Mesa's SPIR-V reader (not the validation layer) warns once per pipeline that the translator's
  // invariant gl_Position sits on a block member; the layer itself must say nothing.
  size_t driver = 0, at = 0;
  // Counts the driver's warnings so that the total can be matched exactly: with four of them the
  // log must say four validation messages, and a fifth from elsewhere would fail the test. Moving
  // on by one character keeps find from returning the same match again.
  while ((at = r.output.find("Decoration not allowed on struct members: SpvDecorationInvariant", at)) != std::string::npos) {
    driver++;
    at++;
  }
  EXPECT_EQ(r.output.find("[vk] Validation"), std::string::npos) << r.output;
  EXPECT_TRUE(r.has_line("validation messages: " + std::to_string(driver) + "\n")) << r.output;
}

// The render pass stage's part for the pipeline caches: a compatible pass for one colour format.
VkRenderPass one_colour_pass(const uint32_t color[8], uint32_t count, uint32_t, uint32_t samples) {
  // Made once and then shared, so each call returns the same handle and the states that hold it
  // compare equal. The format of the first successful call decides; a later call with another
  // format still gets this pass.
  static VkRenderPass made;
  if (count != 1 || samples != 1) return VK_NULL_HANDLE;
  if (!made)
    made = vk_test_colour_pass((VkFormat)color[0], VK_SAMPLE_COUNT_1_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                               VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  return made;
}

// First run: draw-path steps for one pipeline (entry made, stored, built). Second run: the cache makes
// the entry before any draw and builds it once the program is loaded from the program cache.
int pipeline_run(bool second) {
  // Installed before anything else, so that the hook is in place when the pipeline cache needs a
  // render pass for the formats of a stored record.
  pass_for_formats = one_colour_pass;
  nvn_program po = test_program();
  translation_key vk = {}, fk = {};
  vk.form = fk.form = 1;
  vk_program *p = get_program(&po, vk, fk);
  CHILD_CHECK(p && await_build(p->status, p, 30000000000ull, 1));
  uint32_t color[8] = {VK_FORMAT_R8G8B8A8_UNORM};
  pipeline_state s = basic_state();
  // The state holds this run's program pointer and pass handle. In the second run the probe below
  // can find the cache's entry only if the cache filled in these same values for the present
  // process, not those of the first run.
  s.program = (uint64_t)p;
  s.render_pass = (uint64_t)one_colour_pass(color, 1, 0, 1);
  pipe_slot *slot = pipe_probe(pipe_key(s));
  CHILD_CHECK(slot);
  if (second) {
    CHILD_CHECK(slot->entry != nullptr);  // made by the cache, not here
  } else {
    // An empty slot shows that the first run started without a cached pipeline, so the entry is
    // put together here, stored with its colour formats, and then built.
    CHILD_CHECK(slot->entry == nullptr);
    slot->key = pipe_key(s);
    slot->entry = new pipeline_entry();
    slot->entry->state = s;
    pipecache_store(slot->entry, color, 0);
    vk_run_job(build_pipeline, slot->entry);
  }
  // The second run has queued no build itself, so a finished pipeline here is the cache's own
  // work.
  CHILD_CHECK(await_build(slot->entry->status, slot->entry, 30000000000ull, 2) && slot->entry->pipeline);
  return 0;
}

TEST(VkPipelines, CachedPipelinesAreBuiltInTheNextRun) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  vk_case c;
  // Unlike the test above, this one leaves the program cache on: the second run can build its
  // pipeline only once the program has been loaded from there.
  c.env = {"VORN_NO_PIPELIST=1", "VORN_NO_PREWARM=1"};
  // Both runs share one directory; the files the first leaves there are what the second one reads.
  child_result first = vk_run(dir, c, [] { return pipeline_run(false); });
  EXPECT_EQ(first.exit_code, 0) << first.output;
  child_result second = vk_run(dir, c, [] { return pipeline_run(true); });
  EXPECT_EQ(second.exit_code, 0) << second.output;
  EXPECT_TRUE(second.has_line("[vk] pipeline cache: 1 pipelines to build")) << second.output;
  EXPECT_TRUE(second.has_line("[shader] program cache: 1 programs (1 used before: building on the workers)"))
      << second.output;
  for (const child_result *r : {&first, &second}) EXPECT_EQ(r->output.find("[vk] Validation"), std::string::npos) << r->output;
}

// The shader writes gl_WorkGroupSize: what the specialisation constants made of it.
const char k_cs[] = R"(#version 460
layout(local_size_x_id = 0, local_size_y_id = 1, local_size_z_id = 2) in;
layout(set = 0, binding = 0, std430) buffer out_buf { uvec4 v; } o;
void main() { if (gl_LocalInvocationIndex == 0u) o.v = uvec4(gl_WorkGroupSize, 7u); }
)";

int run_compute() {
  // The translation result is put together by hand around the shader text above, so no guest
  // program is needed. calloc leaves all the other fields zero.
  translation_result *t = (translation_result *)calloc(1, sizeof(translation_result));
  t->stage = 5;
  t->text = strdup(k_cs);
  vk_compute *c = new vk_compute();
  c->result = t;
  // Three different sizes, so axes that got swapped would show in the result. They make a group of
  // 48 invocations, of which the shader lets just the first one write.
  c->local_size[0] = 8;
  c->local_size[1] = 2;
  c->local_size[2] = 3;
  vk_run_job(build_compute, c);
  CHILD_CHECK(await_build(c->prog.status, c, 30000000000ull, 1) && c->pipeline);
  // Nothing here declares the binding; the build has to find the one storage buffer in the shader.
  CHILD_CHECK(c->prog.binding_count == 1 && c->prog.bindings[0].type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
  VkBufferCreateInfo bci = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bci.size = 16;
  bci.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  VmaAllocationCreateInfo ai = {};
  // The buffer must be readable by the CPU in any order, and the mapped flag keeps it mapped from
  // creation, which is what makes pMappedData usable below.
  ai.flags = VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT | VMA_ALLOCATION_CREATE_MAPPED_BIT;
  ai.usage = VMA_MEMORY_USAGE_AUTO;
  VkBuffer buf;
  VmaAllocation mem;
  VmaAllocationInfo info;
  VK_CHECK(vmaCreateBuffer(g_vk.vma, &bci, &ai, &buf, &mem, &info));
  memset(info.pMappedData, 0, 16);
  VkDescriptorSet set = vk_alloc_set(c->prog.set_layouts[0]);
  VkDescriptorBufferInfo bi = {buf, 0, 16};
  VkWriteDescriptorSet w = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
  w.dstSet = set;
  w.descriptorCount = 1;
  w.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
  w.pBufferInfo = &bi;
  vkUpdateDescriptorSets(g_vk.dev, 1, &w, 0, nullptr);
  VkCommandBuffer cb = vk_cmd();
  vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, c->pipeline);
  vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, c->prog.layout, 0, 1, &set, 0, nullptr);
  vkCmdDispatch(cb, 1, 1, 1);
  // Orders the shader's write before later reads. The submit and the sync that follow must both
  // come before the memory is looked at, or the CPU could still see the zeros.
  vk_full_barrier(cb);
  vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);
  renderer_sync();
  uint32_t got[4];
  // The memory may be cached and not coherent, so the CPU's view has to be invalidated after the
  // GPU has finished and before the copy.
  vmaInvalidateAllocation(g_vk.vma, mem, 0, 16);
  memcpy(got, info.pMappedData, 16);
  log_printf("work group %u %u %u %u\n", got[0], got[1], got[2], got[3]);
  // 8, 2 and 3 come from the specialisation constants, while 7 is a literal in the shader and
  // shows that the whole vector was written.
  CHILD_CHECK(got[0] == 8 && got[1] == 2 && got[2] == 3 && got[3] == 7);
  return 0;
}

TEST(VkPipelines, ComputeLocalSizeFromSpecialisationConstants) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  vk_case c;
  child_result r = vk_run(dir, c, run_compute);
  EXPECT_VK_OK(r);
}

// File records reach Vulkan only with every field in its range.
TEST(VkPipelines, RangeChecksOfFileRecords) {
  uint32_t color[8] = {VK_FORMAT_R8G8B8A8_UNORM};
  struct row {
    const char *name;
    // Gets the state and the formats together, because a file record carries both and either can
    // be out of range.
    void (*change)(pipeline_state &, uint32_t *color, uint32_t &depth);
    bool valid;
  } rows[] = {
      {"basic", [](pipeline_state &, uint32_t *, uint32_t &) {}, true},
      {"nine targets", [](pipeline_state &s, uint32_t *, uint32_t &) { s.color_count = 9; }, false},
      {"three samples", [](pipeline_state &s, uint32_t *, uint32_t &) { s.samples = 3; }, false},
      {"colour format 0", [](pipeline_state &, uint32_t *c, uint32_t &) { c[0] = 0; }, false},
      {"colour format past the table", [](pipeline_state &, uint32_t *c, uint32_t &) { c[0] = 100000; }, false},
      {"depth format as colour", [](pipeline_state &, uint32_t *c, uint32_t &) { c[0] = VK_FORMAT_D32_SFLOAT; }, false},
      {"colour format as depth", [](pipeline_state &, uint32_t *, uint32_t &d) { d = VK_FORMAT_R8_UNORM; }, false},
      {"depth D32", [](pipeline_state &, uint32_t *, uint32_t &d) { d = VK_FORMAT_D32_SFLOAT; }, true},
      {"write mask bit 4", [](pipeline_state &s, uint32_t *, uint32_t &) { s.write_mask[0] = 0x1f; }, false},
      {"attribute on a missing stream",
       [](pipeline_state &s, uint32_t *, uint32_t &) {
         // stream_mask is still 0 here, so the attribute reads from stream 0, which the state does
         // not have.
         s.attr_mask = 1;
         s.attr_format[0] = VK_FORMAT_R32_SFLOAT;
       },
       false},
      {"attribute stream 17",
       [](pipeline_state &s, uint32_t *, uint32_t &) {
         s.attr_mask = 1;
         s.attr_format[0] = VK_FORMAT_R32_SFLOAT;
         s.attr_stream[0] = 17;
       },
       false},
      {"attribute offset past the limit",
       [](pipeline_state &s, uint32_t *, uint32_t &) {
         s.attr_mask = 1;
         s.attr_format[0] = VK_FORMAT_R32_SFLOAT;
         // Provides the stream the attribute needs, so that the missing-stream rule is not what
         // rejects this row.
         s.stream_mask = 1;
         s.attr_offset[0] = 1u << 30;
       },
       false},
      {"stream 17", [](pipeline_state &s, uint32_t *, uint32_t &) { s.stream_mask = 1u << 17; }, false},
      {"stride past the limit",
       [](pipeline_state &s, uint32_t *, uint32_t &) {
         s.stream_mask = 1;
         s.stream_stride[0] = 1u << 30;
       },
       false},
      {"patch list", [](pipeline_state &s, uint32_t *, uint32_t &) { s.topology = VK_PRIMITIVE_TOPOLOGY_PATCH_LIST; }, false},
      {"depth function 8", [](pipeline_state &s, uint32_t *, uint32_t &) { s.depth_func = 8; }, false},
      {"stencil op 8", [](pipeline_state &s, uint32_t *, uint32_t &) { s.stencil_back[2] = 8; }, false},
      {"stencil compare 8", [](pipeline_state &s, uint32_t *, uint32_t &) { s.stencil_front[3] = 8; }, false},
  };
  for (const row &r : rows) {
    // Each row starts from a fresh state and its own copy of the formats, so one row's change
    // cannot make the next row fail. A depth format of 0 means no depth target and is valid, as
    // the basic row shows.
    pipeline_state s = basic_state();
    uint32_t c[8];
    memcpy(c, color, sizeof c);
    uint32_t depth = 0;
    r.change(s, c, depth);
    EXPECT_EQ(pipe_state_valid(s, c, depth), r.valid) << r.name;
  }
}

// Unsupported three-component vertex formats fall back to their four-component forms.
bool no_three_component(VkFormat f) {
  // Answers no for three formats and yes for all others, including their four-component forms, so
  // a fallback can be found whatever the real driver supports.
  return f != VK_FORMAT_R8G8B8_UNORM && f != VK_FORMAT_R16G16B16_SFLOAT && f != VK_FORMAT_R8G8B8_SINT;
}
TEST(VkPipelines, VertexFormatFallback) {
  // The replacement must be in place before the first call to vertex_format, so that the answers
  // come from this probe and the test needs no device.
  vertex_format_probe = no_three_component;
  EXPECT_EQ(vertex_format(VK_FORMAT_R8G8B8_UNORM), VK_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ(vertex_format(VK_FORMAT_R16G16B16_SFLOAT), VK_FORMAT_R16G16B16A16_SFLOAT);
  EXPECT_EQ(vertex_format(VK_FORMAT_R8G8B8_SINT), VK_FORMAT_R8G8B8A8_SINT);
  // A format the probe accepts comes back unchanged; the fallback is not applied to formats that
  // already work.
  EXPECT_EQ(vertex_format(VK_FORMAT_R32G32_SFLOAT), VK_FORMAT_R32G32_SFLOAT);
}

}  // namespace
