// The HDR analysis the overlay shows: the result record the analysis publishes, and whether it is on.
#pragma once
#include <cstddef>
#include <cstdint>

struct hdr_analysis_result {
  float lum_max, lum_avg, lum_min;  // nits
  float cll_max, cll_avg;
  float centre_lum, centre_cll;
  float bt709, dci_p3, bt2020, outside;  // percentages of the sampled pixels
  float peak, game, ui;                  // effective peak, game and UI brightness (nits)
  float hdr10;                           // 1 for HDR10 output, 0 for scRGB
  uint32_t largest;                      // the largest histogram count
  uint32_t histogram[96 * 160];          // row-major, 96 rows (row 0 the lowest luminance) of 160 columns
};
static_assert(sizeof(hdr_analysis_result) == 61504, "the analysis record is 61,504 bytes");
static_assert(offsetof(hdr_analysis_result, histogram) == 64, "the histogram follows the 16 words");

// True, with a copy of the latest result, while the analysis is on and its result is recent.
bool vk_hdr_stats(hdr_analysis_result *out);
