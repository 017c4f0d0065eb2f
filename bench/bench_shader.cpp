// Shader translation time per instruction over generated programs of 50 to 5,000 instructions, with and
// without control flow, beside shaderc's compile time of the same output. Goal: translating costs under
// 10 % of compiling. The translate rows report that ratio as "of_compile".
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>

#include "nvn/maxwell/maxwell.h"
#include "nvn/maxwell/maxwell_asm.h"
#include "vornshader_check.h"

// A mix of the instructions the translator has: moves, adds, compares with predicated moves, constant
// loads and global stores; with flow, if/else diamonds (SSY/BRA/SYNC) and counted loops (PBK/BRK).
static mxa_program generate(int insns, bool flow) {
  // The fixed seed makes the program depend on the two arguments alone, so BM_translate and
  // BM_compile work on the same instructions for the same row and runs can be compared.
  std::mt19937 rng(1234);
  mxa_program p;
  int n = 0, labels = 0;
  // Registers 0 to 23 only: the loops below keep their counter and bound in 30 and 31, and a
  // random write to those would change how often a loop runs.
  auto reg = [&] { return (int)(rng() % 24); };
  auto plain = [&] {
    switch (rng() % 6) {
      case 0: p.op("MOV32I", {{"rd", reg()}, {"imm32", rng()}}); break;
      case 1: p.op("IADD_R", {{"rd", reg()}, {"ra", reg()}, {"rb", reg()}}); break;
      case 2: p.op("ISETP_R", {{"p", (int)(rng() % 6)}, {"ra", reg()}, {"rb", reg()}, {"cmp", (int)(1 + rng() % 6)}}); break;
      case 3: p.op("LDC", {{"rd", reg()}, {"off", (int)(rng() % 1024) * 4}}); break;
      case 4: p.op("STG", {{"rd", reg()}, {"ra", 255}, {"off", (int)(rng() % 256) * 4}}); break;
      default: p.op("MOV32I", {{"rd", reg()}, {"imm32", rng()}, {"pred", (int)(rng() % 6)}}); break;
    }
    n++;
  };
  while (n < insns) {
    // Without flow the random draw is skipped. With it about one round in ten emits a diamond or a
    // loop; as those add 12 or 10 instructions, they make up over half of the program. The last
    // one may overshoot: begun at insns - 1, a diamond ends at insns + 11. The counters therefore
    // divide by the translator's insn_count.
    if (!flow || rng() % 10) {
      plain();
      continue;
    }
    std::string id = std::to_string(labels++);
    if (rng() % 2) {
      std::string els = "else" + id, join = "join" + id;
      // SSY names the join point before the branch, and both arms end in a SYNC that goes there.
      // The n += 4 below counts SSY, BRA and the two SYNCs; plain() has counted the eight others.
      p.to("SSY", join.c_str());
      p.to("BRA", els.c_str(), {{"pred", (int)(rng() % 6)}});
      for (int k = 0; k < 4; k++) plain();
      p.op("SYNC");
      p.label(els.c_str());
      for (int k = 0; k < 4; k++) plain();
      p.op("SYNC");
      p.label(join.c_str());
      n += 4;
    } else {
      std::string top = "loop" + id, body = "body" + id, done = "done" + id;
      p.to("PBK", done.c_str());
      p.label(top.c_str());
      // Predicate 0 is computed anew at the top of each pass, so the body's random compares may
      // overwrite it. When it is clear the branch enters the body, otherwise BRK leaves for the
      // label that PBK named.
      p.op("ISETP_R", {{"p", 0}, {"ra", 30}, {"rb", 31}, {"cmp", 6}});
      p.to("BRA", body.c_str(), {{"pred", 0}, {"pred_neg", 1}});
      p.op("BRK");
      p.label(body.c_str());
      p.op("IADD_I", {{"rd", 30}, {"ra", 30}, {"imm", 1}});
      for (int k = 0; k < 4; k++) plain();
      p.to("BRA", top.c_str());
      p.label(done.c_str());
      n += 6;
    }
  }
  return p;
}

// Times a single compile and returns -1 on failure, which BM_translate tests for before dividing.
static double compile_seconds(const char *text) {
  std::vector<uint32_t> spirv;
  std::string err;
  auto t0 = std::chrono::steady_clock::now();
  bool ok = vornshader_compile(text, MAXWELL_COMPUTE, &spirv, &err);
  auto t1 = std::chrono::steady_clock::now();
  return ok ? std::chrono::duration<double>(t1 - t0).count() : -1.0;
}

static void BM_translate(benchmark::State &state) {
  mxa_program p = generate((int)state.range(0), state.range(1) != 0);
  std::vector<uint8_t> code = p.bytes();
  translation_key key{};
  key.form = 1;
  translation_result *r = maxwell_translate(code.data(), code.size(), MAXWELL_COMPUTE, &key);
  if (!r->text) {
    state.SkipWithError(r->error);
    maxwell_free(r);
    return;
  }
  // The compile needs the translated text, so it runs before the result is freed, as do the reads
  // of the instruction count and text length.
  double compile = compile_seconds(r->text);
  uint32_t insns = r->insn_count;
  size_t bytes = strlen(r->text);
  maxwell_free(r);
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    translation_result *t = maxwell_translate(code.data(), code.size(), MAXWELL_COMPUTE, &key);
    benchmark::DoNotOptimize(t->text);
    maxwell_free(t);
  }
  double per = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / (double)state.iterations();
  state.counters["ns_per_insn"] = per * 1e9 / insns;
  state.counters["text_bytes_per_insn"] = (double)bytes / insns;
  state.counters["compile_ms"] = compile * 1e3;
  // A failed compile shows as -1 here and as -1000 in compile_ms.
  state.counters["of_compile"] = compile > 0 ? per / compile : -1;
}

static void BM_compile(benchmark::State &state) {
  mxa_program p = generate((int)state.range(0), state.range(1) != 0);
  std::vector<uint8_t> code = p.bytes();
  translation_key key{};
  key.form = 1;
  translation_result *r = maxwell_translate(code.data(), code.size(), MAXWELL_COMPUTE, &key);
  std::string text = r->text ? r->text : "";
  uint32_t insns = r->insn_count;
  maxwell_free(r);
  for (auto _ : state) {
    std::vector<uint32_t> spirv;
    std::string err;
    if (!vornshader_compile(text.c_str(), MAXWELL_COMPUTE, &spirv, &err)) {
      state.SkipWithError(err.c_str());
      break;
    }
  }
  // Instructions per second, inverted: the value is seconds per instruction, while BM_translate's
  // counter is already scaled to nanoseconds.
  state.counters["ns_per_insn"] =
      benchmark::Counter((double)insns * (double)state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

static void sizes(benchmark::internal::Benchmark *b) {
  for (int n : {50, 500, 5000})
    for (int flow : {0, 1}) b->Args({n, flow});
  b->ArgNames({"insns", "flow"})->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_translate)->Apply(sizes);
BENCHMARK(BM_compile)->Apply(sizes)->Iterations(3);
BENCHMARK_MAIN();
