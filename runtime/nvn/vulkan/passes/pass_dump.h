// Render-pass dumps, a developer tool: for the requested number of frames, the colour target 0 (or the
// depth target of a depth-only pass) of every pass is read back at the pass's end and saved under shots/,
// with a log line per pass. Runs on the rendering thread under the renderer lock.
#pragma once
#include <atomic>
#include <cstdint>

// Frames to dump, set by the debug channel; taken at the next present (the dump covers the frames after).
extern std::atomic<int> g_dump_request;
// A two-frame HUD-anchoring trace (g_hudtrace_active of the HUD stage counts its frames), requested the same way.
extern std::atomic<int> g_hudtrace_request;
extern int g_dump_active, g_dump_frame, g_dump_no;
// The current pass's colour target 0 and depth target (texture records, looked up live when dumped) and
// the level and layer of the colour view.
extern uint64_t dump_tex, dump_depth;
extern uint32_t dump_lv, dump_ly;

// At the end of a pass while a dump is active: `draws` the draws the pass recorded.
void dump_pass(uint64_t draws);
// After each present: the dump's and the HUD trace's frame bookkeeping.
void dump_frame_done();
// A depth value of the dump as the grey level it is saved with, given the range of the values below 1.0.
uint8_t dump_depth_grey(float v, float min, float max);
