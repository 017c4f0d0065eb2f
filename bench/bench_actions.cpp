// Action sampling per main-loop pass: the empty profile, a typical one (about 30 bindings) and the worst
// (all 32 tables set with 3 x 3 chords, every class flag on), beside a bare walk that asks the held
// callback once for every input the profile binds. Counters: p99 ns of single calls, and allocations per
// call (a counting operator new), which must be 0.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "input/act_live.h"

static std::atomic<uint64_t> allocations{0};
// Counts every allocation through operator new (the sampling must make none).
void *operator new(size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  void *p = nullptr;
  if (posix_memalign(&p, 16, n ? n : 1) != 0) throw std::bad_alloc();
  return p;
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

static bool held(void *, input_code c) { return c == 20 || c == 0x2000 || c == 0x1001; }
static int sources(void *, int button, int scheme, input_code *out, int capacity) {
  if (capacity < 2) return 0;
  out[0] = scheme ? (input_code)(4 + button) : (input_code)(0x2000 + button);
  out[1] = scheme ? (input_code)(30 + button) : (input_code)(0x2010 + button);
  return 2;
}

static action_profile *make(int kind) {
  auto *p = new action_profile;
  if (kind == 0) {
    act_profile_defaults(p);
  } else if (kind == 1) {
    std::string ini = "[Actions.Kbm]\n";
    const char *keys[] = {"Q", "E", "R", "F", "Space", "Left Shift", "1", "2", "3", "Tab", "C", "V", "X", "Z", "G"};
    for (int i = 0; i < 15; i++) ini += std::string(act_name(act_display_order[i])) + " = key:" + keys[i] + "\n";
    ini += "[Actions.Pad]\n";
    for (int i = 15; i < 30; i++) ini += std::string(act_name(act_display_order[i])) + " = pad:south+pad:east\n";
    act_parse(ini.c_str(), p);
  } else {
    act_profile_defaults(p);
    for (int s = 0; s < 2; s++)
      for (int t = 0; t < ACT_TABLES; t++) {
        for (int a = 0; a < ACT_COUNT; a++) {
          ActBinding &b = p->set[s].table[t][a];
          b.set = 1;
          b.count = 3;
          for (int k = 0; k < 3; k++) {
            b.alt[k].n = 3;
            for (int i = 0; i < 3; i++) b.alt[k].codes[i] = (input_code)(4 + (a * 9 + k * 3 + i) % 200);
          }
        }
        if (t) p->set[s].class_on[t - 1] = 1;
      }
  }
  return p;
}

static void report_p99(benchmark::State &state, const std::vector<double> &ns, uint64_t allocs, uint64_t calls) {
  std::vector<double> v = ns;
  std::sort(v.begin(), v.end());
  state.counters["p99_ns"] = v.empty() ? 0 : v[v.size() * 99 / 100];
  state.counters["allocs_per_call"] = calls ? (double)allocs / (double)calls : 0;
}

static void BM_act_sample(benchmark::State &state) {
  action_profile *p = make((int)state.range(0));
  act_use_profile(p);
  act_sample_ctx ctx{};
  ctx.held = held;
  ctx.sources = sources;
  ctx.sw_held = 0xFFFF;
  act_record r;
  std::vector<double> ns;
  ns.reserve(1 << 20);
  uint64_t a0 = allocations.load(), calls = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    act_sample(&ctx, &r);
    auto t1 = std::chrono::steady_clock::now();
    if (ns.size() < ns.capacity()) ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    ctx.frame++;
    calls++;
    benchmark::DoNotOptimize(r);
  }
  uint64_t allocs = allocations.load() - a0;
  report_p99(state, ns, allocs, calls);
  delete p;
}
BENCHMARK(BM_act_sample)->Arg(0)->Arg(1)->Arg(2)->ArgNames({"profile"});

// The same profile's inputs, each asked of the held callback once: what any sampling must at least do.
static void BM_bare_walk(benchmark::State &state) {
  action_profile *p = make((int)state.range(0));
  std::vector<input_code> inputs;
  for (int s = 0; s < 2; s++)
    for (int t = 0; t < ACT_TABLES; t++)
      for (int a = 0; a < ACT_COUNT; a++) {
        const ActBinding &b = p->set[s].table[t][a];
        if (!b.set || (t && !p->set[s].class_on[t - 1])) continue;
        for (uint32_t k = 0; k < b.count; k++)
          for (uint32_t i = 0; i < b.alt[k].n; i++) inputs.push_back(b.alt[k].codes[i]);
      }
  for (auto _ : state) {
    int n = 0;
    for (input_code c : inputs) n += held(nullptr, c);
    benchmark::DoNotOptimize(n);
  }
  state.counters["inputs"] = (double)inputs.size();
  delete p;
}
BENCHMARK(BM_bare_walk)->Arg(0)->Arg(1)->Arg(2)->ArgNames({"profile"});

BENCHMARK_MAIN();
