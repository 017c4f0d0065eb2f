// libFuzzer target for the HUD anchoring: the game's transform blocks and viewports are guest values, so
// any floats (NaN, infinities, huge values), in any order of pieces, group ends, previews and passes, on
// any picture shape, must leave the host process sound.
#include <cstdint>
#include <cstring>
#include <string>

#include "nvn/vulkan/draw/hud.h"
#include "nvn/vulkan/renderer.h"
#include "shell/config.h"
#include "../vk/hud_alone.h"
#include "fuzz_seeds.h"

namespace {

struct reader {
  const uint8_t *p;
  size_t left;
  bool take(void *out, size_t n) {
    if (left < n) return false;
    memcpy(out, p, n);
    p += n, left -= n;
    return true;
  }
};

// Blocks live until their group closes, as the bound copies do until their submission ends.
float blocks[1024][16];

}  // namespace

// Seeds: the HUD frames of a game in the reader's order, on each picture shape: pieces whose transform
// blocks are a 1280 x 720 orthographic projection moved to the corners, the edges and the middle,
// closed in groups; a preview viewport; pieces added to groups by position; a second pass.
void fuzz_write_seeds() {
  for (uint8_t shape = 0; shape < 6; shape++) {
    std::string b = {(char)shape, (char)(shape & 1)};
    auto op = [&](uint8_t o) { b.push_back((char)o); };
    auto floats = [&](std::initializer_list<float> v) { b.append((const char *)v.begin(), 4 * v.size()); };
    const float corners[][2] = {{40, 40}, {1240, 40}, {40, 680}, {1240, 680}, {640, 360}, {640, 20}};
    for (const auto &c : corners) {
      op(0);  // a piece: its transform block
      floats({2.0f / 1280, 0, 0, 0, 0, -2.0f / 720, 0, 0, 0, 0, 1, 0, c[0] / 640 - 1, 1 - c[1] / 360, 0, 1});
      if (&c == &corners[2]) op(1);  // the first group ends
    }
    op(1);
    op(2);  // a preview viewport
    floats({960, 540, 320, 180});
    op(5 | 1 << 3);  // pieces added by position
    floats({100, 600, 0.5f});
    op(5 | 2 << 3);
    floats({1180, 80, 0.25f});
    op(4);
    op(3 | 8);  // the next pass
    op(0);
    floats({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    fuzz_seed("frame_shape_" + std::to_string(shape), b);
  }
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_seeds_or_fuzz();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const float shapes[] = {21.0f / 9, 4.0f / 3, 32.0f / 9, 1.0f, 16.0f / 9, 2.0f};
  reader in{data, size};
  uint8_t head[2];
  if (!in.take(head, 2)) return 0;
  g_render_aspect = shapes[head[0] % 6];
  g_ui_anchor_aspect = head[1] & 1 ? 16.0f / 9 : g_render_aspect;
  g_hudtrace_active = head[1] & 2 ? 1 : 0;
  g_render_size[0] = 1280, g_render_size[1] = 720;
  g_pass.w = 1280, g_pass.h = 720, g_pass.sx = g_pass.sy = 1;
  ui_pass_begin();
  uint32_t used = 0;
  uint8_t op;
  while (in.take(&op, 1)) {
    switch (op % 6) {
      case 0: {
        float *b = blocks[used++ % 1024];
        if (!in.take(b, 64)) return 0;
        st.depth_stencil = 0;
        ui_anchor_block(b, 64);
        break;
      }
      case 1: ui_group_end(); break;
      case 2: {
        if (!in.take(st.viewports[0], 16)) return 0;
        st.depth_stencil = 1;
        float map[4];
        ui_preview_map(map);
        break;
      }
      case 3:
        ui_group_end();
        ui_results_last = op & 8 ? 1 : 0;
        ui_pass_begin();
        used = 0;  // a new pass: the old blocks' groups are closed
        break;
      case 4: g_present_count++; break;
      case 5: {
        float *b = blocks[used++ % 1024];
        float xyz[3];
        if (!in.take(xyz, sizeof xyz)) return 0;
        memset(b, 0, 64);
        ui_group_add(b, op >> 3 & 3, xyz[2], xyz[0], xyz[1]);
        break;
      }
    }
  }
  ui_group_end();
  return 0;
}
