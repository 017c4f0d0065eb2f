// The GPU profile: marks are timestamps in one query pool of 512, written at submission starts (top of
// pipe) and ends, at pass ends and at the renderer's own steps; at the end of the second frame they are
// read back (waiting for them) and printed in order, the gaps before submission starts counted as the
// GPU's idle time. Runs under the renderer lock.
#include "nvn/vulkan/device/gpuprof.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "nvn/vulkan/vk.h"
#include "shell/log.h"
#include "shell/plat.h"

enum { GP_QUERIES = 512, GP_MAX_MARKS = 511, GP_CPU = 16 };
enum { GP_POINT = 0, GP_SUB_START = 1, GP_SUB_END = 2, GP_PRESENT_END = 3 };

std::atomic<int> g_gpuprof_request;
char gp_pass_note[128];

static uint8_t gp_active;
static int gp_frames;
static uint32_t gp_n;
static int gp_pass;
static VkQueryPool gp_pool;
static uint32_t gp_ncpu;
static uint64_t gp_wait0;
static char gp_label[GP_QUERIES][64];
static uint8_t gp_kind[GP_QUERIES];
static uint64_t gp_cpu[GP_CPU];
static uint8_t gp_cpu_present[GP_CPU];

bool gp_running() { return gp_active; }
int gp_count_pass() { return ++gp_pass; }

static void write_mark(VkCommandBuffer cb, VkPipelineStageFlagBits stage, uint8_t kind, const char *label) {
  if (!gp_active || gp_n >= GP_MAX_MARKS) return;
  vkCmdWriteTimestamp(cb, stage, gp_pool, gp_n);
  snprintf(gp_label[gp_n], sizeof gp_label[0], "%s", label);
  gp_kind[gp_n++] = kind;
}

void gp_mark(VkCommandBuffer cb, const char *fmt, ...) {
  if (!gp_active || gp_n >= GP_MAX_MARKS) return;
  char label[64];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(label, sizeof label, fmt, ap);
  va_end(ap);
  write_mark(cb, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, GP_POINT, label);
}

void vk_gpuprof_mark(const char *label) {
  if (gp_active) gp_mark(vk_cmd(), "%s", label);
}

void vk_gpuprof_note(const char *note) {
  // Every draw of a marked program notes it; the pass mark names it once.
  if (!gp_active || strstr(gp_pass_note, note)) return;
  size_t n = strlen(gp_pass_note);
  snprintf(gp_pass_note + n, sizeof gp_pass_note - n, "%s", note);
}

void gp_submission(int kind, VkCommandBuffer cb) {
  if (!gp_active) return;
  switch (kind) {
    case 1:
      write_mark(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, GP_SUB_START, "(GPU idle: waiting for this submission)");
      break;
    case 2: write_mark(cb, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, GP_SUB_END, "end of a submission"); break;
    case 3:
      write_mark(cb, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, GP_PRESENT_END,
                 "end of the present submission (window picture, overlay)");
      break;
    case 4:
    case 5:
      if (gp_ncpu < GP_CPU) {
        gp_cpu[gp_ncpu] = plat_now_ns();
        gp_cpu_present[gp_ncpu++] = kind == 5;
      }
      break;
    default: break;
  }
}

// Marks that go back in time (other than a submission start, whose top-of-pipe stamp may precede the end
// of the work before it), or a last mark not after the first, mean the timestamps cannot be trusted.
static bool usable(const uint64_t *t, uint32_t n) {
  uint64_t latest = t[0];
  for (uint32_t i = 1; i < n; i++) {
    if (gp_kind[i] != GP_SUB_START && t[i] < latest) return false;
    if (t[i] > latest) latest = t[i];
  }
  return t[n - 1] > t[0];
}

static void print_profile(const uint64_t *t, uint32_t n) {
  if (!usable(t, n)) {
    log_printf("[gpuprof] no usable timestamps these frames: ask again\n");
    return;
  }
  const double period = g_vk.props.limits.timestampPeriod / 1e6;  // ms per tick
  auto ms = [&](uint64_t from, uint64_t to) { return (double)(int64_t)(to - from) * period; };
  log_printf("[gpuprof] -- frame 1\n");
  double idle = 0, total_idle = 0;
  int frames = 0;
  uint64_t frame_start = t[0];
  log_printf("[gpuprof] %7.3f ms  %s\n", 0.0, gp_label[0]);
  for (uint32_t i = 1; i < n; i++) {
    double d = ms(t[i - 1], t[i]);
    if (gp_kind[i] == GP_SUB_START) {
      double gap = d > 0 ? d : 0;
      idle += gap;
      if (gap >= 0.0005) log_printf("[gpuprof] %7.3f ms  %s\n", gap, gp_label[i]);
      continue;
    }
    log_printf("[gpuprof] %7.3f ms  %s\n", d, gp_label[i]);
    if (gp_kind[i] != GP_PRESENT_END) continue;
    double frame = ms(frame_start, t[i]);
    log_printf("[gpuprof] %7.3f ms  frame (GPU busy %.3f ms, idle %.3f ms)\n", frame, frame - idle, idle);
    total_idle += idle;
    idle = 0;
    frame_start = t[i];
    frames++;
    if (i + 1 < n) log_printf("[gpuprof] -- frame %d\n", frames + 1);
  }
  char cpu[400];
  size_t at = 0;
  cpu[0] = 0;
  for (uint32_t i = 0; i < gp_ncpu && at < 360; i++)
    at += (size_t)snprintf(cpu + at, sizeof cpu - at, "%s%.1f%s", i ? ", " : "", (double)(gp_cpu[i] - gp_cpu[0]) / 1e6,
                           gp_cpu_present[i] ? " (present)" : "");
  if (!gp_ncpu) snprintf(cpu, sizeof cpu, "-");
  log_printf("[gpuprof] GPU idle %.3f ms in %d frames | CPU: submitted at %s ms, and waited for the GPU %.1f ms "
             "meanwhile\n",
             total_idle, frames, cpu, (double)(stat_wait_ns.load() - gp_wait0) / 1e6);
}

static void stop() {
  gp_active = 0;
  uint32_t n = gp_n;
  if (n <= 1) return;
  // Every mark must be in a submission before it is waited for: a mark in the command buffer still
  // being recorded would never arrive.
  vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);
  vk_wait_seq(vk_pending_seq() - 1);
  static uint64_t t[GP_QUERIES];
  if (vkGetQueryPoolResults(g_vk.dev, gp_pool, 0, n, sizeof t, t, sizeof t[0],
                            VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT) != VK_SUCCESS)
    return;
  print_profile(t, n);
}

void vk_gpuprof_frame() {
  if (gp_active && ++gp_frames >= 2) stop();
  if (gp_active || !g_gpuprof_request.exchange(0)) return;
  if (!gp_pool) {
    VkQueryPoolCreateInfo qi = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
    qi.queryType = VK_QUERY_TYPE_TIMESTAMP;
    qi.queryCount = GP_QUERIES;
    VK_CHECK(vkCreateQueryPool(g_vk.dev, &qi, NULL, &gp_pool));
  }
  VkCommandBuffer cb = vk_cmd();
  vkCmdResetQueryPool(cb, gp_pool, 0, GP_QUERIES);
  gp_frames = 0;
  gp_n = 0;
  gp_pass = 0;
  gp_ncpu = 0;
  gp_wait0 = stat_wait_ns.load();
  gp_active = 1;
  gp_mark(cb, "start");
}
