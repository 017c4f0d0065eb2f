// The upscaler in the frame: its pure rules (jitter phases, frame time, camera planes, history validity,
// the jitter switch), the scene tracking over synthetic draw streams (depth counts, camera words, menus,
// post-processing, each HUD-start reason, the mask source), and on lavapipe the HUD start itself:
// substitutes made, reused and replaced, plain scaling equal to a linear blit, the upscale running, and a
// rejected dispatch record with its bounded lines.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "nvn/nvn_fixture.h"
#include "nvn/nvn_texture.h"
#include "game/camjit_test.h"
#include "nvn/vulkan/fsr/fsr.h"
#include "nvn/vulkan/renderer.h"
#include "nvn/vulkan/textures/textures.h"
#include "shell/config.h"
#include "shell/plat.h"
#include "vk/fsr/fsr_scene.h"
#include "vk/vk_fixture.h"
#include "vk/vk_draw.h"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

TEST(FsrFrame, JitterPhasesFrameTimeAndCameraPlanes) {
  EXPECT_EQ(fsr_jitter_phases(960, 960), 8u);
  EXPECT_EQ(fsr_jitter_phases(1344, 960), 15u);  // 1.4x
  EXPECT_EQ(fsr_jitter_phases(1920, 960), 32u);
  EXPECT_EQ(fsr_jitter_phases(100, 960), 1u);
  EXPECT_FLOAT_EQ(fsr_frame_time(0, 5000000000ull), 16.7f);
  EXPECT_FLOAT_EQ(fsr_frame_time(1000000000ull, 1000400000ull), 1.0f);   // 0.4 ms
  EXPECT_FLOAT_EQ(fsr_frame_time(1000000000ull, 1250000000ull), 100.0f);  // 250 ms
  EXPECT_FLOAT_EQ(fsr_frame_time(1000000000ull, 1020000000ull), 20.0f);
  struct {
    float near_plane, far_plane, fov;
    float want_near, want_far, want_fov;
  } cases[] = {
      {1, 1000, 1.2f, 1, 1000, 1.2f},   {1, 1000, 0.05f, 1, 1000, 1.0f}, {1, 1000, 3.0f, 1, 1000, 1.0f},
      {0, 1000, 1.2f, 8, 50000, 1.2f},  {5, 5, 1.2f, 8, 50000, 1.2f},    {10, 5, 0.5f, 8, 50000, 0.5f},
      {1, 1000, NAN, 1, 1000, 1.0f},
  };
  for (auto &c : cases) {
    camjit_capture cam = {};
    cam.near_plane = c.near_plane, cam.far_plane = c.far_plane, cam.fov_y = c.fov;
    float n, f, v;
    fsr_camera_planes(cam, &n, &f, &v);
    EXPECT_EQ(n, c.want_near);
    EXPECT_EQ(f, c.want_far);
    EXPECT_EQ(v, c.want_fov);
  }
}

// A camera at `eye` looking down -z (identity rotation: the translation row is minus the eye).
camjit_capture camera_at(double x, double y, double z, uint32_t object = 0x1000) {
  camjit_capture c = {};
  for (int i = 0; i < 4; i++) c.view[i * 5] = 1;
  c.view[12] = (float)-x, c.view[13] = (float)-y, c.view[14] = (float)-z;
  c.camera = object;
  return c;
}

TEST(FsrFrame, HistoryKeptOnlyForTheSameCameraNearby) {
  double eye[3];
  fsr_eye_of(camera_at(10, 20, 30), eye);
  EXPECT_DOUBLE_EQ(eye[0], 10);
  EXPECT_DOUBLE_EQ(eye[1], 20);
  EXPECT_DOUBLE_EQ(eye[2], 30);
  camjit_capture prev = camera_at(0, 0, 0);
  EXPECT_TRUE(fsr_history_valid(&prev, 9, camera_at(299, 0, 0), 10));
  EXPECT_TRUE(fsr_history_valid(&prev, 9, camera_at(300, 0, 0), 10));
  EXPECT_FALSE(fsr_history_valid(&prev, 9, camera_at(301, 0, 0), 10)) << "a 301-unit jump resets";
  EXPECT_FALSE(fsr_history_valid(&prev, 9, camera_at(0, 0, 0, 0x2000), 10)) << "another camera";
  EXPECT_FALSE(fsr_history_valid(&prev, 8, camera_at(0, 0, 0), 10)) << "a frame without FSR between";
  EXPECT_TRUE(fsr_history_valid(&prev, 10, camera_at(0, 0, 0), 10));
  EXPECT_FALSE(fsr_history_valid(nullptr, 10, camera_at(0, 0, 0), 10));
  EXPECT_FALSE(fsr_history_valid(&prev, 9, camera_at(NAN, 0, 0), 10));
}

TEST(FsrFrame, JitterStaysOnForTwoFramesWithoutTheUpscaler) {
  child_result r = run_child([] {
    g_fsr_on = 1;
    fsr_frame_fsr = 1;
    vk_fsr_present(nullptr);
    bool after_fsr = camjit_current().on;
    vk_fsr_present(nullptr);
    bool one = camjit_current().on;
    vk_fsr_present(nullptr);
    bool two = camjit_current().on;
    vk_fsr_present(nullptr);
    bool three = camjit_current().on;
    fprintf(stderr, "jitter: %d %d %d %d\n", after_fsr, one, two, three);
    return after_fsr && one && two && !three ? 0 : 1;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

// ---- Scene tracking over synthetic draws ----

const uint32_t RW = 160, RH = 90;

struct tex {
  nvn_texture rec = {};
  vk_image img = {};
  tex(uint32_t w, uint32_t h, uint32_t format = 37, bool gpu = true, bool presented = false) {
    rec.width = w, rec.height = h, rec.format = format;
    img.width = w, img.height = h, img.samples = 1, img.gpu_owned = gpu, img.presented = presented;
    img.aspect = format == 51 ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
    rec.image = (uint64_t)(uintptr_t)&img;
  }
  nvn_texture *operator&() { return &rec; }
};

std::vector<std::string> g_starts;
void record_start(const char *reason) {
  g_starts.push_back(reason);
  fsr_redirect = 1;
}

struct tracking : ::testing::Test {
  tex full{RW, RH}, depth{RW, RH, 51}, scene{RW, RH}, ui{64, 64, 37, false}, window{RW, RH, 37, true, true};
  uint8_t ubos[18][16] = {};
  void SetUp() override {
    nvn_boot();
    fsr_scene_reset();
    fsr_rw = RW, fsr_rh = RH;
    fsr_full_screen = &full;
    fsr_jitter_on = 1;
    fsr_hud_start = record_start;
    g_starts.clear();
  }
  // What SetUp changed goes back, so a case after it in the same process (the jitter switch's) starts clean.
  void TearDown() override {
    fsr_hud_start = hud_start;
    fsr_jitter_on = 0;
    fsr_full_screen = nullptr;
    fsr_rw = fsr_rh = 0;
    fsr_scene_reset();
  }
  draw_hook_info draw(nvn_texture *color, nvn_texture *depth_target, bool writes, uint32_t count = 300,
                      std::vector<nvn_texture *> sampled = {}) {
    draw_hook_info d = {};
    d.color = color;
    d.depth = depth_target;
    d.depth_write = writes;
    d.count = count;
    for (nvn_texture *t : sampled) d.textures[d.ntextures++] = t;
    d.ubos = ubos;
    d.nubos = 18;
    d.viewport_w = RW, d.viewport_h = RH;
    return d;
  }
  void scene_draws(int n) {
    for (int i = 0; i < n; i++) vk_fsr_draw(draw(&scene, &depth, true));
  }
  void hud_draw() { vk_fsr_draw(draw(&full, nullptr, false, 6, {&ui})); }
  // Guest uniform words holding a capture's m8 and m9 `gap` words apart, bound as vertex slot 0.
  void uniforms_with(float m8, float m9, uint32_t gap) {
    uint32_t at = galloc(256);
    float words[64] = {};
    words[10] = m8;
    words[10 + gap] = m9;
    memcpy(g_guest_base + at, words, sizeof words);
    uint64_t address = at, size = 256;
    memcpy(ubos[0], &address, 8);
    memcpy(ubos[0] + 8, &size, 8);
  }
  uint64_t push_camera(float m8, float m9, uint64_t present) {
    camjit_capture c = camera_at(0, 0, 0);
    c.jitter_x = 0.25f, c.jitter_y = -0.25f;
    c.m8_jittered = m8, c.m9_jittered = m9;
    c.present = present;
    return camjit_test_push(c);
  }
};

TEST_F(tracking, SixteenDepthDrawsMakeAScene) {
  push_camera(0.1f, 0.2f, g_present_count);
  scene_draws(15);
  hud_draw();
  ASSERT_EQ(g_starts, std::vector<std::string>{"first HUD draw"});
  fsr_summary s = fsr_frame_summary();
  EXPECT_EQ(s.depth, &depth);
  EXPECT_EQ(s.depth_draws, 15u);
  EXPECT_TRUE(s.camera_found);
  EXPECT_FALSE(s.run) << "15 depth draws are no scene";
  fsr_scene_close();
  g_starts.clear();
  scene_draws(16);
  hud_draw();
  EXPECT_EQ(g_starts.size(), 1u);
  EXPECT_TRUE(fsr_frame_summary().run);
}

TEST_F(tracking, AFifthDepthTargetIsNotCounted) {
  push_camera(0.1f, 0.2f, g_present_count);
  tex d2{RW, RH, 51}, d3{RW, RH, 51}, d4{RW, RH, 51}, d5{RW, RH, 51}, small{RW / 2, RH / 2, 51};
  vk_fsr_draw(draw(&scene, &depth, true));
  vk_fsr_draw(draw(&scene, &d2, true));
  vk_fsr_draw(draw(&scene, &d3, true));
  vk_fsr_draw(draw(&scene, &d4, true));
  for (int i = 0; i < 30; i++) vk_fsr_draw(draw(&scene, &d5, true));
  for (int i = 0; i < 30; i++) vk_fsr_draw(draw(&scene, &small, true));  // not render size
  for (int i = 0; i < 30; i++) vk_fsr_draw(draw(&scene, &depth, false));  // no depth write
  fsr_summary s = fsr_frame_summary();
  EXPECT_EQ(s.depth, &depth) << "the first of four with one draw each";
  EXPECT_EQ(s.depth_draws, 1u);
}

TEST_F(tracking, CameraWordsRowOrColumnMajor) {
  struct {
    uint32_t gap;
    bool match;
  } cases[] = {{1, true}, {4, true}, {2, false}, {5, false}};
  for (auto &c : cases) {
    fsr_scene_reset();
    uint64_t seq = push_camera(0.375f + (float)c.gap, -0.125f, g_present_count);
    uniforms_with(0.375f + (float)c.gap, -0.125f, c.gap);
    scene_draws(1);
    EXPECT_EQ(fsr_matched_seq, c.match ? seq : 0u) << "gap " << c.gap;
  }
  // Only while jitter is asked of the camera hooks.
  fsr_scene_reset();
  fsr_jitter_on = 0;
  push_camera(7.5f, 8.5f, g_present_count);
  uniforms_with(7.5f, 8.5f, 1);
  scene_draws(1);
  EXPECT_EQ(fsr_matched_seq, 0u);
}

TEST_F(tracking, PostProcessingDrawsDoNotStartTheHud) {
  scene_draws(20);
  tex bloom{RW / 4, RH / 4};
  vk_fsr_draw(draw(&full, nullptr, false, 3, {&full, &bloom}));
  vk_fsr_draw(draw(&full, nullptr, false, 4, {&bloom}));
  EXPECT_TRUE(g_starts.empty());
  EXPECT_EQ(fsr_h_draws, 2u);
  vk_fsr_draw(draw(&full, nullptr, false, 7, {&bloom}));  // 7 vertices: no longer a full-screen pass
  EXPECT_EQ(g_starts, std::vector<std::string>{"first HUD draw"});
}

TEST_F(tracking, NoHudStartWithoutADrawIntoTheFullScreenImage) {
  scene_draws(20);
  vk_fsr_draw(draw(&scene, nullptr, false, 6, {&ui}));
  vk_fsr_draw(draw(&window, nullptr, false, 6, {&scene}));  // a window copy of something else
  EXPECT_TRUE(g_starts.empty());
  vk_fsr_draw(draw(&window, nullptr, false, 6, {&full}));
  EXPECT_EQ(g_starts, std::vector<std::string>{"final draw (no HUD)"});
}

TEST_F(tracking, AfterTheMenusModels) {
  push_camera(0.5f, 0.25f, g_present_count);
  uniforms_with(0.5f, 0.25f, 1);
  // Frame 1: the HUD starts at the first 2D draw; a menu model follows (the scene's camera in its
  // uniforms), and a menu camera's model (m0 and m5 five words apart).
  hud_draw();
  vk_fsr_draw(draw(&full, &depth, true));
  camjit_test_menu(2, 1.5f, 2.5f, g_present_count);
  uint32_t at = galloc(128);
  float w[32] = {};
  w[3] = 1.5f, w[8] = 2.5f;
  memcpy(g_guest_base + at, w, sizeof w);
  uint64_t address = at, size = 128;
  memcpy(ubos[0], &address, 8);
  memcpy(ubos[0] + 8, &size, 8);
  draw_hook_info menu = draw(&full, &depth, true);
  menu.viewport_w = 120, menu.viewport_h = 80;
  vk_fsr_draw(menu);
  float vw, vh;
  camjit_test_viewport(2, &vw, &vh);
  EXPECT_EQ(vw, 120.0f);
  EXPECT_EQ(vh, 80.0f);
  EXPECT_EQ(g_starts, std::vector<std::string>{"first HUD draw"});
  fsr_scene_close();
  // Frame 2: the HUD waits for as many menu models and cameras as the last frame drew.
  g_starts.clear();
  uniforms_with(0.5f, 0.25f, 1);
  scene_draws(5);
  hud_draw();
  EXPECT_TRUE(g_starts.empty());
  vk_fsr_draw(draw(&full, &depth, true));  // the model
  vk_fsr_draw(menu);                        // still the scene camera's words: one more model
  hud_draw();
  EXPECT_TRUE(g_starts.empty());
  memcpy(ubos[0], &address, 8);
  memcpy(ubos[0] + 8, &size, 8);
  vk_fsr_draw(menu);
  hud_draw();
  EXPECT_EQ(g_starts, std::vector<std::string>{"after the menu's 3D models"});
  fsr_summary s = fsr_frame_summary();
  EXPECT_EQ(s.depth_draws, 8u) << "the scene's 5 and the menu's 3 models";
  EXPECT_TRUE(s.run) << "fewer than 16 depth draws, but the menu's models last frame";
}

TEST_F(tracking, ReactiveMaskSourceRule) {
  push_camera(0.1f, 0.2f, g_present_count);
  tex mask{RW, RH}, other{RW, RH};
  vk_fsr_draw(draw(&mask, &depth, true));
  for (int i = 0; i < 20; i++) vk_fsr_draw(draw(&other, &depth, true));
  EXPECT_EQ(fsr_frame_summary().mask, &mask) << "first target with fewer draws than another";
  fsr_scene_reset();
  for (int i = 0; i < 20; i++) vk_fsr_draw(draw(&mask, &depth, true));
  for (int i = 0; i < 5; i++) vk_fsr_draw(draw(&other, &depth, true));
  EXPECT_EQ(fsr_frame_summary().mask, nullptr);
  fsr_scene_reset();
  mask.img.samples = 4;
  vk_fsr_draw(draw(&mask, &depth, true));
  for (int i = 0; i < 20; i++) vk_fsr_draw(draw(&other, &depth, true));
  EXPECT_EQ(fsr_frame_summary().mask, nullptr) << "a multisampled source is not used";
}

TEST_F(tracking, ForgottenTexturesLeaveNoReference) {
  scene_draws(3);
  fsr_scene_forget(&full);
  EXPECT_EQ(fsr_full_screen, nullptr);
  fsr_scene_forget(&depth);
  EXPECT_EQ(fsr_frame_summary().depth, nullptr);
  EXPECT_EQ(fsr_last_color, &scene);
  fsr_scene_forget(&scene);
  EXPECT_EQ(fsr_last_color, nullptr);
}

}  // namespace

// ---- The HUD start on lavapipe ----

namespace {

vk_case fsr_frame_case() {
  vk_case c;
  c.ini += "[Upscaler]\nFSR = on\nFSRQuality = Performance\nSharpness = 0.5\n";
  return c;
}

size_t count_lines(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

TEST(VkFsrFrame, SubstitutesPlainScalingAndTheUpscale) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result r = vk_run(dir, fsr_frame_case(), [] {
    CHILD_CHECK(g_fsr_on == 1);
    frame_bench b;
    CHILD_CHECK(b.ow == 2 * b.rw && b.oh == 2 * b.rh);
    // No scene: plain scaling, which is a linear blit of the picture into the substitute.
    std::vector<uint8_t> plain = b.frame(false);
    test_image ref = fsr_image(VK_FORMAT_R8G8B8A8_UNORM, b.ow, b.oh);
    fsr_blit(image_of(&b.full), ref);
    std::vector<uint8_t> blit = fsr_read(ref, 4);
    CHILD_CHECK(plain.size() == (size_t)b.ow * b.oh * 4);
    CHILD_CHECK(plain == blit);
    // Again: the substitute is reused.
    CHILD_CHECK(b.frame(false) == blit);
    // A scene with a camera: upscaled.
    std::vector<uint8_t> up;
    for (int i = 0; i < 8; i++) up = b.frame(true, 0.25f * (float)(i % 2));
    CHILD_CHECK(up != blit);
    std::vector<uint8_t> native = fsr_render(b.ow, b.oh, 0, 0, 4);
    log_printf("one upscaled frame against the native render: %.2f dB (plain %.2f dB)\n", fsr_psnr(up, native),
               fsr_psnr(blit, native));
    // A full-screen image of another size: its substitute is made anew.
    nvn_texture other = {};
    vk_image other_im = {};
    frame_bench::make(other, other_im, VK_FORMAT_R8G8B8A8_UNORM, 37, b.rw / 2, b.rh / 2);
    fsr_full_screen = &other;
    hud_start("test");
    vk_fsr_present(&other);
    vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);
    renderer_sync();
    return 0;
  });
  EXPECT_VK_OK(r);
  EXPECT_TRUE(r.has_line("[fsr] on (FSR 3.1): 160x90 -> 320x180, sharpness 0.50, fp16 1, object motion on, reactive")) << r.output;
  EXPECT_TRUE(r.has_line("[fsr] the upscaler is the runtime's own temporal upscaler behind the FSR 3.1 interface"));
  EXPECT_EQ(count_lines(r.output, "[fsr] 320x180 stand-in for the 160x90 full-screen image (format 37)\n"), 1u);
  EXPECT_EQ(count_lines(r.output, "[fsr] 320x180 stand-in for the 80x45 full-screen image (format 37)\n"), 1u);
  EXPECT_EQ(count_lines(r.output, ": plain scaling: no 3D scene this frame (fewer than 16 depth-writing draws)\n"), 1u);
  EXPECT_EQ(count_lines(r.output, ": FSR upscaling\n"), 1u) << "the state-change line once";
  EXPECT_TRUE(r.has_line("[fsr] FSR 3.1 context: 160x90 -> 320x180, ")) << r.output;
  size_t at = r.output.find("one upscaled frame");
  if (at != std::string::npos) fprintf(stderr, "%s", r.output.substr(at, r.output.find('\n', at) - at + 1).c_str());
}

// An sRGB full-screen image: its output-size substitute takes FSR's storage writes through a UNORM view,
// which the validation layer accepts only for an image made for the usage of its views (both sRGB
// layouts the game's formats map to). Plain scaling and the upscale run into it.
TEST(VkFsrFrame, SrgbFullScreenImagesGetAStorageSubstitute) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result r = vk_run(dir, fsr_frame_case(), [] {
    struct {
      VkFormat vk;
      uint32_t nvn;
    } formats[] = {{VK_FORMAT_R8G8B8A8_SRGB, 56}, {VK_FORMAT_B8G8R8A8_SRGB, 155}};
    for (auto &f : formats) {
      frame_bench b;
      own_image(&b.full_im, f.vk, b.rw, b.rh,
                VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
      CHILD_CHECK(b.full_im.image != VK_NULL_HANDLE);
      b.full.format = f.nvn;
      CHILD_CHECK(b.frame(false).size() == (size_t)b.ow * b.oh * 4);
      for (int i = 0; i < 4; i++) b.frame(true, 0.25f * (float)(i % 2));
      renderer_sync();
    }
    return 0;
  });
  EXPECT_VK_OK(r);
  EXPECT_TRUE(r.has_line("[fsr] 320x180 stand-in for the 160x90 full-screen image (format 43)\n")) << r.output;
  EXPECT_TRUE(r.has_line("[fsr] 320x180 stand-in for the 160x90 full-screen image (format 50)\n")) << r.output;
  EXPECT_TRUE(r.has_line(": FSR upscaling\n")) << r.output;
}

// The once-a-second statistics count the upscales that had a reactive mask: every one while animated
// surfaces are detected, none without them and without a mask source.
TEST(VkFsrFrame, StatisticsCountTheReactiveUpscales) {
  VK_NEED_DISPLAY();
  for (bool anim : {true, false}) {
    temp_dir dir;
    vk_case c = fsr_frame_case();
    c.ini += anim ? "AnimSurf = on\n" : "AnimSurf = off\n";
    c.env.push_back("VORN_FSR_LOG=1");
    child_result r = vk_run(dir, c, [] {
      frame_bench b;
      uint64_t t0 = 0;
      for (int i = 0; (!t0 || plat_now_ns() - t0 < 2300000000ull) && i < 5000; i++) {  // two lines at least
        if (i == 1) t0 = plat_now_ns();
        b.frame(true, 0.25f * (float)(i % 2), true, false);
        renderer_sync();
      }
      return 0;
    });
    EXPECT_VK_OK(r);
    size_t at = r.output.rfind("[fsr] 1s: FSR ");  // the last: the first second also compiles the shaders
    ASSERT_NE(at, std::string::npos) << r.output;
    unsigned fsr = 0, reactive = 0;
    ASSERT_EQ(sscanf(r.output.c_str() + at, "[fsr] 1s: FSR %u", &fsr), 1);
    ASSERT_EQ(sscanf(r.output.c_str() + r.output.find("reactive ", at), "reactive %u", &reactive), 1);
    EXPECT_GT(fsr, 0u) << r.output.substr(at, 400);
    EXPECT_EQ(reactive, anim ? fsr : 0u) << r.output.substr(at, 400);
  }
}

// One frame of the bench's scene whose first draw goes into `mask` (so the frame has a mask source), the
// picture `pic`, under the camera object `camera` standing still (the history kept from frame to frame);
// the substitute's pixels.
std::vector<uint8_t> masked_frame(frame_bench &b, nvn_texture &mask, const std::vector<uint8_t> &pic, float jitter,
                                  uint32_t camera) {
  fsr_upload(image_of(&b.full), pic.data(), pic.size());
  camjit_capture c = {};  // at the origin looking down -z, with a projection to reproject the history by
  for (int i = 0; i < 4; i++) c.view[i * 5] = 1;
  const float n = 1, f = 1000;
  c.proj[0] = 1.5f * (float)b.rh / (float)b.rw, c.proj[5] = 1.5f;
  c.proj[10] = f / (n - f), c.proj[11] = -1, c.proj[14] = n * f / (n - f);
  c.jitter_x = jitter;
  c.near_plane = n, c.far_plane = f, c.fov_y = 1;
  c.camera = camera;
  c.present = g_present_count;
  camjit_test_push(c);
  draw_hook_info d = {};
  d.color = &mask;
  d.depth = &b.depth;
  d.depth_write = 1;
  d.count = 300;
  vk_fsr_draw(d);
  d.color = &b.colour;
  for (int i = 0; i < 16; i++) vk_fsr_draw(d);
  draw_hook_info hud = {};
  hud.color = &b.full;
  hud.count = 6;
  vk_fsr_draw(hud);
  nvn_texture *shown = vk_fsr_present(&b.full);
  vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);
  return fsr_read(image_of(shown), 4);
}

// The reactive mask reaches the upscale: with the strength at 1, the frame a silhouette covering the whole
// mask appears in trusts its own picture alone and equals the upscale of the same picture after a history
// reset (another camera), where the frame before it, the same picture without the silhouette, shows the
// history.
TEST(VkFsrFrame, TheReactiveMaskReachesTheUpscale) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  vk_case c = fsr_frame_case();
  c.ini += "Reactive = 1\nAnimSurf = off\nObjectMotion = off\n";
  child_result r = vk_run(dir, c, [] {
    frame_bench b;
    nvn_texture mask = {};
    vk_image mask_im = {};
    frame_bench::make(mask, mask_im, VK_FORMAT_R8G8B8A8_UNORM, 37, b.rw, b.rh);
    std::vector<uint8_t> empty((size_t)b.rw * b.rh * 4, 0), covered = empty;
    for (size_t i = 0; i < covered.size(); i += 4) covered[i + 1] = 255, covered[i + 3] = 255;
    fsr_upload(image_of(&mask), empty.data(), empty.size());
    for (int i = 0; i < 8; i++) {
      float j = 0.25f * (float)(i % 2);
      masked_frame(b, mask, fsr_render(b.rw, b.rh, j, 0), j, 0x5000);
    }
    std::vector<uint8_t> pic = fsr_render(b.rw, b.rh, 0, 0);
    std::vector<uint8_t> kept = masked_frame(b, mask, pic, 0, 0x5000);
    fsr_upload(image_of(&mask), covered.data(), covered.size());
    std::vector<uint8_t> appeared = masked_frame(b, mask, pic, 0, 0x5000);
    std::vector<uint8_t> reset = masked_frame(b, mask, pic, 0, 0x6000);
    size_t differ = 0, history = 0;
    for (size_t i = 0; i < reset.size(); i++) differ += appeared[i] != reset[i], history += kept[i] != reset[i];
    log_printf("channels differing from the reset frame's: %zu with the silhouette appearing, %zu the frame before\n",
               differ, history);
    CHILD_CHECK(reset.size() == (size_t)b.ow * b.oh * 4);
    CHILD_CHECK(history > reset.size() / 10);
    CHILD_CHECK(differ == 0);
    renderer_sync();
    return 0;
  });
  EXPECT_VK_OK(r);
  EXPECT_TRUE(r.has_line(": FSR upscaling\n")) << r.output;
  size_t at = r.output.find("channels differing from the reset");
  if (at != std::string::npos) fprintf(stderr, "%s", r.output.substr(at, r.output.find('\n', at) - at + 1).c_str());
}

// The HUD draws after the HUD start into a render-size depth target go to its output-size substitute;
// each HUD start clears that to 1, so what the last frame's HUD wrote into it hides nothing of this
// frame's HUD.
TEST(VkFsrFrame, TheDepthSubstituteIsClearedAtEveryHudStart) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result r = vk_run(dir, fsr_frame_case(), [] {
    frame_bench b;
    test_image hud_depth = make_image(VK_FORMAT_D32_SFLOAT, b.rw, b.rh, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
    vk_image hud_im = {};
    hud_im.image = hud_depth.img;
    hud_im.format = VK_FORMAT_D32_SFLOAT;
    hud_im.aspect = VK_IMAGE_ASPECT_DEPTH_BIT;
    hud_im.view_type = VK_IMAGE_VIEW_TYPE_2D;
    hud_im.width = b.rw, hud_im.height = b.rh, hud_im.depth = hud_im.layers = hud_im.levels = hud_im.samples = 1;
    nvn_texture hud_t = {};
    hud_t.width = b.rw, hud_t.height = b.rh, hud_t.format = 51, hud_t.levels = 1, hud_t.target = 1;
    hud_t.image = (uint64_t)(uintptr_t)&hud_im;
    auto depths = [](nvn_texture *t, float want) {
      std::vector<uint8_t> got = fsr_read(image_of(t), 4);
      size_t off = 0;
      for (size_t i = 0; i < got.size(); i += 4) {
        float v;
        memcpy(&v, &got[i], 4);
        off += v != want;
      }
      return got.empty() ? 1 : off;
    };
    nvn_texture *sub = nullptr;
    for (int frame = 0; frame < 3; frame++) {
      draw_hook_info hud = {};
      hud.color = &b.full;
      hud.count = 6;
      vk_fsr_draw(hud);  // the HUD start
      nvn_texture *s = vk_fsr_map(&hud_t, 1);
      CHILD_CHECK(s != &hud_t && (!sub || s == sub));
      sub = s;
      CHILD_CHECK(depths(sub, 1.0f) == 0);
      // The HUD's draws write depth into it.
      VkCommandBuffer cb = vk_cmd();
      vk_full_barrier(cb);
      VkClearDepthStencilValue v = {0.25f, 0};
      VkImageSubresourceRange range = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0, 1};
      vkCmdClearDepthStencilImage(cb, image_of(sub).img, VK_IMAGE_LAYOUT_GENERAL, &v, 1, &range);
      vk_full_barrier(cb);
      vk_fsr_present(&b.full);
      vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);
      CHILD_CHECK(depths(sub, 0.25f) == 0);
    }
    renderer_sync();
    return 0;
  });
  EXPECT_VK_OK(r);
  EXPECT_EQ(count_lines(r.output, "[fsr] 320x180 stand-in for the 160x90 depth target (format 126)\n"), 1u) << r.output;
}

TEST(VkFsrFrame, RejectedRecordsAndWrongSizesScalePlainlyWithBoundedLines) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result r = vk_run(dir, fsr_frame_case(), [] {
    frame_bench b;
    test_image ref = fsr_image(VK_FORMAT_R8G8B8A8_UNORM, b.ow, b.oh);
    fsr_blit(image_of(&b.full), ref);
    std::vector<uint8_t> blit = fsr_read(ref, 4);
    for (int i = 0; i < 25; i++) CHILD_CHECK(b.frame(true, NAN) == blit);
    // The tracking sees a scene of another size than the upscaler's.
    frame_bench s(2);
    fsr_rw = s.rw, fsr_rh = s.rh;
    for (int i = 0; i < 22; i++) s.frame(true);
    renderer_sync();
    return 0;
  });
  EXPECT_VK_OK(r);
  EXPECT_EQ(count_lines(r.output, "[fsr] dispatch rejected: non-finite value\n"), 20u) << r.output;
  EXPECT_TRUE(r.has_line(": plain scaling: FSR did not run (see the lines above)\n"));
  EXPECT_EQ(count_lines(r.output, "[fsr] not upscaled: the picture (80x45) or depth (80x45) is not 160x90\n"), 20u);
}

}  // namespace

namespace {

// Bilinear sampling with clamp to edge, as the default linear sampler reads an RGBA8 picture.
struct picture {
  const std::vector<uint8_t> *px;
  uint32_t w, h;
  float at(int x, int y, int k) const {
    x = std::min(std::max(x, 0), (int)w - 1), y = std::min(std::max(y, 0), (int)h - 1);
    return (*px)[((size_t)y * w + x) * 4 + k] / 255.0f;
  }
  float linear(double u, double v, int k) const {
    double x = u * w - 0.5, y = v * h - 0.5;
    int x0 = (int)floor(x), y0 = (int)floor(y);
    double fx = x - x0, fy = y - y0;
    double a = at(x0, y0, k) * (1 - fx) + at(x0 + 1, y0, k) * fx;
    double b = at(x0, y0 + 1, k) * (1 - fx) + at(x0 + 1, y0 + 1, k) * fx;
    return (float)(a * (1 - fy) + b * fy);
  }
};

// The quest rewards' screenshot as the formula makes it from the game's screenshot, the full-screen
// image and the upscaled picture.
std::vector<uint8_t> screenshot_reference(const picture &shot, const picture &full, const picture &fsr) {
  std::vector<uint8_t> out((size_t)shot.w * shot.h * 4);
  for (uint32_t py = 0; py < shot.h; py++)
    for (uint32_t px_ = 0; px_ < shot.w; px_++) {
      double pu = 1.0 / shot.w, pv = 1.0 / shot.h, u = (px_ + 0.5) * pu, v = (py + 0.5) * pv;
      for (int k = 0; k < 4; k++) {
        double low = 0, wsum = 0;
        for (int y = -3; y <= 3; y++)
          for (int x = -3; x <= 3; x++) {
            double w = (4 - abs(x)) * (4 - abs(y));
            double au = u + (2 * x + 0.5) * pu, av = v + (2 * y + 0.5) * pv;
            low += w * (shot.linear(au, av, k) - full.linear(au, av, k));
            wsum += w;
          }
        low /= wsum;
        int hx = (int)(u * full.w), hy = (int)(v * full.h);
        double hmin = 1e30, hmax = -1e30, smin = 1e30, smax = -1e30;
        for (int y = -1; y <= 1; y++)
          for (int x = -1; x <= 1; x++) {
            double h = full.at(hx + x, hy + y, k);
            hmin = std::min(hmin, h), hmax = std::max(hmax, h);
            double s = shot.linear(u + x * pu, v + y * pv, k);
            smin = std::min(smin, s), smax = std::max(smax, s);
          }
        double c = std::min(std::max(std::min(std::max((double)fsr.linear(u, v, k), hmin), hmax) + low, smin), smax);
        if (k == 3) c = shot.linear(u, v, 3);
        out[((size_t)py * shot.w + px_) * 4 + k] = (uint8_t)lround(std::min(std::max(c, 0.0), 1.0) * 255);
      }
    }
  return out;
}

TEST(VkFsrFrame, QuestRewardScreenshotTakesTheUpscaledEdges) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result r = vk_run(dir, fsr_frame_case(), [] {
    frame_bench b;
    nvn_texture shot = {};
    vk_image shot_im = {};
    frame_bench::make(shot, shot_im, VK_FORMAT_R8G8B8A8_UNORM, 37, 96, 54);
    shot.screenshot = 1;
    std::vector<uint8_t> game_shot = fsr_render(96, 54, 0.3, -0.2, 1, [](double u, double v, double *c) {
      fsr_scene(u, v, c);
      c[1] = 1 - c[1];
    });
    fsr_upload(image_of(&shot), game_shot.data(), game_shot.size());
    b.frame(true);  // the scene's first frame: the context and the history
    // The frame that draws the screenshot.
    draw_hook_info d = {};
    d.color = &shot;
    d.count = 6;
    vk_fsr_draw(d);
    b.frame(true, 0, true, false);
    renderer_sync();
    std::vector<uint8_t> got = fsr_read(image_of(&shot), 4);
    std::vector<uint8_t> full = fsr_read(image_of(&b.full), 4);
    // The upscaled picture of that frame is what the substitute holds now.
    fsr_redirect = 1;
    nvn_texture *sub = vk_fsr_map(&b.full, 0);
    fsr_redirect = 0;
    CHILD_CHECK(sub != &b.full);
    std::vector<uint8_t> up = fsr_read(image_of(sub), 4);
    std::vector<uint8_t> want = screenshot_reference({&game_shot, 96, 54}, {&full, b.rw, b.rh}, {&up, b.ow, b.oh});
    size_t off = 0, worst = 0;
    for (size_t i = 0; i < got.size(); i++) {
      size_t d8 = (size_t)abs(got[i] - want[i]);
      worst = std::max(worst, d8);
      off += d8 > 2;
    }
    log_printf("screenshot pass: %zu of %zu channels more than 2/255 off, largest %zu\n", off, got.size(), worst);
    CHILD_CHECK(off * 1000 <= got.size());
    CHILD_CHECK(got != game_shot);
    // The other outcomes: a frame without FSR, a screenshot of another format.
    vk_fsr_draw(d);
    b.frame(false, 0, false, false);
    nvn_texture wide = {};
    vk_image wide_im = {};
    frame_bench::make(wide, wide_im, VK_FORMAT_R16G16B16A16_SFLOAT, 37, 96, 54);
    wide.screenshot = 1;
    d.color = &wide;
    vk_fsr_draw(d);
    b.frame(true, 0, false, false);
    renderer_sync();
    return 0;
  });
  EXPECT_VK_OK(r);
  EXPECT_TRUE(r.has_line(": FSR's edges into the game's screenshot ")) << r.output;
  EXPECT_TRUE(r.has_line(" taken in a frame without FSR: left as it is\n"));
  EXPECT_TRUE(r.has_line(" left as it is (format 97)\n"));
  size_t at = r.output.find("screenshot pass:");
  if (at != std::string::npos) fprintf(stderr, "%s", r.output.substr(at, r.output.find('\n', at) - at + 1).c_str());
}

}  // namespace
