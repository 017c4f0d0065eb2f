// The world the tests of the developer tools for monsters build in the fake game: monsters with room for
// every field the tools read (0x10000 bytes each, their body records beside them), the local hunter at a
// heading, and a helper that starts a tool under a set of environment variables.
#pragma once
#include <cmath>
#include <initializer_list>
#include <utility>

#include "core/fnhook.h"
#include "fakegame_enh_fixture.h"
#include "game/devtools_addrs.h"

enum : uint32_t { DV_WORLD = 0x8300000, DV_WORLD_SIZE = 0x180000 };
inline uint32_t dv_monster(uint32_t i) { return DV_WORLD + 0x20000 * i; }
inline uint32_t dv_body(uint32_t i) { return dv_monster(i) + 0x10000; }

inline void dv_world_start() { plat_commit(g_guest_base + DV_WORLD, DV_WORLD_SIZE); }
inline void dv_world_clear() { memset(g_guest_base + DV_WORLD, 0, DV_WORLD_SIZE); }

// Monster i of that kind id (below 10000 large) in area, with its body and scale 1.
inline uint32_t dv_make_monster(uint32_t i, uint16_t kind, uint8_t area = 3) {
  uint32_t m = dv_monster(i), b = dv_body(i);
  game_wr32(m, 0x1A00000 + 0x100 * i);  // its vtable
  game_wr32(m + frame_addr::monster_body, b);
  game_wrf(m + frame_addr::monster_step, 1.0f);
  game_wr16(b + frame_addr::body_kind, kind);
  game_wr8(m + dev_addr::area, area);
  for (uint32_t k = 0; k < 3; k++) game_wrf(m + dev_addr::scale + 4 * k, 1.0f);
  return m;
}

// The local hunter (slot 0) at (x, y, z), facing `degrees` about the vertical axis, in area.
inline uint32_t dv_hunter(float x, float y, float z, float degrees, uint8_t area = 3) {
  fakegame_set_hunters(1, 0);
  uint32_t h = fakegame_hunter_at(0);
  game_wrf(h + dev_addr::pos, x), game_wrf(h + dev_addr::pos + 4, y), game_wrf(h + dev_addr::pos + 8, z);
  float half = degrees * 0.017453292f / 2.0f;
  game_wrf(h + dev_addr::rot, 0.0f), game_wrf(h + dev_addr::rot + 4, std::sin(half));
  game_wrf(h + dev_addr::rot + 8, 0.0f), game_wrf(h + dev_addr::rot + 12, std::cos(half));
  game_wr8(h + dev_addr::area, area);
  return h;
}

inline float dv_f(uint32_t a) { return game_rdf(a); }

// The suites' start: the fake game, the world and the ARM callees; "" or what failed.
inline std::string dv_suite_start(const fakegame_callee *callees, size_t n) {
  if (!fakegame_enh_start()) return "the fake game did not start";
  dv_world_start();
  return fakegame_arm_callees(callees, n);
}

// A case's start: none of the tool's variables set, the records and the scratch area zeroed, a fresh
// context, the fake clock at start_ns and a frame step of 1; answers the local hunter, at (100, 50, 200)
// facing +z in area 3.
template <size_t N>
uint32_t dv_case_start(const char *const (&vars)[N], guest_cpu *cpu, uint64_t start_ns) {
  for (const char *v : vars) unsetenv(v);
  fakegame_enh_reset();
  dv_world_clear();
  fakegame_fresh_cpu(cpu);
  memset(g_guest_base + FGE_SCRATCH, 0, 0x4000);
  enh_clock_fake(true, start_ns);
  fakegame_set_step(1.0f);
  return dv_hunter(100.0f, 50.0f, 200.0f, 0.0f);
}
// A case's end: the real clock, no variables, no hooks, the tool's state reset.
template <size_t N, size_t M>
void dv_case_end(const char *const (&vars)[N], const uint32_t (&hooked)[M], void (*reset)()) {
  enh_clock_fake(false);
  for (const char *v : vars) unsetenv(v);
  for (uint32_t a : hooked) fnhook_set(a, 0);
  reset();
}

// Runs init with these variables set (and every other of the list unset), then unsets them again.
using dv_env = std::initializer_list<std::pair<const char *, const char *>>;
template <typename F>
std::string dv_init(F init, dv_env env, std::initializer_list<const char *> all) {
  for (const char *n : all) unsetenv(n);
  for (const auto &e : env) setenv(e.first, e.second, 1);
  std::string log = fakegame_logged(init);
  for (const auto &e : env) unsetenv(e.first);
  return log;
}
// A tool started afresh under env: its hooks cleared, its initialiser run, its state reset; answers what
// the initialiser logged.
template <size_t N>
std::string dv_start(void (*init)(), void (*reset)(), const uint32_t (&hooked)[N], dv_env env) {
  for (uint32_t a : hooked) fnhook_set(a, 0);
  std::string log = dv_init(init, env, {});
  reset();
  return log;
}
