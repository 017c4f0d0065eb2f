// Menu learning's frame step under the renderer lock: 1024 current pieces against 1024 pieces of the
// previous still frame with a cursor step to learn from (the worst case), beside a frame without a step
// and a plain copy of the same pieces.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "input/host_input.h"
#include "input/menulearn.h"
#include "input/menuptr.h"
#include "nvn/vulkan/renderer.h"

namespace {
constexpr uint32_t MENU = 0x00e10010;

// 1023 distinct pieces (sizes differ, so none is another's counterpart) and the bar at its row.
std::vector<float> frame_matrices(int row) {
  std::vector<float> m(16 * MENULEARN_PIECES, 0.0f);
  for (int i = 0; i < MENULEARN_PIECES; i++) {
    float *p = &m[16 * i];
    bool bar = i == MENULEARN_PIECES - 1;
    p[0] = bar ? 186 : 10 + 0.05f * (float)i, p[5] = bar ? 17 : 5 + 0.03f * (float)i;
    p[12] = bar ? 100 : (float)(i % 40) * 31, p[13] = bar ? 200 + 36.0f * (float)row : (float)(i / 40) * 27;
    p[14] = bar ? 97 : 98;
  }
  return m;
}

void hold_cursor(int row) {
  uint64_t now = host_input_now();
  std::lock_guard<std::mutex> hold(g_cur_lock);
  menu_cursor &c = g_cursors[0];
  c = menu_cursor{};
  c.id = (int32_t)MENU, c.updated = now, c.appeared = now - 1, c.changed = now - 1, c.changed_frame = g_present_count - 20;
  c.row = row, c.cells = 6, c.columns = 1, c.pages = 1, c.known = 1;
}

void run(benchmark::State &state, bool step) {
  menuptr_load();
  menuptr_cursors_reset();
  menulearn_reset();
  std::vector<float> frames[2] = {frame_matrices(0), frame_matrices(1)};
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    int row = step ? (n++ & 1) : 0;
    g_present_count++;
    hold_cursor(row);
    for (int i = 0; i < MENULEARN_PIECES; i++) menulearn_piece(&frames[row][16 * i]);
    state.ResumeTiming();
    menulearn_frame();
  }
}
void BM_FrameWithAStep(benchmark::State &state) { run(state, true); }
void BM_FrameStill(benchmark::State &state) { run(state, false); }

void BM_PlainCopyOfThePieces(benchmark::State &state) {
  std::vector<menulearn_piece_rec> cur(MENULEARN_PIECES), prev(MENULEARN_PIECES);
  std::vector<float> m = frame_matrices(0);
  for (auto _ : state) {
    for (int i = 0; i < MENULEARN_PIECES; i++) {
      const float *p = &m[16 * i];
      cur[i] = {p[12], p[13], p[14], p[0], p[5]};
    }
    memcpy(prev.data(), cur.data(), sizeof(menulearn_piece_rec) * MENULEARN_PIECES);
    benchmark::DoNotOptimize(prev.data());
  }
}

BENCHMARK(BM_FrameWithAStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameStill)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainCopyOfThePieces)->Unit(benchmark::kMicrosecond);
}  // namespace

BENCHMARK_MAIN();
