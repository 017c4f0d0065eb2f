// The render values derived once from the effective settings and the desktop size (shape of the picture,
// size of the 3D picture, the size the game renders at, the upscaler's input and output, the GPU pool,
// the HUD canvas), and the camera values the patched game code asks for every frame.
#include "shell/config.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/contract.h"
#include "nvn/vulkan/renderer.h"
#include "shell/log.h"

// config_derive works as one chain: window size, then shape, then 3D picture, then upscaler input,
// then render size, with the pool and HUD sizes taken from the results. It logs and edits the
// Config it is given but touches no globals; config_set_derived publishes its result into those
// below. The camera functions read these globals on each call together with live settings, so they
// follow a changed FOV or draw distance while the shape stays as published. Until publication the
// globals are zero, which the camera code tests for.
float g_render_aspect;
uint32_t g_render_host[2];
float g_rscale[2];
float g_fov_scale;
float g_ui_anchor_aspect;
uint32_t g_fsr_output[2];
float g_fsr_lod_bias;
extern "C" {
uint32_t g_gpu_pool_size;
uint32_t g_render_size[2];
uint32_t g_ui_size[2];
}

namespace {

constexpr float SIXTEEN_NINE = 1.7777778f;
// Divides each side, not the pixel count: 1.5 turns 3840x2160 into 2560x1440.
constexpr float FSR_RATIO[] = {1.0f, 1.5f, 1.7f, 2.0f, 3.0f};  // by FSRQuality
constexpr int64_t PIXEL_BUDGET = 12559360;                    // what the game's memory holds
constexpr int RENDER_LINES = 1080;
constexpr int IMAGE_LIMIT = 16384;
constexpr uint32_t POOL_BASE = 891289600;  // 850 MiB, enough up to 1920 x 1080 render pixels
constexpr int64_t POOL_BASE_PIXELS = 2073600;
constexpr uint32_t MIB = 1u << 20;

struct size2 {
  int w, h;
};

int round_half(double v) { return (int)(v + 0.5); }
int even(int v) { return v & ~1; }

// Largest rectangle of the given shape inside s: the side that limits it is kept, the other
// computed, then both are rounded down to even. 3440x1440 at 16:9 keeps its height and gives
// 2560x1440.
size2 fit(size2 s, float shape) {
  size2 r = shape < (double)s.w / s.h ? size2{round_half(s.h * (double)shape), s.h}
                                      : size2{s.w, round_half(s.w / (double)shape)};
  return {even(r.w), even(r.h)};
}

// Negative when the input is smaller than the output, which selects sharper mip levels: 2560 to
// 3840 gives about -0.58.
float lod_bias(int in_w, int out_w) { return (float)std::log2((double)in_w / out_w); }

const char *fsr_quality_name(int q) {
  static const char *names[] = {"NativeAA", "Quality", "Balanced", "Performance", "UltraPerformance"};
  return q >= 0 && q < 5 ? names[q] : names[0];
}

}  // namespace

// Changes cfg as well as returning values: MSAA and FXAA are forced off under FSR, and
// RenderResolution becomes the final picture size. Resolution is only read.
config_derived config_derive(Config *cfg, int desktop_w, int desktop_h, const config_derive_env &env) {
  config_derived d{};
  size2 desk{desktop_w, desktop_h};
  // 1. Window size.
  size2 win{cfg->Resolution[0], cfg->Resolution[1]};
  if (win.w <= 0 || win.h <= 0) win = desk;
  if (cfg->Mode == 2) {
    if (win.w > desk.w) win.w = desk.w;
    if (win.h > desk.h) win.h = desk.h;
  }
  // 2. Shape.
  float shape;
  if (cfg->AspectRatio != 0) {
    shape = cfg->AspectRatio;
    // The limit sits just under 1.25 so that a true 5:4 value passes untouched despite rounding.
    if (shape < 1.245f) {
      log_printf("[config] AspectRatio %.3f is narrower than the HUD allows: using %.2f\n", shape, 1.25);
      shape = 1.25f;
    }
  } else {
    shape = (float)((double)win.w / win.h);
    if (shape < 1.245f) shape = 1.25f;
  }
  // Near misses count as exact 16:9, so 1366x768 (1.7786) gets no odd shape of its own.
  if (std::fabs(shape - SIXTEEN_NINE) < 0.01f) shape = SIXTEEN_NINE;

  // 3. Size of the 3D picture.
  bool render_auto = cfg->RenderResolution[0] == 0;
  size2 pic;
  // A borderless window smaller than the desktop would waste the upscaler, so the desktop becomes
  // its output. With a 3840x2160 desktop and Resolution 1920x1080, Quality then renders 2560x1440.
  if (render_auto && cfg->FSR && cfg->Mode == 2 && (win.w < desk.w || win.h < desk.h)) {
    pic = fit(desk, shape);
    log_printf("[config] FSR, Borderless: upscaling to %dx%d (the screen, in the picture's shape) instead of "
               "Resolution %dx%d\n",
               pic.w, pic.h, win.w, win.h);
  } else if (render_auto) {
    pic = fit(win, shape);
  } else {
    size2 asked{cfg->RenderResolution[0], cfg->RenderResolution[1]};
    pic = fit(asked, shape);
    if (pic.w != asked.w || pic.h != asked.h)
      log_printf("[config] RenderResolution %dx%d is not the picture's shape (%.3f): using %dx%d\n", asked.w,
                 asked.h, shape, pic.w, pic.h);
  }

  // 4. Upscaler.
  bool fsr = cfg->FSR != 0;
  if (fsr) {
    int q = cfg->FSRQuality >= 0 && cfg->FSRQuality < 5 ? cfg->FSRQuality : 0;
    float ratio = FSR_RATIO[q];
    d.fsr_output[0] = (uint32_t)pic.w;
    d.fsr_output[1] = (uint32_t)pic.h;
    size2 in = fit({round_half(pic.w / (double)ratio), round_half(pic.h / (double)ratio)}, shape);
    if (cfg->MSAA > 1) log_printf("[config] FSR is on: MSAA off (FSR does the anti-aliasing)\n");
    if (cfg->FXAA) log_printf("[config] FSR is on: FXAA off (FSR does the anti-aliasing)\n");
    cfg->MSAA = 1;
    cfg->FXAA = 0;
    d.fsr_lod_bias = env.fsr_lod_bias ? (float)atof(env.fsr_lod_bias) : lod_bias(in.w, pic.w);
    log_printf("[config] FSR 3.1 %s (x%.1f): the 3D picture at %dx%d, upscaled to %ux%u, sharpness %.2f, texture "
               "LOD bias %.2f\n",
               fsr_quality_name(q), ratio, in.w, in.h, d.fsr_output[0], d.fsr_output[1], cfg->Sharpness,
               d.fsr_lod_bias);
    // From here pic is the upscaler's input; its output size lives on only in d.fsr_output.
    pic = in;
  }

  // 5. The size the game renders at.
  size2 render;
  // Here the game itself renders every pixel of pic, so its memory budget applies. In the other
  // branch the game stays at 1080 lines or fewer and only the renderer's images grow.
  if (fsr || pic.h <= RENDER_LINES || env.no_rscale) {
    int64_t pixels = (int64_t)pic.w * pic.h;
    if (pixels > PIXEL_BUDGET) {
      // The square root spreads the cut over both sides. 7680x4320 gives k = 0.615, so 4725x2657,
      // which fit turns into 4724x2656, within the budget.
      double k = std::sqrt((double)PIXEL_BUDGET / (double)pixels);
      size2 s{(int)(pic.w * k), (int)(pic.h * k)};
      for (;;) {
        size2 f = fit(s, shape);
        // Rounding in fit can push the product back over the budget, hence the retry with 8 less
        // per side; the lower bound of 8 guarantees an end.
        if ((int64_t)f.w * f.h <= PIXEL_BUDGET || f.w <= 8 || f.h <= 8) {
          s = f;
          break;
        }
        s = {f.w - 8, f.h - 8};
      }
      log_printf("[config] 3D resolution %dx%d is more than the game's memory holds: using %dx%d\n", pic.w, pic.h,
                 s.w, s.h);
      pic = s;
      // The input has shrunk since the bias was computed, so it is taken again, unless the
      // environment set it.
      if (fsr && !env.fsr_lod_bias) d.fsr_lod_bias = lod_bias(pic.w, (int)d.fsr_output[0]);
    }
    render = pic;
  } else {
    if (pic.w > IMAGE_LIMIT || pic.h > IMAGE_LIMIT) {
      size2 s = fit({pic.w > IMAGE_LIMIT ? IMAGE_LIMIT : pic.w, pic.h > IMAGE_LIMIT ? IMAGE_LIMIT : pic.h}, shape);
      log_printf("[config] 3D resolution %dx%d is larger than the GPU's images: using %dx%d\n", pic.w, pic.h, s.w,
                 s.h);
      pic = s;
    }
    // Fits the shape into pic.w by 1080 lines: 3840x2160 renders at 1920x1080. The width limits
    // instead when the image limit has left a very wide picture with fewer than 1080 lines.
    if (shape < (double)pic.w / RENDER_LINES)
      render = {even(round_half(RENDER_LINES * (double)shape)), RENDER_LINES};
    else
      render = {even(pic.w), even(round_half(pic.w / (double)shape))};
    log_printf("[config] resolution scaling: the game renders %dx%d, its picture is made %dx%d (x%.3f)\n", render.w,
               render.h, pic.w, pic.h, (double)pic.h / render.h);
  }

  // 6. What the renderer makes and what the game renders.
  cfg->RenderResolution[0] = pic.w;
  cfg->RenderResolution[1] = pic.h;
  d.render_host[0] = (uint32_t)pic.w;
  d.render_host[1] = (uint32_t)pic.h;
  d.render_size[0] = (uint32_t)render.w;
  d.render_size[1] = (uint32_t)render.h;
  // One factor per axis, since rounding to even sizes can make them differ slightly; both are 1
  // when the game renders the picture directly.
  d.rscale[0] = (float)pic.w / (float)render.w;
  d.rscale[1] = (float)pic.h / (float)render.h;

  // 7. Guest GPU memory pool: the game's own size, plus room for render targets above 1920 x 1080.
  int64_t p = (int64_t)render.w * render.h;
  d.gpu_pool_size = POOL_BASE;
  if (p > POOL_BASE_PIXELS) {
    // 64 bytes for each pixel beyond the base, rounded up to a whole MiB. 3840x2160 adds 380 MiB,
    // making 1230; a render size at PIXEL_BUDGET adds exactly 640, still well within 32 bits.
    uint64_t extra = (uint64_t)(p - POOL_BASE_PIXELS) * 64;
    extra = (extra + MIB - 1) / MIB * MIB;
    d.gpu_pool_size = (uint32_t)(POOL_BASE + extra);
    log_printf("[config] GPU memory pool %u MiB (%u MiB more for rendering at %dx%d)\n", d.gpu_pool_size / MIB,
               (uint32_t)(extra / MIB), render.w, render.h);
  }

  // 8-9. Shape, FOV and the HUD.
  d.render_aspect = shape;
  d.fov_scale = cfg->FOV;
  float anchor;
  switch (cfg->UIAnchor) {
    case 2: anchor = 2.3333333f; break;
    case 3: anchor = 3.5555556f; break;
    case 4: anchor = shape; break;
    default: anchor = SIXTEEN_NINE; break;
  }
  // The HUD is never laid out wider than the picture.
  d.ui_anchor_aspect = anchor < shape ? anchor : shape;
  int ui_w = round_half(d.ui_anchor_aspect * 720.0);
  // The canvas is 720 lines high and at least 1280 wide: an anchor of 2.3333 gives 1680, while
  // 1.25 would give 900 and is raised to 1280.
  d.ui_size[0] = (uint32_t)(ui_w < 1280 ? 1280 : even(ui_w));
  d.ui_size[1] = 720;
  return d;
}

void config_set_derived(const config_derived &d) {
  g_render_aspect = d.render_aspect;
  memcpy(g_render_host, d.render_host, sizeof g_render_host);
  memcpy(g_render_size, d.render_size, sizeof g_render_size);
  memcpy(g_rscale, d.rscale, sizeof g_rscale);
  g_gpu_pool_size = d.gpu_pool_size;
  g_fov_scale = d.fov_scale;
  g_ui_anchor_aspect = d.ui_anchor_aspect;
  memcpy(g_ui_size, d.ui_size, sizeof g_ui_size);
  memcpy(g_fsr_output, d.fsr_output, sizeof g_fsr_output);
  g_fsr_lod_bias = d.fsr_lod_bias;
}

// ---- Camera values ----

// Before the load has set the shape, the picture counts as 16:9.
static float picture_aspect() { return g_render_aspect > 0 ? g_render_aspect : SIXTEEN_NINE; }

// Returns the aspect a camera should use. Main cameras take the picture's shape; in pictures
// narrower than 16:9, cameras matching a recent preview box are corrected too, and others keep x.
extern "C" float camera_aspect(float x) {
  float shape = picture_aspect();
  if (x > 1.77f && x < 1.786f) return shape;  // a camera made for the game's 16:9 picture
  if (shape >= 1.7677778f) return x;
  uint64_t now = g_present_count;
  for (int i = 0; i < 4; i++) {
    float box = g_preview_box_aspect[i];
    // A box counts for 30 presents after its stamp. Adding to the stamp avoids subtracting from a
    // small unsigned counter just after start.
    if (g_preview_box_present[i] + 30 >= now && box != 0 && std::fabs(x / box - 1.0f) < 0.001f) {
      g_preview_cam_present = now;
      // Cancels the narrower picture's effect on the box: at shape 1.6, an x of 0.9 becomes 1.0.
      return x * SIXTEEN_NINE / shape;
    }
  }
  return x;
}

extern "C" float camera_fovy(float fovy, float a) {
  float shape = picture_aspect();
  // The render size is rounded to even numbers, so its ratio can drift from the shape; an exact
  // match is accepted as well.
  bool render_ratio = g_render_size[1] != 0 && a == (float)g_render_size[0] / (float)g_render_size[1];
  if (std::fabs(a / shape - 1.0f) > 0.005f && !render_ratio) return fovy;  // not the main picture's camera
  float f = fovy * config_live_fov();
  // Below 16:9 the vertical angle, in radians, grows so that the horizontal view stays what 16:9
  // would show: 1.0 at aspect 1.25 becomes about 1.32. Wider pictures keep the vertical angle and
  // gain at the sides.
  if (a < SIXTEEN_NINE) return 2.0f * std::atan(std::tan(f / 2.0f) * SIXTEEN_NINE / a);
  return f;
}

extern "C" float npc_fade_dist2(float d) {
  float k = config_live_draw_distance();
  // The factor is applied twice because the distance is squared: k = 2 turns 100 into 400. Zero or
  // less returns the largest float, in effect no limit.
  return k > 0 ? k * (k * d) : 3.4028235e38f;
}
