// A developer check (VORN_LATE_WRITES): the draw path notes small guest vertex ranges as it copies them,
// and at each present the notes are compared with guest memory, to find vertex data the game writes
// after the draw that used it was recorded.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nvn/vulkan/draw/latewrite.h"
#include "nvn/vulkan/renderer.h"
#include "shell/log.h"
#include "shell/plat.h"

enum { MAX_RANGES = 4096, MAX_BYTES = 512, MAX_TOLD = 300, SUMMARY_FRAMES = 600 };

struct late_range {
  uint32_t addr, len, stride, count;
  uint64_t prog;
  float vp_y;
  bool depth_only;
  uint8_t bytes[MAX_BYTES];
};

static late_range s_ranges[MAX_RANGES];
static uint32_t s_nranges;
static uint32_t s_told, s_frames, s_checked, s_checked_quads, s_changed;

bool vk_latewrite_on() {
  static int on = -1;  // read once
  if (on < 0) {
    const char *v = getenv("VORN_LATE_WRITES");
    on = v && strtol(v, nullptr, 10) != 0;
  }
  return on != 0;
}

void vk_latewrite_note(uint32_t addr, uint32_t len, uint32_t stride, uint32_t count, uint64_t prog, float vp_y,
                       bool depth_only) {
  if (!vk_latewrite_on() || len == 0 || len > MAX_BYTES || s_nranges == MAX_RANGES) return;
  late_range &r = s_ranges[s_nranges++];
  r = {addr, len, stride, count, prog, vp_y, depth_only, {}};
  memcpy(r.bytes, g_guest_base + addr, len);
}

// Up to four vertices as " (x y z)": the first three floats of each that lies inside the copy.
static void vertices(const uint8_t *bytes, const late_range &r, char *out, size_t cap) {
  out[0] = 0;
  if (r.stride < 12) return;
  size_t at = 0;
  for (uint32_t v = 0; v < 4 && v < r.count && (uint64_t)v * r.stride + 12 <= r.len; v++) {
    float f[3];
    memcpy(f, bytes + (size_t)v * r.stride, 12);
    int n = snprintf(out + at, cap - at, " (%.3g %.3g %.3g)", f[0], f[1], f[2]);
    if (n < 0 || (size_t)n >= cap - at) break;
    at += (size_t)n;
  }
}

void vk_latewrite_frame() {
  if (!vk_latewrite_on()) return;
  for (uint32_t i = 0; i < s_nranges; i++) {
    const late_range &r = s_ranges[i];
    bool quad = r.depth_only && r.count == 4;
    if (quad) s_checked_quads++;
    s_checked++;
    const uint8_t *now = g_guest_base + r.addr;
    if (memcmp(now, r.bytes, r.len) == 0) continue;
    s_changed++;
    if (s_told >= MAX_TOLD) continue;
    s_told++;
    char was[160], is[160];
    vertices(r.bytes, r, was, sizeof was);
    vertices(now, r, is, sizeof is);
    log_printf("[latew] present %llu: vs %llx %s vp y %.0f, %u vertices at %llx (%u bytes) changed after the copy\n"
               "[latew]   copied:%s\n[latew]   now:   %s\n",
               (unsigned long long)g_present_count, (unsigned long long)r.prog, r.depth_only ? "depth-only" : "colour",
               r.vp_y, r.count, (unsigned long long)r.addr, r.len, was, is);
  }
  s_nranges = 0;
  if (++s_frames % SUMMARY_FRAMES == 0)
    log_printf("[latew] %u frames: %u small vertex ranges checked (%u depth-only 4-vertex), %u changed after their copy\n",
               s_frames, s_checked, s_checked_quads, s_changed);
}
