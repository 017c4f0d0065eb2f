// Recording a scripted mixed frame of 10,000 graphics calls (binds, draws, 256-byte uniform updates,
// buffer and texture copies) into command memory: time per frame and per record, beside memcpy of the
// same bytes, and a plain draw record alone.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/hle.h"
#include "nvn/nvn_cmdbuf.h"
#include "nvn/nvn_frame.h"
#include "shell/plat.h"

namespace {

enum : uint32_t {
  AREA = 0x20000000,          // objects, state and uniform data
  STACKS = 0x21000000,        // one stack image per scripted call
  COMMANDS = 0x24000000,      // command memory
  COMMAND_BYTES = 32u << 20,
  COPY_SRC = 0x28000000, COPY_DST = 0x2A000000,
};

struct call {
  host_fn fn;
  guest_cpu cpu;
};

struct frame {
  uint32_t cb = 0, pool = 0;
  std::vector<call> calls;
  uint64_t bytes = 0;  // record bytes one frame writes
};

struct arg {
  bool wide;
  uint64_t v;
};
arg W(uint64_t v) { return {true, v}; }
arg N(uint64_t v) { return {false, v}; }

// The calling convention for integer and 64-bit arguments; each call gets its own stack image.
call make_call(const char *name, std::vector<arg> args, uint32_t stack) {
  call c;
  c.fn = hle_lookup_impl(name);
  if (!c.fn) abort();
  memset(&c.cpu, 0, sizeof c.cpu);
  c.cpu.r[GUEST_SP] = stack;
  unsigned core = 0;
  uint32_t at = stack;
  for (const arg &a : args) {
    if (a.wide) {
      core = (core + 1) & ~1u;
      if (core < 4) {
        c.cpu.r[core] = (uint32_t)a.v, c.cpu.r[core + 1] = (uint32_t)(a.v >> 32), core += 2;
      } else {
        core = 4, at = (at + 7) & ~7u;
        memcpy(g_guest_base + at, &a.v, 8), at += 8;
      }
    } else if (core < 4) {
      c.cpu.r[core++] = (uint32_t)a.v;
    } else {
      uint32_t v = (uint32_t)a.v;
      memcpy(g_guest_base + at, &v, 4), at += 4;
    }
  }
  return c;
}

// The core registers of the scripted call (the only ones these calls read), then the call.
void run(guest_cpu &scratch, const call &c) {
  memcpy(scratch.r, c.cpu.r, sizeof scratch.r);
  c.fn(&scratch);
}

frame &the_frame() {
  static frame f = [] {
    frame f;
    if (!plat_reserve_guest(g_guest_base, 1ull << 32)) abort();
    plat_commit(g_guest_base + AREA, 0x2000000);
    plat_commit(g_guest_base + COMMANDS, COMMAND_BYTES);
    uint32_t builder = AREA, blend = AREA + 0x100, uniforms = AREA + 0x1000, tex = AREA + 0x200, tex2 = AREA + 0x240;
    f.pool = AREA + 0x300;
    f.cb = AREA + 0x400;
    auto once = [](const char *n, std::vector<arg> a) {
      call c = make_call(n, a, STACKS);
      c.fn(&c.cpu);
    };
    once("nvnMemoryPoolBuilderSetDefaults", {N(builder)});
    once("nvnMemoryPoolBuilderSetStorage", {N(builder), N(COMMANDS), N(COMMAND_BYTES)});
    once("nvnMemoryPoolInitialize", {N(f.pool), N(builder)});
    once("nvnCommandBufferInitialize", {N(f.cb), N(0)});
    for (uint32_t t : {tex, tex2}) {
      void *r = nvn_live_alloc(NVN_KIND_TEXTURE);
      memcpy(g_guest_base + t, &r, 8);
    }
    for (uint32_t k = 0; k < 256; k++) g_guest_base[uniforms + k] = (uint8_t)k;
    // The script: per draw, a uniform update, three binds and the draw; a copy every eighth draw.
    uint32_t stack = STACKS;
    auto add = [&](const char *n, std::vector<arg> a) {
      std::vector<arg> full = {N(f.cb)};
      full.insert(full.end(), a.begin(), a.end());
      f.calls.push_back(make_call(n, full, stack));
      stack += 64;
    };
    for (int k = 0; f.calls.size() < 10000; k++) {
      add("nvnCommandBufferUpdateUniformBuffer", {W(0x80000000ull + 0x100 * (k & 63)), N(0x4000), N(0), N(256), N(uniforms)});
      add("nvnCommandBufferBindUniformBuffer", {N(1), N(0), W(0x80000000ull), N(256)});
      add("nvnCommandBufferBindTexture", {N(1), N(k & 7), W(0x100000 + k)});
      if (k & 1) add("nvnCommandBufferBindBlendState", {N(blend)});
      else add("nvnCommandBufferBindVertexBuffer", {N(0), W(0x80100000ull), N(0x1000)});
      if (k & 2) add("nvnCommandBufferDrawElements", {N(4), N(2), N(36), W(0x80200000ull)});
      else add("nvnCommandBufferDrawArrays", {N(4), N(0), N(3)});
      if ((k & 7) == 7) {
        if (k & 8) add("nvnCommandBufferCopyBufferToBuffer", {W(COPY_SRC), W(COPY_DST), N(4096), N(0)});
        else add("nvnCommandBufferCopyTextureToTexture", {N(tex), N(0), N(0), N(tex2), N(0), N(0), N(0)});
      }
    }
    f.calls.resize(10000);
    return f;
  }();
  return f;
}

// Starts a fresh recording at the start of the command memory.
void reset(frame &f) {
  call add = make_call("nvnCommandBufferAddCommandMemory", {N(f.cb), N(f.pool), N(0), N(COMMAND_BYTES)}, STACKS);
  add.fn(&add.cpu);
}

void BM_nvn_record_frame(benchmark::State &s) {
  frame &f = the_frame();
  guest_cpu scratch{};
  nvn_cmdbuf *cb = nullptr;
  memcpy(&cb, g_guest_base + f.cb, 8);
  for (auto _ : s) {
    s.PauseTiming();
    reset(f);
    s.ResumeTiming();
    for (const call &c : f.calls) run(scratch, c);
    f.bytes = cb->used;
  }
  s.counters["records"] = 10000;
  s.counters["bytes"] = (double)f.bytes;
  s.counters["ns_per_record"] = benchmark::Counter(10000.0 * s.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_memcpy_frame_bytes(benchmark::State &s) {
  frame &f = the_frame();
  if (!f.bytes) {  // one recorded frame gives the byte count
    reset(f);
    guest_cpu scratch{};
    for (const call &c : f.calls) run(scratch, c);
    nvn_cmdbuf *cb = nullptr;
    memcpy(&cb, g_guest_base + f.cb, 8);
    f.bytes = cb->used;
  }
  std::vector<uint8_t> from(f.bytes, 1), to(f.bytes);
  for (auto _ : s) {
    memcpy(to.data(), from.data(), f.bytes);
    benchmark::ClobberMemory();
  }
  s.counters["bytes"] = (double)f.bytes;
}

void BM_nvn_plain_record(benchmark::State &s) {
  frame &f = the_frame();
  call draw = make_call("nvnCommandBufferDrawArrays", {N(f.cb), N(4), N(0), N(3)}, STACKS);
  guest_cpu scratch{};
  uint64_t n = 0;
  for (auto _ : s) {
    if ((n++ & 0xFFFF) == 0) {
      s.PauseTiming();
      reset(f);
      s.ResumeTiming();
    }
    run(scratch, draw);
  }
}

}  // namespace

BENCHMARK(BM_nvn_record_frame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_memcpy_frame_bytes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_nvn_plain_record);
BENCHMARK_MAIN();
