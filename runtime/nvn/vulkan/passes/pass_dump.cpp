// Each read-back submits and waits for the GPU, so a dump stalls every pass; it is meant for a few frames.
// File names are made here from numbers only; files are written through a temporary name.
#include "nvn/vulkan/passes/pass_dump.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "nvn/nvn_texture.h"
#include "nvn/vulkan/draw/draw.h"
#include "nvn/vulkan/draw/hud.h"
#include "nvn/vulkan/textures/rt_images.h"
#include "nvn/vulkan/frame/shots.h"
#include "nvn/vulkan/textures/textures.h"
#include "nvn/vulkan/vk.h"
#include "shell/log.h"

// Saves what passes draw as image files and logs one line for each pass. dump_frame_done turns a
// requested frame count into the active state and numbers the frames; dump_pass then looks up the
// current targets, runs the resolve hook and picks the colour path or, without a colour target,
// the depth path. Both paths fetch pixels through read_back, convert them on the CPU and write PNG
// and raw files. The pass number and the draw path's text are shared state, which dump_pass
// advances and clears at its end.
std::atomic<int> g_dump_request;
std::atomic<int> g_hudtrace_request;
int g_dump_active, g_dump_frame, g_dump_no;
uint64_t dump_tex, dump_depth;
uint32_t dump_lv, dump_ly;
// Frames still to dump, the current one included.
static int s_dump_left;

// Copies one level and layer of an image into the read-back buffer and waits for it.
static const uint8_t *read_back(vk_image *im, VkImageAspectFlags aspect, uint32_t level, uint32_t layer, uint32_t w,
                                uint32_t h, uint32_t texel) {
  // The copy is recorded into the current command buffer, and Vulkan allows it only outside a
  // render pass, so the pass must have ended. The barrier makes the pass's writes visible to the
  // copy.
  VkCommandBuffer cb = vk_cmd();
  vk_full_barrier(cb);
  vk_span rb = vk_readback((uint64_t)w * h * texel);
  VkBufferImageCopy c = {};
  c.bufferOffset = rb.offset;
  c.imageSubresource = {aspect, level, layer, 1};
  c.imageExtent = {w, h, 1};
  vkCmdCopyImageToBuffer(cb, im->image, VK_IMAGE_LAYOUT_GENERAL, rb.buf, 1, &c);
  // Taken before the submit, so that the wait is for the batch that holds the copy.
  uint64_t seq = vk_pending_seq();
  vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);
  vk_wait_seq(seq);
  return rb.ptr;
}

static void save_raw(const char *path, const void *data, size_t size) {
  char tmp[300];
  snprintf(tmp, sizeof tmp, "%s.tmp", path);
  FILE *f = fopen(tmp, "wb");
  if (!f) return;  // a dump file that cannot be opened is skipped
  bool ok = fwrite(data, 1, size, f) == size;
  // The close comes first in the condition so that it runs even after a short write; buffered data
  // can also fail to reach the file here.
  ok = fclose(f) == 0 && ok;
  if (!ok || rename(tmp, path) != 0) remove(tmp);
}

uint8_t dump_depth_grey(float v, float min, float max) {
  // The negated test sends NaN to 255 as well as depths of 1.0 and above.
  if (!(v < 1.0f)) return 255;
  if (!(max > min)) return 0;
  // Scaling stops at 254, which keeps 255 for the far plane. With a range of 0.5 to 0.75, 0.625
  // gives 0.125 / 0.25 * 254 = 127.
  float g = (v - min) / (max - min) * 254.0f;
  return (uint8_t)(g < 0 ? 0 : g > 254 ? 254 : g);
}

static void dump_depth_only(const char *prefix, const vk_rt &d, uint64_t draws) {
  VkFormat f = (VkFormat)d.image->format;
  uint32_t w = d.image->width, h = d.image->height;
  // Four bytes fit every format dump_pass lets through: a copy of the depth aspect alone leaves
  // stencil out and gives one 32-bit word per texel.
  const uint8_t *px = read_back(d.image, VK_IMAGE_ASPECT_DEPTH_BIT, 0, 0, w, h, 4);
  std::vector<float> v((size_t)w * h);
  for (size_t i = 0; i < v.size(); i++) {
    uint32_t raw;
    memcpy(&raw, px + 4 * i, 4);
    // The depth sits in the low 24 bits and the top byte is undefined, hence the mask; 16777215 is
    // 2^24 - 1, so a full value becomes 1.0.
    if (f == VK_FORMAT_D24_UNORM_S8_UINT) v[i] = (float)(raw & 0xFFFFFF) / 16777215.0f;
    else memcpy(&v[i], &raw, 4);
  }
  // Both stay 0 when no texel is below 1.0, and the picture is then plain white.
  float lo = 0, hi = 0;
  bool any = false;
  for (float x : v)
    if (x < 1.0f) {
      lo = any ? std::min(lo, x) : x;
      hi = any ? std::max(hi, x) : x;
      any = true;
    }
  std::vector<uint8_t> grey((size_t)w * h * 4);
  for (size_t i = 0; i < v.size(); i++) {
    uint8_t g = dump_depth_grey(v[i], lo, hi);
    grey[4 * i] = grey[4 * i + 1] = grey[4 * i + 2] = g;
    grey[4 * i + 3] = 255;
  }
  mkdir("shots", 0755);
  char path[300];
  snprintf(path, sizeof path, "%s%03d_depth_%ux%u.png", prefix, g_dump_no, w, h);
  vk_save_png(path, grey.data(), w, h);
  snprintf(path, sizeof path, "%s%03d_depth.raw", prefix, g_dump_no);
  save_raw(path, v.data(), v.size() * 4);
  log_printf("[dump] pass %03d: depth only, %llu draws, range %g..%g | %s\n", g_dump_no, (unsigned long long)draws,
             lo, hi, draw_info_text);
}

static float half_to_float(uint16_t h) {
  // Exponent 0 holds zero and subnormals, counted in steps of 2^-24. Otherwise the hidden bit is
  // added: 0x3C00 has e = 15 and m = 0, so 1024 * 2^-10 = 1.0.
  uint32_t e = (h >> 10) & 31, m = h & 1023;
  float v = e == 0 ? std::ldexp((float)m, -24) : e == 31 ? (m ? NAN : INFINITY) : std::ldexp((float)(m | 1024), (int)e - 25);
  return h & 0x8000 ? -v : v;
}

// An unsigned float of the packed 11/11/10 format: 5 exponent bits over `mbits` mantissa bits.
static float small_float(uint32_t bits, int mbits) {
  uint32_t e = bits >> mbits, m = bits & ((1u << mbits) - 1);
  if (e == 0) return std::ldexp((float)m, -14 - mbits);
  if (e == 31) return m ? NAN : INFINITY;
  // With 6 mantissa bits, 0x3C0 has e = 15 and m = 0, which gives 64 * 2^-6 = 1.0.
  return std::ldexp((float)(m | (1u << mbits)), (int)e - 15 - mbits);
}

// Zero means the format is not dumped. A format added here must also decode correctly in
// texel_rgba, whose default case reads four bytes in RGBA order.
static uint32_t colour_texel_bytes(VkFormat f) {
  switch (f) {
    case VK_FORMAT_R8G8B8A8_UNORM:
    case VK_FORMAT_R8G8B8A8_SRGB:
    case VK_FORMAT_B8G8R8A8_UNORM:
    case VK_FORMAT_B8G8R8A8_SRGB:
    case VK_FORMAT_B10G11R11_UFLOAT_PACK32: return 4;
    case VK_FORMAT_R16G16B16A16_UNORM:
    case VK_FORMAT_R16G16B16A16_SFLOAT: return 8;
    default: return 0;
  }
}

// One texel as four floats.
static void texel_rgba(VkFormat f, const uint8_t *p, float out[4]) {
  // sRGB values are not linearised, so the picture keeps the bytes as stored.
  switch (f) {
    case VK_FORMAT_B8G8R8A8_UNORM:
    case VK_FORMAT_B8G8R8A8_SRGB:
      out[0] = p[2] / 255.0f, out[1] = p[1] / 255.0f, out[2] = p[0] / 255.0f, out[3] = p[3] / 255.0f;
      break;
    case VK_FORMAT_B10G11R11_UFLOAT_PACK32: {
      uint32_t v;
      memcpy(&v, p, 4);
      out[0] = small_float(v & 0x7FF, 6), out[1] = small_float((v >> 11) & 0x7FF, 6);
      out[2] = small_float(v >> 22, 5), out[3] = 1.0f;
      break;
    }
    case VK_FORMAT_R16G16B16A16_UNORM:
    case VK_FORMAT_R16G16B16A16_SFLOAT:
      for (int c = 0; c < 4; c++) {
        uint16_t u;
        memcpy(&u, p + 2 * c, 2);
        out[c] = f == VK_FORMAT_R16G16B16A16_UNORM ? u / 65535.0f : half_to_float(u);
      }
      break;
    default:
      for (int c = 0; c < 4; c++) out[c] = p[c] / 255.0f;
      break;
  }
}

static uint8_t to_byte(float v) {
  // NaN is made huge so that it clamps to 255 and shows up bright.
  if (std::isnan(v)) v = 1e9f;
  v = v < 0 ? 0 : v > 1 ? 1 : v;
  return (uint8_t)lrintf(v * 255.0f);
}

static void dump_colour(const char *prefix, const vk_rt &c, uint64_t draws) {
  VkFormat f = (VkFormat)c.image->format;
  // Clamped because the recorded view may name a level or layer this image does not have.
  uint32_t lv = std::min(dump_lv, c.image->levels - 1), ly = std::min(dump_ly, c.image->layers - 1);
  uint32_t w = std::max(1u, c.image->width >> lv), h = std::max(1u, c.image->height >> lv);
  uint32_t texel = colour_texel_bytes(f);
  if (!texel) {
    log_printf("[dump] pass %03d: format %d %ux%u (not dumped, %llu draws)\n", g_dump_no, (int)f, w, h,
               (unsigned long long)draws);
    return;
  }
  const uint8_t *px = read_back(c.image, VK_IMAGE_ASPECT_COLOR_BIT, lv, ly, w, h, texel);
  std::vector<uint8_t> rgb((size_t)w * h * 4), alpha((size_t)w * h * 4);
  float top = 0;
  for (size_t i = 0; i < (size_t)w * h; i++) {
    float v[4];
    texel_rgba(f, px + i * texel, v);
    for (int k = 0; k < 3; k++) {
      // A NaN counts as 1e9, so the logged maximum gives it away.
      float x = std::isnan(v[k]) ? 1e9f : v[k];
      if (x > top) top = x;
      rgb[4 * i + k] = to_byte(v[k]);
    }
    rgb[4 * i + 3] = 255;
    // Alpha goes into a grey picture of its own, since the colour picture is written opaque.
    alpha[4 * i] = alpha[4 * i + 1] = alpha[4 * i + 2] = to_byte(v[3]);
    alpha[4 * i + 3] = 255;
  }
  mkdir("shots", 0755);
  char path[300];
  if (f == VK_FORMAT_R16G16B16A16_SFLOAT && w >= 4 && h >= 4) {
    // Keeps the first texel of each 4x4 block as unconverted half floats, so values above 1
    // survive. Partial blocks at the edges are dropped, matching the w / 4 and h / 4 in the name:
    // a width of 10 takes x = 0 and 4.
    std::vector<uint8_t> quarter;
    for (uint32_t y = 0; y + 4 <= h; y += 4)
      for (uint32_t x = 0; x + 4 <= w; x += 4) quarter.insert(quarter.end(), px + ((size_t)y * w + x) * 8, px + ((size_t)y * w + x) * 8 + 8);
    snprintf(path, sizeof path, "%s%03d_rgba16f_%ux%u.raw", prefix, g_dump_no, w / 4, h / 4);
    save_raw(path, quarter.data(), quarter.size());
  }
  snprintf(path, sizeof path, "%s%03d_f%d_%ux%u.png", prefix, g_dump_no, (int)f, w, h);
  vk_save_png(path, rgb.data(), w, h);
  snprintf(path, sizeof path, "%s%03d_alpha.png", prefix, g_dump_no);
  vk_save_png(path, alpha.data(), w, h);
  log_printf("[dump] pass %03d: %llu draws, nvn fmt %#x, max value %g | %s\n", g_dump_no, (unsigned long long)draws,
             c.texture ? c.texture->format : 0u, top, draw_info_text);
}

void dump_pass(uint64_t draws) {
  // Each is read only when its flag below is true; a failed lookup leaves nothing to rely on.
  vk_rt c, d;
  bool colour = dump_tex && rt_image_existing(dump_tex, &c);
  bool depth = dump_depth && rt_image_existing(dump_depth, &d) && d.depth;
  if (colour && vk_ms_resolve) vk_ms_resolve(c.image);
  if (depth && vk_ms_resolve) vk_ms_resolve(d.image);
  char prefix[32];
  if (g_dump_frame == 0) snprintf(prefix, sizeof prefix, "shots/pass_");
  else snprintf(prefix, sizeof prefix, "shots/f%d_pass_", g_dump_frame);
  if (!colour) {
    VkFormat f = depth ? (VkFormat)d.image->format : VK_FORMAT_UNDEFINED;
    if (f == VK_FORMAT_D32_SFLOAT || f == VK_FORMAT_D24_UNORM_S8_UINT || f == VK_FORMAT_D32_SFLOAT_S8_UINT)
      dump_depth_only(prefix, d, draws);
    else
      log_printf("[dump] pass %03d: no colour 0 (%llu draws)\n", g_dump_no, (unsigned long long)draws);
  } else if (c.image->samples > 1) {
    // Vulkan cannot copy a multisampled image to a buffer, so such a pass only gets a log line.
    log_printf("[dump] pass %03d: multisampled (%llu draws)\n", g_dump_no, (unsigned long long)draws);
  } else {
    dump_colour(prefix, c, draws);
  }
  // Every pass takes a number, so that the files and lines of one frame line up whatever each pass was.
  g_dump_no++;
  // The text has been logged by now; the next pass starts with an empty one.
  draw_info_len = 0;
  draw_info_text[0] = 0;
}

void dump_frame_done() {
  // A request for 2 frames is taken at one present, the next present ends frame 0 and the one
  // after ends frame 1 and the dump. A request arriving meanwhile stays pending until a present
  // that finds no dump active.
  if (g_dump_active) {
    log_printf("[dump] frame %d done\n", g_dump_frame);
    if (--s_dump_left <= 0) {
      g_dump_active = 0;
    } else {
      g_dump_frame++;
      g_dump_no = 0;
    }
  } else if (int n = g_dump_request.exchange(0); n > 0) {
    s_dump_left = n;
    g_dump_no = g_dump_frame = 0;
    g_dump_active = 1;
  }
  draw_dump_active = g_dump_active != 0;  // the draw path writes its per-draw text while a dump runs
  if (g_hudtrace_active) {
    log_printf("[hud] frame done\n");
    g_hudtrace_active--;
  } else if (g_hudtrace_request.exchange(0)) {
    // Counted down by one at each later present; a new request is not looked at before it reaches
    // 0.
    g_hudtrace_active = 2;
  }
}
