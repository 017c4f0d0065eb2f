// Statistics (see exec_stats.h). The counters belong to the stages that count them;
// the report only reads and resets them. Counters the workers update are atomics and are taken by
// exchange; the report runs under the renderer lock, which the render thread's plain counters need.
#include "nvn/vulkan/draw/exec_stats.h"

#include <cstdlib>

#include "nvn/nvn_live.h"
#include "nvn/nvn_program.h"
#include "nvn/nvn_texture.h"
#include "nvn/vulkan/draw/compute.h"
#include "nvn/vulkan/draw/draw.h"
#include "nvn/vulkan/draw/exec.h"
#include "nvn/vulkan/passes/passes.h"
#include "nvn/vulkan/shaders/pipelines.h"
#include "nvn/vulkan/frame/present.h"
#include "nvn/vulkan/shaders/programs.h"
#include "nvn/vulkan/shaders/shader_jobs.h"
#include "nvn/vulkan/draw/vertex.h"
#include "nvn/vulkan/vk.h"
#include "shell/log.h"

// Gathers the counters that the draw, shader and pass stages bump and turns them into at most two
// log lines per period. Control arrives after each executed list: the frame timer is updated
// first, then the report runs if the period is over. Dropped draws come in separately through the
// skip counters, which the report later drains. Reading a counter also empties it, so each report
// covers only the time since the previous one.
std::atomic<uint64_t> stat_exec_ns, stat_upload_ns;

namespace {

// A minimum, since the check runs only after a list: with lists 1.5 s apart, the report comes at 3
// s and its amounts cover all 3 s.
enum : uint64_t { STATS_PERIOD_NS = 2000000000ull };

// ~0 in `frame_seen` means no frame yet, and 0 in `last_report_ns` means no period has started.
uint64_t last_report_ns, frame_seen = ~0ull, frame_start_ns, slowest_frame_ns;
uint64_t gpu_wait_reported;  // stat_wait_ns is a running total (the GPU profile reads it too)

// Reading and zeroing in one step keeps an increment that a worker makes in between from being
// lost.
uint64_t take(std::atomic<uint64_t> &c) { return c.exchange(0); }
double ms(uint64_t ns) { return (double)ns / 1e6; }
double avg_ms(uint64_t ns, uint64_t n) { return n ? ms(ns) / (double)n : 0.0; }

void report() {
  // Held in locals because they are used again below; a second take would return 0.
  uint64_t skipped = take(stat_skipped), waits = take(stat_waits), cached = take(stat_prog_cached);
  uint64_t translations = take(stat_job_n), pipelines = take(stat_pipe_builds);
  // Only the growth is printed: a total of 500 ms with 420 ms already reported gives 80 ms. The
  // total itself is never reset here.
  uint64_t gpu_wait = stat_wait_ns.load() - gpu_wait_reported;
  gpu_wait_reported += gpu_wait;
  uint64_t passes = stat_passes, copied = stat_copy_bytes;
  stat_passes = 0;
  stat_copy_bytes = 0;
  log_printf("[vk] 2s: vcache %llu hits %llu copies | %llu draws, %llu skipped, %llu passes, %llu dispatches, "
             "%llu snapshots, %d compiles | exec %.0f ms (uploads %.0f) gpu wait %.0f ms, copied %.1f MB\n",
             (unsigned long long)take(stat_vc_hits), (unsigned long long)take(stat_vc_refresh),
             (unsigned long long)take(stat_draws), (unsigned long long)skipped, (unsigned long long)passes,
             (unsigned long long)take(stat_dispatches), (unsigned long long)take(stat_snapshots),
             (int)take(stat_compiles), ms(take(stat_exec_ns)), ms(take(stat_upload_ns)), ms(gpu_wait),
             (double)copied / 1048576.0);
  // Drained before the early return below, so a quiet period's values do not leak into a later
  // report.
  uint64_t skip_prog = take(stat_skip_prog), skip_pipe = take(stat_skip_pipe), skip_frames = take(stat_skip_frames);
  uint64_t waited = take(stat_waited_ns), rescued = take(stat_rescued);
  uint64_t job_ns = take(stat_job_ns), job_max = take(stat_job_max);
  uint64_t pipe_ns = take(stat_pipe_build_ns), pipe_max = take(stat_pipe_build_max);
  uint64_t spirv_n = take(stat_spirv_n), spirv_ns = take(stat_spirv_ns), spirv_max = take(stat_spirv_max);
  uint64_t lat_n = take(stat_latency_n), lat_ns = take(stat_latency_ns), lat_max = take(stat_latency_max);
  uint64_t pw_new = take(stat_pw_new), pw_known = take(stat_pw_known);
  uint64_t slowest = slowest_frame_ns;
  slowest_frame_ns = 0;
  if (!skipped && !waits && !cached && !translations && !pipelines) return;
  // `stat_pw_left` is a current level, not a per-period count, so it is loaded without a reset and
  // shown as 0 when negative.
  log_printf("[vk] 2s builds: %llu programs from the cache | skipped %llu (program %llu, pipeline %llu) in %llu frames | "
             "waited %.0f ms in %llu waits, %llu ready in time | translate %llu x %.1f ms (max %.0f), spirv %llu x %.1f "
             "(max %.0f), pipeline %llu x %.1f (max %.0f) | needed -> ready %.0f ms avg, %.0f max | slowest frame %.1f ms "
             "| prewarm %llu new, %llu cached, %llu queued\n",
             (unsigned long long)cached, (unsigned long long)skipped, (unsigned long long)skip_prog,
             (unsigned long long)skip_pipe, (unsigned long long)skip_frames, ms(waited), (unsigned long long)waits,
             (unsigned long long)rescued, (unsigned long long)translations, avg_ms(job_ns, translations), ms(job_max),
             (unsigned long long)spirv_n, avg_ms(spirv_ns, spirv_n), ms(spirv_max), (unsigned long long)pipelines, avg_ms(pipe_ns, pipelines), ms(pipe_max),
             avg_ms(lat_ns, lat_n), ms(lat_max), ms(slowest), (unsigned long long)pw_new,
             (unsigned long long)pw_known, (unsigned long long)(stat_pw_left.load() > 0 ? stat_pw_left.load() : 0));
}

}  // namespace

// A draw (or dispatch) dropped because its program or pipeline is not ready yet.
void skip_draw(std::atomic<uint64_t> &counter, uint64_t frame) {
  // Counts frames with skips, not skips: five drops in frame 7 and one in frame 8 add 2 here and 6
  // to `stat_skipped`.
  static uint64_t last_frame = ~0ull;
  if (frame != last_frame) {
    last_frame = frame;
    stat_skip_frames++;
  }
  stat_skipped++;
  counter++;
  static const bool log_on = getenv("VORN_SKIP_LOG") != nullptr;
  if (!log_on) return;
  const nvn_program *po = (const nvn_program *)nvn_live_find(NVN_KIND_PROGRAM, st.program);
  if (!po) return;
  const nvn_texture *rt0 = st.ncolor ? (const nvn_texture *)nvn_live_find(NVN_KIND_TEXTURE, st.color[0]) : nullptr;
  // The reason is told by the counter's address, so any counter other than `stat_skip_prog` prints
  // as "pipeline".
  log_printf("[skip] frame %llu %s vs %llx fs %llx | rt0 %p %ux%u f%#x\n", (unsigned long long)frame,
             &counter == &stat_skip_prog ? "program" : "pipeline",
             (unsigned long long)po->stages[NVN_STAGE_VERTEX].code, (unsigned long long)po->stages[NVN_STAGE_FRAGMENT].code,
             (const void *)rt0, rt0 ? rt0->width : 0, rt0 ? rt0->height : 0, rt0 ? rt0->format : 0);
}

void vk_stats_after_execute(uint64_t frame, uint64_t now_ns) {
  if (frame != frame_seen) {
    // A frame lasts from the end of its first list to the end of the next frame's first list: 100
    // ms and 133 ms give 33 ms. The first frame seen has no start to measure from.
    if (frame_seen != ~0ull && now_ns - frame_start_ns > slowest_frame_ns) slowest_frame_ns = now_ns - frame_start_ns;
    frame_seen = frame;
    frame_start_ns = now_ns;
  }
  static const bool on = getenv("VORN_VK_STATS") != nullptr;
  if (!on) return;
  // The first call only starts the period.
  if (!last_report_ns) last_report_ns = now_ns;
  if (now_ns - last_report_ns <= STATS_PERIOD_NS) return;
  last_report_ns = now_ns;
  report();
}
