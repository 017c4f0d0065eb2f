// Screenshots of the presented window picture: the requests other threads make (a name, a burst of
// names, frame numbers from VORN_SHOT_AT), the decision once per presented frame, and the PNG writer.
#pragma once
#include <cstddef>
#include <cstdint>

// A requested name must be a plain file name: not empty, under 200 bytes, without '/', '\' or "..",
// since requests come from plugins and the debug channel and the file is written under shots/.
bool shot_name_ok(const char *name);
// Requests a screenshot of the next presented frame as shots/<name>; false (with a log line) when refused.
bool vk_request_shot(const char *name);
// Requests one screenshot per frame for `count` frames, named shots/<name>_<n>.png from n = 0.
bool vk_request_burst(const char *name, int count);
// For the frame being presented (frame number `frame`, counting from 1): whether it is shot and the path.
// Makes the shots folder when it is.
bool shot_decide(uint64_t frame, char *path, size_t size);
// Saves the read-back pixels (4 bytes a pixel, red and blue swapped when `swap_rb`) on a thread of its own.
void shot_start(const char *path, const uint8_t *pixels, uint32_t width, uint32_t height, bool swap_rb);
// Waits until every screenshot started so far is written, at most `max_ns`: the exit path calls it so
// that the shot of one of the last frames is not lost when the process ends right after it.
void shots_wait_written(uint64_t max_ns);
// Writes RGBA8 pixels as a PNG through a temporary file, so that a failed write leaves no partial file.
bool vk_save_png(const char *path, const uint8_t *rgba, uint32_t width, uint32_t height);
