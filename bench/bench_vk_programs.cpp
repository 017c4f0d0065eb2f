// Program and pipeline look-ups per draw with warm tables, beside a std::unordered_map look-up of the
// same keys in the same run; and prewarm throughput (translation on one worker, SPIR-V compilation on
// three) for distinct programs made with the translator tests' assembler.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <unordered_map>
#include <vector>

#include "nvn/nvn_program.h"
#include "nvn/vulkan/shaders/pipelines.h"
#include "nvn/vulkan/shaders/programs.h"
#include "nvn/vulkan/renderer.h"
#include "shell/config.h"
#include "support/child.h"
#include "vk/vk_programs.h"

namespace {

// Two helpers build N distinct inputs. Each look-up benchmark stores them in its table outside the
// timed loop, then walks them in order, so it only asks for keys it has stored; the real table and
// its map twin walk the same inputs. The prewarm benchmark writes fresh fragment code into a ring
// of guest slots, hands each program to the backend and waits for the workers to finish. It
// changes the working folder, g_config and g_guest_base for the whole process, and is registered
// last.
const int N = 2000;

std::vector<nvn_program> programs() {
  std::vector<nvn_program> v(N);
  for (int i = 0; i < N; i++) {
    v[i].stage_mask = 3;
    // The last address here is 0x100000 + 0x1000 * 1999 = 0x8CF000, below the 0x900000 where the
    // second stage starts, so no two stages share an address.
    v[i].stages[0].code = 0x100000 + 0x1000ull * i;
    v[i].stages[1].code = 0x900000 + 0x1000ull * i;
  }
  return v;
}

void BM_ProgramLookup(benchmark::State &st) {
  std::vector<nvn_program> v = programs();
  translation_key k = {};
  for (const nvn_program &p : v) {
    uint64_t id = prog_identity_key(p.stages[0].code, p.stages[1].code, k, k);
    // Filling the slot by hand, under the same two zero keys the loop passes, lets get_program
    // find an entry without translating anything.
    prog_slot *s = prog_probe(prog_tab, id);
    s->key = id;
    s->program = new_program();
  }
  int i = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(get_program(&v[i], k, k));
    i = i + 1 == N ? 0 : i + 1;
  }
}
BENCHMARK(BM_ProgramLookup);

void BM_ProgramLookupUnorderedMap(benchmark::State &st) {
  std::vector<nvn_program> v = programs();
  translation_key k = {};
  std::unordered_map<uint64_t, vk_program *> m;
  for (const nvn_program &p : v) m[prog_identity_key(p.stages[0].code, p.stages[1].code, k, k)] = new_program();
  int i = 0;
  for (auto _ : st) {
    // The key is built inside the loop, so its cost is part of the measured time.
    benchmark::DoNotOptimize(m.find(prog_identity_key(v[i].stages[0].code, v[i].stages[1].code, k, k)));
    i = i + 1 == N ? 0 : i + 1;
  }
}
BENCHMARK(BM_ProgramLookupUnorderedMap);

std::vector<pipeline_state> states() {
  std::vector<pipeline_state> v(N);
  for (int i = 0; i < N; i++) {
    v[i] = {};
    v[i].program = 0x1000 + 64ull * (i % 50);
    v[i].color_count = 1;
    v[i].blend_enable = (uint8_t)(i & 1);
    // This field alone makes each state unique: programs repeat every 50 entries and blending
    // alternates, so 0 and 50 differ only here.
    v[i].attr_offset[0] = (uint32_t)i;
  }
  return v;
}

void BM_PipelineLookup(benchmark::State &st) {
  std::vector<pipeline_state> v = states();
  for (const pipeline_state &s : v) {
    pipe_slot *slot = pipe_probe(pipe_key(s));
    slot->key = pipe_key(s);
    slot->entry = new pipeline_entry();
  }
  int i = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(pipe_probe(pipe_key(v[i]))->entry);
    i = i + 1 == N ? 0 : i + 1;
  }
}
BENCHMARK(BM_PipelineLookup);

void BM_PipelineLookupUnorderedMap(benchmark::State &st) {
  std::vector<pipeline_state> v = states();
  std::unordered_map<uint64_t, pipeline_entry *> m;
  for (const pipeline_state &s : v) m[pipe_key(s)] = new pipeline_entry();
  int i = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(m.find(pipe_key(v[i])));
    i = i + 1 == N ? 0 : i + 1;
  }
}
BENCHMARK(BM_PipelineLookupUnorderedMap);

// Each iteration prewarms 32 new programs (the fragment program's constant offset differs) to the end.
void BM_PrewarmThreeWorkers(benchmark::State &st) {
  static temp_dir dir;
  if (chdir(dir.path.c_str()) != 0) st.SkipWithError("no folder");
  setenv("VORN_NO_PIPELIST", "1", 1);
  g_config.ShaderPrewarm = 1;
  static uint8_t guest[1 << 22];
  g_guest_base = guest;
  progcache_open();
  // Static, so the count runs on when the benchmark is called again and programs from earlier
  // calls are not repeated.
  static int next = 0;
  for (auto _ : st) {
    for (int j = 0; j < 32; j++, next++) {
      nvn_program po;
      place_programs(guest, po);
      mxa_program f;
      f.stage = MAXWELL_FRAGMENT;
      f.output_map = 0xF;
      // The two offsets together encode next: 1234 gives 4 * 234 = 936 here and 4 * 1 = 4 below.
      f.op("LDC", {{"rd", 0}, {"off", 4 * (next % 1000)}, {"size", 5}});
      f.op("LDC", {{"rd", 1}, {"off", 4 * (next / 1000)}, {"size", 5}});
      std::vector<uint8_t> fb = f.bytes();
      // 900 slots of 0x1000 bytes end at 0x394000, inside the 4 MiB buffer. The backlog limit of
      // 600 below must stay under 900.
      uint64_t at = 0x10000 + 0x1000ull * (uint64_t)(next % 900);
      memcpy(guest + at, fb.data(), fb.size());
      po.stages[NVN_STAGE_FRAGMENT].code = at;
      po.stages[NVN_STAGE_FRAGMENT].code_size = (uint32_t)fb.size();
      backend_program_created(&po);
      // The job reads the code later: wait until this slot's program is taken before reusing it.
      uint64_t done, created;
      while (shader_prewarm_progress(&done, &created) && created - done > 600) std::this_thread::yield();
    }
    // Draining inside the iteration makes the timing cover finished work, not just queueing.
    uint64_t done, created;
    while (shader_prewarm_progress(&done, &created)) std::this_thread::yield();
  }
  st.SetItemsProcessed(st.iterations() * 32);
}
BENCHMARK(BM_PrewarmThreeWorkers)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace

BENCHMARK_MAIN();
