// The HDR analysis the overlay shows: the result record the analysis publishes, and whether it is on.
#pragma once
#include <cstddef>
#include <cstdint>

struct hdr_analysis_result {
  float max_lum, avg_lum, min_lum;  // nits
  float max_cll, avg_cll;
  float centre_lum, centre_cll;
  float gamut_share[4];  // percent of the sampled pixels: BT.709, DCI-P3, BT.2020, outside
  float peak, game, ui;  // nits the picture was measured with
  float hdr10;           // 1.0 for HDR10 output, 0.0 for scRGB
  uint32_t hist_max;
  uint32_t hist[96 * 160];  // rows of luminance (log10 -2..4) by 160 screen columns
};
static_assert(sizeof(hdr_analysis_result) == 61504, "HDR analysis record");
static_assert(offsetof(hdr_analysis_result, hist) == 64, "the histogram follows the 16 words");

// The published result when it is at most 30 presents old (and HDR output and Analysis are on).
bool vk_hdr_stats(hdr_analysis_result *out);
