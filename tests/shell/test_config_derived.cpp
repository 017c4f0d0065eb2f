// The derived render values as a table of (settings, desktop, environment) cases, and the camera values
// the patched game code asks for.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

#include "nvn/vulkan/renderer.h"
#include "shell/config.h"

namespace {

// The values as the process starts, taken before main and so before any case here (in whatever order the
// cases run) derives them.
struct derived_at_start {
  float aspect, anchor, lod_bias;
  uint32_t fsr_w, fsr_h, pool, render_w, ui_w;
};
// The values are matched to the members by position, so the two orders must stay the same.
const derived_at_start g_at_start = {g_render_aspect, g_ui_anchor_aspect, g_fsr_lod_bias, g_fsr_output[0],
                                     g_fsr_output[1], g_gpu_pool_size, g_render_size[0], g_ui_size[0]};

// Checks the saved copy, not the globals themselves, because set_picture below overwrites some of
// them and they keep those values for later cases.
TEST(ConfigDerive, NotSetBeforeTheLoad) {
  EXPECT_EQ(g_at_start.aspect, 0.0f);
  EXPECT_EQ(g_at_start.anchor, 0.0f);
  EXPECT_EQ(g_at_start.fsr_w, 0u);
  EXPECT_EQ(g_at_start.fsr_h, 0u);
  EXPECT_EQ(g_at_start.lod_bias, 0.0f);
  EXPECT_EQ(g_at_start.pool, 0u);
  EXPECT_EQ(g_at_start.render_w, 0u);
  EXPECT_EQ(g_at_start.ui_w, 0u);
}

// One row: set changes a default Config, the desktop size and env go in beside it, and the
// remaining members are what config_derive must give back.
struct derive_case {
  const char *name;
  void (*set)(Config &);
  int desk_w, desk_h;
  config_derive_env env;
  float shape;
  // host is the size the picture is really made at, render the size the game believes it draws.
  // They differ under resolution scaling: 3840x2160 against 1920x1080.
  uint32_t host_w, host_h, render_w, render_h;
  // The expected sizes fit 850 MiB plus 64 bytes for each game-rendered pixel beyond 1920x1080,
  // rounded up to a whole MiB. 2560x1080 has 691200 more pixels, about 42.2 MiB, hence 893.
  uint32_t pool_mib;
  // The height is always 720, so the width follows the anchor shape: 1280 for 16:9, 1680 for 21:9,
  // and 1706 for the full 2.37037, where 1706.67 is cut down.
  uint32_t ui_w;
  uint32_t fsr_w, fsr_h;  // 0 when FSR is off
  const char *log;        // a line the derivation logs, or null
};

void windowed(Config &c, int w, int h) {
  c.Mode = 0;
  c.Resolution[0] = w;
  c.Resolution[1] = h;
}

TEST(ConfigDerive, Table) {
  // Sizes are fitted to the shape and cut to even numbers: 1000 wide at 16:9 gives 562.5, so 562.
  // Shapes below 1.25 are raised to it, which turns 1000x1000 into 1000x800. FSRQuality 1 divides
  // the output by 1.5 (2560x1440 to 1706x960) and 3 by 2.
  const derive_case cases[] = {
      {"2560x1080 Auto, Center", [](Config &c) { windowed(c, 2560, 1080); }, 2560, 1080, {}, 2.37037f, 2560, 1080,
       2560, 1080, 893, 1280, 0, 0, nullptr},
      {"2560x1080 Auto, 21:9", [](Config &c) { windowed(c, 2560, 1080), c.UIAnchor = 2; }, 2560, 1080, {}, 2.37037f,
       2560, 1080, 2560, 1080, 893, 1680, 0, 0, nullptr},
      {"2560x1080 Auto, Edges", [](Config &c) { windowed(c, 2560, 1080), c.UIAnchor = 4; }, 2560, 1080, {}, 2.37037f,
       2560, 1080, 2560, 1080, 893, 1706, 0, 0, nullptr},
      {"3840x2160 without FSR", [](Config &c) { windowed(c, 3840, 2160); }, 3840, 2160, {}, 16.0f / 9, 3840, 2160,
       1920, 1080, 850, 1280, 0, 0,
       "[config] resolution scaling: the game renders 1920x1080, its picture is made 3840x2160 (x2.000)"},
      {"3840x2160, VORN_NO_RSCALE", [](Config &c) { windowed(c, 3840, 2160); }, 3840, 2160, {nullptr, true},
       16.0f / 9, 3840, 2160, 3840, 2160, 850 + 380, 1280, 0, 0, nullptr},
      {"1000x1000", [](Config &c) { windowed(c, 1000, 1000); }, 1920, 1080, {}, 1.25f, 1000, 800, 1000, 800, 850,
       1280, 0, 0, nullptr},
      {"AspectRatio 1.0", [](Config &c) { windowed(c, 1920, 1080), c.AspectRatio = 1.0f; }, 1920, 1080, {}, 1.25f,
       1350, 1080, 1350, 1080, 850, 1280, 0, 0,
       "[config] AspectRatio 1.000 is narrower than the HUD allows: using 1.25"},
      {"1920x1082 is 16:9", [](Config &c) { windowed(c, 1920, 1082); }, 1920, 1080, {}, 16.0f / 9, 1920, 1080, 1920,
       1080, 850, 1280, 0, 0, nullptr},
      {"RenderResolution not the shape", [](Config &c) { windowed(c, 1920, 1080), c.RenderResolution[0] = 1000,
                                                          c.RenderResolution[1] = 1000; }, 1920, 1080, {},
       16.0f / 9, 1000, 562, 1000, 562, 850, 1280, 0, 0,
       "[config] RenderResolution 1000x1000 is not the picture's shape (1.778): using 1000x562"},
      {"FSR Performance at 3840x2160", [](Config &c) { windowed(c, 3840, 2160), c.FSR = 1, c.FSRQuality = 3,
                                                        c.MSAA = 4; }, 3840, 2160, {}, 16.0f / 9, 1920, 1080, 1920,
       1080, 850, 1280, 3840, 2160, "[config] FSR is on: MSAA off (FSR does the anti-aliasing)"},
      {"FSR, Borderless window smaller than the screen",
       [](Config &c) { c.Mode = 2, c.Resolution[0] = 1280, c.Resolution[1] = 720, c.FSR = 1, c.FSRQuality = 1; },
       2560, 1440, {}, 16.0f / 9, 1706, 960, 1706, 960, 850, 1280, 2560, 1440,
       "[config] FSR, Borderless: upscaling to 2560x1440 (the screen, in the picture's shape) instead of Resolution "
       "1280x720"},
      {"7680x4320 with FSR NativeAA", [](Config &c) { windowed(c, 3840, 2160), c.FSR = 1, c.RenderResolution[0] = 7680,
                                                       c.RenderResolution[1] = 4320; }, 3840, 2160, {}, 16.0f / 9,
       4724, 2656, 4724, 2656, 1490, 1280, 7680, 4320,
       "[config] 3D resolution 7680x4320 is more than the game's memory holds: using 4724x2656"},
      {"Borderless larger than the desktop", [](Config &c) { c.Mode = 2, c.Resolution[0] = 4000,
                                                              c.Resolution[1] = 3000; }, 1920, 1080, {}, 16.0f / 9,
       1920, 1080, 1920, 1080, 850, 1280, 0, 0, nullptr},
  };
  for (const derive_case &c : cases) {
    // Each row starts from fresh defaults, since config_derive also writes to the Config it is
    // given.
    Config cfg = config_defaults();
    c.set(cfg);
    // The capture has to surround the derivation alone, so that the log searched below holds only
    // this row's lines.
    testing::internal::CaptureStderr();
    config_derived d = config_derive(&cfg, c.desk_w, c.desk_h, c.env);
    std::string log = testing::internal::GetCapturedStderr();
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(d.render_aspect, c.shape, 1e-4);
    EXPECT_EQ(d.render_host[0], c.host_w);
    EXPECT_EQ(d.render_host[1], c.host_h);
    EXPECT_EQ(d.render_size[0], c.render_w);
    EXPECT_EQ(d.render_size[1], c.render_h);
    EXPECT_EQ(d.gpu_pool_size / (1u << 20), c.pool_mib);
    // The division above drops any remainder, so this separately requires a whole number of MiB.
    EXPECT_EQ(d.gpu_pool_size % (1u << 20), 0u);
    EXPECT_EQ(d.ui_size[0], c.ui_w);
    EXPECT_EQ(d.ui_size[1], 720u);
    EXPECT_LE(d.ui_anchor_aspect, d.render_aspect);
    EXPECT_EQ(d.fsr_output[0], c.fsr_w);
    EXPECT_EQ(d.fsr_output[1], c.fsr_h);
    // The scale is host over render per axis: 3840 / 1920 = 2 for the scaled row, and 1 wherever
    // the two sizes agree.
    EXPECT_FLOAT_EQ(d.rscale[0], (float)c.host_w / c.render_w);
    EXPECT_FLOAT_EQ(d.rscale[1], (float)c.host_h / c.render_h);
    // The size finally used is written back into the settings, so an asked-for 1000x1000 reads
    // 1000x562 afterwards.
    EXPECT_EQ(cfg.RenderResolution[0], (int)c.host_w);
    EXPECT_EQ(cfg.RenderResolution[1], (int)c.host_h);
    // Each remainder is 0 or 1, so the sum is 0 only if all four sizes are even.
    EXPECT_EQ(d.render_host[0] % 2 + d.render_host[1] % 2 + d.render_size[0] % 2 + d.render_size[1] % 2, 0u);
    if (c.log) {
      EXPECT_NE(log.find(c.log), std::string::npos) << log;
    }
    // With FSR on, the other anti-aliasing settings are switched off in the Config itself, even
    // where the row had asked for MSAA 4.
    if (c.fsr_w) {
      EXPECT_EQ(cfg.MSAA, 1);
      EXPECT_EQ(cfg.FXAA, 0);
    }
  }
}


// Publishes FOV and DrawDistance and sets the picture the camera functions see.
void set_picture(float shape, uint32_t rw, uint32_t rh, float fov, float draw) {
  Config c = config_defaults();
  c.FOV = fov;
  c.DrawDistance = draw;
  publish_live(&c, true);
  // The picture is written straight to the globals, without config_derive, so a case can pair a
  // shape with a render size that does not match it. The values stay until the next call, so each
  // camera case must set its own.
  g_render_aspect = shape;
  g_render_size[0] = rw;
  g_render_size[1] = rh;
}

// Radians per degree; the tables are in degrees while camera_fovy takes and returns radians.
constexpr float DEG = 0.017453294f;

TEST(ConfigCamera, AspectAndFieldOfView) {
  // in_aspect and out_aspect belong to camera_aspect, the last three members to camera_fovy; both
  // calls see the same picture and FOV.
  struct cam {
    const char *name;
    float shape;
    uint32_t rw, rh;
    float fov;
    float in_aspect, out_aspect;
    float fovy_deg, aspect_for_fovy, out_fovy_deg;
  };
  // The FOV factor applies only if the aspect is within 0.5 % of the picture's shape or the
  // render-size ratio: against 2.0, 2.009 is 0.45 % off and doubles 30 to 60, while 2.011 is 0.55
  // % off and keeps 30. Pictures narrower than 16:9 keep the horizontal view instead: 2 *
  // atan(tan(30) * 1.7778 / 1.3333) gives 75.18 degrees.
  const cam cases[] = {
      {"21:9 keeps the FOV", 2.3333333f, 2520, 1080, 1.0f, 1.7778f, 2.3333333f, 50, 2.3333333f, 50},
      {"21:9 with FOV 1.5", 2.3333333f, 2520, 1080, 1.5f, 1.7778f, 2.3333333f, 40, 2.3333333f, 60},
      {"4:3 widens the vertical FOV", 1.3333333f, 1440, 1080, 1.0f, 1.7778f, 1.3333333f, 60, 1.3333333f, 75.18f},
      {"1.5 on 16:9 is left alone", 1.7777778f, 1920, 1080, 1.25f, 1.5f, 1.5f, 60, 1.5f, 60},
      {"render-size ratio gets the factor", 1.7777778f, 2560, 1080, 1.5f, 1.9f, 1.9f, 40, 2560.0f / 1080.0f, 60},
      {"just inside 0.5 %", 2.0f, 2000, 1000, 2.0f, 2.0f, 2.0f, 30, 2.009f, 60},
      {"just outside 0.5 %", 2.0f, 2000, 1000, 2.0f, 2.0f, 2.0f, 30, 2.011f, 30},
  };
  for (const cam &c : cases) {
    SCOPED_TRACE(c.name);
    set_picture(c.shape, c.rw, c.rh, c.fov, 1);
    EXPECT_NEAR(camera_aspect(c.in_aspect), c.out_aspect, 1e-4);
    EXPECT_NEAR(camera_fovy(c.fovy_deg * DEG, c.aspect_for_fovy) / DEG, c.out_fovy_deg, 0.01);
  }
}

// On a picture narrower than 16:9, an aspect matching a recently presented preview box is
// multiplied by 16:9 over the picture's shape, here 1.5 * 1.3333 = 2.0.
TEST(ConfigCamera, PreviewBoxesOnNarrowPictures) {
  set_picture(1.3333333f, 1440, 1080, 1, 1);
  g_present_count = 1000;
  for (int i = 0; i < 4; i++) g_preview_box_aspect[i] = 0, g_preview_box_present[i] = 0;
  g_preview_box_aspect[2] = 1.5f;
  g_preview_box_present[2] = 970;  // 30 presents ago: still counts
  // Cleared first, so that the 1000 expected below can only have been written by camera_aspect,
  // which records the current present count on a match.
  g_preview_cam_present = 0;
  EXPECT_NEAR(camera_aspect(1.5f), 1.5f * 1.7777778f / 1.3333333f, 1e-4);
  EXPECT_EQ(g_preview_cam_present, 1000u);
  EXPECT_NEAR(camera_aspect(1.5018f), 1.5018f, 1e-6);  // more than 0.1 % off the box
  EXPECT_NEAR(camera_aspect(1.5012f), 1.5012f * 1.7777778f / 1.3333333f, 1e-4);  // less than 0.1 %
  g_preview_box_present[2] = 969;  // 31 presents ago
  // Cleared again, or the stamp from the earlier matches would hide whether the expired box still
  // counts.
  g_preview_cam_present = 0;
  EXPECT_NEAR(camera_aspect(1.5f), 1.5f, 1e-6);
  EXPECT_EQ(g_preview_cam_present, 0u);
  set_picture(2.3333333f, 2520, 1080, 1, 1);  // wide pictures never correct previews
  // The box is made current again, which leaves the wide shape as the only reason for the aspect
  // to pass unchanged.
  g_preview_box_present[2] = 1000;
  EXPECT_NEAR(camera_aspect(1.5f), 1.5f, 1e-6);
  // These globals outlive the case, so the boxes and counters are emptied for whichever case runs
  // next.
  g_present_count = 0, g_preview_cam_present = 0;
  for (int i = 0; i < 4; i++) g_preview_box_aspect[i] = 0, g_preview_box_present[i] = 0;
}

TEST(ConfigCamera, FadeDistance) {
  struct fade {
    float draw, in, out;
  };
  // The distances are squared, so the factor is squared as well: 2 turns 100 into 400 and 0.5
  // turns it into 25. A DrawDistance of 0 means no limit and yields the largest float.
  const fade cases[] = {{2, 100, 400}, {1, 100, 100}, {0.5f, 100, 25}, {0, 100, 3.4028235e38f}, {10, 1e6f, 1e8f}};
  for (const fade &c : cases) {
    set_picture(1.7777778f, 1920, 1080, 1, c.draw);
    EXPECT_FLOAT_EQ(npc_fade_dist2(c.in), c.out) << c.draw;
  }
  EXPECT_EQ(3.4028235e38f, FLT_MAX);
}

TEST(ConfigCamera, BeforeTheLoadThePictureCountsAs16By9) {
  // Zeros reproduce the state before the load, because an earlier case may have left its own
  // picture in the globals.
  set_picture(0, 0, 0, 1, 1);
  // The tolerance is finer than the gap between 1.7778 and 1.7777778, so this passes only if the
  // exact 16:9 shape is returned instead of the argument.
  EXPECT_NEAR(camera_aspect(1.7778f), 1.7777778f, 1e-6);
  EXPECT_NEAR(camera_aspect(1.5f), 1.5f, 1e-6);
  EXPECT_FLOAT_EQ(camera_fovy(1.0f, 1.7777778f), 1.0f);
}

}  // namespace
