// HDR output: the fragment-shader rewrites (the HDR variants of the game's grading, bloom and HUD
// passes, and the guard against NaN and infinite colours on every game fragment shader), the HDR colour
// library those variants call, and the parameter block and display values they are given.
#pragma once
#include "nvn/vulkan/hdr/hdr_stats.h"
#include <vulkan/vulkan.h>

#include <cstdint>
#include <string>

extern int g_hdr_out;  // 0 SDR, 1 HDR10 (PQ), 2 scRGB

// HDR pass kinds.
enum { HDR_KIND_NONE = 0, HDR_KIND_GRADING = 1, HDR_KIND_BLOOM = 2, HDR_KIND_HUD = 3 };

// The HDR variant of a translated fragment shader (kind 1-3): the game's main renamed, the library and a
// new main after it. Null (logged) when the text has no "void main()" or no " c0;". The caller frees it.
char *vk_hdr_wrap_fs(const char *glsl, int kind);
// The guarded form of a translated fragment shader: each declared output c0..c7 cleaned of NaN and
// infinite components and clamped after the game's main. Null when it has no main or no such output.
char *vk_hdr_guard_fs(const char *glsl);
// The text with its first "void main()" head renamed to `name` and `tail` after it (caller frees).
char *hdr_rename_main(const char *glsl, const char *name, const char *tail);
// The HDR colour library's GLSL (the HdrParams block at set 1, binding 23 and the hdr_* functions).
const char *vk_hdr_library_glsl();

// The display's values (SDL2 has no HDR window properties: both 1.0 here).
extern float g_hdr_headroom, g_hdr_sdr_white;
// min(PeakBrightness, headroom x 203) when the headroom is above 1, else PeakBrightness.
float vk_hdr_effective_peak(float peak_brightness, float headroom);
// The gamma pair (g, 2.2): g is 2.2 for GammaCorrection 1, 2.4 for 2, else 0 (the sRGB curve).
void vk_hdr_gamma(int correction, float *g, float *reference);
// The 96-byte HdrParams block of a draw from the live HDR settings; returns the bloom value.
float vk_hdr_params(float out[24]);
// The swapchain's metadata: *peak the effective peak, the return value (and *average) GameBrightness.
float vk_hdr_metadata_values(float *peak, float *average);

// ---- Pass detection (hdr_passes.cpp) ----
struct draw_hook_info;
struct nvn_texture;
// The game's FXAA pass, by its fragment program's content hash.
const uint64_t HDR_FXAA_HASH = 0x8530DED68F4407DFull;
// The pass kind a draw is (its HDR variant then draws it), from the draw hook record and its fragment hash.
int vk_hdr_draw(const draw_hook_info &info, uint64_t fragment_hash);
// How the draw of a kind went: drawn through its variant or not, and the program's state (-1 none).
void vk_hdr_variant_used(int kind, bool drawn, int state);
// At present, before the upscaler's step.
void vk_hdr_present(nvn_texture *presented);
bool vk_hdr_presented_bt2020();
// A colour target render passes keep in floating point.
bool vk_hdr_rt_float(const nvn_texture *texture);
// What detection has learnt (tests read it).
extern nvn_texture *hdr_grading_target, *hdr_full_screen;  // g_b and g_h
extern uint64_t hdr_grade_hash;
// Forgets everything learnt (tests start from it).
void vk_hdr_passes_reset();

// ---- The encode at frame end ----
struct vk_image;
// Inside a render pass on the window image (or, in tests, an offscreen RGBA16F or A2B10G10R10 image):
// draws the composed picture encoded as HDR10 (PQ, BT.2020) when g_hdr_out is 1 or as scRGB (linear
// BT.709, 1.0 = SDR white) when it is 2.
void vk_hdr_encode(VkCommandBuffer cb, VkRenderPass pass, vk_image *composed);

// ---- The swapchain's HDR choice ----
// 0 when HDR output is off or broken, else the configured format choice + 1 (1 Auto, 2 HDR10, 3 scRGB).
int hdr_wanted();
// The composition image could not be made: HDR output stays off until restart.
extern uint8_t hdr_broken;
// Test hook (no HDR display here): with RGBA16F or A2B10G10R10, frames while g_hdr_out is set are composed
// and encoded into an offscreen image of the window's size in that format, read back at the frame's end,
// and the window image is only cleared; VK_FORMAT_UNDEFINED turns it off.
void vk_hdr_offscreen(VkFormat format);
// The last frame the offscreen hook encoded (rows of width texels, tightly packed), or null.
const uint8_t *vk_hdr_offscreen_pixels(uint32_t *width, uint32_t *height, uint32_t *texel_bytes);
// The window format for the wish among the surface's formats: mode 1 HDR10 (the ST 2084 colour space with
// A2B10G10R10 or A2R10G10B10), 2 scRGB (extended sRGB linear with R16G16B16A16_SFLOAT), 0 neither (SDR).
// Logs the outcome and posts the overlay's notice when the wish changed since the last swapchain.
int hdr_swapchain_choice(const VkSurfaceFormatKHR *formats, uint32_t count, int wish, bool colorspace_ext,
                         VkSurfaceFormatKHR *out);
// Forgets the wish of the last swapchain (tests).
void hdr_swapchain_reset();

// Sends the swapchain's HDR metadata through set_hdr_metadata (null without VK_EXT_hdr_metadata) when the
// peak or the frame-average light level differs from what was last sent; true when it sent.
bool hdr_send_metadata(VkSwapchainKHR swapchain);
// Forgets what was sent (a new swapchain needs it again).
void hdr_metadata_reset();

// ---- HDR analysis (hdr_analysis.cpp) ----
// The result record is in hdr_stats.h (the overlay reads it).
// Measures the presented picture (a single-sample image) into the next read-back slot and publishes the
// newest finished measurement; runs while HDR output and the Analysis setting are on.
void vk_hdr_analyze(VkCommandBuffer cb, vk_image *presented);
// The analysis shader's text, with or without the subgroup reduction (tests compile both).
std::string hdr_analysis_glsl(bool subgroups);
// The published result when it is at most 30 presents old (and HDR output and Analysis are on).
