// The camera hooks under ThreadSanitizer: a game thread runs the main and cut-scene view and projection
// functions and a menu camera's projection through the hooks, while the renderer's thread reads the
// newest capture, looks captures up by number, reads the menu cameras, sets the jitter, stores menu
// viewports and advances the present count. Every record read is whole (its words agree).
#include <sys/mman.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "game/camjit.h"
#include "game/camjit_addrs.h"
#include "shell/config.h"
#include "shell/startup_deps.h"
#include "standin/gen_contract.h"
#include "tsan/fake_fnhook.h"

namespace ca = camjit_addr;

// ---- What the camera hooks call of the rest of the program ----
uint64_t g_present_count;
Config g_config;
float g_render_aspect = 16.0f / 9.0f;
uint32_t g_render_size[2] = {1280, 720};
thread_local uint8_t g_nvn_making_screenshot;
void log_printf(const char *, ...) {}
uint64_t plat_now_ns() { return 0; }
void plat_sleep_until_ns(uint64_t) {}

// ---- The game: the view functions write a view of all one number, the projections a projection ----
static float rd(uint32_t a) {
  float f;
  memcpy(&f, g_guest_base + a, 4);
  return f;
}
static void wr(uint32_t a, float f) { memcpy(g_guest_base + a, &f, 4); }
static void write16(uint32_t out, float v) {
  for (uint32_t i = 0; i < 16; i++) wr(out + 4 * i, i == 8 || i == 9 ? 0.0f : v);
}
// The number a camera's matrices hold: its frame counter, kept in its record.
static float frame_of(uint32_t camera) { return rd(camera + 0x40); }
static void f_21c33c(guest_cpu *ctx) {
  PROLOGUE(0x21C33C);
  write16(R(0), frame_of(R(1)));
}
static void f_21c358(guest_cpu *ctx) {
  PROLOGUE(0x21C358);
  write16(R(0), frame_of(R(1)));
}
static void f_b57a10(guest_cpu *ctx) {
  PROLOGUE(0xB57A10);
  write16(R(0), frame_of(R(1)));
}
static void f_b57fa4(guest_cpu *ctx) {
  PROLOGUE(0xB57FA4);
  write16(R(0), frame_of(R(1)));
}
static void f_a6f854(guest_cpu *ctx) { PROLOGUE(0xA6F854); }
static const uint32_t s_addrs[] = {0x21C33C, 0x21C358, 0xA6F854, 0xB57A10, 0xB57FA4};
static const host_fn s_fns[] = {f_21c33c, f_21c358, f_a6f854, f_b57a10, f_b57fa4};
static const uint32_t s_count = 5, s_sdk = 0;
static const game_tables s_tables = {1, "0000000000000000", s_addrs, s_addrs, s_fns, s_fns, &s_count, &s_sdk};
extern "C" const game_tables *vorngame_tables(void) { return &s_tables; }

static void call(uint32_t fn, uint32_t out, uint32_t camera) {
  guest_cpu cpu;
  memset(&cpu, 0, sizeof cpu);
  cpu.r[0] = out;
  cpu.r[1] = camera;
  guest_call(&cpu, fn);
}

int main() {
  void *window = mmap(nullptr, 1ull << 32, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (window == MAP_FAILED) return 1;
  g_guest_base = (uint8_t *)window;
  const uint32_t out = 0x8200000, cams[3] = {0x8201000, 0x8202000, 0x8203000};
  wr(cams[0] + ca::cam_aspect, 16.0f / 9.0f);
  wr(cams[1] + ca::cam_aspect, 16.0f / 9.0f);
  wr(cams[2] + ca::cam_aspect, 1.0f);  // a menu camera
  g_config.FSR = 1;
  camjit_init();
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  const int frames = 20000;
  std::thread game([&] {
    for (int i = 1; i <= frames; i++) {
      for (uint32_t c : cams) wr(c + 0x40, (float)i);
      call(ca::lookat, out, cams[0]);
      call(ca::projection, out, cams[0]);
      call(ca::event_lookat, out, cams[1]);
      call(ca::event_projection, out, cams[1]);
      call(ca::projection, out, cams[2]);
      if (i % 1000 == 0) call(ca::screenshot_buffers, 0, 1);
    }
    done = true;
  });
  std::thread render([&] {
    uint64_t n = 0;
    while (!done) {
      camjit_capture c;
      if (camjit_latest(&c)) {
        if (c.view[15] != c.proj[15] || c.view[0] != c.proj[0] || !c.seq) torn++;
        camjit_capture back;
        if (c.seq > 10 && camjit_get(c.seq - 10, &back) && (back.seq != c.seq - 10 || back.view[3] != back.proj[3])) torn++;
      }
      camjit_menu_camera m[4];
      camjit_menu_cameras(m, 4);
      for (auto &k : m)
        if (k.m0 != k.m5) torn++;
      camjit_set(++n % 2 == 0, 1280, 720, 8);
      camjit_menu_viewport((uint32_t)n % 4, 100, 50);
      __atomic_store_n(&g_present_count, n, __ATOMIC_RELAXED);
    }
  });
  game.join();
  render.join();
  camjit_capture last;
  bool ok = camjit_latest(&last) && last.seq == 2u * frames && !camjit_get(2u * frames - 64, &last) &&
            camjit_get(2u * frames - 63, &last);
  fprintf(stderr, "torn %d, newest kept %d\n", torn.load(), ok);
  return torn == 0 && ok ? 0 : 1;
}
