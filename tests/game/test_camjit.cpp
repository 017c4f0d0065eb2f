// The camera hooks through the fake game: its view and projection functions write known matrices at the
// game's addresses under the hooks, and the renderer's calls read what the hooks captured.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <thread>

#include "fakegame_enh_fixture.h"
#include "game/camjit.h"
#include "game/camjit_addrs.h"
#include "game/camjit_test.h"
#include "nvn/nvn_texture.h"
#include "nvn/vulkan/renderer.h"
#include "shell/config.h"
#include "shell/startup_deps.h"

namespace {
namespace ca = camjit_addr;

constexpr uint32_t OUT = FGE_SCRATCH, CAM = FGE_SCRATCH + 0x100, CAM2 = FGE_SCRATCH + 0x200;

void set_camera(uint32_t camera, float aspect, float near_plane = 0.5f, float far_plane = 800.0f) {
  game_wrf(camera + ca::cam_aspect, aspect);
  game_wrf(camera + ca::cam_near, near_plane);
  game_wrf(camera + ca::cam_far, far_plane);
}
float out_at(uint32_t i) { return game_rdf(OUT + 4 * i); }

class CamJit : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(fakegame_enh_start());
    unsetenv("VORN_JITTER_TEST");
    unsetenv("VORN_JITTER_LOG");
    g_config.FSR = 1;
    g_render_size[0] = 1280, g_render_size[1] = 720;
    g_render_aspect = 1.6f;
    EXPECT_EQ(fakegame_logged(camjit_init),
              "[camjit] main camera hooked (main+0x1C33C view, main+0x1C358 projection): jitter while FSR runs\n");
  }
  guest_cpu cpu;
  void SetUp() override {
    fakegame_enh_reset();
    fakegame_fresh_cpu(&cpu);
    camjit_test_reset();
    camjit_set(true, 1280, 720, 8);
    g_present_count = 0;
    for (int i = 0; i < 16; i++) fge.view[i] = 100.0f + (float)i, fge.proj[i] = (float)i;
    fge.proj[0] = 1.2f, fge.proj[5] = 1.0f, fge.proj[8] = 0.0f, fge.proj[9] = 0.0f;
    set_camera(CAM, 16.0f / 9.0f);
  }
  void view(uint32_t camera, uint32_t out = OUT, uint32_t fn = ca::lookat) { fakegame_call(&cpu, fn, out, camera); }
  void proj(uint32_t camera, uint32_t out = OUT, uint32_t fn = ca::projection) { fakegame_call(&cpu, fn, out, camera); }
};

// The Halton (2, 3) jitter of eight phases, and the phase count of 0.
TEST_F(CamJit, JitterTable) {
  const float want[8][2] = {{0.0f, -0.1667f}, {-0.25f, 0.1667f},   {0.25f, -0.3889f}, {-0.375f, -0.0556f},
                            {0.125f, 0.2778f}, {-0.125f, -0.2778f}, {0.375f, 0.0556f}, {-0.4375f, 0.3889f}};
  for (uint64_t p = 0; p <= 16; p++) {
    float jx, jy;
    camjit_jitter_of(p, 8, &jx, &jy);
    EXPECT_NEAR(jx, want[p % 8][0], 5e-5f) << p;
    EXPECT_NEAR(jy, want[p % 8][1], 5e-5f) << p;
  }
  float jx, jy;
  camjit_jitter_of(8, 0, &jx, &jy);  // index 9: Halton 2 of 9 = 0.5625, Halton 3 of 9 = 1/27
  EXPECT_FLOAT_EQ(jx, 0.0625f);
  EXPECT_NEAR(jy, 1.0f / 27 - 0.5f, 1e-6f);
}

// A capture through the hooks: view, the projection before jitter, the jitter and where it went.
TEST_F(CamJit, CaptureAndJitter) {
  g_present_count = 1;
  view(CAM);
  proj(CAM);
  camjit_capture c;
  ASSERT_TRUE(camjit_latest(&c));
  EXPECT_EQ(c.seq, 1u);
  EXPECT_EQ(c.present, 1u);
  EXPECT_EQ(c.camera, CAM);
  EXPECT_EQ(c.view[3], 103.0f);
  EXPECT_EQ(c.proj[8], 0.0f);
  EXPECT_FLOAT_EQ(c.jitter_x, -0.25f);
  EXPECT_NEAR(c.jitter_y, 0.1667f, 1e-4f);
  EXPECT_FLOAT_EQ(c.m8_jittered, 0.0f - 2 * -0.25f / 1280);
  EXPECT_FLOAT_EQ(c.m9_jittered, 0.0f + 2 * c.jitter_y / 720);
  EXPECT_EQ(c.near_plane, 0.5f);
  EXPECT_EQ(c.far_plane, 800.0f);
  EXPECT_FLOAT_EQ(c.fov_y, 2 * std::atan(1.0f));
  EXPECT_EQ(out_at(8), c.m8_jittered);
  EXPECT_EQ(out_at(9), c.m9_jittered);
  EXPECT_EQ(out_at(0), 1.2f);

  // Present 0 has no horizontal jitter but a vertical one; with jitter off nothing is written.
  g_present_count = 0;
  proj(CAM);
  EXPECT_NE(out_at(9), 0.0f);
  camjit_set(false, 0, 0, 0);
  proj(CAM);
  ASSERT_TRUE(camjit_latest(&c));
  EXPECT_EQ(c.seq, 3u);
  EXPECT_EQ(c.jitter_x, 0.0f);
  EXPECT_EQ(c.jitter_y, 0.0f);
  EXPECT_EQ(out_at(8), 0.0f);
  EXPECT_EQ(out_at(9), 0.0f);
  // A projection element 5 of 0 or less gives a field of view of 1.
  fge.proj[5] = 0.0f;
  proj(CAM);
  ASSERT_TRUE(camjit_latest(&c));
  EXPECT_EQ(c.fov_y, 1.0f);
}

// A projection whose view was never recorded captures nothing and writes nothing.
TEST_F(CamJit, ProjectionWithoutView) {
  proj(CAM);
  camjit_capture c;
  EXPECT_FALSE(camjit_latest(&c));
  EXPECT_EQ(out_at(9), 0.0f);
  EXPECT_EQ(fge.proj_runs, 1u);
}

// The main-camera test: 16:9 or the render aspect, within 0.01; NaN and other aspects are menu cameras.
TEST_F(CamJit, MainCameraTest) {
  const struct {
    float aspect;
    bool main;
  } rows[] = {{16.0f / 9.0f, true}, {1.7777778f + 0.009f, true}, {1.7777778f - 0.02f, false}, {1.6f, true},
              {1.605f, true},       {1.62f, false},              {NAN, false},               {1.0f, false}};
  for (auto r : rows) {
    camjit_test_reset();
    set_camera(CAM, r.aspect);
    view(CAM);
    proj(CAM);
    camjit_capture c;
    EXPECT_EQ(camjit_latest(&c), r.main) << r.aspect;
    camjit_menu_camera m[4];
    camjit_menu_cameras(m, 4);
    EXPECT_EQ(m[0].m0 == 1.2f, !r.main) << r.aspect;
  }
}

// The ring keeps 64 captures; sequence 0 is never one.
TEST_F(CamJit, RingOfSixtyFour) {
  view(CAM);
  for (int i = 0; i < 70; i++) proj(CAM);
  camjit_capture c;
  EXPECT_FALSE(camjit_get(6, &c));
  ASSERT_TRUE(camjit_get(7, &c));
  EXPECT_EQ(c.seq, 7u);
  ASSERT_TRUE(camjit_get(70, &c));
  EXPECT_FALSE(camjit_get(71, &c));
  EXPECT_FALSE(camjit_get(0, &c));
  camjit_test_reset();
  EXPECT_FALSE(camjit_get(0, &c));
  EXPECT_FALSE(camjit_latest(&c));
}

// Eight views are kept; a ninth camera takes the eighth entry.
TEST_F(CamJit, NinthViewOverwritesTheEighth) {
  for (uint32_t i = 0; i < 9; i++) {
    set_camera(CAM + 0x40 * i, 16.0f / 9.0f);
    fge.view[0] = (float)i;
    view(CAM + 0x40 * i);
  }
  camjit_capture c;
  proj(CAM + 0x40 * 7);  // the eighth camera lost its entry
  EXPECT_FALSE(camjit_latest(&c));
  proj(CAM + 0x40 * 8);
  ASSERT_TRUE(camjit_latest(&c));
  EXPECT_EQ(c.view[0], 8.0f);
  proj(CAM + 0x40 * 6);
  ASSERT_TRUE(camjit_latest(&c));
  EXPECT_EQ(c.view[0], 6.0f);
  // A recorded camera's view is updated in place.
  fge.view[0] = 42.0f;
  view(CAM + 0x40 * 6);
  proj(CAM + 0x40 * 6);
  ASSERT_TRUE(camjit_latest(&c));
  EXPECT_EQ(c.view[0], 42.0f);
}

// Menu cameras: their scales for the renderer, stale after two presents, the jitter over their viewport.
TEST_F(CamJit, MenuCameras) {
  set_camera(CAM, 1.0f);
  g_present_count = 5;
  proj(CAM);
  EXPECT_EQ(out_at(8), 0.0f);  // no viewport yet: no jitter
  camjit_menu_camera m[4];
  EXPECT_EQ(camjit_menu_cameras(m, 6), 4u);
  EXPECT_EQ(m[0].m0, 1.2f);
  EXPECT_EQ(m[0].m5, 1.0f);
  EXPECT_EQ(m[1].m0, 0.0f);
  g_present_count = 6;
  camjit_menu_cameras(m, 1);
  EXPECT_EQ(m[0].m0, 1.2f);  // from the previous present
  g_present_count = 7;
  camjit_menu_cameras(m, 1);
  EXPECT_EQ(m[0].m0, 0.0f);
  EXPECT_EQ(m[0].m5, 0.0f);

  camjit_menu_viewport(0, 400, 200);
  camjit_menu_viewport(9, 1, 1);  // ignored
  proj(CAM);
  float jx, jy;
  camjit_jitter_of(7, 8, &jx, &jy);
  EXPECT_FLOAT_EQ(out_at(8), 0.0f - 2 * jx / 400);
  EXPECT_FLOAT_EQ(out_at(9), 0.0f + 2 * jy / 200);
  // A viewport with one size of 0 takes no jitter.
  camjit_menu_viewport(0, 400, 0);
  proj(CAM);
  EXPECT_EQ(out_at(8), 0.0f);

  // Four slots; a fifth camera takes the slot seen longest ago and clears its viewport.
  for (uint32_t i = 1; i < 4; i++) {
    set_camera(CAM + 0x40 * i, 1.0f);
    g_present_count = 10 + i;
    proj(CAM + 0x40 * i);
  }
  camjit_menu_viewport(0, 64, 64);
  set_camera(CAM2, 0.5f);
  fge.proj[0] = 3.0f;
  g_present_count = 14;
  proj(CAM2);
  EXPECT_EQ(out_at(8), 0.0f);
  float w, h;
  camjit_test_viewport(0, &w, &h);
  EXPECT_EQ(w, 0.0f);
  camjit_menu_cameras(m, 4);
  EXPECT_EQ(m[0].m0, 3.0f);
  EXPECT_EQ(m[1].m0, 0.0f);  // seen at 11
  EXPECT_EQ(m[3].m0, 1.2f);
}

// Unaligned or out-of-range pointers run the game's function alone.
TEST_F(CamJit, BadPointersPassThrough) {
  const struct {
    uint32_t out, camera;
  } rows[] = {{OUT + 2, CAM}, {OUT, CAM + 2}, {0xFFC, CAM}, {OUT, 0xFFC}, {0xFFFFFFC0, CAM}, {OUT, 0xFFFFFF90}};
  for (auto r : rows) {
    camjit_test_reset();
    camjit_set(true, 1280, 720, 8);
    uint32_t runs = fge.view_runs + fge.proj_runs;
    if (r.out == OUT) view(r.camera);  // a view the projection could otherwise find
    else view(CAM), view(CAM, r.out);
    game_wrf(OUT + 0x24, 0.0f);
    proj(r.camera, r.out);
    camjit_capture c;
    camjit_latest(&c);
    EXPECT_EQ(fge.view_runs + fge.proj_runs - runs, r.out == OUT ? 2u : 3u);
    EXPECT_TRUE(!camjit_latest(&c) || c.camera != r.camera || r.out != OUT) << std::hex << r.out << " " << r.camera;
    EXPECT_EQ(game_rdf(OUT + 0x24), 0.0f) << std::hex << r.out << " " << r.camera;
  }
  // The highest aligned pointers still used: 0xFFFFFFBC for outputs, 0xFFFFFF8C for cameras.
  camjit_test_reset();
  camjit_set(true, 1280, 720, 8);
  plat_commit(g_guest_base + 0xFFFFF000u, 0x1000);
  set_camera(0xFFFFFF8C, 16.0f / 9.0f);
  view(0xFFFFFF8C);
  proj(0xFFFFFF8C);
  camjit_capture c;
  EXPECT_TRUE(camjit_latest(&c));
}

// The cut-scene camera's functions are hooked alike.
TEST_F(CamJit, EventCamera) {
  view(CAM, OUT, ca::event_lookat);
  proj(CAM, OUT, ca::event_projection);
  camjit_capture c;
  ASSERT_TRUE(camjit_latest(&c));
  EXPECT_EQ(c.view[15], 115.0f);
}

// The screenshot flag is set only while the game's function runs, on its thread.
TEST_F(CamJit, ScreenshotBuffers) {
  std::string log = fakegame_logged([&] { fakegame_call(&cpu, ca::screenshot_buffers, 0, 7); });
  EXPECT_EQ(log, "[camjit] the game's screenshot buffers made (7): FSR's edges go into its copies\n");
  EXPECT_EQ(fge.shot_runs, 1u);
  EXPECT_EQ(fge.shot_flag, 1);
  EXPECT_EQ(g_nvn_making_screenshot, 0);
  uint8_t other = 9;
  std::thread t([&] { other = g_nvn_making_screenshot; });
  t.join();
  EXPECT_EQ(other, 0);
}

// Test mode needs both numbers; then its offset is the jitter, with FSR off and the log line of its own.
TEST_F(CamJit, TestModeAndLog) {
  g_config.FSR = 0;
  setenv("VORN_JITTER_TEST", "2", 1);
  EXPECT_EQ(fakegame_logged(camjit_init), "");
  setenv("VORN_JITTER_TEST", "2,-0.5", 1);
  setenv("VORN_JITTER_LOG", "1", 1);
  EXPECT_EQ(fakegame_logged(camjit_init), "[camjit] test: the 3D picture shifted by (2, -0.5) render pixels (x right, y down)\n");
  camjit_set(false, 0, 0, 0);
  g_present_count = 3;
  view(CAM);
  std::string log = fakegame_logged([&] { proj(CAM); });
  EXPECT_EQ(log, "[camjit] capture 1 at present 3: cam 08280100 near 0.5 far 800 fovy 1.5708 jitter +2.0000 -0.5000 m8 "
                 "-0.003125 m9 -0.00138889\n");
  EXPECT_FLOAT_EQ(out_at(8), -2.0f * 2 / 1280);
  unsetenv("VORN_JITTER_TEST");
  unsetenv("VORN_JITTER_LOG");
  g_config.FSR = 1;
  fakegame_logged(camjit_init);
  proj(CAM);
  EXPECT_EQ(out_at(8), 0.0f);  // test mode off again, jitter off
}
}  // namespace
