// Presenting frames: the letterbox rule for pictures in windows of other shapes, the present mode asked
// for and the fallbacks when the surface lacks it, and frames presented into an Xvfb window on lavapipe
// with the swapchain made again when the window's size or the vertical-sync setting changes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "nvn/vulkan/frame/present.h"
#include "nvn/vulkan/renderer.h"
#include "shell/config.h"
#include "shell/startup_deps.h"
#include "vk/vk_fixture.h"

namespace {

TEST(VkPresent, LetterboxKeepsTheAspectRatio) {
  struct row {
    uint32_t W, H, w, h;
    double x, y, pw, ph;
  } rows[] = {
      {2560, 1080, 1280, 720, 320, 0, 1920, 1080},
      {1000, 1000, 1280, 720, 0, 218.75, 1000, 562.5},
      {1280, 720, 1280, 720, 0, 0, 1280, 720},
      {1280, 720, 1920, 1080, 0, 0, 1280, 720},
      {720, 1280, 1280, 720, 0, 437.5, 720, 405},
  };
  for (const row &r : rows) {
    letterbox b = present_letterbox(r.W, r.H, r.w, r.h);
    EXPECT_EQ(b.x, r.x) << r.W << "x" << r.H;
    EXPECT_EQ(b.y, r.y) << r.W << "x" << r.H;
    EXPECT_EQ(b.w, r.pw) << r.W << "x" << r.H;
    EXPECT_EQ(b.h, r.ph) << r.W << "x" << r.H;
  }
}

TEST(VkPresent, PresentModeFromTheSwitchesAndTheSetting) {
  struct row {
    const char *present, *vsync_env;
    int vsync;
    VkPresentModeKHR wanted;
  } rows[] = {
      {nullptr, nullptr, 1, VK_PRESENT_MODE_MAILBOX_KHR},
      {nullptr, nullptr, 0, VK_PRESENT_MODE_IMMEDIATE_KHR},
      {nullptr, "1", 0, VK_PRESENT_MODE_FIFO_KHR},
      {nullptr, "0", 1, VK_PRESENT_MODE_IMMEDIATE_KHR},
      {"fifo", "0", 0, VK_PRESENT_MODE_FIFO_KHR},
      {"immediate", nullptr, 1, VK_PRESENT_MODE_IMMEDIATE_KHR},
      {"mailbox", nullptr, 0, VK_PRESENT_MODE_MAILBOX_KHR},
      {"relaxed", nullptr, 0, VK_PRESENT_MODE_MAILBOX_KHR},
  };
  for (const row &r : rows) {
    if (r.present) setenv("VORN_VK_PRESENT", r.present, 1);
    else unsetenv("VORN_VK_PRESENT");
    if (r.vsync_env) setenv("VORN_VSYNC", r.vsync_env, 1);
    else unsetenv("VORN_VSYNC");
    EXPECT_EQ(present_mode_wanted(r.vsync), r.wanted) << (r.present ? r.present : "-") << " " << r.vsync;
  }
  unsetenv("VORN_VK_PRESENT");
  unsetenv("VORN_VSYNC");
}

TEST(VkPresent, FallbacksWhenTheSurfaceLacksTheMode) {
  child_result r = run_child([] {
    const VkPresentModeKHR fifo_only[] = {VK_PRESENT_MODE_FIFO_KHR};
    const VkPresentModeKHR fifo_mailbox[] = {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_MAILBOX_KHR};
    CHILD_CHECK(present_mode_pick(VK_PRESENT_MODE_IMMEDIATE_KHR, fifo_mailbox, 2) == VK_PRESENT_MODE_MAILBOX_KHR);
    CHILD_CHECK(present_mode_pick(VK_PRESENT_MODE_IMMEDIATE_KHR, fifo_only, 1) == VK_PRESENT_MODE_FIFO_KHR);
    CHILD_CHECK(present_mode_pick(VK_PRESENT_MODE_MAILBOX_KHR, fifo_only, 1) == VK_PRESENT_MODE_FIFO_KHR);
    CHILD_CHECK(present_mode_pick(VK_PRESENT_MODE_MAILBOX_KHR, nullptr, 0) == VK_PRESENT_MODE_FIFO_KHR);
    CHILD_CHECK(present_mode_pick(VK_PRESENT_MODE_MAILBOX_KHR, fifo_mailbox, 2) == VK_PRESENT_MODE_MAILBOX_KHR);
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(r.has_line("[vk] present mode immediate not available: mailbox")) << r.output;
  EXPECT_TRUE(r.has_line("[vk] present mode immediate not available: FIFO (vsync)")) << r.output;
  EXPECT_TRUE(r.has_line("[vk] present mode mailbox not available: FIFO (vsync)")) << r.output;
}

// Presents `n` frames with nothing drawn (the picture stage draws into the pass later).
void present_frames(int n) {
  for (int k = 0; k < n; k++) backend_present(nullptr);
}

TEST(VkPresent, FramesReachTheWindowAndTheSwapchainFollowsItsSize) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  vk_case c;
  c.ini += "VSync = 0\n";
  child_result r = vk_run(dir, c, [] {
    CHILD_CHECK(g_vk.swapchain && g_vk.width == 320 && g_vk.height == 180);
    uint64_t gen = vk_swapchain_generation();
    // A hidden window presents nothing: no image is acquired, nothing is submitted.
    uint64_t seq = vk_pending_seq();
    present_frames(2);
    CHILD_CHECK(ui_window_away() && vk_pending_seq() == seq);
    SDL_ShowWindow(ui_window());
    SDL_PumpEvents();
    CHILD_CHECK(!ui_window_away());
    present_frames(3);
    CHILD_CHECK(vk_pending_seq() == seq + 3);
    CHILD_CHECK(vk_frame_counter() == 5 && g_present_count == 5);
    CHILD_CHECK(vk_swapchain_generation() == gen);  // nothing changed: the same swapchain
    SDL_SetWindowSize(ui_window(), 400, 240);
    SDL_PumpEvents();
    present_frames(3);
    CHILD_CHECK(g_vk.width == 400 && g_vk.height == 240);
    CHILD_CHECK(vk_swapchain_generation() == gen + 1);
    g_config.VSync = 1;
    publish_live(&g_config, true);
    present_frames(2);
    CHILD_CHECK(vk_swapchain_generation() == gen + 2);
    CHILD_CHECK(strcmp(vk_present_name(), "mailbox") == 0 || strcmp(vk_present_name(), "fifo") == 0);
    SDL_HideWindow(ui_window());
    SDL_PumpEvents();
    seq = vk_pending_seq();
    present_frames(2);
    CHILD_CHECK(vk_pending_seq() == seq && vk_frame_counter() == 12);
    renderer_sync();
    return 0;
  });
  EXPECT_VK_OK(r);
  EXPECT_TRUE(r.has_line("[vk] swapchain 320x180, ")) << r.output;
  EXPECT_TRUE(r.has_line("[vk] swapchain 400x240, ")) << r.output;
  EXPECT_TRUE(r.has_line(", immediate\n")) << r.output;
}

// The loading screen presents frames until the game's first present, then ends with its line; with
// VORN_NO_LOADING_SCREEN nothing is presented and nothing is logged.
TEST(VkPresent, LoadingScreenUntilTheGamesFirstFrame) {
  VK_NEED_DISPLAY();
  struct row {
    bool off;
  } rows[] = {{false}, {true}};
  for (const row &w : rows) {
    temp_dir dir;
    vk_case c;
    c.ini += "[Performance]\nLoadingIndicator = On\n";
    if (w.off) c.env.push_back("VORN_NO_LOADING_SCREEN=1");
    child_result r = vk_run(dir, c, [&] {
      SDL_ShowWindow(ui_window());
      SDL_PumpEvents();
      uint64_t seq = vk_pending_seq();
      backend_loading_screen(0);
      if (w.off) {
        usleep(300000);
        CHILD_CHECK(vk_pending_seq() == seq);
      } else {
        for (int k = 0; k < 400 && vk_pending_seq() < seq + 2; k++) usleep(25000);
        CHILD_CHECK(vk_pending_seq() >= seq + 2);
      }
      backend_present(nullptr);
      usleep(300000);  // the thread sees the game's frame at its next turn and ends
      renderer_sync();
      return 0;
    });
    EXPECT_VK_OK(r);
    EXPECT_EQ(r.has_line("[vk] loading screen: "), !w.off) << r.output;
    EXPECT_TRUE(r.has_line("until the game's first") == !w.off) << r.output;
  }
}

}  // namespace
