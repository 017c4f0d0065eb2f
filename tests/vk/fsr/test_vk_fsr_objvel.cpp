// Object motion capture: the identity and keys, index ranges, the uniform hash and its usage table, the
// static-draw table, the pairing across frames and the capture variant's text without a device; then,
// on lavapipe with the validation layer, the capture's leave-out reasons, the positions it writes, the
// velocity of a triangle moved by a known offset against a CPU reference, and the static table stopping
// the capture of an unmoving draw.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "game/camjit_test.h"
#include "nvn/vulkan/fsr/fsr_objvel.h"
#include "nvn/vulkan/passes/passes.h"
#include "nvn/vulkan/draw/stage_binding.h"
#include "shell/plat.h"
#include "vk/fsr/fsr_scene.h"
#include "vk/fsr/objvel_readback.h"
#include "vk/vk_fixture.h"

namespace {

// ---- Without a device ----

fsr_cap_record record() {
  fsr_cap_record r = {};
  r.vs_code = 0x80001000;
  r.vertex.stream_mask = 3;
  r.streams[0] = 0x81000000, r.streams[1] = 0x81100000;
  r.mode = 4;
  r.count = 36, r.first = 0;
  r.topology = 3;
  r.depth_write = 1;
  return r;
}

TEST(FsrObjvel, CombineAndKeys) {
  // The combine step, worked by hand for h = 0, v = 0 and h = 1, v = 2.
  EXPECT_EQ(objvel_combine(0, 0), 0x9E3779B97F4A7C15ull * 0xC2B2AE3D27D4EB4Full);
  uint64_t h = 1, v = 2;
  EXPECT_EQ(objvel_combine(h, v), (h ^ (v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2))) * 0xC2B2AE3D27D4EB4Full);
  fsr_cap_record a = record();
  uint64_t w = objvel_identity(a);
  uint64_t want = a.vs_code;
  want = objvel_combine(want, 0);
  want = objvel_combine(want, (36ull << 32) | 0);
  want = objvel_combine(want, 3);
  want = objvel_combine(want, 4);
  EXPECT_EQ(w, want);
  // What the identity holds and what it leaves to the track key.
  struct {
    const char *what;
    void (*change)(fsr_cap_record &);
    bool identity_changes, key_changes;
  } cases[] = {
      {"another vertex buffer", [](fsr_cap_record &r) { r.streams[1] += 64; }, false, true},
      {"a stream outside the mask", [](fsr_cap_record &r) { r.streams[5] = 0x1234; }, false, false},
      {"another count", [](fsr_cap_record &r) { r.count = 37; }, true, true},
      {"another base vertex", [](fsr_cap_record &r) { r.vertex_offset = -4; }, true, true},
      {"another index buffer", [](fsr_cap_record &r) { r.index_address = 0x82000000; }, true, true},
      {"another mode", [](fsr_cap_record &r) { r.mode = 5; }, true, true},
  };
  for (auto &c : cases) {
    fsr_cap_record b = record();
    c.change(b);
    uint64_t wb = objvel_identity(b);
    EXPECT_EQ(wb != w, c.identity_changes) << c.what;
    EXPECT_EQ(objvel_track_key(b, wb) != objvel_track_key(a, w), c.key_changes) << c.what;
  }
  EXPECT_GE(objvel_pipe_key(a, 0), 1u);
  fsr_cap_record other = a;
  other.vertex.attr_mask = 1, other.vertex.attr_offset[0] = 12;
  EXPECT_NE(objvel_pipe_key(a, 0x1000), objvel_pipe_key(other, 0x1000));
  EXPECT_NE(objvel_pipe_key(a, 0x1000), objvel_pipe_key(a, 0x2000)) << "one pipeline per capture variant";
}

TEST(FsrObjvel, IndexRanges) {
  const uint16_t all_restart[6] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  const uint16_t strip[7] = {4, 9, 0xFFFF, 7, 12, 5, 6};
  const uint32_t wide[4] = {100000, 0xFFFFFFFFu, 70000, 90000};
  struct {
    const char *what;
    const void *idx;
    uint32_t count, type;
    bool restart;
    int32_t offset;
    bool valid;
    int64_t first, last;
  } cases[] = {
      {"every index the restart value", all_restart, 6, 0, true, 0, false, 0, 0},
      {"0xFFFF is an index without restart", all_restart, 6, 0, false, 0, true, 0xFFFF, 0xFFFF},
      {"restart skipped", strip, 7, 0, true, 0, true, 4, 12},
      {"vertex offset added to both ends", strip, 7, 0, true, 10, true, 14, 22},
      {"a negative first index stays negative", strip, 7, 0, true, -6, true, -2, 6},
      {"32-bit with restart", wide, 4, 1, true, 0, true, 70000, 100000},
      {"no indices", strip, 0, 0, true, 0, false, 0, 0},
  };
  for (auto &c : cases) {
    int64_t first = -99, last = -99;
    bool ok = objvel_index_range((const uint8_t *)c.idx, c.count, c.type, c.restart, c.offset, &first, &last);
    EXPECT_EQ(ok, c.valid) << c.what;
    if (!ok || !c.valid) continue;
    EXPECT_EQ(first, c.first) << c.what;
    EXPECT_EQ(last, c.last) << c.what;
  }
}

// A small guest memory of uniform buffers for the hash.
uint8_t g_ubo_mem[4][64];
const uint8_t *ubo_mem(uint64_t address, uint64_t bytes) {
  uint64_t i = (address - 0x1000) / 0x100;
  if (address < 0x1000 || i >= 4 || bytes > 64) return nullptr;
  return g_ubo_mem[i];
}

TEST(FsrObjvel, AUniformBufferUsedByMoreThanThreeDrawsAddsNothing) {
  objvel_ubo_reset();
  for (int i = 0; i < 4; i++) memset(g_ubo_mem[i], i + 1, 64);
  uint64_t own[1][2] = {{0x1000, 64}}, shared[1][2] = {{0x1100, 64}}, both[2][2] = {{0x1000, 64}, {0x1100, 64}};
  uint64_t none = objvel_uniform_hash(nullptr, 0, 0, ubo_mem);
  EXPECT_EQ(none, OBJVEL_HASH_SEED) << "a draw without uniforms";
  // Frame 0 (even): the shared buffer is used by four draws, which is more than 3.
  objvel_ubo_frame(0);
  uint64_t own_hash = objvel_uniform_hash(own, 1, 0, ubo_mem);
  EXPECT_NE(own_hash, OBJVEL_HASH_SEED);
  for (int k = 0; k < 4; k++) {
    EXPECT_NE(objvel_uniform_hash(shared, 1, 0, ubo_mem), OBJVEL_HASH_SEED)
        << "counted this frame, left out only by the previous frame's count";
  }
  // Frame 1 (odd): the previous frame used it 4 times, so it contributes nothing to any hash.
  objvel_ubo_frame(1);
  EXPECT_EQ(objvel_uniform_hash(shared, 1, 1, ubo_mem), OBJVEL_HASH_SEED);
  EXPECT_EQ(objvel_uniform_hash(both, 2, 1, ubo_mem), own_hash);
  memset(g_ubo_mem[1], 0x77, 64);
  EXPECT_EQ(objvel_uniform_hash(both, 2, 1, ubo_mem), own_hash) << "its contents change nothing";
  memset(g_ubo_mem[0], 0x55, 64);
  EXPECT_NE(objvel_uniform_hash(both, 2, 1, ubo_mem), own_hash) << "the draw's own buffer does";
  // Frame 2 (even): four draws used it in frame 1 as well; frame 3 (odd): only one did in frame 2.
  objvel_ubo_frame(0);
  EXPECT_EQ(objvel_uniform_hash(shared, 1, 0, ubo_mem), OBJVEL_HASH_SEED);
  objvel_ubo_frame(1);
  EXPECT_NE(objvel_uniform_hash(shared, 1, 1, ubo_mem), OBJVEL_HASH_SEED);
  // Entries the hash does not read: zero size, address 0, above 4 GiB, ending past 4 GiB.
  uint64_t skipped[4][2] = {{0x1200, 0}, {0, 64}, {0x100001000ull, 64}, {0xFFFFFFF0ull, 0x20}};
  EXPECT_EQ(objvel_uniform_hash(skipped, 4, 0, ubo_mem), OBJVEL_HASH_SEED);
  // Whole words of at most 16 KiB, then the byte count: 12 bytes hash one word and the count 8.
  uint64_t twelve[1][2] = {{0x1300, 12}};
  memset(g_ubo_mem[3], 9, 64);
  uint64_t w;
  memcpy(&w, g_ubo_mem[3], 8);
  EXPECT_EQ(objvel_uniform_hash(twelve, 1, 0, ubo_mem), objvel_combine(objvel_combine(OBJVEL_HASH_SEED, w), 8));
  objvel_ubo_reset();
}

TEST(FsrObjvel, ADrawUnmovingIn60ReadBacksIsLeftOutFor240Frames) {
  struct {
    const char *what;
    uint32_t moved_at;      // read-back number that says "moved" (0: none)
    uint64_t hash_change;   // frame after becoming static at which the uniform hash changes (0: never)
    bool static_after_60;
  } cases[] = {
      {"unmoving", 0, 0, true},
      {"moved once in the 60: counting starts again", 30, 0, false},
      {"its uniforms change: woken", 0, 100, true},
  };
  for (auto &c : cases) {
    objvel_static_reset();
    const uint64_t id = 0xABCDEF12345ull, hash = 77;
    uint64_t frame = 1000;
    for (uint32_t n = 1; n <= 60; n++, frame++) {
      EXPECT_EQ(objvel_static_check(id, hash, frame), OBJVEL_CAPTURE) << c.what << " read-back " << n;
      objvel_static_feed(id, hash, n == c.moved_at ? 3 : 2, frame);
    }
    objvel_static_feed(id, hash, 0, frame);  // a flag without the seen bit changes nothing
    uint64_t became = frame - 1;
    if (!c.static_after_60 || c.moved_at) {
      EXPECT_EQ(objvel_static_check(id, hash, frame), OBJVEL_CAPTURE) << c.what;
      EXPECT_EQ(objvel_static_now(frame), 0u) << c.what;
      continue;
    }
    EXPECT_EQ(objvel_static_now(frame), 1u) << c.what;
    for (uint64_t f = frame; f < became + 240; f++) {
      if (c.hash_change && f == became + c.hash_change) {
        EXPECT_EQ(objvel_static_check(id, hash + 1, f), OBJVEL_WOKEN) << c.what;
        EXPECT_EQ(objvel_static_check(id, hash + 1, f + 1), OBJVEL_CAPTURE) << c.what << ": counting again";
        EXPECT_EQ(objvel_static_now(f + 1), 0u);
        break;
      }
      ASSERT_EQ(objvel_static_check(id, hash, f), OBJVEL_STATIC) << c.what << " frame " << f - became;
    }
    if (!c.hash_change) {
      EXPECT_EQ(objvel_static_check(id, hash, became + 240), OBJVEL_CAPTURE) << c.what << ": time up";
    }
  }
  // Identity 0 marks empty slots; 32 colliding identities fill a probe run, the 33rd is not kept.
  objvel_static_reset();
  for (uint64_t k = 0; k < 33; k++)
    for (int n = 0; n < 60; n++) objvel_static_feed(5 + (k << 14), 1, 2, 10);
  EXPECT_EQ(objvel_static_now(10), 32u);
  objvel_static_reset();  // the renderer's cases fork from this process and start with an empty table
}

objvel_track track(uint64_t key, uint64_t identity, int64_t first = 0, int64_t last = 35) {
  objvel_track t = {};
  t.key = key, t.identity = identity, t.first = first, t.last = last;
  return t;
}

TEST(FsrObjvel, PairingByTrackKeyThenByAUniqueIdentity) {
  struct {
    const char *what;
    std::vector<objvel_track> cur, prev;
    std::vector<int32_t> want;
  } cases[] = {
      {"same track key", {track(1, 10)}, {track(1, 10)}, {0}},
      {"identity unique in both frames (its vertex buffer moved)", {track(2, 10)}, {track(1, 10)}, {0}},
      {"two of the identity this frame", {track(2, 10), track(3, 10)}, {track(1, 10)}, {OBJVEL_NO_PREVIOUS, OBJVEL_NO_PREVIOUS}},
      {"two of the identity last frame", {track(2, 10)}, {track(1, 10), track(4, 10)}, {OBJVEL_NO_PREVIOUS}},
      {"a key pairs once", {track(1, 10), track(1, 10)}, {track(1, 10)}, {0, OBJVEL_NO_PREVIOUS}},
      {"keys pair across a reordered frame", {track(5, 11), track(6, 12)}, {track(6, 12), track(5, 11)}, {1, 0}},
      {"another vertex range", {track(1, 10, 0, 40)}, {track(1, 10)}, {OBJVEL_RANGE_DIFFERS}},
      {"nothing last frame", {track(1, 10)}, {}, {OBJVEL_NO_PREVIOUS}},
  };
  for (auto &c : cases) {
    for (auto &p : c.prev) p.paired = 0;
    for (uint32_t i = 0; i < c.cur.size(); i++)
      EXPECT_EQ(objvel_pair(c.cur.data(), (uint32_t)c.cur.size(), i, c.prev.data(), (uint32_t)c.prev.size()), c.want[i])
          << c.what << ", track " << i;
  }
}

TEST(FsrObjvel, TheCaptureVariantsText) {
  const char vs[] = "#version 450\nlayout(location = 0) in vec4 a;\nvoid main() {\n  gl_Position = a;\n}\n";
  char *t = objvel_capture_glsl(vs);
  ASSERT_NE(t, nullptr);
  std::string s = t;
  free(t);
  size_t decl = s.find("binding = 30"), base = s.find("binding = 31"), main_at = s.find("void main()");
  size_t store = s.find("fsr_cap_pos[fsr_cap.base.x + gl_VertexIndex] = gl_Position;");
  EXPECT_LT(decl, main_at);
  EXPECT_LT(base, main_at);
  EXPECT_LT(s.find("gl_Position = a;"), store) << "the store comes after the shader's own writes";
  EXPECT_EQ(s.rfind('}'), s.size() - 2);
  EXPECT_NE(s.find("writeonly buffer"), std::string::npos);
  EXPECT_NE(s.find("std140"), std::string::npos);
  EXPECT_EQ(objvel_capture_glsl("#version 450\nvoid start() { gl_Position = vec4(0); }\n"), nullptr) << "no main";
  EXPECT_EQ(objvel_capture_glsl("void main()"), nullptr) << "no closing brace after main";
  EXPECT_EQ(objvel_capture_glsl(nullptr), nullptr);
}

TEST(FsrObjvel, StatisticsLines) {
  objvel_counts c = {};
  c.captured = 20, c.paired = 18, c.unpaired = 2, c.static_left = 4, c.skinned = 2, c.blended = 1, c.memory = 1;
  c.no_previous = 2, c.cpu_ns = 3000000;
  objvel_builds.variants.store(3), objvel_builds.variant_ns.store(12000000), objvel_builds.pipelines.store(5);
  char out[2048];
  objvel_stats_text(c, 2, 7, " [vs 1000 n 3 v 0..2 no previous copy]", out, sizeof out);
  EXPECT_STREQ(out,
               "[fsr] object motion: 10.0 draws captured a frame, 9.0 paired and rasterized, 1.0 unpaired, 2.0 left "
               "out as static (7 static draws now) | capture CPU 1.50 ms a frame | variants built 3 (12 ms), "
               "pipelines 5\n"
               "[fsr] object motion a frame: captured 10.0 (skinned 1.0, blended 0.5) | not captured: static 2.0, "
               "woken 0.00, variant / pipeline not built yet 0.00, failed 0.00, memory 0.50, no index range 0.00 | "
               "unpaired: no previous copy 1.00, other vertex range 0.00 | some: [vs 1000 n 3 v 0..2 no previous copy]\n");
  EXPECT_EQ(objvel_builds.variants.load(), 0u) << "the build counters are taken";
  objvel_stats_text(c, 2, 7, "", out, sizeof out);
  EXPECT_EQ(std::string(out).find("some:"), std::string::npos);
}

// ---- On lavapipe ----

vk_case objvel_case(bool on = true) {
  vk_case c;
  c.ini += std::string("[Upscaler]\nFSR = on\nFSRQuality = Performance\nObjectMotion = ") + (on ? "on\n" : "off\n");
  c.env.push_back("VORN_SYNC_SHADERS=1");  // capture variants and pipelines are built at once
  return c;
}

const char k_vs[] = "#version 450\nlayout(location = 0) in vec4 a0;\nvoid main() {\n  gl_Position = a0;\n}\n";

// One frame's draw of the test: a triangle list of clip positions in the colour target's pass, drawn
// again through the capture when it takes it.
struct capture_bench {
  frame_bench fb;
  fsr_capprog *cap = vk_fsr_capprog_new(k_vs);
  VkRenderPass rp;
  VkFramebuffer fbo;
  fsr_cap_record rec = {};
  camjit_capture cam = {};
  float prev_jitter[2] = {0, 0};

  capture_bench() {
    VkFormat f = VK_FORMAT_R8G8B8A8_UNORM;
    rp = vk_render_pass(&f, 1, VK_FORMAT_UNDEFINED, 1);
    VkImageView v = vk_plain_view(&fb.colour_im, fb.colour_im.format, VK_IMAGE_ASPECT_COLOR_BIT);
    fbo = vk_framebuffer(rp, &v, 1, fb.rw, fb.rh);
    rec.color = &fb.colour;
    rec.depth = &fb.depth;
    rec.vs_code = 0x80004000;
    rec.vertex.stream_mask = 1;
    rec.streams[0] = 0x81000000;
    rec.mode = 4;
    rec.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    rec.vertex.attr_mask = 1;
    rec.vertex.attr_format[0] = VK_FORMAT_R32G32B32A32_SFLOAT;
    rec.vertex.stream_stride[0] = 16;
    rec.render_pass = (uint64_t)rp;
    rec.depth_write = 1;
    const float n = 1, far = 100;
    cam.proj[10] = far / (n - far), cam.proj[14] = n * far / (n - far), cam.proj[11] = -1;
    fsr_jitter_on = 1;
    fsr_redirect = 0;
    // The scene's depth where the triangles lie (z 0.5): only the visible surface gets vectors.
    std::vector<float> d((size_t)fb.rw * fb.rh, 0.5f);
    fsr_upload(image_of(fsr_images().depth), d.data(), d.size() * 4);
  }
  // Clip position of render pixel (x, y) (y down) at depth 0.5.
  std::vector<float> clip(const std::vector<float> &pixels) const {
    std::vector<float> out;
    for (size_t i = 0; i + 1 < pixels.size(); i += 2) {
      out.push_back(2 * pixels[i] / fb.rw - 1);
      out.push_back(1 - 2 * pixels[i + 1] / fb.rh);
      out.push_back(0.5f);
      out.push_back(1);
    }
    return out;
  }
  // The draw (as the draw path records it, then its capture), the velocity pass, the end of the frame.
  // Returns the draws the velocity pass rasterised, or -1 when the capture did not take the draw.
  int frame(const std::vector<float> &pixels, bool *captured = nullptr) {
    bool took = draw(pixels);
    uint32_t drawn = objvel_pass(vk_cmd(), cam, prev_jitter);
    vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);
    renderer_sync();
    objvel_present();
    fsr_scene_close();
    prev_jitter[0] = cam.jitter_x, prev_jitter[1] = cam.jitter_y;
    if (captured) *captured = took;
    return took ? (int)drawn : -1;
  }
  // The draw alone: true when the capture took it.
  bool draw(const std::vector<float> &pixels) {
    std::vector<float> v = clip(pixels);
    rec.count = (uint32_t)(v.size() / 4);
    VkCommandBuffer cb = vk_cmd();
    vk_full_barrier(cb);
    VkRenderPassBeginInfo bi = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    bi.renderPass = rp;
    bi.framebuffer = fbo;
    bi.renderArea = {{0, 0}, {fb.rw, fb.rh}};
    vkCmdBeginRenderPass(cb, &bi, VK_SUBPASS_CONTENTS_INLINE);
    vk_span sp = vk_transient_copy(v.data(), v.size() * 4, 16);
    VkDeviceSize off = sp.offset;
    vkCmdBindVertexBuffers(cb, 0, 1, &sp.buf, &off);
    VkPipeline pipe;
    int32_t base;
    bool took = vk_fsr_capture(rec, cap, &pipe, &base);
    if (took) {
      vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
      fsr_cap_base = base;
      VkDescriptorSet set = stage_set(cap->nbindings, cap->bindings, cap->set_layout, 0, 0, nullptr, 0, 0, 0);
      vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, cap->layout, 0, 1, &set, 0, nullptr);
      vkCmdDraw(cb, rec.count, 1, rec.first, 0);
    }
    vkCmdEndRenderPass(cb);
    vk_full_barrier(cb);
    return took;
  }
  std::vector<float> velocity() {
    std::vector<uint8_t> b = fsr_read(image_of(fsr_images().vel), 8);
    std::vector<float> out(b.size() / 2);
    for (size_t i = 0; i < out.size(); i++) {
      uint16_t h;
      memcpy(&h, b.data() + 2 * i, 2);
      out[i] = objvel_half(h);
    }
    return out;
  }
};

TEST(VkFsrObjvel, LeaveOutReasonsAndTheCapturedPositions) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result res = vk_run(dir, objvel_case(), [] {
    CHILD_CHECK(g_fsr_on == 1 && g_fsr_objvel == 1);
    capture_bench b;
    std::vector<float> tri = {10, 10, 60, 12, 30, 50};
    bool took;
    // The variant and its pipeline are built on the first two asks ("not built yet").
    CHILD_CHECK(b.frame(tri, &took) == -1);
    CHILD_CHECK(objvel_counters().not_built == 1 && b.cap->state.load() == CAP_BUILT);
    CHILD_CHECK(b.frame(tri, &took) == 0 && took);
    uint32_t n;
    const objvel_track *t = objvel_tracks(1, &n);
    CHILD_CHECK(n == 1 && t[0].first == 0 && t[0].last == 2 && t[0].count == 3);
    float pos[12];
    objvel_read_positions((uint64_t)(t[0].base + t[0].first), 3, pos);
    std::vector<float> want = b.clip(tri);
    for (int i = 0; i < 12; i++) CHILD_CHECK(pos[i] == want[i]);
    log_printf("captured positions of frame half %lld match the draw's\n", (long long)(t[0].base / OBJVEL_HALF));
    // Leave-out reasons, each counted once.
    struct {
      const char *what;
      void (*change)(fsr_cap_record &, std::vector<uint16_t> &);
      uint64_t objvel_counts::*counter;
    } cases[] = {
        {"every index the restart value",
         [](fsr_cap_record &r, std::vector<uint16_t> &idx) {
           idx.assign(6, 0xFFFF);
           r.index_host = (const uint8_t *)idx.data(), r.index_count = 6, r.restart = 1;
           r.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
         },
         &objvel_counts::no_index},
        {"1,048,577 vertices", [](fsr_cap_record &r, std::vector<uint16_t> &) { r.count = 1048577; }, &objvel_counts::memory},
        {"index data outside the guest window",
         [](fsr_cap_record &r, std::vector<uint16_t> &) { r.guest_index = 0xFFFFFFF0ull, r.index_count = 64; },
         &objvel_counts::no_index},
        {"an index count of 0",
         [](fsr_cap_record &r, std::vector<uint16_t> &idx) {
           idx.assign(1, 0);
           r.index_host = (const uint8_t *)idx.data(), r.index_count = 0;
         },
         &objvel_counts::no_index},
    };
    for (auto &c : cases) {
      fsr_cap_record r = b.rec;
      std::vector<uint16_t> idx;
      c.change(r, idx);
      uint64_t before = objvel_counters().*(c.counter);
      VkPipeline pipe;
      int32_t base;
      bool ok = vk_fsr_capture(r, b.cap, &pipe, &base);
      if (ok || objvel_counters().*(c.counter) != before + 1) {
        log_printf("case failed: %s\n", c.what);
        return 1;
      }
    }
    // Draws the capture does not look at: no counter moves.
    objvel_counts before = objvel_counters();
    struct {
      const char *what;
      void (*change)(fsr_cap_record &);
    } ignored[] = {
        {"a line list", [](fsr_cap_record &r) { r.topology = VK_PRIMITIVE_TOPOLOGY_LINE_LIST; }},
        {"no depth write, not skinned", [](fsr_cap_record &r) { r.depth_write = 0; }},
        {"no depth target", [](fsr_cap_record &r) { r.depth = nullptr; }},
        {"into the full-screen image", [](fsr_cap_record &r) { r.color = fsr_full_screen; }},
    };
    for (auto &c : ignored) {
      fsr_cap_record r = b.rec;
      c.change(r);
      VkPipeline pipe;
      int32_t base;
      if (vk_fsr_capture(r, b.cap, &pipe, &base)) {
        log_printf("taken: %s\n", c.what);
        return 1;
      }
    }
    fsr_redirect = 1;  // after the HUD start
    VkPipeline pipe;
    int32_t base;
    CHILD_CHECK(!vk_fsr_capture(b.rec, b.cap, &pipe, &base));
    fsr_redirect = 0;
    before.cpu_ns = objvel_counters().cpu_ns;  // the time spent moves on
    CHILD_CHECK(memcmp(&before, &objvel_counters(), sizeof before) == 0);
    // A blended, skinned draw is captured and counted as both.
    fsr_cap_record r = b.rec;
    r.depth_write = 0, r.dynamic_index = 1, r.first = 100;
    CHILD_CHECK(vk_fsr_capture(r, b.cap, &pipe, &base));
    CHILD_CHECK(objvel_counters().blended == before.blended + 1 && objvel_counters().skinned == before.skinned + 1);
    // A variant of a text without main fails, once built.
    fsr_capprog *bad = vk_fsr_capprog_new("#version 450\nvoid start() {}\n");
    CHILD_CHECK(!vk_fsr_capture(b.rec, bad, &pipe, &base) && bad->state.load() == CAP_FAILED);
    uint64_t failed = objvel_counters().failed;
    CHILD_CHECK(!vk_fsr_capture(b.rec, bad, &pipe, &base) && objvel_counters().failed == failed + 1);
    vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);
    renderer_sync();
    return 0;
  });
  EXPECT_VK_OK(res);
  EXPECT_TRUE(res.has_line("captured positions of frame half")) << res.output;
}

TEST(VkFsrObjvel, ATriangleMovedByAKnownOffsetGivesThatVelocity) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result res = vk_run(dir, objvel_case(), [] {
    capture_bench b;
    struct {
      const char *what;
      float dx, dy;    // the move from the previous frame, render pixels
      float jx, jy;    // this frame's jitter (the previous one 0)
    } cases[] = {
        {"right and down", 3, 2, 0, 0},
        {"left and up", -5, -1, 0, 0},
        {"with this frame's jitter", 2, 0, 0.25f, -0.5f},
    };
    std::vector<float> tri = {20, 12, 100, 20, 40, 70};
    for (auto &c : cases) {
      b.cam.jitter_x = b.cam.jitter_y = 0;
      b.prev_jitter[0] = b.prev_jitter[1] = 0;
      while (b.frame(tri) < 0) {
      }
      std::vector<float> moved = tri;
      for (size_t i = 0; i < moved.size(); i += 2) moved[i] += c.dx, moved[i + 1] += c.dy;
      b.cam.jitter_x = c.jx, b.cam.jitter_y = c.jy;
      CHILD_CHECK(b.frame(moved) == 1);
      std::vector<float> v = b.velocity();
      // The motion is the previous position minus this one, each without its frame's jitter.
      double wx = -c.dx + c.jx, wy = -c.dy + c.jy, worst = 0;
      uint32_t in = 0, out = 0;
      for (uint32_t y = 0; y < b.fb.rh; y++)
        for (uint32_t x = 0; x < b.fb.rw; x++) {
          const float *p = &v[((size_t)y * b.fb.rw + x) * 4];
          double d = objvel_inside(moved.data(), x + 0.5, y + 0.5);
          if (d > 1) {
            in++;
            worst = std::fmax(worst, std::fmax(std::fabs(p[0] - wx), std::fabs(p[1] - wy)));
            CHILD_CHECK(p[2] == 1.0f && p[3] == 0.0f);
          } else if (d < -1) {
            out++;
            CHILD_CHECK(p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0);
          }
        }
      log_printf("%s: %u pixels inside, worst error %.5f px, %u outside all zero\n", c.what, in, worst, out);
      CHILD_CHECK(in > 500 && out > 5000 && worst < 5e-3);  // a half-float step is 1/256 px from 4 px on
      tri = moved;
    }
    return 0;
  });
  EXPECT_VK_OK(res);
  EXPECT_TRUE(res.has_line("right and down: ")) << res.output;
}

TEST(VkFsrObjvel, TheStaticTableStopsCapturingAnUnmovingDraw) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result res = vk_run(dir, objvel_case(), [] {
    capture_bench b;
    std::vector<float> tri = {20, 12, 100, 20, 40, 70};
    while (b.frame(tri) < 0) {  // the variant and its pipeline built
    }
    int paired = 0, frames = 0;
    bool took = true;
    for (; frames < 200 && took; frames++) paired += b.frame(tri, &took) > 0;
    log_printf("left out after %d frames, %d of them paired, %llu static\n", frames, paired,
               (unsigned long long)objvel_counters().static_left);
    // 60 unmoving read-backs (one a paired frame) make it static; then it stays out for 240 frames.
    CHILD_CHECK(!took && paired == 60 && objvel_counters().static_left == 1);
    CHILD_CHECK(objvel_static_now(fsr_cap_frame) == 1);
    int out = 1;
    for (; out < 300 && !took; out++) b.frame(tri, &took);
    log_printf("captured again after %d frames out\n", out - 1);
    CHILD_CHECK(took && out - 1 >= 238 && out - 1 <= 240);
    return 0;
  }, 120);
  EXPECT_VK_OK(res);
  EXPECT_TRUE(res.has_line("captured again after")) << res.output;
}

TEST(VkFsrObjvel, TheUpscalersFramesRasteriseTheObjectVectorsAndLogTheirStatistics) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  vk_case c = objvel_case();
  c.env.push_back("VORN_FSR_LOG=1");
  child_result res = vk_run(dir, c, [] {
    capture_bench b;
    std::vector<float> tri = {20, 12, 100, 20, 40, 70};
    // The variant and its pipeline built first (on a loaded machine that takes a while), so that the
    // second counted holds only frames the capture can take.
    while (b.frame(tri) < 0) {
    }
    uint64_t t0 = 0;
    // Frames of the upscaler as a game makes them, until a little over a second after the first one (the
    // statistics are printed once a second from the first present): the scene's draws (one of them the
    // moving triangle, captured), the HUD start with its upscale, the present.
    for (int i = 0; (!t0 || plat_now_ns() - t0 < 1300000000ull) && i < 5000; i++) {
      if (i == 1) t0 = plat_now_ns();
      camjit_capture cam = b.cam;
      for (int k = 0; k < 4; k++) cam.view[k * 5] = 1;
      cam.proj[0] = cam.proj[5] = 1.5f;  // an invertible projection, so the history is kept
      cam.near_plane = 1, cam.far_plane = 100, cam.fov_y = 1;
      cam.camera = 0x5000;
      cam.present = g_present_count;
      camjit_test_push(cam);
      draw_hook_info d = {};
      d.color = &b.fb.colour;
      d.depth = &b.fb.depth;
      d.depth_write = 1;
      d.count = 300;
      for (int k = 0; k < 16; k++) vk_fsr_draw(d);
      std::vector<float> moved = tri;
      for (size_t k = 0; k < moved.size(); k += 2) moved[k] += (float)(i % 8);
      b.draw(moved);
      draw_hook_info hud = {};
      hud.color = &b.fb.full;
      hud.count = 6;
      vk_fsr_draw(hud);
      vk_fsr_present(&b.fb.full);
      vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);
      renderer_sync();
    }
    return 0;
  });
  EXPECT_VK_OK(res);
  // The once-a-second line counts frames with object vectors, and the two object motion lines follow.
  size_t at = res.output.find("[fsr] 1s: FSR ");
  ASSERT_NE(at, std::string::npos) << res.output;
  unsigned fsr = 0, frames = 0;
  ASSERT_EQ(sscanf(res.output.c_str() + at, "[fsr] 1s: FSR %u", &fsr), 1);
  ASSERT_EQ(sscanf(res.output.c_str() + res.output.find("| object motion ", at), "| object motion %u frames", &frames), 1);
  // Every upscaled frame but the very first (nothing to pair it with yet) has them, however few frames a
  // loaded machine makes in the second.
  EXPECT_GE(fsr, 2u) << res.output;
  EXPECT_GE(frames + 1, fsr) << res.output;
  EXPECT_LE(frames, fsr) << res.output;
  size_t line = res.output.find("[fsr] object motion: ", at);
  ASSERT_NE(line, std::string::npos) << res.output;
  double captured = 0, paired = 0;
  ASSERT_EQ(sscanf(res.output.c_str() + line, "[fsr] object motion: %lf draws captured a frame, %lf paired", &captured,
                   &paired), 2);
  EXPECT_GT(captured, 0.9) << res.output;
  EXPECT_GT(paired, 0.8) << res.output;
  EXPECT_TRUE(res.has_line("[fsr] object motion a frame: captured ")) << res.output;
}

TEST(VkFsrObjvel, ObjectMotionOffCapturesNothing) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  vk_case c = objvel_case(false);
  child_result res = vk_run(dir, c, [] {
    CHILD_CHECK(g_fsr_on == 1 && g_fsr_objvel == 0);
    capture_bench b;
    std::vector<float> tri = {20, 12, 100, 20, 40, 70};
    for (int i = 0; i < 3; i++) CHILD_CHECK(b.frame(tri) == -1);
    CHILD_CHECK(b.cap->state.load() == CAP_NONE);
    return 0;
  });
  EXPECT_VK_OK(res);
  EXPECT_TRUE(res.has_line("[fsr] on (FSR 3.1): 160x90 -> 320x180, sharpness 0.80, fp16 1, object motion off, reactive"))
      << res.output;
}

}  // namespace
