// Compute dispatches through the command-list walk on lavapipe with the validation layer (programs
// written with the test assembler and translated for real), the compute table and its failed entries,
// the statistics report on an injected clock, and the quest photo's longer shader wait.
#include "vk/spirv_seal.h"
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "nvn/maxwell/maxwell_run.h"
#include "nvn/nvn_fixture.h"
#include "nvn/nvn_live.h"
#include "nvn/nvn_program.h"
#include "nvn/nvn_texture.h"
#include "nvn/vulkan/draw/compute.h"
#include "nvn/vulkan/draw/draw.h"
#include "nvn/vulkan/draw/exec.h"
#include "nvn/vulkan/draw/exec_stats.h"
#include "nvn/vulkan/passes/passes.h"
#include "nvn/vulkan/shaders/pipelines.h"
#include "nvn/vulkan/shaders/programs.h"
#include "nvn/vulkan/shaders/shader_jobs.h"
#include "nvn/vulkan/draw/vertex.h"
#include "core/contract.h"
#include "support/child.h"
#include "vk/exec_lists.h"
#include "vk/vk_fixture.h"

namespace {

// Copies assembled code into fresh guest memory; returns its address.
uint64_t put_code(const mxa_program &p) {
  std::vector<uint8_t> b = p.bytes();
  uint64_t at = galloc((uint32_t)b.size(), 256);
  memcpy(g_guest_base + at, b.data(), b.size());
  return at;
}

// A live program record with the given stages' code (stage_mask bit per stage).
uint64_t program_with(uint32_t stage, uint64_t code) {
  nvn_program *po = (nvn_program *)nvn_live_alloc(NVN_KIND_PROGRAM);
  po->stage_mask = 1u << stage;
  po->stages[stage].stage = stage;
  po->stages[stage].code = code;
  return (uint64_t)(uintptr_t)po;
}

uint64_t good_compute() {
  mxa_program p;
  mxr_li(p, 1, 0x1234);
  mxr_store(p, 1, 0);  // a global store: the shader reads global memory
  return program_with(NVN_STAGE_COMPUTE, put_code(p));
}

uint64_t failing_compute() {
  mxa_program p;
  p.op((uint64_t)0);  // no instruction has the all-zero word
  return program_with(NVN_STAGE_COMPUTE, put_code(p));
}

// Runs BindProgram + DispatchCompute records through backend_execute and waits for the GPU.
void dispatch(uint64_t program, uint64_t x, uint64_t y, uint64_t z) {
  list_builder b{galloc(1024, 8)};
  uint64_t start = b.at;
  b.rec(NVN_OP_BIND_PROGRAM, {program});
  b.rec(NVN_OP_DISPATCH, {x, y, z});
  b.end();
  backend_execute(start);
  renderer_sync();
}

struct dispatch_row {
  const char *name;
  std::function<uint64_t()> program;
  uint64_t x, y, z;
  uint64_t dispatches, skipped;  // what the row adds
};

int dispatch_cases() {
  uint64_t good = good_compute();
  const dispatch_row rows[] = {
      {"a program with compute code runs", [&] { return good; }, 2, 1, 1, 1, 0},
      {"the same code again uses its entry", [&] { return good; }, 1, 3, 2, 1, 0},
      {"a count of 0 does nothing", [&] { return good; }, 4, 0, 1, 0, 0},
      {"no program does nothing", [] { return 0ull; }, 1, 1, 1, 0, 0},
      {"no compute code counts a skipped draw", [] { return program_with(NVN_STAGE_VERTEX, 0x1000); }, 1, 1, 1, 0, 1},
      {"counts past the device's limit are dropped", [&] { return good; }, 1ull << 32, 1, 1, 0, 0},
  };
  for (const dispatch_row &r : rows) {
    uint64_t d0 = stat_dispatches, s0 = stat_skipped;
    dispatch(r.program(), r.x, r.y, r.z);
    if (stat_dispatches - d0 != r.dispatches || stat_skipped - s0 != r.skipped) {
      log_printf("case failed: %s (%llu dispatches, %llu skipped)\n", r.name,
                 (unsigned long long)(stat_dispatches - d0), (unsigned long long)(stat_skipped - s0));
      return 1;
    }
  }
  CHILD_CHECK(g_cs_n == 1 && g_cs_tab[0].compute && g_cs_tab[0].compute->pipeline);
  CHILD_CHECK(st.targets_changed == 1);
  return 0;
}

TEST(VkCompute, DispatchesRunAndAreCounted) {
  VK_NEED_DISPLAY();
  nvn_boot();
  temp_dir dir;
  vk_case c;
  c.env = {"VORN_SYNC_SHADERS=1", "VORN_NO_PIPELIST=1", "VORN_NO_PREWARM=1"};
  child_result r = vk_run(dir, c, dispatch_cases);
  EXPECT_VK_OK(r);
  EXPECT_TRUE(r.has_line("uses global memory (not available: zeros)\n")) << r.output;
  EXPECT_TRUE(r.has_line("[compute] dispatch 4294967296x1x1 beyond the device's limits: dropped\n")) << r.output;
}

size_t count_of(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// A failed translation is logged once per code address while the table has room; past its 256 entries
// the code is translated (and logged) at each dispatch. Dispatches of failed code are dropped.
int table_cases() {
  uint64_t first = failing_compute();
  uint64_t d0 = stat_dispatches;
  dispatch(first, 1, 1, 1);
  dispatch(first, 1, 1, 1);
  CHILD_CHECK(g_cs_n == 1 && g_cs_tab[0].compute->prog.status == PROG_FAILED);
  for (uint32_t k = 1; k < CS_TAB_MAX; k++) dispatch(failing_compute(), 1, 1, 1);
  CHILD_CHECK(g_cs_n == CS_TAB_MAX);
  uint64_t beyond = failing_compute();
  dispatch(beyond, 1, 1, 1);
  dispatch(beyond, 1, 1, 1);
  CHILD_CHECK(g_cs_n == CS_TAB_MAX && stat_dispatches == d0);
  const nvn_program *po = (const nvn_program *)(uintptr_t)first;
  const nvn_program *pb = (const nvn_program *)(uintptr_t)beyond;
  log_printf("first code %llx beyond code %llx\n", (unsigned long long)po->stages[5].code,
             (unsigned long long)pb->stages[5].code);
  return 0;
}

// A compute pipeline built from cache/spirv words that pass the file checks but do not build (an entry
// point of another name) drops the file and compiles the text again, once: the pipeline is made.
TEST(VkCompute, CachedWordsThatDoNotBuildAreCompiledAgain) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  vk_case c;
  c.validation = false;  // the layer rightly reports the first, failing creation
  child_result r = vk_run(dir, c, [] {
    static const char text[] = "#version 450\nlayout(local_size_x = 1) in;\n"
                               "layout(set = 0, binding = 0) buffer B { uint v[]; } b;\nvoid main() { b.v[0] = 7u; }\n";
    auto build = [] {
      vk_compute *e = new vk_compute();
      e->result = (translation_result *)calloc(1, sizeof(translation_result));
      e->result->text = strdup(text);
      for (uint32_t &s : e->local_size) s = 1;
      build_compute(e);
      return e;
    };
    CHILD_CHECK(build()->prog.status.load() == PROG_READY);
    char path[64];
    snprintf(path, sizeof path, "cache/spirv/%016llx.spv",
             (unsigned long long)spirv_key(text, strlen(text), 5, nullptr, 0, false, 0, 0));
    std::string words = read_file(path), good = words;
    size_t at = words.find(std::string("main\0", 5));
    CHILD_CHECK(at != std::string::npos);
    words[at + 3] = 'x';
    reseal_spirv(words);  // valid words with a good checksum that still make no pipeline
    write_file(path, words);
    vk_compute *again = build();
    CHILD_CHECK(again->prog.status.load() == PROG_READY && again->pipeline);
    CHILD_CHECK(read_file(path) == good);
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(r.has_line("[shader] cs: cache/spirv/")) << r.output;
  EXPECT_TRUE(r.has_line(" does not build: dropped")) << r.output;
}

TEST(VkCompute, FailedTranslationsAndTheTable) {
  VK_NEED_DISPLAY();
  nvn_boot();
  temp_dir dir;
  vk_case c;
  c.env = {"VORN_SYNC_SHADERS=1", "VORN_NO_PIPELIST=1", "VORN_NO_PREWARM=1"};
  child_result r = vk_run(dir, c, table_cases);
  EXPECT_VK_OK(r);
  unsigned long long first = 0, beyond = 0;
  size_t at = r.output.find("first code ");
  ASSERT_NE(at, std::string::npos) << r.output;
  ASSERT_EQ(sscanf(r.output.c_str() + at, "first code %llx beyond code %llx", &first, &beyond), 2);
  auto line = [](unsigned long long code) {
    char s[160];
    snprintf(s, sizeof s, "[compute] translate failed: unknown instruction 0000000000000000 at 0x8 (code %llx)\n", code);
    return std::string(s);
  };
  EXPECT_EQ(count_of(r.output, line(first)), 1u) << r.output;
  EXPECT_EQ(count_of(r.output, line(beyond)), 2u) << r.output;
  EXPECT_EQ(count_of(r.output, "[compute] translate failed: "), CS_TAB_MAX + 2u) << r.output;
}

// ---- The statistics report on an injected clock ----

enum : uint64_t { T0 = 1000000000000ull, MS = 1000000ull };

void set_counters() {
  stat_vc_hits = 5;
  stat_vc_refresh = 6;
  stat_draws = 3;
  stat_passes = 4;
  stat_dispatches = 2;
  stat_snapshots = 1;
  stat_compiles = 7;
  stat_exec_ns = 12 * MS;
  stat_upload_ns = 3 * MS;
  stat_copy_bytes = 3 * 1048576 / 2;
}

void set_build_counters() {
  stat_skipped = 2;
  stat_skip_prog = 1;
  stat_skip_pipe = 1;
  stat_skip_frames = 1;
  stat_prog_cached = 9;
  stat_waits = 3;
  stat_waited_ns = 4 * MS;
  stat_rescued = 2;
  stat_job_n = 2;
  stat_job_ns = 3 * MS;
  stat_job_max = 2 * MS;
  stat_pipe_builds = 1;
  stat_pipe_build_ns = 5 * MS;
  stat_pipe_build_max = 5 * MS;
  stat_spirv_n = 2;
  stat_spirv_ns = 5 * MS;
  stat_spirv_max = 4 * MS;
  stat_latency_n = 2;
  stat_latency_ns = 10 * MS;
  stat_latency_max = 7 * MS;
  stat_pw_new = 4;
  stat_pw_known = 5;
}

TEST(VkStats, ReportEveryTwoSecondsAndReset) {
  child_result r = run_child([] {
    setenv("VORN_VK_STATS", "1", 1);
    set_counters();
    vk_stats_after_execute(1, T0);              // the first execute starts the period
    vk_stats_after_execute(1, T0 + 2000 * MS);  // exactly 2 s: not yet
    log_printf("-- before the first report\n");
    vk_stats_after_execute(2, T0 + 2500 * MS);  // frame 1 lasted 2.5 s; the report resets it
    if (stat_draws || stat_passes || stat_copy_bytes || stat_vc_hits || stat_exec_ns) return 2;
    vk_stats_after_execute(3, T0 + 2600 * MS);  // frame 2: 100 ms
    set_counters();
    set_build_counters();
    vk_stats_after_execute(3, T0 + 4700 * MS);
    if (stat_skipped || stat_waits || stat_job_n || stat_latency_max || stat_pw_new || stat_prog_cached ||
        stat_spirv_n || stat_spirv_max || stat_upload_ns)
      return 3;
    log_printf("-- after the second report\n");
    vk_stats_after_execute(3, T0 + 6800 * MS);
    return 0;
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string first =
      "[vk] 2s: vcache 5 hits 6 copies | 3 draws, 0 skipped, 4 passes, 2 dispatches, 1 snapshots, 7 compiles | "
      "exec 12 ms (uploads 3) gpu wait 0 ms, copied 1.5 MB\n";
  std::string second = first;
  second.replace(second.find("0 skipped"), 9, "2 skipped");
  const std::string builds =
      "[vk] 2s builds: 9 programs from the cache | skipped 2 (program 1, pipeline 1) in 1 frames | waited 4 ms in 3 "
      "waits, 2 ready in time | translate 2 x 1.5 ms (max 2), spirv 2 x 2.5 (max 4), pipeline 1 x 5.0 (max 5) | "
      "needed -> ready 5 ms avg, 7 max | slowest frame 100.0 ms | prewarm 4 new, 5 cached, 0 queued\n";
  const std::string zeros =
      "[vk] 2s: vcache 0 hits 0 copies | 0 draws, 0 skipped, 0 passes, 0 dispatches, 0 snapshots, 0 compiles | "
      "exec 0 ms (uploads 0) gpu wait 0 ms, copied 0.0 MB\n";
  size_t before = r.output.find("-- before the first report\n"), after = r.output.find("-- after the second report\n");
  ASSERT_NE(after, std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("[vk] 2s"), before + strlen("-- before the first report\n")) << r.output;
  EXPECT_EQ(count_of(r.output, first), 1u) << r.output;
  EXPECT_EQ(r.output.find(second + builds), r.output.find(first) + first.size()) << r.output;  // nothing of builds before
  EXPECT_EQ(count_of(r.output, "[vk] 2s builds:"), 1u) << r.output;
  EXPECT_NE(r.output.find(zeros, after), std::string::npos) << r.output;
}

TEST(VkStats, NoReportWithoutTheVariable) {
  child_result r = run_child([] {
    unsetenv("VORN_VK_STATS");
    set_counters();
    vk_stats_after_execute(1, T0);
    vk_stats_after_execute(2, T0 + 5000 * MS);
    return stat_draws == 3 ? 0 : 2;  // nothing reset either
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("[vk] 2s"), std::string::npos) << r.output;
}

// VORN_SKIP_LOG: one line per skipped draw with a bound program, naming its code and render target 0.
TEST(VkStats, SkipLogNamesTheProgramAndTheTarget) {
  child_result r = run_child([] {
    setenv("VORN_SKIP_LOG", "1", 1);
    nvn_program *po = (nvn_program *)nvn_live_alloc(NVN_KIND_PROGRAM);
    nvn_texture *t = (nvn_texture *)nvn_live_alloc(NVN_KIND_TEXTURE);
    if (!po || !t) return 2;
    po->stages[NVN_STAGE_VERTEX].code = 0x8001000;
    po->stages[NVN_STAGE_FRAGMENT].code = 0x8002000;
    t->width = 640;
    t->height = 360;
    t->format = 0x25;
    st.program = (uint64_t)(uintptr_t)po;
    st.ncolor = 1;
    st.color[0] = (uint64_t)(uintptr_t)t;
    log_printf("rt0 at %p\n", (void *)t);
    skip_draw(stat_skip_prog, 7);
    st.ncolor = 0;  // a pass without a colour target
    skip_draw(stat_skip_pipe, 8);
    st.program = 0;  // nothing bound: counted, not logged
    skip_draw(stat_skip_pipe, 8);
    return stat_skipped == 3 && stat_skip_prog == 1 && stat_skip_pipe == 2 && stat_skip_frames == 2 ? 0 : 3;
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  size_t at = r.output.find("rt0 at ");
  ASSERT_NE(at, std::string::npos) << r.output;
  std::string ptr = r.output.substr(at + 7, r.output.find('\n', at) - at - 7);
  EXPECT_TRUE(r.has_line("[skip] frame 7 program vs 8001000 fs 8002000 | rt0 " + ptr + " 640x360 f0x25")) << r.output;
  EXPECT_TRUE(r.has_line("[skip] frame 8 pipeline vs 8001000 fs 8002000 | rt0 (nil) 0x0 f0")) << r.output;
  EXPECT_EQ(count_of(r.output, "[skip] "), 2u) << r.output;
}

// ---- The quest photo ----

TEST(VkPhoto, RequestLineOnceWhilePending) {
  child_result r = run_child([] {
    backend_photo_requested();  // frame 0 of a fresh process
    if (photo_until.load() != 8) return 2;
    backend_photo_requested();  // still pending: no second line
    photo_until.store(0);       // taken
    backend_photo_requested();
    return photo_until.load() == 8 ? 0 : 3;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(count_of(r.output, "[vk] quest photo requested (frame 0): draws wait for their shaders until it is taken\n"),
            2u)
      << r.output;
}

TEST(VkPhoto, WaitBound) {
  struct row {
    uint64_t until, frame, min_ns, want;
  } rows[] = {
      {0, 0, 0, 0},                       // no photo
      {8, 0, 0, 2000000000},              // pending
      {8, 8, 0, 2000000000},              // its last frame
      {8, 9, 0, 0},                       // taken
      {8, 3, 3000000000, 3000000000},     // a longer minimum stays
      {8, 9, 2000000000, 2000000000},     // the movie's own minimum without a photo
  };
  for (const row &r : rows) {
    photo_until.store(r.until);
    EXPECT_EQ(photo_wait_ns(r.min_ns, r.frame), r.want) << r.until << " " << r.frame << " " << r.min_ns;
  }
  photo_until.store(0);
}

// With no frame budget, a draw's wait gives up at once; while a photo is pending it waits for the job.
TEST(VkPhoto, DrawsWaitForTheirShadersWhilePending) {
  child_result r = run_child([] {
    setenv("VORN_PIPE_WAIT_MS", "0", 1);
    await_reset();
    static std::atomic<int> status{0};
    uint64_t waits = stat_waits;
    if (await_build(status, &status, 0, 100)) return 2;
    if (stat_waits != waits) return 3;  // no wait at all
    photo_until.store(108);
    vk_run_job(
        [](void *) {
          usleep(20000);
          set_status(status, 1);
        },
        &status);
    if (!await_build(status, &status, 0, 100)) return 4;
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

}  // namespace
