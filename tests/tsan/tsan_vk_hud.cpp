// The preview-box slots: the render thread notes 3D preview boxes of a narrow picture while the game
// thread's camera patch reads them without a lock. Every camera aspect the patch answers must be the
// one it was given or that one corrected for the picture, never a value made of a half-written slot.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "nvn/vulkan/draw/hud.h"
#include "nvn/vulkan/renderer.h"
#include "shell/config.h"
#include "vk/hud_alone.h"

extern "C" float camera_aspect(float x);

int main() {
  const float picture = 4.0f / 3.0f;
  g_render_aspect = picture;
  g_ui_anchor_aspect = picture;
  g_render_size[0] = 960, g_render_size[1] = 720;
  g_pass.w = 960, g_pass.h = 720, g_pass.sx = g_pass.sy = 1;
  st.depth_stencil = 1;
  g_present_count = 500;

  static const float widths[] = {300, 320, 240, 400, 360, 200};  // over a height of 200
  std::atomic<bool> done{false};
  std::thread render([&] {
    float block[16] = {};
    for (int k = 0; k < 200000; k++) {
      ui_pass_begin();
      st.depth_stencil = 0;
      block[0] = 100, block[5] = 40, block[12] = 100, block[13] = (float)(k % 700), block[14] = 101;
      ui_anchor_block(block, sizeof block);
      st.depth_stencil = 1;
      st.viewports[0][0] = 100, st.viewports[0][1] = 400;
      st.viewports[0][2] = widths[k % 6], st.viewports[0][3] = 200;
      float map[4];
      ui_preview_map(map);
    }
    done = true;
  });
  int bad = 0;
  while (!done) {
    for (float w : widths) {
      float x = w / 200, y = camera_aspect(x);
      if (y != x && std::fabs(y - x * (16.0f / 9.0f) / picture) > 1e-5f) {
        fprintf(stderr, "aspect %g answered %g\n", x, y);
        bad++;
      }
    }
  }
  render.join();
  return bad ? 1 : 0;
}
