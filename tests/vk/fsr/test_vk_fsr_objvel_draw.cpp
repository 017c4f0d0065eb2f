// Object motion through the draw path on lavapipe with the validation layer: a depth-writing draw of a
// seeded program (its capture variant made by program compilation) is drawn again through the capture
// (the draw's motion capture step, bindings 30 and 31 of its set), and two frames of it, the triangle
// moved by a known offset in a vertex buffer of its own each frame (paired by the draw's identity), give
// that motion in img_vel where the game's draw covered the scene's depth, and none elsewhere.
#include <gtest/gtest.h>

#include <cmath>

#include "nvn/vulkan/fsr/fsr.h"
#include "nvn/vulkan/fsr/fsr_objvel.h"
#include "nvn/vulkan/passes/passes.h"
#include "nvn/vulkan/textures/textures.h"
#include "vk/fsr/fsr_scene.h"
#include "vk/fsr/objvel_readback.h"
#include "vk/vk_draw_fixture.h"

namespace {

TEST(VkFsrObjvelDraw, AMovedDrawGivesItsMotionThroughTheDrawPath) {
  VK_NEED_DISPLAY();
  nvn_boot();
  temp_dir dir;
  test_prog prog{k_vs_basic, k_fs_varying};
  seed_programs(dir, {&prog});
  uint64_t white = gfloats({1, 1, 1, 1});
  vk_case c = draw_case();
  c.ini += "[Upscaler]\nFSR = on\nFSRQuality = Performance\nObjectMotion = on\n";
  child_result r = vk_run(dir, c, [&] {
    CHILD_CHECK(g_fsr_objvel == 1);
    uint32_t w = fsr_rw, h = fsr_rh;
    uint64_t color = make_texture_record(w, h, FMT_RGBA8), depth = make_texture_record(w, h, 51);
    fsr_jitter_on = 1;  // the camera is jittered: the scene is being drawn
    camjit_capture cam = {};
    cam.proj[10] = 100.0f / (1 - 100.0f), cam.proj[14] = 100.0f / (1 - 100.0f), cam.proj[11] = -1;
    const float zero[2] = {0, 0};
    const float tri[6] = {20, 10, 120, 24, 44, 80};  // pixels, y down
    const float dx = 4, dy = -3;
    uint32_t paired = 0;
    for (int frame = 0; frame < 4; frame++) {
      // The vertex shader negates clip y; the window origin is at the bottom.
      std::vector<float> v;
      for (int k = 0; k < 3; k++) {
        float x = tri[2 * k] + dx * frame, y = tri[2 * k + 1] + dy * frame;
        v.insert(v.end(), {2 * x / w - 1, -(1 - 2 * y / h), 0.5f, 1});
      }
      draw_list l;
      l.targets(color, depth);
      l.viewport((float)w, (float)h);
      l.program(prog.po);
      l.attribs({attr(FMT_RGBA32F, 0, 0), attr(FMT_RGBA32F, 1, 0)});
      l.streams({16, 0});
      l.vbuf(0, gfloats(v), 3 * 16);
      l.vbuf(1, white, 16);
      l.clear(0, 0, 0, 0);
      l.clear_ds(true, 1.0f, 0, 0);
      uint8_t ds[8] = {1, 1, 8, 0, 0, 0, 0, 0};  // depth test (always) and write
      uint64_t dsv;
      memcpy(&dsv, ds, 8);
      l.state(NVN_OP_BIND_DEPTH_STENCIL, dsv);
      l.arrays(4, 0, 3);
      backend_execute(l.end());
      // The HUD start's part of it: the scene depth into img_depth, then the velocity pass.
      vk_end_pass();
      float identity[16] = {};
      fsr_prep(vk_tex((nvn_texture *)depth, 1), identity, false);
      paired = objvel_pass(vk_cmd(), cam, zero);
      vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);
      renderer_sync();
      objvel_present();
      fsr_scene_close();
    }
    const objvel_counts &n = objvel_counters();
    log_printf("captured %llu, paired %llu, not built yet %llu, last frame %u pair(s)\n",
               (unsigned long long)n.captured, (unsigned long long)n.paired, (unsigned long long)n.not_built, paired);
    CHILD_CHECK(paired == 1 && n.captured >= 2 && n.paired >= 1);
    std::vector<uint8_t> bytes = fsr_read(image_of(fsr_images().vel), 8);
    float last[6];
    for (int k = 0; k < 3; k++) last[2 * k] = tri[2 * k] + dx * 3, last[2 * k + 1] = tri[2 * k + 1] + dy * 3;
    uint32_t in = 0, out = 0;
    double worst = 0;
    for (uint32_t y = 0; y < h; y++)
      for (uint32_t x = 0; x < w; x++) {
        uint16_t p[4];
        memcpy(p, &bytes[((size_t)y * w + x) * 8], 8);
        double d = objvel_inside(last, x + 0.5, y + 0.5);
        if (d > 1) {
          in++;
          worst = std::fmax(worst, std::fmax(std::fabs(objvel_half(p[0]) + dx), std::fabs(objvel_half(p[1]) + dy)));
          CHILD_CHECK(objvel_half(p[2]) == 1.0f);
        } else if (d < -1) {
          out++;
          CHILD_CHECK(!p[0] && !p[1] && !p[2] && !p[3]);
        }
      }
    log_printf("img_vel: %u pixels inside with worst error %.5f px, %u outside all zero\n", in, worst, out);
    CHILD_CHECK(in > 1000 && out > 5000 && worst < 5e-3);
    return 0;
  });
  EXPECT_VK_OK(r);
  EXPECT_TRUE(r.has_line("img_vel: ")) << r.output;
}

}  // namespace
