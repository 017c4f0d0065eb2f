// The renderer's frame, beside its anchors: the executor's walk over state records (records per second)
// beside memcpy of the same bytes, and presents of a 640x360 picture through the real swapchain (run it
// under Xvfb with lavapipe, as `xvfb-run -a -s "-screen 0 1920x1080x24" bench_vk_frame`, and compare
// with `vkcube --c N` on the same server and driver).
#include <benchmark/benchmark.h>
#include <SDL.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "nvn/nvn_fixture.h"
#include "nvn/vulkan/exec.h"
#include "nvn/vulkan/renderer.h"
#include "nvn/vulkan/vk.h"
#include "shell/ui.h"
#include "support/child.h"
#include "vk/exec_lists.h"

namespace {

enum { STATE_RECORDS = 10000 };

// A list of the state records a frame is full of: programs, blends, scissors and viewports, textures,
// uniform buffers and stencil values, in turn.
struct state_list {
  uint64_t start = 0, bytes = 0;
  state_list() {
    nvn_boot();
    list_builder b(galloc(STATE_RECORDS * 160 + 4096, 8));
    start = b.at;
    std::vector<uint8_t> scissor = bytes_of(std::vector<int32_t>{0, 0, 1280, 720});
    std::vector<uint8_t> viewport = bytes_of(std::vector<float>{0, 0, 1280, 720});
    std::vector<uint8_t> blend(8, 1), textures(8 * 4, 7), ubo(16, 3);
    for (int i = 0; i < STATE_RECORDS; i++) {
      switch (i % 6) {
        case 0: b.rec(NVN_OP_BIND_PROGRAM, {0x1000u + (uint64_t)i}); break;
        case 1: b.rec(NVN_OP_BIND_BLEND, {}, blend); break;
        case 2: b.rec(NVN_OP_SET_SCISSORS, {0, 1}, scissor); break;
        case 3: b.rec(NVN_OP_SET_VIEWPORTS, {0, 1}, viewport); break;
        case 4: b.rec(NVN_OP_BIND_TEXTURES, {1, 0, 4}, textures); break;
        default: b.rec(NVN_OP_BIND_UNIFORM_BUFFERS, {1, 2, 1}, ubo); break;
      }
    }
    b.end();
    bytes = b.at - start;
  }
};

state_list &states() {
  static state_list l;
  return l;
}

void bm_state_walk(benchmark::State &s) {
  state_list &l = states();
  vk_exec_init();
  for (auto _ : s) {
    exec_list(l.start, 0);
    benchmark::DoNotOptimize(st.program);
  }
  s.SetItemsProcessed((int64_t)s.iterations() * STATE_RECORDS);
  s.SetBytesProcessed((int64_t)s.iterations() * (int64_t)l.bytes);
}

void bm_state_memcpy(benchmark::State &s) {
  state_list &l = states();
  std::vector<uint8_t> to(l.bytes);
  for (auto _ : s) {
    memcpy(to.data(), g_guest_base + l.start, l.bytes);
    benchmark::DoNotOptimize(to.data());
  }
  s.SetItemsProcessed((int64_t)s.iterations() * STATE_RECORDS);
  s.SetBytesProcessed((int64_t)s.iterations() * (int64_t)l.bytes);
}

// The renderer started once in a fresh folder with a 640x360 window, vsync off and the immediate mode;
// the picture is one 640x360 target cleared blue.
uint64_t present_picture() {
  static uint64_t picture = [] {
    nvn_boot();
    static temp_dir dir;
    write_file(dir / "vornrecomp.ini", "[Display]\nMode = Windowed\nResolution = 640x360\n[Performance]\nVSync = Off\n");
    if (chdir(dir.path.c_str()) != 0) abort();
    setenv("VORN_VK_PRESENT", "immediate", 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("XDG_RUNTIME_DIR", dir.path.c_str(), 1);
    ui_init();
    backend_init();
    SDL_ShowWindow(ui_window());
    SDL_PumpEvents();
    uint64_t tex = make_texture_record(640, 360, 37);
    rt_lister l;
    l.targets(tex, 0);
    l.clear_color(0, 0xF, {0, 0, 1, 1});
    l.run();
    return tex;
  }();
  return picture;
}

void bm_present(benchmark::State &s) {
  if (!getenv("DISPLAY")) {
    s.SkipWithError("needs an X display (run under xvfb-run)");
    return;
  }
  uint64_t tex = present_picture();
  for (auto _ : s) {
    backend_present((void *)(uintptr_t)tex);
    SDL_PumpEvents();
  }
  renderer_sync();
  s.SetItemsProcessed((int64_t)s.iterations());  // frames
}

BENCHMARK(bm_state_walk);
BENCHMARK(bm_state_memcpy);
BENCHMARK(bm_present)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
