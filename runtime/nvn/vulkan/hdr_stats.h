// The HDR analysis the overlay shows: whether it is on, with its numbers.
#pragma once

struct hdr_analysis_result;
bool vk_hdr_stats(hdr_analysis_result *out);
