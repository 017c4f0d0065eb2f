// A test bench for the upscaler on a real device: a context on the renderer's device, images in the
// general layout with uploads and read-backs, a dispatch record filled as the frame fills it, a plain
// linear blit for comparison, and an analytic scene rendered on the CPU at any size, with jitter, as a
// game renders it (one sample per pixel) or supersampled (the native reference).
#pragma once
#include <cmath>
#include <cstdlib>
#include <unistd.h>
#include <cstring>
#include <vector>

#include "ffx_vk_portable.h"
#include "game/camjit.h"
#include "game/camjit_test.h"
#include "nvn/nvn_texture.h"
#include "nvn/vulkan/fsr/fsr.h"
#include "nvn/vulkan/renderer.h"
#include "nvn/vulkan/textures/textures.h"
#include "shell/config.h"
#include "shell/ui.h"
#include "support/child.h"
#include "nvn/vulkan/vk.h"
#include "shell/log.h"
#include "vk/vk_draw.h"

inline FfxVkPortableDeviceInfo fsr_device_info() { return vk_fsr_device_info(); }

const VkImageUsageFlags FSR_USAGE = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT |
                                    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;

// An image in the general layout.
inline test_image fsr_image(VkFormat f, uint32_t w, uint32_t h, VkImageUsageFlags usage = FSR_USAGE) {
  test_image t = make_image(f, w, h, usage);
  to_layout(vk_cmd(), t, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL);
  return t;
}

inline void fsr_upload(const test_image &t, const void *texels, size_t bytes) {
  VkCommandBuffer cb = vk_cmd();
  vk_full_barrier(cb);
  vk_span s = vk_transient_copy(texels, bytes, 16);
  VkBufferImageCopy c = {};
  c.bufferOffset = s.offset;
  c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  c.imageExtent = {t.w, t.h, 1};
  vkCmdCopyBufferToImage(cb, s.buf, t.img, VK_IMAGE_LAYOUT_GENERAL, 1, &c);
  vk_full_barrier(cb);
}

inline std::vector<uint8_t> fsr_read(const test_image &t, uint32_t texel_bytes) {
  VkCommandBuffer cb = vk_cmd();
  vk_full_barrier(cb);
  uint64_t size = (uint64_t)t.w * t.h * texel_bytes;
  vk_span rb = vk_readback(size);
  VkBufferImageCopy c = {};
  c.imageSubresource = {t.aspect, 0, 0, 1};
  c.imageExtent = {t.w, t.h, 1};
  vkCmdCopyImageToBuffer(cb, t.img, VK_IMAGE_LAYOUT_GENERAL, rb.buf, 1, &c);
  vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);
  renderer_sync();
  return std::vector<uint8_t>(rb.ptr, rb.ptr + size);
}

// The whole of src scaled into the whole of dst with linear filtering (what plain scaling does).
inline void fsr_blit(const test_image &src, const test_image &dst) {
  VkCommandBuffer cb = vk_cmd();
  vk_full_barrier(cb);
  VkImageBlit b = {};
  b.srcSubresource = b.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  b.srcOffsets[1] = {(int32_t)src.w, (int32_t)src.h, 1};
  b.dstOffsets[1] = {(int32_t)dst.w, (int32_t)dst.h, 1};
  vkCmdBlitImage(cb, src.img, VK_IMAGE_LAYOUT_GENERAL, dst.img, VK_IMAGE_LAYOUT_GENERAL, 1, &b, VK_FILTER_LINEAR);
  vk_full_barrier(cb);
}

inline FfxVkPortableImage fsr_desc(const test_image &t, uint32_t usage) {
  FfxVkPortableImage im = {sizeof im};
  im.image = t.img;
  im.format = t.fmt;
  im.width = t.w, im.height = t.h;
  im.mip_levels = 1, im.layers = 1;
  im.usage = usage;
  im.aspect = 1;
  im.state = 3;
  return im;
}

// The images of one upscale: colour (RGBA8), depth (R32F), motion (RG32F) at render size, output
// (RGBA8) at output size, and an optional reactive mask (R32F).
struct fsr_bench {
  uint32_t rw, rh, ow, oh;
  test_image color, depth, mv, reactive, output;
  FfxVkPortableUpscaleCreateInfo create;
  FfxVkPortableUpscaleContext *ctx = nullptr;
  uint64_t frame = 0;

  fsr_bench(uint32_t rw_, uint32_t rh_, uint32_t ow_, uint32_t oh_) : rw(rw_), rh(rh_), ow(ow_), oh(oh_) {
    color = fsr_image(VK_FORMAT_R8G8B8A8_UNORM, rw, rh);
    depth = fsr_image(VK_FORMAT_R32_SFLOAT, rw, rh);
    mv = fsr_image(VK_FORMAT_R32G32_SFLOAT, rw, rh);
    reactive = fsr_image(VK_FORMAT_R32_SFLOAT, rw, rh);
    output = fsr_image(VK_FORMAT_R8G8B8A8_UNORM, ow, oh);
    create = {sizeof create, 0, rw, rh, ow, oh};
    std::vector<float> half((size_t)rw * rh, 0.5f);
    fsr_upload(depth, half.data(), half.size() * 4);
    set_motion(0, 0);
  }
  int32_t make(uint32_t flags = 0) {
    ffxVkPortableSetLog([](const char *t) { log_printf("[fsr] %s\n", t); });
    create.flags = flags;
    FfxVkPortableDeviceInfo dev = fsr_device_info();
    return ffxVkPortableUpscaleContextCreate(&dev, &create, &ctx);
  }
  void set_motion(float x, float y) {
    std::vector<float> m((size_t)rw * rh * 2);
    for (size_t i = 0; i < m.size(); i += 2) m[i] = x, m[i + 1] = y;
    fsr_upload(mv, m.data(), m.size() * 4);
  }
  void set_reactive(float r) {
    std::vector<float> m((size_t)rw * rh, r);
    fsr_upload(reactive, m.data(), m.size() * 4);
  }
  FfxVkPortableUpscaleDispatchInfo record(float jx, float jy) const {
    FfxVkPortableUpscaleDispatchInfo d = {};
    d.size = sizeof d;
    d.command_buffer = vk_cmd();
    d.color = fsr_desc(color, 23);
    d.depth = fsr_desc(depth, 12);
    d.motion_vectors = fsr_desc(mv, 12);
    d.exposure.size = d.reactive.size = d.transparency.size = sizeof(FfxVkPortableImage);
    d.output = fsr_desc(output, 31);
    d.jitter_x = jx, d.jitter_y = jy;
    d.motion_scale_x = d.motion_scale_y = 1;
    d.render_width = rw, d.render_height = rh;
    d.output_width = ow, d.output_height = oh;
    d.frame_time_ms = 16.7f;
    d.pre_exposure = 1;
    d.camera_near = 8, d.camera_far = 50000, d.camera_fov_y = 1, d.metres_per_unit = 0.01f;
    d.frame_index = frame + 1;
    return d;
  }
  // One frame of a scene rendered with the jitter of the frame counter, uploaded and upscaled.
  int32_t jittered_frame(void (*scene)(double, double, double *), uint32_t phases, bool reset,
                         bool sharpen = false, float sharpness = 0);
  // Records one upscale and submits it; 0 or the wrapper's result.
  int32_t dispatch(FfxVkPortableUpscaleDispatchInfo d) {
    vk_full_barrier(d.command_buffer);
    int32_t r = ffxVkPortableUpscaleContextRecordDispatch(ctx, &d);
    vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);
    frame++;
    return r;
  }
};

// The camera jitter of present n, as the camera hooks give it.
inline void fsr_jitter(uint64_t n, uint32_t phases, float *jx, float *jy) { camjit_jitter_of(n, phases, jx, jy); }

// The scene at (u, v) in 0..1 (y down): a gradient, hard-edged discs, fine stripes and thin lines.
inline void fsr_scene(double u, double v, double rgb[3]) {
  rgb[0] = 0.15 + 0.35 * u, rgb[1] = 0.2 + 0.3 * v, rgb[2] = 0.35;
  static const double discs[5][6] = {{0.2, 0.3, 0.09, 0.9, 0.2, 0.1}, {0.35, 0.7, 0.12, 0.1, 0.8, 0.3},
                                     {0.6, 0.65, 0.07, 0.95, 0.9, 0.2}, {0.8, 0.75, 0.1, 0.2, 0.3, 0.9},
                                     {0.45, 0.25, 0.05, 1.0, 1.0, 1.0}};
  for (const auto &d : discs) {
    double dx = (u - d[0]) * 16.0 / 9.0, dy = v - d[1];
    if (dx * dx + dy * dy < d[2] * d[2]) rgb[0] = d[3], rgb[1] = d[4], rgb[2] = d[5];
  }
  if (u > 0.55 && u < 0.95 && v > 0.08 && v < 0.42) {
    double s = 0.5 + 0.45 * sin(u * 2 * M_PI * 60);  // stripes 1/60 of the width apart
    rgb[0] = rgb[1] = rgb[2] = s;
  }
  for (int k = 0; k < 3; k++) {  // thin diagonal lines
    double dist = fabs((v - 0.55 - 0.1 * k) - 0.35 * (u - 0.05));
    if (u > 0.05 && u < 0.5 && dist < 0.003) rgb[0] = rgb[1] = rgb[2] = 0.05;
  }
}

// The scene at w x h, one sample per pixel at the pixel's centre moved by the jitter (pixel i shows the
// scene at i + 0.5 - jitter), or the mean of ss x ss samples over each pixel.
inline std::vector<uint8_t> fsr_render(uint32_t w, uint32_t h, double jx, double jy, int ss = 1,
                                       void (*scene)(double, double, double *) = fsr_scene) {
  std::vector<uint8_t> px((size_t)w * h * 4);
  for (uint32_t y = 0; y < h; y++)
    for (uint32_t x = 0; x < w; x++) {
      double sum[3] = {0, 0, 0};
      for (int sy = 0; sy < ss; sy++)
        for (int sx = 0; sx < ss; sx++) {
          double ox = ss == 1 ? 0.5 - jx : (sx + 0.5) / ss, oy = ss == 1 ? 0.5 - jy : (sy + 0.5) / ss;
          double c[3];
          scene((x + ox) / w, (y + oy) / h, c);
          for (int k = 0; k < 3; k++) sum[k] += c[k];
        }
      uint8_t *p = &px[((size_t)y * w + x) * 4];
      for (int k = 0; k < 3; k++) p[k] = (uint8_t)lround(fmin(fmax(sum[k] / (ss * ss), 0.0), 1.0) * 255);
      p[3] = 255;
    }
  return px;
}

inline test_image image_of(vk_image *im) {
  test_image ti;
  ti.img = im->image;
  ti.fmt = (VkFormat)im->format;
  ti.w = im->width, ti.h = im->height;
  ti.aspect = im->aspect;
  return ti;
}
inline test_image image_of(nvn_texture *t) { return image_of((vk_image *)(uintptr_t)t->image); }

// The frame's upscaling on the renderer's own path (upscaler on): a render-size frame: the picture and depth target as images of texture records, 16 scene draws when
// `scene`, then the HUD start and the frame's end; the substitute's pixels.
struct frame_bench {
  uint32_t rw = g_render_size[0], rh = g_render_size[1], ow = g_fsr_output[0], oh = g_fsr_output[1];
  nvn_texture full = {}, depth = {}, colour = {};
  vk_image full_im = {}, depth_im = {}, colour_im = {};
  explicit frame_bench(uint32_t divide = 1) {
    rw /= divide, rh /= divide;
    make(full, full_im, VK_FORMAT_R8G8B8A8_UNORM, 37, rw, rh);
    make(colour, colour_im, VK_FORMAT_R8G8B8A8_UNORM, 37, rw, rh);
    make(depth, depth_im, VK_FORMAT_R32_SFLOAT, 37, rw, rh);  // read as the scene's depth
    depth.format = 51;
    std::vector<uint8_t> pic = fsr_render(rw, rh, 0, 0);
    fsr_upload(image_of(&full), pic.data(), pic.size());
    fsr_full_screen = &full;
  }
  static void make(nvn_texture &t, vk_image &im, VkFormat f, uint32_t nvn, uint32_t w, uint32_t h) {
    own_image(&im, f, w, h, VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT |
                                VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
    t.width = w, t.height = h, t.format = nvn, t.levels = 1, t.target = 1;
    t.image = (uint64_t)(uintptr_t)&im;
  }
  // The scene's camera has a projection (near 1, far 1000), so the history is kept from frame to frame;
  // else it has none and every upscale resets the history.
  bool projection = false;
  std::vector<uint8_t> frame(bool scene, float jitter = 0, bool draw_picture = true, bool read = true) {
    if (draw_picture) {
      std::vector<uint8_t> pic = fsr_render(rw, rh, std::isfinite(jitter) ? jitter : 0, 0);
      fsr_upload(image_of(&full), pic.data(), pic.size());
    }
    if (scene) {
      camjit_capture c = {};
      for (int i = 0; i < 4; i++) c.view[i * 5] = 1;
      if (projection) {
        c.proj[0] = 1.5f * (float)rh / (float)rw, c.proj[5] = 1.5f;
        c.proj[10] = 1000.0f / (1.0f - 1000.0f), c.proj[11] = -1, c.proj[14] = 1000.0f / (1.0f - 1000.0f);
      }
      c.jitter_x = jitter, c.jitter_y = 0;
      c.near_plane = 1, c.far_plane = 1000, c.fov_y = 1;
      c.camera = 0x5000;
      c.present = g_present_count;
      camjit_test_push(c);
      draw_hook_info d = {};
      d.color = &colour;
      d.depth = &depth;
      d.depth_write = 1;
      d.count = 300;
      for (int i = 0; i < 16; i++) vk_fsr_draw(d);
    }
    draw_hook_info hud = {};
    hud.color = &full;
    hud.count = 6;
    vk_fsr_draw(hud);
    nvn_texture *shown = vk_fsr_present(&full);
    vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);
    return read ? fsr_read(image_of(shown), 4) : std::vector<uint8_t>();
  }
};

// PSNR of the colour channels of two RGBA8 pictures.
inline double fsr_psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  double se = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); i++) {
    if (i % 4 == 3) continue;
    double d = (double)a[i] - b[i];
    se += d * d;
    n++;
  }
  return se == 0 ? 99 : 10 * log10(255.0 * 255.0 * (double)n / se);
}

inline int32_t fsr_bench::jittered_frame(void (*scene)(double, double, double *), uint32_t phases, bool reset,
                                         bool sharpen, float sharpness) {
  float jx, jy;
  fsr_jitter(frame, phases, &jx, &jy);
  std::vector<uint8_t> pic = fsr_render(rw, rh, jx, jy, 1, scene);
  fsr_upload(color, pic.data(), pic.size());
  FfxVkPortableUpscaleDispatchInfo d = record(jx, jy);
  d.reset = reset;
  d.sharpening = sharpen;
  d.sharpness = sharpness;
  return dispatch(d);
}

// For benchmarks: the renderer started once in a fresh folder with this settings file, its window hidden.
inline void bench_backend(const char *ini) {
  static temp_dir dir;
  dir.remove_when_process_ends();
  write_file(dir / "vornrecomp.ini", ini);
  if (chdir(dir.path.c_str()) != 0) abort();
  setenv("SDL_VIDEODRIVER", "x11", 1);
  setenv("XDG_RUNTIME_DIR", dir.path.c_str(), 1);
  setenv("VORN_HIDDEN", "1", 1);
  ui_init();
  backend_init();
}
// The renderer's benchmarks need the X server the tests use.
#define BENCH_NEED_DISPLAY(state)                                  \
  if (!getenv("DISPLAY")) {                                        \
    (state).SkipWithError("needs an X display (run under xvfb-run)"); \
    return;                                                        \
  }
