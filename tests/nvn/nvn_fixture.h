// Helpers for the graphics API tests: the guest window with a scratch area, a bump allocator of guest
// memory, calls of the registered API functions with arguments placed as the guest calling convention
// places them, and a fake renderer and plugin host that log what they are asked to do.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/guest_cpu.h"
#include "core/hle.h"
#include "nvn/nvn_frame.h"
#include "nvn_reader.h"
#include "shell/plat.h"

enum : uint32_t { NVN_SCRATCH = 0x20000000, NVN_SCRATCH_BYTES = 64u << 20, NVN_TEST_STACK = 0x23F00000 };

inline void nvn_boot() {
  static bool ok = [] {
    if (!plat_reserve_guest(g_guest_base, 1ull << 32)) return false;
    plat_commit(g_guest_base + NVN_SCRATCH, NVN_SCRATCH_BYTES);
    return true;
  }();
  ASSERT_TRUE(ok);
}

// Guest memory from the scratch area, zeroed, never freed within a test program.
inline uint32_t galloc(uint32_t bytes, uint32_t align = 16) {
  static uint32_t next = NVN_SCRATCH;
  next = (next + align - 1) & ~(align - 1);
  uint32_t at = next;
  next += bytes;
  EXPECT_LT(next, NVN_TEST_STACK - 0x10000u);
  memset(g_guest_base + at, 0, bytes);
  return at;
}
inline void gput32(uint32_t a, uint32_t v) { memcpy(g_guest_base + a, &v, 4); }
inline void gput64(uint32_t a, uint64_t v) { memcpy(g_guest_base + a, &v, 8); }
inline uint32_t gget32(uint32_t a) { uint32_t v; memcpy(&v, g_guest_base + a, 4); return v; }
inline uint64_t gget64(uint32_t a) { uint64_t v; memcpy(&v, g_guest_base + a, 8); return v; }
inline void gbytes(uint32_t a, const std::vector<uint8_t> &b) { memcpy(g_guest_base + a, b.data(), b.size()); }
inline std::vector<uint8_t> gread(uint32_t a, uint32_t n) { return {g_guest_base + a, g_guest_base + a + n}; }

// One argument of a call, placed by the hard-float calling convention: 'i' 32-bit, 'l' 64-bit, 'f' float.
struct arg {
  char kind;
  uint64_t value;
  float f;
  arg(uint64_t v) : kind('i'), value(v), f(0) {}
  static arg l(uint64_t v) { arg a(v); a.kind = 'l'; return a; }
  static arg fl(float v) { arg a(0); a.kind = 'f'; a.f = v; return a; }
};

// Places the arguments into a fresh context (stack at NVN_TEST_STACK) and runs the API function.
inline guest_cpu nvn_call(const char *name, std::vector<arg> args, guest_cpu *reuse = nullptr) {
  guest_cpu c;
  memset(&c, 0, sizeof c);
  if (reuse) c = *reuse;
  c.r[GUEST_SP] = NVN_TEST_STACK;
  unsigned core = 0, vfp = 0;
  uint32_t stack = NVN_TEST_STACK;
  for (const arg &a : args) {
    if (a.kind == 'f') {
      if (vfp < 16) cpu_set_s(&c, vfp++, a.f);
      else { memcpy(g_guest_base + stack, &a.f, 4); stack += 4; }
    } else if (a.kind == 'l') {
      core = (core + 1) & ~1u;
      if (core < 4) { c.r[core] = (uint32_t)a.value; c.r[core + 1] = (uint32_t)(a.value >> 32); core += 2; }
      else { core = 4; stack = (stack + 7) & ~7u; gput64(stack, a.value); stack += 8; }
    } else {
      if (core < 4) c.r[core++] = (uint32_t)a.value;
      else { gput32(stack, (uint32_t)a.value); stack += 4; }
    }
  }
  host_fn fn = hle_lookup_impl(name);
  EXPECT_NE(fn, nullptr) << name;
  if (fn) fn(&c);
  return c;
}
inline uint32_t nvn_r0(const char *name, std::vector<arg> args) { return nvn_call(name, std::move(args)).r[0]; }
inline uint64_t nvn_r64(const char *name, std::vector<arg> args) {
  guest_cpu c = nvn_call(name, std::move(args));
  return c.r[0] | (uint64_t)c.r[1] << 32;
}

// ---- The fake neighbours: each call appends a line to g_fake_log ----
inline std::vector<std::string> g_fake_log;
inline uint64_t g_fake_seq = 0;        // the renderer's submission counter
inline uint64_t g_fake_waited = ~0ull;  // last renderer_wait_seq argument
inline std::vector<read_result> g_fake_lists;  // every executed list, read back
inline void fake_log(const std::string &s) { g_fake_log.push_back(s); }
inline void fake_install() {
  g_fake_log.clear();
  g_fake_lists.clear();
  g_nvn_world.backend_init = [] { fake_log("backend_init"); };
  g_nvn_world.backend_execute = [](uint64_t list) {
    g_fake_lists.push_back(read_list(list));
    g_fake_seq++;
    fake_log("execute " + std::to_string(list));
  };
  g_nvn_world.backend_present = [](void *p) { fake_log("present " + std::to_string((uintptr_t)p)); };
  g_nvn_world.backend_pool_written = [](uint64_t a, uint64_t n) {
    fake_log("written " + std::to_string(a) + " " + std::to_string(n));
  };
  g_nvn_world.renderer_sync = [] { fake_log("sync"); };
  g_nvn_world.renderer_fence_seq = [] { return g_fake_seq + 1; };
  g_nvn_world.renderer_wait_seq = [](uint64_t s) { g_fake_waited = s; fake_log("wait " + std::to_string(s)); };
  g_nvn_world.forge_nvn_device = [](uint32_t d) { fake_log("forge device " + std::to_string(d)); };
  g_nvn_world.forge_nvn_window_textures = [](uint32_t t, int32_t n) {
    fake_log("forge textures " + std::to_string(t) + " " + std::to_string(n));
  };
  g_nvn_world.forge_nvn_present = [](guest_cpu *, uint32_t q, uint32_t w, int32_t i) {
    fake_log("forge present " + std::to_string(q) + " " + std::to_string(w) + " " + std::to_string(i));
  };
  g_nvn_world.pause_frame = [](guest_cpu *, void (*again)(void *), void *frame) {
    fake_log("pause");
    again(frame);  // the pause loop's redraw
  };
  g_nvn_world.backend_texture_destroyed = [](void *t) { fake_log("texture destroyed " + std::to_string((uintptr_t)t)); };
  g_nvn_world.backend_program_created = [](void *p) { fake_log("program created " + std::to_string((uintptr_t)p)); };
  g_nvn_world.backend_desc_pool_destroyed = [](void *p) { fake_log("pool destroyed " + std::to_string((uintptr_t)p)); };
}

// A guest object whose first 8 bytes name a fresh live record of the kind (for kinds whose calls are
// not built here, such as textures and programs).
inline uint32_t fake_object(nvn_kind kind, void **record = nullptr) {
  uint32_t object = galloc(64);
  void *r = nvn_live_alloc(kind);
  gput64(object, (uint64_t)(uintptr_t)r);
  if (record) *record = r;
  return object;
}
