// Scene tracking for the upscaler: every draw of the frame tells which render-size depth and colour
// targets the scene uses, which camera capture its uniforms hold, whether the menu's 3D models are being
// drawn, and when the HUD starts (the first 2D draw into the full-screen image, after the menu's models,
// or the final copy into a window texture). The frame summary says what the HUD start then runs.
#include <cstring>

#include "nvn/nvn_frame.h"
#include "nvn/nvn_texture.h"
#include "nvn/vulkan/fsr/fsr.h"
#include "nvn/vulkan/fsr/fsr_objvel.h"
#include "nvn/vulkan/renderer.h"
#include "nvn/vulkan/textures/textures.h"

// Render-size width and height: render_size compares both exactly, so a target that is off by one
// texel in either is not taken as part of the scene.
uint32_t fsr_rw, fsr_rh;
nvn_texture *fsr_full_screen;
uint8_t fsr_jitter_on;
uint8_t fsr_redirect;
uint8_t fsr_frame_fsr;
// Sequence number of the capture matched this frame. 0 stands for no match, which is why
// recent_captures stops before sequence 0.
uint64_t fsr_matched_seq;
uint32_t fsr_h_draws;
nvn_texture *fsr_last_color, *fsr_last_sampled;
nvn_texture *fsr_screenshot;
void (*fsr_hud_start)(const char *reason) = hud_start;

namespace {
// A null texture marks a free entry. count_in fills from the front, so both arrays have to be
// cleared when a frame opens.
struct slot {
  nvn_texture *texture;
  uint32_t draws;
};
bool frame_open;
slot depths[4], colors[4];
nvn_texture *mask_first;
uint32_t match_tries;
uint8_t menu_2d;
// Menu state of the current frame: draws seen with the main camera, draws seen with a menu camera,
// and the highest depth-target draw count at the moment the first 2D draw arrived.
uint32_t menu_models, menu_cams, menu_2d_scene;
// The previous frame's model counts, used as the number to wait for before the HUD may start in
// this one.
uint32_t menu_models_late, menu_cams_late;
}  // namespace

static bool render_size(const nvn_texture *t) { return t && t->width == fsr_rw && t->height == fsr_rh; }

static void count_in(slot (&slots)[4], nvn_texture *t) {
  for (slot &s : slots)
    if (s.texture == t || !s.texture) {
      s.texture = t;
      s.draws++;
      return;
    }
  // A fifth distinct target is not counted.
}

static void open_frame() {
  // This must run before the counters below are cleared. The main-camera count carries over when
  // the last frame had a menu whose first 2D draw came after fewer than 16 scene draws: 12 scene
  // draws and then 3 models give 3, while 20 scene draws give 0.
  menu_models_late = menu_2d && menu_2d_scene < 16 ? menu_models : 0;
  menu_cams_late = menu_cams;
  menu_2d = 0;
  menu_models = menu_cams = menu_2d_scene = 0;
  fsr_frame_fsr = fsr_redirect = 0;
  fsr_h_draws = 0;
  memset(depths, 0, sizeof depths);
  memset(colors, 0, sizeof colors);
  mask_first = nullptr;
  fsr_matched_seq = 0;
  match_tries = 0;
  frame_open = true;
  objvel_frame_open();
}

void fsr_frame_open_if_needed() {
  if (!frame_open) open_frame();
}

// The 32-bit words of the draw's vertex uniform buffers that a scan may read: an address in 1..2^32-1,
// more than 31 bytes, ending within 4 GiB; at most the first 16 KiB.
template <typename F>
static bool scan_uniforms(const draw_hook_info &d, F &&match) {
  // `match` is given a word index below `words`. Reading further on needs its own bounds check, as
  // holds_projection does for w + 1 and w + 4.
  for (uint32_t i = 0; i < d.nubos; i++) {
    uint64_t address, size;
    memcpy(&address, d.ubos[i], 8);
    memcpy(&size, d.ubos[i] + 8, 8);
    // The size is compared with what is left below 4 GiB instead of adding it to the address, so a
    // huge size cannot wrap around and pass.
    if (!address || address >= (1ull << 32) || size <= 31 || size > (1ull << 32) - address) continue;
    uint64_t n = size < 16384 ? size : 16384;
    if (!nvn_in_window(address, n)) continue;
    const uint8_t *p = nvn_mem(address);
    uint32_t words = (uint32_t)(n / 4);
    for (uint32_t w = 0; w < words; w++)
      if (match(p, w, words)) return true;
  }
  return false;
}

// Compares bits, not values: 0.0 and -0.0 differ here, and `p` needs no float alignment.
static bool word_is(const uint8_t *p, uint32_t w, float v) { return memcmp(p + 4 * w, &v, 4) == 0; }

// A capture's jittered m8 followed by its m9 one word (row-major) or four words (column-major) later.
static bool holds_projection(const uint8_t *p, uint32_t w, uint32_t words, float m8, float m9) {
  if (!word_is(p, w, m8)) return false;
  return (w + 1 < words && word_is(p, w + 1, m9)) || (w + 4 < words && word_is(p, w + 4, m9));
}

// The newest capture and those down to 7 below it that still exist; with_jitter: only jittered ones.
static uint32_t recent_captures(camjit_capture (&out)[8], bool with_jitter) {
  camjit_capture newest;
  if (!camjit_latest(&newest)) return 0;
  uint32_t n = 0;
  // Stops at sequence 1: with newest.seq 3 it asks for 3, 2 and 1. The result is ordered newest
  // first, which match_camera relies on.
  for (uint64_t k = 0; k < 8 && k < newest.seq; k++) {
    camjit_capture c;
    if (!camjit_get(newest.seq - k, &c)) continue;
    if (with_jitter && c.jitter_x == 0 && c.jitter_y == 0) continue;
    out[n++] = c;
  }
  return n;
}

static uint64_t match_camera(const draw_hook_info &d, bool with_jitter) {
  camjit_capture caps[8];
  uint32_t n = recent_captures(caps, with_jitter);
  uint64_t found = 0;
  // Captures form the outer loop, so the newest one found in any of the buffers wins over an older
  // one that sits in an earlier buffer. Returns 0 when none is found.
  for (uint32_t k = 0; k < n && !found; k++)
    if (scan_uniforms(d, [&](const uint8_t *p, uint32_t w, uint32_t words) {
          return holds_projection(p, w, words, caps[k].m8_jittered, caps[k].m9_jittered);
        }))
      found = caps[k].seq;
  return found;
}

static bool main_camera_draw(const draw_hook_info &d) { return match_camera(d, false) != 0; }

static bool menu_camera_draw(const draw_hook_info &d) {
  camjit_menu_camera cams[4];
  uint32_t n = camjit_menu_cameras(cams, 4);
  // Written as a negated comparison so that a NaN viewport is turned away along with zero and
  // negative ones.
  if (!(d.viewport_w > 0) || !(d.viewport_h > 0)) return false;
  for (uint32_t i = 0; i < n; i++) {
    // An all-zero camera would match any zeroed stretch of uniform memory.
    if (cams[i].m0 == 0 && cams[i].m5 == 0) continue;
    bool hit = scan_uniforms(d, [&](const uint8_t *p, uint32_t w, uint32_t words) {
      return word_is(p, w, cams[i].m0) && w + 5 < words && word_is(p, w + 5, cams[i].m5);
    });
    if (hit) {
      camjit_menu_viewport(i, d.viewport_w, d.viewport_h);
      return true;
    }
  }
  return false;
}

static bool gpu_owned(const nvn_texture *t) {
  const vk_image *im = t ? (const vk_image *)(uintptr_t)t->image : nullptr;
  return im && im->gpu_owned;
}
static bool window_texture(const nvn_texture *t) {
  const vk_image *im = t ? (const vk_image *)(uintptr_t)t->image : nullptr;
  return im && im->presented;
}

// Runs for a draw in a fixed order: note the targets, count the scene's depth, match the camera,
// count colour targets, count menu models, then decide whether the HUD starts. Model counting
// comes before the decision, so a draw that completes the expected count is already included in
// it.
void vk_fsr_draw(const draw_hook_info &d) {
  // 1.
  if (!frame_open) open_frame();
  fsr_last_color = d.color;
  fsr_last_sampled = d.ntextures ? d.textures[0] : nullptr;
  if (d.color && d.color->screenshot) fsr_screenshot = d.color;
  bool scene_draw = d.depth_write && render_size(d.depth);
  // 2.
  if (scene_draw) count_in(depths, d.depth);
  // 3.
  if (scene_draw && fsr_jitter_on && !fsr_matched_seq && match_tries < 8) {
    // Tries are capped at 8 a frame because one try can scan every uniform buffer of the draw
    // against up to 8 captures.
    match_tries++;
    fsr_matched_seq = match_camera(d, true);
  }
  bool into_full = d.color && d.color == fsr_full_screen;
  // 4.
  if (!fsr_redirect && render_size(d.color) && !into_full) {
    if (!mask_first) mask_first = d.color;
    count_in(colors, d.color);
  }
  // 5.
  if (menu_2d && d.depth_write && into_full && render_size(d.depth)) {
    if (main_camera_draw(d))
      menu_models++;
    else if (menu_camera_draw(d))
      menu_cams++;
  }
  // 6.
  if (fsr_redirect || !fsr_full_screen) return;
  if (into_full) {
    bool samples_other = false;
    for (uint32_t i = 0; i < d.ntextures && i < 16; i++)
      samples_other |= d.textures[i] && d.textures[i] != fsr_full_screen && gpu_owned(d.textures[i]);
    // A small draw that samples another GPU-written image is taken as a composite into the
    // full-screen image, not as HUD, and is counted in fsr_h_draws.
    if (samples_other && d.count < 7) {
      fsr_h_draws++;
      return;
    }
    if (!menu_2d) {
      menu_2d = 1;
      // Taken once, at the first 2D draw, so scene draws that follow do not change what open_frame
      // tests against 16.
      for (const slot &s : depths) menu_2d_scene = s.draws > menu_2d_scene ? s.draws : menu_2d_scene;
    }
    if (!menu_models_late && !menu_cams_late) return fsr_hud_start("first HUD draw");
    // With 3 models expected, 2D draws that arrive after the second model still fall through. The
    // start waits for the third, and then for a draw that writes no depth.
    if (menu_models >= menu_models_late && menu_cams >= menu_cams_late && !d.depth_write)
      return fsr_hud_start("after the menu's 3D models");
    return;
  }
  if (d.color && window_texture(d.color)) {
    for (uint32_t i = 0; i < d.ntextures && i < 16; i++)
      if (d.textures[i] == fsr_full_screen) return fsr_hud_start("final draw (no HUD)");
  }
}

fsr_summary fsr_frame_summary() {
  fsr_summary s = {};
  for (const slot &d : depths)
    if (d.texture && d.draws > s.depth_draws) s.depth = d.texture, s.depth_draws = d.draws;
  uint64_t present = g_present_count;
  // The matched capture may no longer exist; then the latest one serves if it is at most one
  // present old: at present 100, one from 99 is accepted and one from 98 is not.
  if (fsr_matched_seq && camjit_get(fsr_matched_seq, &s.camera))
    s.camera_found = true;
  else if (camjit_latest(&s.camera) && s.camera.present + 1 >= present)
    s.camera_found = true;
  bool menus = menu_models_late || menu_cams_late;
  uint32_t l = s.depth_draws;
  // Under 16 depth draws is too little for a scene unless last frame had menu models: 5 draws run
  // with menus and do not without.
  s.run = s.depth && s.camera_found && (l >= 16 || (l > 0 && menus));
  // The mask: the first render-size colour target, when another one took more draws.
  uint32_t k = 0, other = 0;
  for (const slot &c : colors) {
    if (!c.texture) continue;
    if (c.texture == mask_first)
      k = c.draws;
    else if (c.draws > other)
      other = c.draws;
  }
  if (mask_first && k < other) {
    const vk_image *im = (const vk_image *)(uintptr_t)mask_first->image;
    if (im && im->samples <= 1 && im->aspect == VK_IMAGE_ASPECT_COLOR_BIT) s.mask = mask_first;
  }
  return s;
}

void fsr_scene_close() {
  // The menu counters are left alone here, since the next open_frame still has to carry them over.
  frame_open = false;
  fsr_redirect = 0;
  fsr_frame_fsr = 0;
  fsr_last_color = fsr_last_sampled = nullptr;
  fsr_screenshot = nullptr;
}

// Clears each pointer to `t` kept here, so that a later texture at the same address is not
// mistaken for it.
void fsr_scene_forget(nvn_texture *t) {
  for (slot &s : depths)
    if (s.texture == t) s = {};
  for (slot &s : colors)
    if (s.texture == t) s = {};
  if (mask_first == t) mask_first = nullptr;
  if (fsr_full_screen == t) fsr_full_screen = nullptr;
  if (fsr_last_color == t) fsr_last_color = nullptr;
  if (fsr_last_sampled == t) fsr_last_sampled = nullptr;
  if (fsr_screenshot == t) fsr_screenshot = nullptr;
}

void fsr_scene_reset() {
  fsr_scene_close();
  memset(depths, 0, sizeof depths);
  memset(colors, 0, sizeof colors);
  mask_first = nullptr;
  menu_2d = 0;
  // Unlike a plain close, this also drops the carried counts, so the next frame waits for no
  // models.
  menu_models = menu_cams = menu_2d_scene = menu_models_late = menu_cams_late = 0;
  fsr_matched_seq = 0;
  fsr_h_draws = 0;
  match_tries = 0;
}
