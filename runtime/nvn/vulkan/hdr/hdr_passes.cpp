// HDR output's pass detection: from the frame's draws, the game's FXAA pass (by its program), the
// colour-grading draw into the target the FXAA pass reads, the bloom composite and the HUD drawn into
// the full-screen image after it. The kinds found make the draw path use the HDR variants.
#include <cstdio>

#include "nvn/nvn_texture.h"
#include "nvn/vulkan/fsr/fsr.h"
#include "nvn/vulkan/hdr/hdr.h"
#include "nvn/vulkan/textures/textures.h"
#include "shell/config.h"
#include "shell/log.h"

// Learns the frame's structure from its draws and applies it to later ones. vk_hdr_draw classifies
// a draw by its target, textures, vertex count and program hash; vk_hdr_variant_used reports back
// whether the HDR variant really drew. vk_hdr_present ends the frame: it commits the grading
// program and full-screen image found, then clears the per-frame flags. Bloom and HUD kinds are
// returned only once grading has gone through its variant in the same frame.
nvn_texture *hdr_grading_target, *hdr_full_screen;
uint64_t hdr_grade_hash;

namespace {
// Target and first texture of the latest draws; at present time they show which image was copied
// to the presented one.
nvn_texture *last_color, *last_sampled;
uint64_t candidate;
bool have_candidate;
// Program of the latest short draw into the grading target before FXAA.
uint64_t last_b_hash;
bool have_last_b;
bool fxaa_seen, hud_seen, frame_graded, present_2020;
// Used only to log each program once; a fifth one is still classified, but not logged.
uint64_t bloom_hashes[4];
uint32_t nbloom;
int last_logged[4] = {-1, -1, -1, -1};
const char *const k_kind_names[4] = {"none", "colour grading", "bloom add", "HUD"};
}  // namespace

// g_b and g_h are kept across frames: a freed record must not be taken for a new one at its address.
static void forget(nvn_texture *t) {
  if (hdr_grading_target == t) hdr_grading_target = nullptr;
  if (hdr_full_screen == t) hdr_full_screen = nullptr;
  if (last_color == t) last_color = nullptr;
  if (last_sampled == t) last_sampled = nullptr;
}

static void registered() {
  // The static's initialiser runs once, so the callback is registered a single time.
  static bool done = vk_on_texture_destroyed(forget);
  (void)done;
}

static const vk_image *image_of(const nvn_texture *t) { return t ? (const vk_image *)(uintptr_t)t->image : nullptr; }
static bool gpu_owned(const nvn_texture *t) { return image_of(t) && image_of(t)->gpu_owned; }
// Without an image, the texture's format decides.
static bool is_depth(const nvn_texture *t) {
  const vk_image *im = image_of(t);
  return im ? (im->aspect & (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT)) != 0
            : renderer_format_is_depth(t->format);
}

int vk_hdr_draw(const draw_hook_info &d, uint64_t hash) {
  registered();
  // 1.
  last_color = d.color;
  // A draw without textures keeps the earlier value.
  if (d.ntextures) last_sampled = d.textures[0];
  nvn_texture *first = d.ntextures ? d.textures[0] : nullptr;
  // 2.
  if (hash == HDR_FXAA_HASH) {
    if (first && gpu_owned(first) && first != hdr_grading_target) {
      hdr_grading_target = first;
      log_printf("[hdr] colour grading target: %ux%u\n", first->width, first->height);
    }
    // Only the frame's first FXAA draw nominates a program, and it takes effect at present, so the
    // hash stays fixed within a frame.
    if (!fxaa_seen && have_last_b) candidate = last_b_hash, have_candidate = true;
    fxaa_seen = true;
    return HDR_KIND_NONE;
  }
  // 3.
  if (!fxaa_seen) {
    // Each match overwrites the last: if programs A, B and C draw here before FXAA, C becomes the
    // candidate.
    if (hdr_grading_target && d.color == hdr_grading_target && d.count <= 6) {
      last_b_hash = hash;
      have_last_b = true;
      if (hdr_grade_hash && hash == hdr_grade_hash) return HDR_KIND_GRADING;
    }
    return HDR_KIND_NONE;
  }
  // 4.
  if (!hdr_full_screen || d.color != hdr_full_screen) return HDR_KIND_NONE;
  bool samples_g_h = false, samples_g_b = false;
  for (uint32_t i = 0; i < d.ntextures && i < 16; i++) {
    samples_g_h |= d.textures[i] == hdr_full_screen;
    samples_g_b |= hdr_grading_target && d.textures[i] == hdr_grading_target;
  }
  if (!hud_seen) {
    bool other_gpu = false, smaller = false;
    for (uint32_t i = 0; i < d.ntextures && i < 16; i++) {
      const nvn_texture *t = d.textures[i];
      if (!t || t == d.color || !gpu_owned(t)) continue;
      other_gpu = true;
      // Smaller in both directions: for a 1920x1080 image, a 960x540 source counts and a 1920x540
      // one does not.
      if (t != hdr_grading_target && t->width < hdr_full_screen->width && t->height < hdr_full_screen->height)
        smaller = true;
    }
    if (d.count <= 6 && other_gpu) {
      // Returns without setting hud_seen, so a later draw can still be bloom or start the HUD.
      if (!smaller) return HDR_KIND_NONE;
      bool known = false;
      for (uint32_t i = 0; i < nbloom; i++) known |= bloom_hashes[i] == hash;
      if (!known && nbloom < 4) {
        bloom_hashes[nbloom++] = hash;
        log_printf("[hdr] bloom add: fragment program %016llx (samples %ux%u)\n", (unsigned long long)hash,
                   first ? first->width : 0, first ? first->height : 0);
      }
      return frame_graded ? HDR_KIND_BLOOM : HDR_KIND_NONE;
    }
    // The first draw that is longer, or samples no other GPU-owned image, starts the HUD, and
    // bloom is no longer looked for until the next frame.
    hud_seen = true;
  }
  // A draw that samples the full-screen or grading image reworks the picture, so it is not HUD.
  if (!frame_graded || samples_g_h || samples_g_b) return HDR_KIND_NONE;
  return HDR_KIND_HUD;
}

void vk_hdr_variant_used(int kind, bool drawn, int state) {
  // Set only when the variant drew; if it was not ready, bloom and HUD keep the game's shaders
  // too.
  if (kind == HDR_KIND_GRADING && drawn) frame_graded = true;
  // Logs only when a kind's outcome changes, not on every draw.
  if (kind < 1 || kind > 3 || last_logged[kind] == (int)drawn) return;
  last_logged[kind] = drawn;
  float p[24];
  vk_hdr_params(p);
  log_printf("[hdr] %s: %s (program state %d); tonemap %.0f gamma %.1f game/ui %.3f peak ratio %.3f exposure %.2f on %.0f\n",
             k_kind_names[kind], drawn ? "drawn through its HDR variant" : "HDR variant not ready, the game's own shader",
             state, (double)p[0], (double)p[1], (double)p[2], (double)p[3], (double)p[4], (double)p[12]);
}

void vk_hdr_present(nvn_texture *t) {
  registered();
  // 1.
  if (t && t == last_color && last_sampled && last_sampled != t && !is_depth(last_sampled) &&
      last_sampled != hdr_full_screen) {
    hdr_full_screen = last_sampled;
    log_printf("[hdr] full-screen image: %ux%u\n", hdr_full_screen->width, hdr_full_screen->height);
  }
  // 2.
  if (have_candidate && candidate != hdr_grade_hash) {
    hdr_grade_hash = candidate;
    log_printf("[hdr] colour grading: fragment program %016llx\n", (unsigned long long)hdr_grade_hash);
  }
  // 3.
  present_2020 = frame_graded;
  // Cleared after its value is kept for vk_hdr_presented_bt2020. The targets, grading hash and
  // bloom list carry over to the next frame.
  frame_graded = false;
  have_candidate = false;
  have_last_b = false;
  hud_seen = fxaa_seen = false;
  last_color = last_sampled = nullptr;
}

bool vk_hdr_presented_bt2020() { return present_2020 && g_hdr_out != 0; }

bool vk_hdr_rt_float(const nvn_texture *t) {
  if (!g_hdr_out || !t) return false;
  if (t == hdr_grading_target || t == hdr_full_screen) return true;
  const vk_image *im = image_of(t);
  if (im && im->presented) return true;
  // Targets not recognised above follow the scene setting.
  return config_live_hdr_scene() != 0;
}

// Detection then starts over: one frame's FXAA draw finds the target, the next nominates the
// program, and the third can return the grading kind.
void vk_hdr_passes_reset() {
  hdr_grading_target = hdr_full_screen = nullptr;
  hdr_grade_hash = 0;
  last_color = last_sampled = nullptr;
  have_candidate = have_last_b = false;
  fxaa_seen = hud_seen = frame_graded = present_2020 = false;
  nbloom = 0;
  for (int &k : last_logged) k = -1;
}
