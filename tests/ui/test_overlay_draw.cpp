// The overlay frame drawn by the real present pass on lavapipe (validation on): the plugin menu "forge"
// in its place with the style's colours, nothing drawn while nothing is shown, and the plugin texture
// slots' handles.
#include <string>
#include <vector>

#include "nvn/vulkan/frame/present.h"
#include "nvn/vulkan/renderer.h"
#include "nvn/vulkan/frame/shots.h"
#include <imgui_internal.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include "os/kernel/kernel.h"
#include "shell/config.h"
#include "shell/pause.h"
#include "vk/exec_lists.h"
#include "ui/imgui_compat.h"
#include "ui/overlay_internal.h"
#include "ui/overlay_snapshot.h"
#include "ui/overlay_vk.h"
#include "vk/vk_fixture.h"

namespace {

// Presents once with a screenshot and waits for it.
bool present_shot(const char *name) {
  if (!vk_request_shot(name)) return false;
  backend_present(nullptr);
  return vk_wait_for_file((std::string("shots/") + name).c_str());
}

// Holds the game in the pause loop (frames built and presented by `present` on a game thread), runs
// `during` on this thread once the game is held, then takes a screenshot of a later paused frame.
bool shot_while_paused(const char *name, void (*present)(void *), const std::function<void()> &during) {
  pause_toggle();
  std::thread game([&] { pause_frame(nullptr, present, nullptr); });
  for (int i = 0; i < 1000 && !pause_held(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  bool ok = pause_held();
  if (ok) during();
  ok = ok && vk_request_shot(name);
  uint64_t presented = vk_frame_counter();  // the loop's next present takes the shot
  for (int i = 0; ok && i < 1000 && vk_frame_counter() < presented + 2; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ok = ok && vk_wait_for_file((std::string("shots/") + name).c_str());
  pause_resume();
  game.join();
  return ok;
}

// The loading box would keep the first second of overlay frames busy: these cases check other things.
const std::string k_no_loading = "[Performance]\nLoadingIndicator = Off\n";

struct Rgb {
  int r, g, b;
};
// A colour of the style as the UNORM target stores it.
Rgb unorm(float r, float g, float b) { return {(int)(r * 255 + 0.5f), (int)(g * 255 + 0.5f), (int)(b * 255 + 0.5f)}; }

::testing::AssertionResult pixel_is(const std::vector<uint8_t> &px, int w, int x, int y, Rgb c) {
  const uint8_t *p = &px[4 * ((size_t)y * w + x)];
  if (std::abs(p[0] - c.r) <= 1 && std::abs(p[1] - c.g) <= 1 && std::abs(p[2] - c.b) <= 1)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is " << (int)p[0] << " " << (int)p[1] << " "
                                       << (int)p[2] << ", not " << c.r << " " << c.g << " " << c.b;
}

struct SizeCase {
  int W, H;
  float s;  // the interface scale: max(H / 720, 1)
};

TEST(OverlayDraw, PluginMenuThroughThePresentPass) {
  VK_NEED_DISPLAY();
  const SizeCase cases[] = {{1280, 720, 1}, {1600, 900, 1.25f}};
  for (const SizeCase &sc : cases) {
    SCOPED_TRACE(sc.H);
    temp_dir dir;
    vk_case c;
    c.ini = "[Display]\nMode = Windowed\nResolution = " + std::to_string(sc.W) + "x" + std::to_string(sc.H) + "\n" + k_no_loading;
    child_result r = vk_run_shown(dir, c, [&] {
      overlay_init_early();
      ImGui::GetIO().IniFilename = nullptr;
      backend_present(nullptr);  // the renderer starts and learns the picture's size
      CHILD_CHECK(g_ready.load());
      CHILD_CHECK(g_disp_w.load() == (uint32_t)sc.W && g_disp_h.load() == (uint32_t)sc.H);
      // Nothing shown: the frame stays idle.
      overlay_frame(nullptr);
      CHILD_CHECK(overlay_frames_built() == 0);
      CHILD_CHECK(present_shot("idle.png"));
      // The menu key's state: the plugin menu alone.
      set_open(true);
      overlay_frame(nullptr);
      overlay_frame(nullptr);  // the reset record of the opening is taken by the first
      CHILD_CHECK(overlay_frames_built() == 2);
      CHILD_CHECK(present_shot("forge.png"));
      // Closed again: the snapshot is discarded, the picture is the game's alone.
      set_open(false);
      overlay_frame(nullptr);
      CHILD_CHECK(present_shot("closed.png"));
      return 0;
    });
    EXPECT_VK_OK(r);
    int w, h;
    std::vector<uint8_t> idle = vk_read_png(dir / "shots/idle.png", &w, &h);
    ASSERT_EQ(w, sc.W);
    ASSERT_EQ(h, sc.H);
    std::vector<uint8_t> forge = vk_read_png(dir / "shots/forge.png", &w, &h);
    std::vector<uint8_t> closed = vk_read_png(dir / "shots/closed.png", &w, &h);
    ASSERT_EQ(forge.size(), idle.size());
    Rgb black = {0, 0, 0};
    EXPECT_TRUE(pixel_is(idle, w, (int)(100 * sc.s), (int)(300 * sc.s), black));
    EXPECT_TRUE(idle == closed);
    // The window at (40 s, 40 s), 420 s x 360 s: its background well inside, the picture outside.
    float x0 = 40 * sc.s, y0 = 40 * sc.s, x1 = x0 + 420 * sc.s, y1 = y0 + 360 * sc.s;
    Rgb bg = unorm(0.078f, 0.086f, 0.102f), title = unorm(0.047f, 0.055f, 0.071f);
    EXPECT_TRUE(pixel_is(forge, w, (int)(x0 + 200 * sc.s), (int)(y1 - 20 * sc.s), bg));
    EXPECT_TRUE(pixel_is(forge, w, (int)(x0 + 300 * sc.s), (int)(y0 + 4 * sc.s), title));
    EXPECT_TRUE(pixel_is(forge, w, (int)(x1 + 10 * sc.s), (int)(y0 + 100 * sc.s), black));
    EXPECT_TRUE(pixel_is(forge, w, (int)(x0 + 100 * sc.s), (int)(y1 + 10 * sc.s), black));
    EXPECT_TRUE(pixel_is(forge, w, (int)(x0 - 10 * sc.s), (int)(y0 + 100 * sc.s), black));
    // The three headers: rows of the Header colour below the title bar.
    Rgb header = unorm(0.118f, 0.133f, 0.149f);
    int rows = 0;
    bool in_row = false;
    for (int y = (int)(y0 + 20 * sc.s); y < (int)y1; y++) {
      bool is = pixel_is(forge, w, (int)(x0 + 300 * sc.s), y, header);
      if (is && !in_row) rows++;
      in_row = is;
    }
    EXPECT_EQ(rows, 3);
  }
}

// The frame's rules on the real renderer: idle frames drain the queue and build nothing, the time step,
// and the controller's cancel closing the plugin menu only while it has the focus.
TEST(OverlayDraw, FrameRules) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  vk_case c;
  c.ini = "[Display]\nMode = Windowed\nResolution = 1280x720\n" + k_no_loading;
  child_result r = vk_run_shown(dir, c, [&] {
    overlay_init_early();
    ImGui::GetIO().IniFilename = nullptr;
    backend_present(nullptr);
    static uint64_t now = 1000000000;
    g_overlay_clock = [] { return now; };
    Config cfg = config_defaults();
    cfg.MenuConfirm = 0;  // Original: B cancels
    publish_live(&cfg, true);
    Ev key{};
    key.kind = EV_KEY;
    key.key = SDL_SCANCODE_A;
    key.down = 1;
    queue(key);
    overlay_frame(nullptr);
    CHILD_CHECK(overlay_queued() == 0 && overlay_frames_built() == 0);
    set_open(true);
    const ImGuiIO &io = ImGui::GetIO();
    overlay_frame(nullptr);
    CHILD_CHECK(io.DeltaTime == 1.0f / 30);
    now += 50000000;
    overlay_frame(nullptr);
    CHILD_CHECK(std::fabs(io.DeltaTime - 0.05f) < 1e-6f);
    now += 10000000000ull;
    overlay_frame(nullptr);
    CHILD_CHECK(io.DeltaTime == 0.1f);
    now += 10;
    overlay_frame(nullptr);
    CHILD_CHECK(io.DeltaTime == 0.0001f);
    OverlayPad none{}, b{};
    b.b = 1;
    overlay_pad(&none);
    overlay_frame(nullptr);
    ImGui::FocusWindow(nullptr);
    overlay_pad(&b);
    overlay_frame(nullptr);
    CHILD_CHECK(g_forge_open.load());  // not focused: the cancel does nothing to it
    overlay_pad(&none);
    overlay_frame(nullptr);
    ImGui::FocusWindow(ImGui::FindWindowByName("forge"));
    overlay_pad(&b);
    overlay_frame(nullptr);
    CHILD_CHECK(!g_forge_open.load() && !overlay_menu_open());
    // After an idle stretch the first frame's step is 1/30 s again.
    now += 1000000;
    overlay_frame(nullptr);
    set_open(true);
    now += 1000000;
    overlay_frame(nullptr);
    CHILD_CHECK(io.DeltaTime == 1.0f / 30);
    return 0;
  });
  EXPECT_VK_OK(r);
}

// A window of more than 65,535 vertices (16-bit indices, so ImGui splits it by vertex offset) draws whole.
TEST(OverlayDraw, MoreThan65535Vertices) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  vk_case c;
  c.ini = "[Display]\nMode = Windowed\nResolution = 1280x720\n" + k_no_loading;
  child_result r = vk_run_shown(dir, c, [&] {
    overlay_init_early();
    ImGui::GetIO().IniFilename = nullptr;
    backend_present(nullptr);
    g_open = true;  // something to show, so the frame's atlas is uploaded
    overlay_frame(nullptr);
    {
      std::lock_guard<std::mutex> g(g_frame_lock);
      ImGuiIO &io = ImGui::GetIO();
      io.DeltaTime = 1.0f / 60;
      ImGui::NewFrame();
      ImDrawList *dl = ImGui::GetForegroundDrawList();  // one list, clipped to the whole picture
      for (int row = 0; row < 180; row++)
        for (int col = 0; col < 128; col++)
          dl->AddRectFilled(ImVec2(col * 10.0f, row * 4.0f), ImVec2(col * 10.0f + 8, row * 4.0f + 3), IM_COL32(255, 0, 0, 255));
      ImGui::Render();
      CHILD_CHECK(dl->VtxBuffer.Size > 65535);
      snapshot_publish(ImGui::GetDrawData());
    }
    CHILD_CHECK(present_shot("big.png"));
    return 0;
  });
  EXPECT_VK_OK(r);
  int w, h;
  std::vector<uint8_t> px = vk_read_png(dir / "shots/big.png", &w, &h);
  ASSERT_EQ(w, 1280);
  Rgb red = {255, 0, 0}, black = {0, 0, 0};
  for (int x : {4, 640, 1274}) {
    EXPECT_TRUE(pixel_is(px, w, x, 1, red));
    EXPECT_TRUE(pixel_is(px, w, x, 717, red));  // the last row of rectangles
    EXPECT_TRUE(pixel_is(px, w, x, 719, black));
  }
  EXPECT_TRUE(pixel_is(px, w, 9, 717, black));
}

// A plugin texture (a render target cleared green, named by a guest texture object) drawn through its
// handle; slot 0, slot 257, an untagged id and, after removal, the handle itself draw nothing; the removed
// slot's set is freed while the layer watches (it reports a set freed in use).
TEST(OverlayDraw, PluginTextures) {
  VK_NEED_DISPLAY();
  nvn_boot();
  temp_dir dir;
  vk_case c;
  c.ini = "[Display]\nMode = Windowed\nResolution = 1280x720\n" + k_no_loading;
  child_result r = vk_run_shown(dir, c, [&] {
    overlay_init_early();
    ImGui::GetIO().IniFilename = nullptr;
    backend_present(nullptr);
    g_open = true;
    overlay_frame(nullptr);  // the atlas
    uint64_t tex = make_texture_record(64, 64, 37);
    rt_lister l;
    l.targets(tex, 0);
    l.scissor(0, 0, 64, 64);
    l.clear_color(0, 15, {0, 1, 0, 1});
    l.run();
    uint32_t object = galloc(4096, 4096);
    kernel_map_region(object, 4096, 1, 3);
    nvn_wr64(object, tex);
    uint64_t h = overlay_user_texture_add(object, nullptr);
    CHILD_CHECK(h == 0x7E57000000000001ull);
    auto build = [&] {
      std::lock_guard<std::mutex> g(g_frame_lock);
      ImGui::GetIO().DeltaTime = 1.0f / 60;
      ImGui::NewFrame();
      ImDrawList *dl = ImGui::GetForegroundDrawList();
      const uint64_t ids[] = {h, k_user_tex_tag, k_user_tex_tag | 257, 0x1234};
      for (int i = 0; i < 4; i++)
        dl->AddImage((ImTextureID)(uintptr_t)ids[i], ImVec2(100.0f + 100 * i, 100), ImVec2(164.0f + 100 * i, 164));
      ImGui::Render();
      snapshot_publish(ImGui::GetDrawData());
    };
    build();
    CHILD_CHECK(present_shot("textures.png"));
    // A view that changes every present (the object names the other texture each time): a new set each
    // draw, each old one freed 11 draws later, so the sets in use stay bounded.
    uint64_t other = make_texture_record(64, 64, 37);
    rt_lister l2;
    l2.targets(other, 0);
    l2.scissor(0, 0, 64, 64);
    l2.clear_color(0, 15, {1, 0, 0, 1});
    l2.run();
    uint32_t most = 0;
    for (int i = 0; i < 40; i++) {
      nvn_wr64(object, i % 2 ? tex : other);
      backend_present(nullptr);
      most = std::max(most, ovk_sets_live());
    }
    log_printf("sets while the view changes every present: at most %u\n", most);
    CHILD_CHECK(most <= 1 + 1 + 11);  // the atlas, the slot's set, the retired ones
    CHILD_CHECK(most >= 1 + 1 + 10);
    nvn_wr64(object, tex);
    CHILD_CHECK(overlay_user_texture_remove(h));
    CHILD_CHECK(!overlay_user_texture_remove(h));
    for (int i = 0; i < 14; i++) backend_present(nullptr);  // the retired set is freed on the way
    CHILD_CHECK(present_shot("removed.png"));
    return 0;
  });
  EXPECT_VK_OK(r);
  int w, hgt;
  std::vector<uint8_t> px = vk_read_png(dir / "shots/textures.png", &w, &hgt);
  ASSERT_EQ(w, 1280);
  Rgb green = {0, 255, 0}, black = {0, 0, 0};
  EXPECT_TRUE(pixel_is(px, w, 130, 130, green));
  for (int x : {230, 330, 430}) EXPECT_TRUE(pixel_is(px, w, x, 130, black));
  px = vk_read_png(dir / "shots/removed.png", &w, &hgt);
  ASSERT_EQ(w, 1280);
  EXPECT_TRUE(pixel_is(px, w, 130, 130, black));
}

// Targets whose render passes differ (8-bit UNORM, 16-bit float, then UNORM again, then the window's):
// the pipeline is made once per change, the textures' sets are kept, and the layer reports nothing.
TEST(OverlayDraw, RenderPassChanges) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  vk_case c;
  c.ini = "[Display]\nMode = Windowed\nResolution = 1280x720\n" + k_no_loading;
  child_result r = vk_run_shown(dir, c, [&] {
    overlay_init_early();
    ImGui::GetIO().IniFilename = nullptr;
    backend_present(nullptr);
    set_open(true);
    overlay_frame(nullptr);
    overlay_frame(nullptr);
    backend_present(nullptr);
    CHILD_CHECK(ovk_pipelines_made() == 1);
    uint32_t sets = ovk_sets_live();
    const VkFormat formats[] = {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R16G16B16A16_SFLOAT, VK_FORMAT_R8G8B8A8_UNORM};
    uint32_t made = 1;
    for (VkFormat f : formats) {
      VkRenderPass pass = window_pass(f, true, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
      VkImageCreateInfo ii = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
      ii.imageType = VK_IMAGE_TYPE_2D;
      ii.format = f;
      ii.extent = {1280, 720, 1};
      ii.mipLevels = ii.arrayLayers = 1;
      ii.samples = VK_SAMPLE_COUNT_1_BIT;
      ii.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
      VmaAllocationCreateInfo ai = {0, VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE};
      VkImage image;
      VmaAllocation mem;
      CHILD_CHECK(vmaCreateImage(g_vk.vma, &ii, &ai, &image, &mem, nullptr) == VK_SUCCESS);
      VkImageViewCreateInfo vi = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
      vi.image = image;
      vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
      vi.format = f;
      vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
      VkImageView view;
      CHILD_CHECK(vkCreateImageView(g_vk.dev, &vi, nullptr, &view) == VK_SUCCESS);
      VkFramebufferCreateInfo fi = {VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
      fi.renderPass = pass;
      fi.attachmentCount = 1;
      fi.pAttachments = &view;
      fi.width = 1280;
      fi.height = 720;
      fi.layers = 1;
      VkFramebuffer fb;
      CHILD_CHECK(vkCreateFramebuffer(g_vk.dev, &fi, nullptr, &fb) == VK_SUCCESS);
      vk_lock();
      VkCommandBuffer cb = vk_cmd();
      VkClearValue clear = {};
      VkRenderPassBeginInfo bi = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
      bi.renderPass = pass;
      bi.framebuffer = fb;
      bi.renderArea = {{0, 0}, {1280, 720}};
      bi.clearValueCount = 1;
      bi.pClearValues = &clear;
      vkCmdBeginRenderPass(cb, &bi, VK_SUBPASS_CONTENTS_INLINE);
      OverlayTarget t = {g_vk.instance, g_vk.phys, g_vk.dev, g_vk.qfam, g_vk.queue, g_vk.pcache, pass, 1280, 720};
      overlay_draw(cb, &t);
      overlay_draw(cb, &t);  // the same pass again: nothing made
      vkCmdEndRenderPass(cb);
      vk_unlock();
      renderer_flush();
      renderer_sync();
      made++;
      CHILD_CHECK(ovk_pipelines_made() == made);
      CHILD_CHECK(ovk_sets_live() == sets);
      vkDestroyFramebuffer(g_vk.dev, fb, nullptr);
      vkDestroyImageView(g_vk.dev, view, nullptr);
      vmaDestroyImage(g_vk.vma, image, mem);
    }
    backend_present(nullptr);  // back to the window's pass
    CHILD_CHECK(ovk_pipelines_made() == made + 1);
    renderer_sync();
    return 0;
  });
  EXPECT_VK_OK(r);
}

// A pool with two sets: the atlas and a plugin texture take both, so a new atlas finds none (at most 8
// lines, empty snapshots) until the texture is removed and its set freed.
TEST(OverlayDraw, PoolRunsOutAndRecovers) {
  VK_NEED_DISPLAY();
  nvn_boot();
  temp_dir dir;
  vk_case c;
  c.ini = "[Display]\nMode = Windowed\nResolution = 1280x720\n" + k_no_loading;
  child_result r = vk_run_shown(dir, c, [&] {
    g_ovk_pool_size = 2;
    overlay_init_early();
    ImGui::GetIO().IniFilename = nullptr;
    backend_present(nullptr);
    set_open(true);
    overlay_frame(nullptr);
    uint64_t tex = make_texture_record(16, 16, 37);
    rt_lister l;
    l.targets(tex, 0);
    l.scissor(0, 0, 16, 16);
    l.clear_color(0, 15, {0, 1, 0, 1});
    l.run();
    uint32_t object = galloc(4096, 4096);
    kernel_map_region(object, 4096, 1, 3);
    nvn_wr64(object, tex);
    uint64_t h = overlay_user_texture_add(object, nullptr);
    backend_present(nullptr);
    CHILD_CHECK(ovk_sets_live() == 2);
    auto snapshot_valid = [] {
      std::lock_guard<std::mutex> g(g_snap_lock);
      return g_snap.data.Valid;
    };
    CHILD_CHECK(snapshot_valid());
    {
      std::lock_guard<std::mutex> g(g_frame_lock);
      CHILD_CHECK(ovc_atlas_set_size(15));  // a new atlas to upload
    }
    for (int i = 0; i < 10; i++) {
      overlay_frame(nullptr);
      CHILD_CHECK(!snapshot_valid());
      backend_present(nullptr);
    }
    CHILD_CHECK(overlay_user_texture_remove(h));
    for (int i = 0; i < 12; i++) backend_present(nullptr);
    CHILD_CHECK(ovk_sets_live() == 1);
    overlay_frame(nullptr);
    CHILD_CHECK(snapshot_valid());
    CHILD_CHECK(present_shot("recovered.png"));
    return 0;
  });
  EXPECT_VK_OK(r);
  size_t lines = 0, at = 0;
  const std::string line = "[forge] ImGui texture ";
  while ((at = r.output.find(line, at)) != std::string::npos) lines++, at += line.size();
  EXPECT_EQ(lines, 8u) << r.output;
  EXPECT_NE(r.output.find("[forge] ImGui texture 512x"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(": no descriptor set free, again next frame\n"), std::string::npos);
}

// End to end through the pause loop: the plugin framework's set-up with Insert as the menu key, a pause,
// the loop building and presenting frames on the game thread, and an Insert key event on this one: the
// paused frame shows the "forge" window with its three headers.
TEST(OverlayDraw, PluginMenuWhilePaused) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  vk_case c;
  c.ini = "[Display]\nMode = Windowed\nResolution = 1280x720\n" + k_no_loading;
  child_result r = vk_run_shown(dir, c, [&] {
    overlay_init_early();
    overlay_init(nullptr, nullptr, SDL_SCANCODE_INSERT, 12);
    ImGui::GetIO().IniFilename = nullptr;
    backend_present(nullptr);
    bool key = false;
    CHILD_CHECK(shot_while_paused("paused.png", [](void *) { backend_present(nullptr); }, [&] {
      SDL_Event e{};
      e.type = SDL_KEYDOWN;
      e.key.keysym.scancode = SDL_SCANCODE_INSERT;
      key = overlay_event(&e);
      uint64_t built = overlay_frames_built();
      for (int i = 0; i < 1000 && overlay_frames_built() < built + 3; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }));
    CHILD_CHECK(key);
    return 0;
  });
  EXPECT_VK_OK(r);
  EXPECT_TRUE(r.has_line("[forge] ImGui 1.86 overlay: Insert opens the menu (font ImGui's, 12 px; mod's Chinese glyphs none; CJK glyphs none)")) << r.output;
  EXPECT_TRUE(r.has_line("[overlay] forge open, settings closed")) << r.output;
  int w, h;
  std::vector<uint8_t> px = vk_read_png(dir / "shots/paused.png", &w, &h);
  ASSERT_EQ(w, 1280);
  Rgb header = unorm(0.118f, 0.133f, 0.149f), bg = unorm(0.078f, 0.086f, 0.102f);
  EXPECT_TRUE(pixel_is(px, w, 240, 380, bg));
  int rows = 0;
  bool in_row = false;
  for (int y = 60; y < 400; y++) {
    bool is = pixel_is(px, w, 340, y, header);
    if (is && !in_row) rows++;
    in_row = is;
  }
  EXPECT_EQ(rows, 3);
}

// A 1280 x 720 picture cleared to grey 128, presented once; `present_grey` presents it again. Under the
// pause banner it is grey `dim`.
const int dim = (int)(128 * (1 - 140 / 255.0) + 0.5);
uint64_t g_grey;
void present_grey(void *) { backend_present((void *)(uintptr_t)g_grey); }
void grey_picture() {
  g_grey = make_texture_record(1280, 720, 37);
  rt_lister l;
  l.targets(g_grey, 0);
  l.scissor(0, 0, 1280, 720);
  l.clear_color(0, 15, {128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1});
  l.run();
  present_grey(nullptr);
}

// A paused frame over a grey picture: the banner dims it to grey x (1 - 140/255) away from its text, and
// a notice queued from another thread shows its box with its top at 20 s.
TEST(OverlayDraw, PauseBannerAndNotice) {
  VK_NEED_DISPLAY();
  nvn_boot();
  temp_dir dir;
  vk_case c;
  c.ini = "[Display]\nMode = Windowed\nResolution = 1280x720\n" + k_no_loading;
  child_result r = vk_run_shown(dir, c, [&] {
    overlay_init_early();
    ImGui::GetIO().IniFilename = nullptr;
    grey_picture();
    CHILD_CHECK(shot_while_paused("paused.png", present_grey, [] {
      std::thread([] { overlay_notice("Title", "Text"); }).join();
      std::this_thread::sleep_for(std::chrono::milliseconds(400));  // past the notice's 0.15 s fade-in
    }));
    return 0;
  });
  EXPECT_VK_OK(r);
  int w, h;
  std::vector<uint8_t> px = vk_read_png(dir / "shots/paused.png", &w, &h);
  ASSERT_EQ(w, 1280);
  EXPECT_TRUE(pixel_is(px, w, 50, 650, {dim, dim, dim}));
  EXPECT_TRUE(pixel_is(px, w, 1200, 300, {dim, dim, dim}));
  // The notice box over the dimmed picture at 0.92 of its colour.
  auto over = [&](float c) { return (int)(0.92f * c * 255 + 0.08f * dim + 0.5f); };
  Rgb box = {over(0.025f), over(0.04f), over(0.065f)};
  EXPECT_TRUE(pixel_is(px, w, 640, 25, box));
  EXPECT_TRUE(pixel_is(px, w, 640, 17, {dim, dim, dim}));
  int top = 0;
  for (int y = 10; y < 40 && !top; y++)
    if (pixel_is(px, w, 640, y, box)) top = y;
  EXPECT_EQ(top, 20);
}

// The pause loop with the settings' defaults (the loading box on): the box's second passes while the game
// is held, the box fades out and the paused frames go on over the dimmed picture. The overlay's clock is
// the test's, moved on between frames.
TEST(OverlayDraw, PauseLoopWithTheDefaultSettings) {
  VK_NEED_DISPLAY();
  nvn_boot();
  temp_dir dir;
  vk_case c;
  c.ini = "[Display]\nMode = Windowed\nResolution = 1280x720\n";
  child_result r = vk_run_shown(dir, c, [&] {
    overlay_init_early();
    ImGui::GetIO().IniFilename = nullptr;
    static std::atomic<uint64_t> now{1000000000000ull};
    g_overlay_clock = [] { return now.load(); };
    grey_picture();
    bool frames_ran = true;
    CHILD_CHECK(shot_while_paused("paused.png", present_grey, [&] {
      // Two more overlay frames of the pause loop, within a generous deadline.
      auto two_frames = [&] {
        uint64_t built = overlay_frames_built();
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (overlay_frames_built() < built + 2 && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        frames_ran = frames_ran && overlay_frames_built() >= built + 2;
      };
      two_frames();                   // the box's first frames
      now += 1500000000ull;           // past its second: the fade starts
      two_frames();
      now += 500000000ull;            // past the fade's 0.4 s
      two_frames();
    }));
    CHILD_CHECK(frames_ran);
    return 0;
  });
  EXPECT_VK_OK(r);
  int w, h;
  std::vector<uint8_t> px = vk_read_png(dir / "shots/paused.png", &w, &h);
  ASSERT_EQ(w, 1280);
  // Where the box stood (its corner 24 px from the picture's), the dimmed picture alone.
  for (int x : {1280 - 34, 1280 - 80}) EXPECT_TRUE(pixel_is(px, w, x, 720 - 36, {dim, dim, dim}));
}

TEST(OverlayDraw, UserTextureHandles) {
  std::vector<uint64_t> handles;
  for (int i = 0; i < k_user_tex_slots; i++) handles.push_back(overlay_user_texture_add(0x1000 + i, nullptr));
  EXPECT_EQ(handles[0], 0x7E57000000000001ull);
  EXPECT_EQ(handles[255], 0x7E57000000000100ull);
  EXPECT_EQ(overlay_user_texture_add(0x2000, nullptr), 0u);
  EXPECT_FALSE(overlay_user_texture_remove(0x7E57000000000000ull));  // slot number 0
  EXPECT_FALSE(overlay_user_texture_remove(0x7E57000000000101ull));  // 257
  EXPECT_FALSE(overlay_user_texture_remove(0x1234000000000001ull));  // wrong tag
  EXPECT_TRUE(overlay_user_texture_remove(handles[7]));
  EXPECT_FALSE(overlay_user_texture_remove(handles[7]));
  uint8_t desc[40] = {1, 2, 3};
  EXPECT_EQ(overlay_user_texture_add(0x3000, desc), handles[7]);  // the first free slot again
  std::vector<std::pair<uint32_t, bool>> seen;
  static std::vector<std::pair<uint32_t, bool>> *s_seen;
  s_seen = &seen;
  overlay_user_textures_prepare([](uint32_t texture, const void *view_desc) -> VkImageView {
    s_seen->push_back({texture, view_desc && ((const uint8_t *)view_desc)[2] == 3});
    return VK_NULL_HANDLE;
  });
  ASSERT_EQ(seen.size(), 256u);
  EXPECT_EQ(seen[7].first, 0x3000u);
  EXPECT_TRUE(seen[7].second);
  EXPECT_FALSE(seen[8].second);
  for (uint64_t h : handles) overlay_user_texture_remove(h);
}

}  // namespace
