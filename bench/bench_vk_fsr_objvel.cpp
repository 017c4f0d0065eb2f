// Object motion capture's GPU cost: a render-size (960x540) frame of 500 depth-writing draws of 300
// vertices each (a fragment shader of two texture samples), once as the game draws it and once with
// every draw captured (drawn again through its capture variant) and the velocity pass over the 500
// pairs, GPU time from timestamps, in the same run; the game's draws alone with a constant colour for
// comparison. The goal: capture adds at most half to the frame. Run it under Xvfb with lavapipe:
// `xvfb-run -a -s "-screen 0 1920x1080x24" bench_vk_fsr_objvel`.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "nvn/vulkan/fsr/fsr_objvel.h"
#include "nvn/vulkan/renderer.h"
#include "nvn/vulkan/draw/stage_binding.h"
#include "vk/fsr/fsr_scene.h"
#include "vk/simple_pipeline.h"

namespace {

// 150000 vertices a frame, at 16 bytes each 2400000 bytes, which frame() copies anew every time.
enum : uint32_t { DRAWS = 500, VERTICES = 300 };

// Passes positions straight through, so the vertex data must already be in clip space. The capture
// variant is made from this same source and therefore places its vertices as the game's draw does.
const char k_vs[] = "#version 450\nlayout(location = 0) in vec4 a0;\nvoid main() {\n  gl_Position = a0;\n}\n";
// Samples nothing, but its pipeline uses the same layout as the textured one, so frame() binds the
// same descriptor set for either.
const char k_fs_flat[] = "#version 450\nlayout(location = 0) out vec4 c0;\nvoid main() { c0 = vec4(0.5, 0.7, 0.2, 1.0); }\n";
// The 960 and 540 are the render size written into the shader; bench() aborts when the render
// width is not 960.
const char k_fs[] =
    "#version 450\nlayout(set = 0, binding = 0) uniform sampler2D albedo;\nlayout(location = 0) out vec4 c0;\n"
    "void main() {\n  vec2 uv = gl_FragCoord.xy / vec2(960.0, 540.0);\n"
    "  c0 = texture(albedo, uv) * 0.8 + texture(albedo, uv * 2.0) * 0.2;\n}\n";

struct objvel_bench {
  frame_bench fb;
  // Made by the initializer, so the struct may only be constructed once the backend is up; bench()
  // calls bench_backend first.
  fsr_capprog *cap = vk_fsr_capprog_new(k_vs);
  VkRenderPass rp;
  VkFramebuffer fbo;
  VkDescriptorSetLayout set_layout;
  VkPipelineLayout layout;
  VkPipeline game, flat;
  VkImage depth;
  VmaAllocation depth_mem;
  // A template for the captured draws: bench() fills in what they have in common, and frame()
  // changes only the stream address and the program value before each capture.
  fsr_cap_record rec = {};
  camjit_capture cam = {};
  VkQueryPool pool = VK_NULL_HANDLE;
  double tick_ns = 1;
  uint64_t frame = 0;
  std::vector<float> vertices;  // DRAWS x VERTICES clip positions: small triangles over the picture
};

// Built once, on first use. The environment variable and settings come before the backend starts,
// and the check after it stops the run rather than timing a setup where upscaling or object motion
// is off.
objvel_bench &bench() {
  static objvel_bench *b = [] {
    setenv("VORN_SYNC_SHADERS", "1", 1);
    bench_backend("[Display]\nMode = Windowed\nResolution = 1920x1080\n[Upscaler]\nFSR = on\nFSRQuality = Performance\n"
                  "ObjectMotion = on\n");
    if (!g_fsr_on || !g_fsr_objvel || fsr_rw != 960) abort();
    objvel_bench *m = new objvel_bench;
    VkFormat f = VK_FORMAT_R8G8B8A8_UNORM;
    m->rp = vk_render_pass(&f, 1, VK_FORMAT_D32_SFLOAT, 1);
    VkImageCreateInfo ii = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    ii.imageType = VK_IMAGE_TYPE_2D;
    ii.format = VK_FORMAT_D32_SFLOAT;
    ii.extent = {m->fb.rw, m->fb.rh, 1};
    ii.mipLevels = ii.arrayLayers = 1;
    ii.samples = VK_SAMPLE_COUNT_1_BIT;
    // Transfer usage is there because frame() clears the depth with a transfer command, not with
    // the render pass's load.
    ii.usage = VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    VmaAllocationCreateInfo ai = {0, VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE};
    if (vmaCreateImage(g_vk.vma, &ii, &ai, &m->depth, &m->depth_mem, nullptr) != VK_SUCCESS) abort();
    vk_image_init_layout(vk_cmd(), m->depth, VK_IMAGE_ASPECT_DEPTH_BIT);
    vk_image depth_view = {};
    depth_view.image = m->depth, depth_view.format = VK_FORMAT_D32_SFLOAT, depth_view.view_type = VK_IMAGE_VIEW_TYPE_2D;
    depth_view.width = m->fb.rw, depth_view.height = m->fb.rh, depth_view.depth = depth_view.layers = 1;
    depth_view.levels = depth_view.samples = 1, depth_view.aspect = VK_IMAGE_ASPECT_DEPTH_BIT;
    // Static so that the record whose address goes to vk_plain_view still exists after this lambda
    // returns.
    static vk_image depth_record = depth_view;
    VkImageView v[2] = {vk_plain_view(&m->fb.colour_im, m->fb.colour_im.format, VK_IMAGE_ASPECT_COLOR_BIT),
                        vk_plain_view(&depth_record, VK_FORMAT_D32_SFLOAT, VK_IMAGE_ASPECT_DEPTH_BIT)};
    m->fbo = vk_framebuffer(m->rp, v, 2, m->fb.rw, m->fb.rh);
    const VkDescriptorType sampled = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    vk_one_set_layouts(&sampled, 1, VK_SHADER_STAGE_FRAGMENT_BIT, 0, &m->set_layout, &m->layout);
    // The 16-byte stride is four 32-bit floats. The capture record below states the same stride
    // and format again, so a change to the vertex layout has to be made in both places.
    VkVertexInputBindingDescription bind = {0, 16, VK_VERTEX_INPUT_RATE_VERTEX};
    VkVertexInputAttributeDescription at = {0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0};
    VkPipelineVertexInputStateCreateInfo vi = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    vi.vertexBindingDescriptionCount = vi.vertexAttributeDescriptionCount = 1;
    vi.pVertexBindingDescriptions = &bind;
    vi.pVertexAttributeDescriptions = &at;
    m->game = simple_pipeline(m->rp, m->layout, k_vs, k_fs, &vi, {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR}, true);
    m->flat = simple_pipeline(m->rp, m->layout, k_vs, k_fs_flat, &vi, {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR}, true);
    fsr_cap_record &r = m->rec;
    r.color = &m->fb.colour;
    r.depth = &m->fb.depth;
    r.vertex.stream_mask = 1;
    r.vertex.attr_mask = 1;
    r.vertex.attr_format[0] = VK_FORMAT_R32G32B32A32_SFLOAT;
    r.vertex.stream_stride[0] = 16;
    r.mode = 4;
    r.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    r.render_pass = (uint64_t)m->rp;
    r.depth_write = 1;
    r.count = VERTICES;
    // The depth terms of a perspective projection with near 1 and far 100, each 100 / (1 - 100) =
    // -1.0101. A view z of -1 gives depth 0, and a z of -100 gives 101.01 - 1.0101 = 100, which
    // divided by w = 100 is 1.
    m->cam.proj[10] = 100.0f / (1 - 100.0f), m->cam.proj[14] = 100.0f / (1 - 100.0f), m->cam.proj[11] = -1;
    // The same 0.5 that every vertex gets as its depth below, with w = 1.
    std::vector<float> d((size_t)m->fb.rw * m->fb.rh, 0.5f);
    fsr_upload(image_of(fsr_images().depth), d.data(), d.size() * 4);
    // 100 triangles of about 12 x 12 pixels a draw, the draws on a grid.
    for (uint32_t k = 0; k < DRAWS; k++)
      for (uint32_t t = 0; t < VERTICES / 3; t++) {
        // A draw's cell is 38 by 27 pixels, 25 to a row. Draw 26 is column 1, row 1, so its first
        // corner is at (48, 35). The last triangles reach (961, 551), slightly past the 960x540
        // edge, and are clipped.
        float cx = (float)((k % 25) * 38 + (t % 10) * 3 + 10), cy = (float)((k / 25) * 27 + (t / 10) * 2 + 8);
        float p[3][2] = {{cx, cy}, {cx + 12, cy + 2}, {cx + 4, cy + 12}};
        // Pixels to clip space, with y flipped: the corner (48, 35) becomes (-0.9, 0.87).
        for (auto &q : p)
          m->vertices.insert(m->vertices.end(), {2 * q[0] / m->fb.rw - 1, 1 - 2 * q[1] / m->fb.rh, 0.5f, 1});
      }
    VkQueryPoolCreateInfo qi = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
    qi.queryType = VK_QUERY_TYPE_TIMESTAMP;
    qi.queryCount = 2;
    if (vkCreateQueryPool(g_vk.dev, &qi, nullptr, &m->pool) != VK_SUCCESS) abort();
    m->tick_ns = g_vk.props.limits.timestampPeriod;
    fsr_jitter_on = 1;
    renderer_sync();
    return m;
  }();
  return *b;
}

// One frame: the draws (each captured too when `capture`), then the velocity pass; the GPU time.
double frame(objvel_bench &b, bool capture, bool flat, uint32_t *pairs) {
  // The objects move by half a pixel every frame, so none becomes static.
  std::vector<float> v = b.vertices;
  // Clip space is 2 wide over the picture, so 1 / 960 is half a pixel. Odd frames are shifted and
  // even ones are not, so the objects swing back and forth without drifting away.
  float shift = (b.frame++ & 1) ? 1.0f / b.fb.rw : 0.0f;
  // Four floats a vertex, so this step touches x alone.
  for (size_t i = 0; i < v.size(); i += 4) v[i] += shift;
  VkCommandBuffer cb = vk_cmd();
  // The copy, the query reset and the depth clear are all placed ahead of the first timestamp,
  // since they are the bench's own work and not part of the frame being measured.
  vk_span sp = vk_transient_copy(v.data(), v.size() * 4, 16);
  vkCmdResetQueryPool(cb, b.pool, 0, 2);
  VkClearDepthStencilValue far = {1.0f, 0};
  VkImageSubresourceRange dr = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0, 1};
  vkCmdClearDepthStencilImage(cb, b.depth, VK_IMAGE_LAYOUT_GENERAL, &far, 1, &dr);
  fsr_set_entry tex = {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, &b.fb.full_im, 1};
  VkDescriptorSet set0 = make_set(b.set_layout, &tex, 1);
  vk_full_barrier(cb);
  vkCmdWriteTimestamp(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, b.pool, 0);
  VkRenderPassBeginInfo bi = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
  bi.renderPass = b.rp;
  bi.framebuffer = b.fbo;
  bi.renderArea = {{0, 0}, {b.fb.rw, b.fb.rh}};
  vkCmdBeginRenderPass(cb, &bi, VK_SUBPASS_CONTENTS_INLINE);
  VkViewport vp = {0, 0, (float)b.fb.rw, (float)b.fb.rh, 0, 1};
  VkRect2D sc = {{0, 0}, {b.fb.rw, b.fb.rh}};
  for (uint32_t k = 0; k < DRAWS; k++) {
    // Draw k starts at k * 4800 bytes. The cast comes first so that the product is worked out in
    // 64 bits.
    VkDeviceSize off = sp.offset + (VkDeviceSize)k * VERTICES * 16;
    // Everything is bound again for each draw because a capture leaves its own pipeline and
    // descriptor set behind. The uncaptured modes do the same, so the game's part costs alike in
    // all three.
    vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, flat ? b.flat : b.game);
    vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, b.layout, 0, 1, &set0, 0, nullptr);
    vkCmdSetViewport(cb, 0, 1, &vp);
    vkCmdSetScissor(cb, 0, 1, &sc);
    vkCmdBindVertexBuffers(cb, 0, 1, &sp.buf, &off);
    vkCmdDraw(cb, VERTICES, 1, 0, 0);
    if (!capture) continue;
    // The addresses are 0x10000 apart, more than the 4800 bytes a draw reads, so the ranges of two
    // draws don't overlap.
    b.rec.streams[0] = 0x81000000 + k * 0x10000;  // each draw its own vertex buffer
    b.rec.vs_code = 0x80000000 + k;                // and program: 500 identities
    VkPipeline pipe;
    int32_t base;
    // A draw that is not captured just goes without its second drawing; the pairs counter shows
    // whether that happened.
    if (!vk_fsr_capture(b.rec, b.cap, &pipe, &base)) continue;
    vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
    fsr_cap_base = base;
    VkDescriptorSet set = stage_set(b.cap->nbindings, b.cap->bindings, b.cap->set_layout, 0, 0, nullptr, 0, 0, 0);
    vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, b.cap->layout, 0, 1, &set, 0, nullptr);
    // The viewport, scissor and vertex buffer set for the game's draw still apply, so the same
    // vertices are drawn again.
    vkCmdDraw(cb, VERTICES, 1, 0, 0);
  }
  vkCmdEndRenderPass(cb);
  vk_full_barrier(cb);
  const float zero[2] = {0, 0};
  *pairs = capture ? objvel_pass(cb, b.cam, zero) : 0;
  // Written after the velocity pass, so that pass counts towards the captured mode; without
  // capture it is not run and pairs is 0.
  vkCmdWriteTimestamp(vk_cmd(), VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, b.pool, 1);
  vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);
  renderer_sync();
  objvel_present();
  fsr_scene_close();
  uint64_t t[2] = {};
  // The work has been submitted and waited for by now, so both values can be read; they are 64-bit
  // with a stride of 8 bytes.
  vkGetQueryPoolResults(g_vk.dev, b.pool, 0, 2, sizeof t, t, 8, VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
  // Ticks times nanoseconds a tick, then scaled to seconds, the unit SetIterationTime takes.
  return (double)(t[1] - t[0]) * b.tick_ns * 1e-9;
}

// Argument 0 is the game's draws, 1 adds capture and the velocity pass, 2 uses the constant
// colour. The cost of capture is row 1 less row 0.
void bm_frame(benchmark::State &s) {
  BENCH_NEED_DISPLAY(s);
  objvel_bench &b = bench();
  bool capture = s.range(0) == 1, flat = s.range(0) == 2;
  uint32_t pairs = 0;
  for (int i = 0; i < 3; i++) frame(b, capture, flat, &pairs);  // variants, pipelines and both halves ready
  for (auto _ : s) s.SetIterationTime(frame(b, capture, flat, &pairs));
  // Holds the count from the last frame only; 500 means every draw was paired.
  s.counters["pairs"] = pairs;
  s.SetLabel(capture ? "500 draws, each captured, and the velocity pass"
             : flat  ? "500 draws of one colour"
                     : "500 draws as the game draws them");
}
// Manual time makes the reported figure the GPU time returned by frame(), leaving out the vertex
// copy and the recording on the CPU.
BENCHMARK(bm_frame)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
