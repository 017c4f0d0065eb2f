// Stand-in for the HDR analysis until it lands: never on.
#include "nvn/vulkan/hdr_stats.h"

bool vk_hdr_stats(hdr_analysis_result *) { return false; }  // stand-in until hdr_analysis lands
