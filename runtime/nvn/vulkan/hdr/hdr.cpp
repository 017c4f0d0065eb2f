// HDR output's shader side: the HDR colour library (sRGB transfer pair, BT.709 luminance, BT.709 to
// BT.2020, OKLab, the AP1 clamp, grading, tone mapping and the intermediate encoding the present draw
// undoes), the HDR variants of the game's passes built around the translated shader's main, the NaN and
// infinity guard every game fragment shader gets, and the parameter block and display values.
#include "nvn/vulkan/hdr/hdr.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "nvn/vulkan/vk.h"
#include "shell/config.h"
#include "shell/log.h"
#include "ui/overlay.h"

int g_hdr_out;
float g_hdr_headroom = 1.0f, g_hdr_sdr_white = 1.0f;

// The parameter block is read as hdr_p[0] = tone mapper, gamma g, game/UI ratio, peak p; hdr_p[1]
// and hdr_p[2] = grading values and bloom; hdr_p[3].x = HDR on. vk_hdr_params must fill the same
// order. Powers are taken of the magnitude and the sign is put back, because pow of a negative
// base is undefined in GLSL. Grading scales luminance around 0.18, so with exposure 1 and no flare
// that grey stays where it is whatever the contrast. Tone mapper 0 clamps to 0..1, 1 passes
// through, and higher ones approach p: an input equal to p gives about 0.71 p.
static const char k_library[] = R"(
// ---- HDR library ----
layout(std140, set = 1, binding = 23) uniform HdrParams { vec4 hdr_p[6]; };
float hdr_clean1(float v) { return (isnan(v) || isinf(v)) ? 0.0 : v; }
vec3 hdr_clean(vec3 c) { return vec3(hdr_clean1(c.r), hdr_clean1(c.g), hdr_clean1(c.b)); }
vec3 hdr_spow(vec3 c, float e) { return sign(c) * pow(abs(c), vec3(e)); }
float hdr_spow1(float c, float e) { return sign(c) * pow(abs(c), e); }
vec3 hdr_srgb_dec(vec3 c) {
  vec3 a = abs(c);
  vec3 l = mix(pow((a + 0.055) / 1.055, vec3(2.4)), a / 12.92, lessThanEqual(a, vec3(0.04045)));
  return sign(c) * l;
}
vec3 hdr_srgb_enc(vec3 c) {
  vec3 a = abs(c);
  vec3 e = mix(1.055 * pow(a, vec3(1.0 / 2.4)) - 0.055, a * 12.92, lessThanEqual(a, vec3(0.0031308)));
  return sign(c) * e;
}
float hdr_y(vec3 c) { return dot(c, vec3(0.2126390059, 0.7151686788, 0.0721923154)); }
vec3 hdr_to2020(vec3 c) {
  const mat3 m = mat3(0.6274039, 0.0690973, 0.0163914, 0.3292830, 0.9195404, 0.0880133,
                      0.0433131, 0.0113623, 0.8955953);  // BT.2087, by columns
  return max(m * c, vec3(0.0));
}
vec3 hdr_oklab(vec3 c) {
  const mat3 to_lms = mat3(0.4122214708, 0.2119034982, 0.0883024619, 0.5363325363, 0.6806995451, 0.2817188376,
                           0.0514459929, 0.1073969566, 0.6299787005);
  const mat3 to_lab = mat3(0.2104542553, 1.9779984951, 0.0259040371, 0.7936177850, -2.4285922050, 0.7827717662,
                           -0.0040720468, 0.4505937099, -0.8086757660);
  return to_lab * hdr_spow(to_lms * c, 1.0 / 3.0);
}
vec3 hdr_from_oklab(vec3 lab) {
  const mat3 to_lms = mat3(1.0, 1.0, 1.0, 0.3963377774, -0.1055613458, -0.0894841775, 0.2158037573, -0.0638541728,
                           -1.2914855480);
  const mat3 to_rgb = mat3(4.0767416621, -1.2684380046, -0.0041960863, -3.3077115913, 2.6097574011, -0.7034186147,
                           0.2309699292, -0.3413193965, 1.7076147010);
  vec3 lms = to_lms * lab;
  return to_rgb * (lms * lms * lms);
}
vec3 hdr_clamp_ap1(vec3 c) {
  const mat3 to_ap1 = mat3(0.6130973, 0.0701942, 0.0206156, 0.3395229, 0.9163556, 0.1095698, 0.0473793, 0.0134526,
                           0.8698151);
  const mat3 from_ap1 = mat3(1.7050515, -0.1302564, -0.0240033, -0.6217907, 1.1408047, -0.1289690, -0.0832587,
                             -0.0105483, 1.1529722);
  return from_ap1 * max(to_ap1 * c, vec3(0.0));
}
vec3 hdr_grade(vec3 color) {
  float exposure = hdr_p[1].x, highlights = hdr_p[1].y, shadows = hdr_p[1].z, contrast = hdr_p[1].w;
  float saturation = hdr_p[2].x, blowout = hdr_p[2].y, flare = hdr_p[2].z;
  if (exposure == 1.0 && highlights == 1.0 && shadows == 1.0 && contrast == 1.0 && flare == 0.0 &&
      saturation == 1.0 && blowout == 0.0)
    return color;
  color *= exposure;
  float y = hdr_y(color);
  float yn = max(y, 0.0) / 0.18;
  float fl = yn > 0.0 ? (yn + flare) / yn : 1.0;
  float yc = yn > 0.0 ? pow(yn, contrast * fl) : 0.0;
  float yh = yc > 0.0 ? pow(yc, highlights) : 0.0;
  yh = mix(yc, yh, clamp(yc, 0.0, 1.0));
  float ys = yh > 0.0 ? pow(yh, 2.0 - shadows) : 0.0;
  ys = mix(ys, yh, clamp(yh, 0.0, 1.0));
  color *= y > 0.0 ? ys * 0.18 / y : 0.0;
  if (saturation != 1.0 || blowout != 0.0) {
    vec3 lab = hdr_oklab(color);
    if (blowout != 0.0) {
      float change = pow(1.0 - clamp(y * 100.0 / 10000.0, 0.0, 1.0), 100.0 * abs(blowout));
      lab.yz *= blowout < 0.0 ? 2.0 - change : change;
    }
    lab.yz *= saturation;
    color = hdr_clamp_ap1(hdr_from_oklab(lab));
  }
  return color;
}
vec3 hdr_tonemap(vec3 c) {
  float mode = hdr_p[0].x, p = hdr_p[0].w;
  if (mode < 0.5) return clamp(c, 0.0, 1.0);
  if (mode < 1.5) return c;
  return p * c / sqrt(c * c + p * p);
}
vec3 hdr_intermediate(vec3 lin) {
  float g = hdr_p[0].y, ratio = hdr_p[0].z;
  if (g > 0.0) return hdr_spow(hdr_spow(hdr_srgb_enc(lin), g) * ratio, 1.0 / g);
  return hdr_srgb_enc(lin * ratio);
}
)";

const char *vk_hdr_library_glsl() { return k_library; }

// Indexed directly by pass kind, hence the null entry 0. Each main runs the game's own main first
// and then reworks c0. Grading and bloom leave c0 as the game wrote it while hdr_p[3].x is below
// 0.5. The HUD variant cleans colour and clamps alpha in both cases, and with HDR on it decodes,
// moves to BT.2020 and encodes again with the same curve.
static const char *const k_kind_main[4] = {
    nullptr,
    // 1: colour grading
    R"(void main() {
  hdr_game_main();
  if (hdr_p[3].x >= 0.5) c0.rgb = hdr_intermediate(hdr_tonemap(hdr_to2020(hdr_grade(hdr_srgb_dec(hdr_clean(c0.rgb))))));
}
)",
    // 2: bloom add
    R"(void main() {
  hdr_game_main();
  if (hdr_p[3].x >= 0.5) {
    vec3 lin = hdr_srgb_dec(hdr_clean(c0.rgb));
    if (hdr_p[0].x < 0.5) lin = clamp(lin, 0.0, 1.0);
    c0.rgb = hdr_intermediate(hdr_tonemap(hdr_to2020(hdr_grade(lin * hdr_p[2].w))));
  }
}
)",
    // 3: HUD
    R"(void main() {
  hdr_game_main();
  vec3 c = hdr_clean(c0.rgb);
  c0.a = isnan(c0.a) ? 0.0 : clamp(c0.a, 0.0, 1.0);
  if (hdr_p[3].x < 0.5) {
    c0.rgb = clamp(c, 0.0, 256.0);
  } else {
    float g = hdr_p[0].y;
    vec3 lin = hdr_to2020(g > 0.0 ? hdr_spow(c, g) : hdr_srgb_dec(c));
    c0.rgb = min(g > 0.0 ? hdr_spow(lin, 1.0 / g) : hdr_srgb_enc(lin), vec3(256.0));
  }
}
)",
};

// The appended main calls hdr_game_main and writes c0, so text lacking either could not compile.
// The kind is checked before it indexes k_kind_main. On null the log line says that the pass is
// drawn unchanged.
char *vk_hdr_wrap_fs(const char *glsl, int kind) {
  if (!glsl || kind < 1 || kind > 3 || !strstr(glsl, "void main()") || !strstr(glsl, " c0;")) {
    log_printf("[hdr] the game's pass %d has no main() / c0 to wrap: drawn as it is\n", kind);
    return nullptr;
  }
  return hdr_rename_main(glsl, "hdr_game_main", (std::string(k_library) + k_kind_main[kind]).c_str());
}

// ---- Parameters and display values ----

float vk_hdr_effective_peak(float peak, float headroom) {
  // A headroom of 2 caps a peak of 1000 at 406. At 1 or below, which includes the initial value,
  // the configured peak stands.
  return headroom > 1.0f ? fminf(peak, headroom * 203.0f) : peak;
}

// A g of 0 works as a flag: the shaders and vk_hdr_params test g > 0 and otherwise use the
// piecewise sRGB curve.
void vk_hdr_gamma(int correction, float *g, float *reference) {
  *g = correction == 1 ? 2.2f : correction == 2 ? 2.4f : 0.0f;
  *reference = 2.2f;
}

// There is no clamp at 1, and vk_hdr_params depends on that, as it decodes values above 1.
static double srgb_dec(double p) { return p <= 0.04045 ? p / 12.92 : pow((p + 0.055) / 1.055, 2.4); }

// Index i lands in component i % 4 of hdr_p[i / 4], so out[12] is hdr_p[3].x. Entries from 13 on
// stay zero.
float vk_hdr_params(float out[24]) {
  memset(out, 0, 24 * sizeof(float));
  int tonemap = config_live_hdr_tonemap();
  float g, ref;
  vk_hdr_gamma(config_live_hdr_gamma(), &g, &ref);
  float game = config_live_hdr_game(), ui = config_live_hdr_ui();
  float peak = vk_hdr_effective_peak(config_live_hdr_peak(), g_hdr_headroom);
  // The peak relative to game brightness, never below 1 even when the peak is set lower than the
  // game brightness.
  double p = fmax(peak / (game > 0 ? game : 1), 1.0);
  // hdr_intermediate encodes with the sRGB curve and then decodes with g, which shifts levels. The
  // peak is taken through the inverse so that it comes out right: peak 800 and game 200 give 4,
  // which becomes about 4.28 for g 2.2, and the shader's encoding turns that back into 4.
  if (g > 0) p = srgb_dec(pow(p, 1.0 / g));
  out[0] = (float)tonemap;
  out[1] = g;
  // Scales the picture from game brightness to units of UI brightness: game 200 and UI 100 give 2,
  // so a level of 4 becomes 8 and is 800 nits at a UI white of 100. Tone mapper 0 keeps 1.
  out[2] = tonemap != 0 && ui > 0 ? game / ui : 1.0f;
  out[3] = (float)p;
  out[4] = config_live_hdr_exposure();
  // The sliders from here on are centred on 50, which becomes the neutral 1.0 that hdr_grade tests
  // for.
  out[5] = config_live_hdr_highlights() * 0.02f;
  out[6] = config_live_hdr_shadows() * 0.02f;
  out[7] = config_live_hdr_contrast() * 0.02f;
  out[8] = config_live_hdr_saturation() * 0.02f;
  // Counted from the middle in the opposite direction: a setting of 100 gives -1, which makes
  // hdr_grade raise chroma, and 0 gives 1, which lowers it towards the highlights.
  out[9] = 1.0f - config_live_hdr_highlight_saturation() * 0.02f;
  // The tenth power keeps low settings tiny: 50 gives 0.1, while 25 gives about 0.0001.
  out[10] = (float)(pow(config_live_hdr_flare() * 0.02, 10.0) * 0.1);
  out[11] = config_live_hdr_bloom() * 0.01f;
  out[12] = g_hdr_out ? 1.0f : 0.0f;
  return out[11];
}

float vk_hdr_metadata_values(float *peak, float *average) {
  *peak = vk_hdr_effective_peak(config_live_hdr_peak(), g_hdr_headroom);
  *average = config_live_hdr_game();
  return *average;
}

// ---- The swapchain's HDR choice ----

static int s_swapchain_wish = -1;  // the wish the current swapchain was made with (-1 none yet)
// What was said last: -1 off, 0 SDR (no HDR format offered), 1 HDR10, 2 scRGB, -2 nothing yet. Another
// HDRFormat with the same outcome says nothing again.
static int s_said = -2;

uint8_t hdr_broken;

int hdr_wanted() { return config_live_hdr() && !hdr_broken ? config_live_hdr_format() + 1 : 0; }

void hdr_swapchain_reset() { s_swapchain_wish = -1, s_said = -2; }

// Remembers the first surface format of each HDR kind, then picks by preference with the other
// kind as fallback: wish 2 on a display offering scRGB alone still yields mode 2. `out` is written
// when a format is picked and left untouched for mode 0, so the caller needs its own SDR format
// then.
int hdr_swapchain_choice(const VkSurfaceFormatKHR *f, uint32_t n, int wish, bool colorspace_ext, VkSurfaceFormatKHR *out) {
  int mode = 0;
  if (wish > 0) {
    int pq = -1, sc = -1;
    for (uint32_t k = 0; k < n; k++) {
      if (pq < 0 && f[k].colorSpace == VK_COLOR_SPACE_HDR10_ST2084_EXT &&
          (f[k].format == VK_FORMAT_A2B10G10R10_UNORM_PACK32 || f[k].format == VK_FORMAT_A2R10G10B10_UNORM_PACK32))
        pq = (int)k;
      if (sc < 0 && f[k].colorSpace == VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT && f[k].format == VK_FORMAT_R16G16B16A16_SFLOAT)
        sc = (int)k;
    }
    // Offered both: the configured choice decides, and Auto takes HDR10, the display's own signal.
    int pick = wish == 3 ? (sc >= 0 ? sc : pq) : (pq >= 0 ? pq : sc);
    if (pick >= 0) {
      *out = f[pick];
      mode = pick == pq ? 1 : 2;
    }
  }
  // Keeps "switched off" (-1) apart from "wanted but not offered" (0), which mode alone would
  // merge.
  int outcome = wish > 0 ? mode : -1;
  // A swapchain remade with the same wish, after a resize for example, says nothing.
  if (wish != s_swapchain_wish && (outcome != s_said || wish <= 0)) {
    if (wish > 0 && mode)
      log_printf("[hdr] on: %s window image (format %d, colour space %d)\n", mode == 1 ? "HDR10 (PQ)" : "scRGB",
                 (int)out->format, (int)out->colorSpace);
    else if (wish > 0) {
      log_printf("[hdr] the display offers no HDR format (%s): SDR\n",
                 colorspace_ext ? "is HDR on in the system's display settings?" : "no VK_EXT_swapchain_colorspace");
      overlay_notice("HDR", "This display offers no HDR output. Turn HDR on in the system's display settings, then "
                            "turn HDR off and on again here.");
    } else if (s_swapchain_wish > 0) {
      log_printf("[hdr] off\n");
    }
    // Switching off stores -1 here, so switching on again without an HDR format differs from it
    // and posts the notice once more, as the notice's own advice needs.
    s_said = outcome;
  }
  // Outside the condition, so that a change of wish that was not reported is still remembered for
  // the next call.
  s_swapchain_wish = wish;
  return mode;
}

// ---- Metadata ----

static float s_sent_peak = -1, s_sent_avg = -1;

void hdr_metadata_reset() { s_sent_peak = s_sent_avg = -1; }

bool hdr_send_metadata(VkSwapchainKHR swapchain) {
  if (!set_hdr_metadata || !swapchain) return false;
  float peak, avg;
  vk_hdr_metadata_values(&peak, &avg);
  // Exact comparison is enough, since an unchanged setting yields the very same floats again.
  if (peak == s_sent_peak && avg == s_sent_avg) return false;
  VkHdrMetadataEXT m = {VK_STRUCTURE_TYPE_HDR_METADATA_EXT};
  // The BT.2020 primaries and the D65 white point, in CIE xy.
  m.displayPrimaryRed = {0.708f, 0.292f};
  m.displayPrimaryGreen = {0.170f, 0.797f};
  m.displayPrimaryBlue = {0.131f, 0.046f};
  m.whitePoint = {0.3127f, 0.3290f};
  m.maxLuminance = peak;
  m.minLuminance = 0;
  m.maxContentLightLevel = peak;
  m.maxFrameAverageLightLevel = avg;
  set_hdr_metadata(g_vk.dev, 1, &swapchain, &m);
  // Stored after the call, so a return above for a missing function or swapchain does not count as
  // sent.
  s_sent_peak = peak, s_sent_avg = avg;
  return true;
}
