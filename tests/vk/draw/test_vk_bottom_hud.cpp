// The bottom-screen HUD picture on lavapipe with the validation layer (synchronization validation on):
// HUD draws recorded as the renderer records them are redrawn at the pass end into the panel picture,
// fitted into their cells, and read back. The test pipeline draws solid quads given in HUD units through
// a GL-style UI transform (y down in HUD space, up in clip space), so the flipped viewport is checked.
// Expected pixels come from the fitting rule: a HUD point (x, y) of source box b lands at
// (ox + L (x - b.x0), oy + L (y - b.y0)), L = min(target w / box w, target h / box h), the box centred.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "nvn/vulkan/draw/draw_rules.h"
#include "nvn/vulkan/passes/passes.h"
#include "nvn/vulkan/renderer.h"
#include "nvn/vulkan/textures/textures.h"
#include "ui/bottom_hud.h"
#include "ui/bottom_hud_fixture.h"
#include "vk/hud_gpu.h"
#include "vk/vk_fixture.h"

namespace {

// Flushes what was recorded as the end of a pass of `g`'s format, submits and waits.
int flush(const hud_gpu &g, uint32_t samples = 1) {
  int drew = bottom_hud_flush(vk_cmd(), g.rp, &g.format, 1, VK_FORMAT_UNDEFINED, samples, vk_pending_seq());
  renderer_flush();
  renderer_sync();
  return drew;
}

struct picture {
  std::vector<uint32_t> px;
  uint32_t w = 0, h = 0;
  uint32_t at(int x, int y) const { return px[(size_t)y * w + x]; }
};

void keep(const uint32_t *pixels, uint32_t w, uint32_t h, void *user) {
  picture &p = *(picture *)user;
  p.px.assign(pixels, pixels + (size_t)w * h);
  p.w = w, p.h = h;
}

const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1}, blue[4] = {0, 0, 1, 1}, white[4] = {1, 1, 1, 1};
const uint32_t k_red = 0xFF0000FF, k_green = 0xFF00FF00, k_blue = 0xFFFF0000, k_white = 0xFFFFFFFF;
const uint32_t k_inside = 0xFFC5E3E6, k_art_inside = 0xFF4D686E, k_dark = 0xFF292D29;

// Runs body in a renderer child with synchronization validation on (unless validation is off).
child_result hud_run(const std::function<int()> &body, bool validation = true) {
  temp_dir dir;
  vk_case c;
  c.validation = validation;
  c.env.push_back("VK_LAYER_ENABLES=VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT");
  return vk_run(dir, c, body, 120);
}

// The pipeline of a pass of that format, the panels, and a 320 x 214 picture.
hud_gpu start(const char *text = "", int background = 1, VkFormat format = VK_FORMAT_R8G8B8A8_UNORM) {
  hud_gpu g = make_gpu(format);
  use_panels(text, background);
  bottom_hud_set_size(320, 214);
  return g;
}

struct probe {
  int x, y;
  uint32_t want;
  const char *what;
};

int check(const picture &p, const std::vector<probe> &probes) {
  int bad = 0;
  for (const probe &q : probes)
    if (p.at(q.x, q.y) != q.want) {
      log_printf("pixel %d,%d (%s): %08x, not %08x\n", q.x, q.y, q.what, p.at(q.x, q.y), q.want);
      bad++;
    }
  return bad;
}

}  // namespace

// At 320 x 214 the canvas is the picture (k = 1, canvas y 24 is pixel row 0). Default panels:
// itembar@0,0 (pixels [2, 161) x [2, 73)), map@0,1 ([2, 161) x [73, 213)), arts3v@2,0 ([161, 319) x [2, 213)).
TEST(VkBottomHud, DrawsAreFittedIntoTheirCellsThroughTheFlippedViewport) {
  VK_NEED_DISPLAY();
  child_result r = hud_run([] {
    hud_gpu g = start();
    g_bottom_hud_on = true;
    g_present_count = 100;
    // Item bar, box 980-1280 x 560-720 into 159 x 71: L = 0.44375, ox = 14.9375, oy = 2. A quad over
    // 1000-1100 x 600-650 covers pixels 23.8-68.2 x 19.8-41.9, clipped at HUD x 1050 (pixel 46.0).
    const float bar[4] = {1000, 600, 1100, 650}, bar_clip[4] = {0, 0, 1050, 720};
    bottom_hud_rec a = quad(g, 0, bar, red, bar_clip);
    // The map: a 50 x 50 draw does not replace the fixed box 1030-1200 x 130-315 (L = 0.7568,
    // ox = 17.18, oy = 73): 1100-1150 x 200-250 covers pixels 70.2-108.0 x 126.0-163.8.
    const float map[4] = {1100, 200, 1150, 250};
    bottom_hud_rec b = quad(g, 3, map, green);
    // Art part 0, centred at x 700: the prompt box 656-726 x 580-612 into the narrowed target
    // (167.3-311.7 x 46.4-67.2): L = 0.65, ox = 216.75, oy = 46.37; 680-720 x 585-605 covers
    // 232.4-258.4 x 49.6-62.6.
    const float prompt[4] = {680, 585, 720, 605};
    bottom_hud_rec c = quad(g, 6, prompt, blue);
    // Centred at x 800: the bar box 722-962 x 565-612 into 167.3-311.7 x 7.5-45.0: L = 0.6018,
    // ox = 167.28, oy = 12.12; 780-820 x 570-600 covers 202.2-226.3 x 15.1-33.2.
    const float art_bar[4] = {780, 570, 820, 600};
    bottom_hud_rec d = quad(g, 6, art_bar, white);
    for (const bottom_hud_rec *x : {&a, &b, &c, &d}) bottom_hud_record(x);
    CHILD_CHECK(flush(g) == 1);
    picture p;
    uint64_t seq = 0;
    CHILD_CHECK(bottom_hud_take(keep, &p, &seq));
    CHILD_CHECK(p.w == 320 && p.h == 214);
    CHILD_CHECK(!bottom_hud_take(keep, &p, &seq));  // nothing newer
    std::vector<probe> probes = {
        {0, 0, k_dark, "background"},
        {30, 25, k_red, "item bar quad"},      {45, 40, k_red, "item bar quad, bottom left"},
        {66, 21, k_inside, "clipped at x 46"}, {30, 17, k_inside, "above the quad: y not flipped"},
        {89, 145, k_green, "map quad"},        {30, 80, k_inside, "not the map draw's own box"},
        {245, 56, k_blue, "art prompt"},       {214, 24, k_white, "art bar"},
        {180, 56, k_art_inside, "left of the prompt"},
    };
    return check(p, probes) ? 1 : 0;
  });
  EXPECT_VK_OK(r);
  EXPECT_TRUE(r.has_line("[bottom-hud] 320x214, 1 attachments, colour format 37\n")) << r.output;
}

// Two passes in one presented frame: cleared and framed once, both visible, two copies; the next frame
// starts from a cleared picture.
TEST(VkBottomHud, PassesOfOneFrameAddUpAndTheNextFrameClears) {
  VK_NEED_DISPLAY();
  child_result r = hud_run([] {
    hud_gpu g = start();
    g_present_count = 7;
    const float left[4] = {1000, 600, 1050, 650}, right[4] = {1150, 600, 1200, 650};
    // At L = 0.44375 from ox 14.94: left covers 23.8-46.0, right 90.4-112.6, both at y 19.8-42.0.
    bottom_hud_rec a = quad(g, 0, left, red), b = quad(g, 0, right, green);
    picture p1, p2, p3;
    uint64_t seq = 0, s1;
    bottom_hud_record(&a);
    CHILD_CHECK(flush(g) == 1);
    CHILD_CHECK(bottom_hud_take(keep, &p1, &seq));
    s1 = seq;
    bottom_hud_record(&b);
    CHILD_CHECK(flush(g) == 1);
    CHILD_CHECK(bottom_hud_take(keep, &p2, &seq) && seq > s1);
    g_present_count = 8;
    bottom_hud_record(&b);
    CHILD_CHECK(flush(g) == 1);
    CHILD_CHECK(bottom_hud_take(keep, &p3, &seq));
    // A pass without recorded draws records nothing.
    CHILD_CHECK(flush(g) == 0);
    int bad = check(p1, {{35, 30, k_red, "first pass"}, {100, 30, k_inside, "second pass not yet"}});
    bad += check(p2, {{35, 30, k_red, "first pass kept"}, {100, 30, k_green, "second pass"}});
    bad += check(p3, {{35, 30, k_inside, "next frame: cleared and framed again"}, {100, 30, k_green, "its draw"}});
    return bad ? 1 : 0;
  });
  EXPECT_VK_OK(r);
}

// Passes the picture cannot take: multisampled (told once), of other formats than the images (told once);
// nothing is drawn and the picture stays as it was.
TEST(VkBottomHud, MultisampledAndOtherFormatPassesAreRefusedOnce) {
  VK_NEED_DISPLAY();
  child_result r = hud_run([] {
    hud_gpu g = start();
    hud_gpu other = make_gpu(VK_FORMAT_R16G16B16A16_SFLOAT);
    const float q[4] = {1000, 600, 1050, 650};
    bottom_hud_rec a = quad(g, 0, q, red);
    for (int i = 0; i < 2; i++) {
      bottom_hud_record(&a);
      CHILD_CHECK(flush(g, 4) == 0);
    }
    bottom_hud_record(&a);
    CHILD_CHECK(flush(g) == 1);
    bottom_hud_rec b = quad(other, 0, q, green);
    for (int i = 0; i < 2; i++) {
      bottom_hud_record(&b);
      CHILD_CHECK(flush(other) == 0);
    }
    picture p;
    uint64_t seq = 0;
    CHILD_CHECK(bottom_hud_take(keep, &p, &seq));
    return check(p, {{35, 30, k_red, "the accepted pass"}}) ? 1 : 0;
  });
  EXPECT_VK_OK(r);
  size_t n = 0;
  for (size_t at = 0; (at = r.output.find("[bottom-hud] the HUD pass is multisampled: not drawn\n", at)) != std::string::npos; at++) n++;
  EXPECT_EQ(n, 1u) << r.output;
  n = 0;
  for (size_t at = 0; (at = r.output.find("[bottom-hud] a HUD pass of other formats: not drawn\n", at)) != std::string::npos; at++) n++;
  EXPECT_EQ(n, 1u) << r.output;
}

// A B8G8R8A8 pass goes through the blit into the RGBA image: the reader still gets red in the low byte.
// An integer first pass is refused (it cannot be blitted), and so is a size the device cannot make.
TEST(VkBottomHud, OtherColourFormatsAreBlittedOrRefused) {
  VK_NEED_DISPLAY();
  child_result r = hud_run([] {
    hud_gpu integer = make_gpu(VK_FORMAT_R8G8B8A8_UINT);
    hud_gpu g = start("", 2, VK_FORMAT_B8G8R8A8_UNORM);
    const float q[4] = {1000, 600, 1050, 650};
    bottom_hud_set_size(1u << 20, 64);
    bottom_hud_rec a = quad(g, 0, q, red);
    bottom_hud_record(&a);
    CHILD_CHECK(flush(g) == 0);
    bottom_hud_set_size(320, 214);
    bottom_hud_rec i = quad(integer, 0, q, red);
    bottom_hud_record(&i);
    CHILD_CHECK(flush(integer) == 0);
    bottom_hud_record(&a);
    CHILD_CHECK(flush(g) == 1);
    picture p;
    uint64_t seq = 0;
    CHILD_CHECK(bottom_hud_take(keep, &p, &seq));
    return check(p, {{35, 30, k_red, "drawn in BGRA, read as RGBA"}, {0, 0, 0xFF000000, "Black background"}}) ? 1 : 0;
  });
  EXPECT_VK_OK(r);
  EXPECT_TRUE(r.has_line("[bottom-hud] could not make a 1048576x64 image\n")) << r.output;
  EXPECT_TRUE(r.has_line("[bottom-hud] a HUD pass of other formats: not drawn\n")) << r.output;
  EXPECT_TRUE(r.has_line("colour format 44\n")) << r.output;
}

// A reader thread takes copies while every frame draws the whole item bar in a colour of its own: a copy
// is always one frame's picture, never parts of two.
TEST(VkBottomHud, AReaderNeverSeesAMixedPicture) {
  VK_NEED_DISPLAY();
  child_result r = hud_run(
      [] {
        hud_gpu g = start("itembar@0,0");
        std::atomic<bool> done{false};
        std::atomic<int> taken{0}, mixed{0};
        std::thread reader([&] {
          picture p;
          uint64_t seq = 0;
          while (!done.load()) {
            if (!bottom_hud_take(keep, &p, &seq)) continue;
            taken++;
            // The bar's fitted box covers pixels 14.9-148.1 x 2-73: sample it all over.
            uint32_t first = p.at(20, 5);
            for (int y = 5; y < 70; y += 7)
              for (int x = 20; x < 145; x += 9)
                if (p.at(x, y) != first) {
                  mixed++;
                  return;
                }
          }
        });
        const float whole[4] = {980, 560, 1280, 720};
        for (int f = 1; f <= 1000; f++) {
          g_present_count = f;
          float colour[4] = {(float)(f % 7) / 6, (float)(f % 5) / 4, (float)(f % 3) / 2, 1};
          bottom_hud_rec a = quad(g, 0, whole, colour);
          // Submitted without waiting, as the renderer does: copies land while the reader reads.
          vk_lock();
          bottom_hud_record(&a);
          bottom_hud_flush(vk_cmd(), g.rp, &g.format, 1, VK_FORMAT_UNDEFINED, 1, vk_pending_seq());
          uint64_t n = vk_pending_seq();
          vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);
          vk_unlock();
          renderer_wait_seq(n - 1);  // a frame's pace: the previous frame's copy is done
        }
        renderer_sync();
        done = true;
        reader.join();
        log_printf("copies taken: %d, mixed: %d\n", taken.load(), mixed.load());
        return mixed.load() == 0 && taken.load() > 10 ? 0 : 1;
      },
      false);  // a thousand frames
  EXPECT_EQ(r.exit_code, 0) << r.output;
}
