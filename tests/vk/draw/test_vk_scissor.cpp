// The scissor of a pass: scissor 0 of the state mapped into the pass (scaled passes, the HUD's relaxed
// and narrow-picture requests, the debug shadow modes) and clamped to the target, as a table of cases.
// No device is needed: the mapping reads only the open pass's record and the state.
#include <gtest/gtest.h>

#include "nvn/vulkan/draw/exec.h"
#include "nvn/vulkan/draw/hud.h"
#include "nvn/vulkan/passes/passes.h"
#include "shell/config.h"

namespace {

// One row of the table: the pass, its target and the mode switches that the test writes into the
// renderer's globals, then the rectangle expected back. Rectangles are x, y, width, height.
struct scissor_case {
  const char *name;
  uint32_t pass_w, pass_h;
  // Used for both axes. Scissors and target size are given unscaled, so at scale 2 a 1280x720
  // target allows a rectangle of up to 2560x1440.
  float scale;
  // 0 by 0 stands for no target: the expected rectangle is then the whole pass, whatever the
  // scissor says.
  uint32_t target_w, target_h;
  bool color;
  int32_t scissor[4];
  bool relax;
  // 0 keeps the narrow picture at the top, 1 in the centre, 2 at the bottom.
  int32_t code;  // narrow-picture code, -1 none
  float aspect;
  int shadow;
  // Copied into the state only when shadow is not 0; other rows get k_vp.
  float viewport[4];
  int32_t want[4];
};

// Viewport for rows with shadow mode 0. None of them expects 10, 20, 300, 200, so a mapping that
// wrongly took the viewport would fail.
const float k_vp[4] = {10.7f, 20.2f, 300.9f, 200.5f};
// A square picture: k = 9/16, whose products with the cases stay clear of whole numbers.
const float k_square = 1.0f, k_16_9 = 16.0f / 9.0f;

// Edges are mapped first, then rounded outwards: at 1.5x, x 101 to 104 becomes 151.5 to 156,
// giving offset 151 and width 5. In the centred narrow row, y 100 to 300 times 9/16 plus the
// margin 720 * (1 - 9/16) / 2 = 157.5 is 213.75 to 326.25, giving 213 and height 114. Mirroring
// turns y 100 with height 60 into 720 - 160 = 560.
const scissor_case k_cases[] = {
    {"empty scissor", 1280, 720, 1, 1280, 720, true, {0, 0, 0, 0}, false, -1, k_16_9, 0, {}, {0, 0, 0, 0}},
    {"default scissor is the target", 1280, 720, 1, 1280, 720, true, {0, 0, 16384, 16384}, false, -1, k_16_9, 0, {}, {0, 0, 1280, 720}},
    {"inside", 1280, 720, 1, 1280, 720, true, {100, 50, 200, 100}, false, -1, k_16_9, 0, {}, {100, 50, 200, 100}},
    {"left of and above 0", 1280, 720, 1, 1280, 720, true, {-10, -20, 100, 100}, false, -1, k_16_9, 0, {}, {0, 0, 90, 80}},
    {"past the edge", 1280, 720, 1, 1280, 720, true, {1200, 700, 200, 100}, false, -1, k_16_9, 0, {}, {1200, 700, 80, 20}},
    {"starts past the edge", 1280, 720, 1, 1280, 720, true, {1280, 0, 10, 10}, false, -1, k_16_9, 0, {}, {0, 0, 0, 0}},
    {"wholly left of 0", 1280, 720, 1, 1280, 720, true, {-50, 0, 20, 10}, false, -1, k_16_9, 0, {}, {0, 0, 0, 10}},
    {"sums past 32 bits", 1280, 720, 1, 1280, 720, true, {2147483000, 0, 2147483000, 10}, false, -1, k_16_9, 0, {}, {0, 0, 0, 0}},
    {"no target: the pass", 16, 16, 1, 0, 0, false, {4, 4, 2, 2}, false, -1, k_16_9, 0, {}, {0, 0, 16, 16}},
    {"target smaller than the pass", 1280, 720, 1, 640, 360, true, {0, 0, 16384, 16384}, false, -1, k_16_9, 0, {}, {0, 0, 640, 360}},
    {"2x pass", 2560, 1440, 2, 1280, 720, true, {100, 50, 200, 100}, false, -1, k_16_9, 0, {}, {200, 100, 400, 200}},
    {"1.5x pass rounds outwards", 1920, 1080, 1.5f, 1280, 720, true, {101, 51, 3, 3}, false, -1, k_16_9, 0, {}, {151, 76, 5, 5}},
    {"2x pass, default scissor", 2560, 1440, 2, 1280, 720, true, {0, 0, 16384, 16384}, false, -1, k_16_9, 0, {}, {0, 0, 2560, 1440}},
    {"relaxed", 1280, 720, 1, 1280, 720, true, {100, 50, 200, 100}, true, -1, k_16_9, 0, {}, {0, 0, 1280, 720}},
    {"relaxed in a 2x pass", 2560, 1440, 2, 1280, 720, true, {100, 50, 200, 100}, true, -1, k_16_9, 0, {}, {0, 0, 2560, 1440}},
    {"narrow, top", 1280, 720, 1, 1280, 720, true, {0, 10, 100, 101}, false, 0, k_square, 0, {}, {0, 5, 100, 58}},
    {"narrow, centre", 1280, 720, 1, 1280, 720, true, {100, 100, 200, 200}, false, 1, k_square, 0, {}, {100, 213, 200, 114}},
    {"narrow, bottom", 1280, 720, 1, 1280, 720, true, {100, 100, 200, 200}, false, 2, k_square, 0, {}, {100, 371, 200, 113}},
    {"narrow, whole canvas kept", 1280, 720, 1, 1280, 720, true, {0, 0, 1280, 720}, false, 1, k_square, 0, {}, {0, 0, 1280, 720}},
    {"narrow, whole canvas of a 2x pass kept", 2560, 1440, 2, 1280, 720, true, {0, 0, 1280, 720}, false, 2, k_square, 0, {}, {0, 0, 2560, 1440}},
    {"shadow mode 1: viewport 0", 1280, 720, 1, 1280, 720, false, {0, 0, 5, 5}, false, -1, k_16_9, 1, {10.7f, 20.2f, 300.9f, 200.5f}, {10, 20, 300, 200}},
    {"shadow mode 2: mirrored", 1280, 720, 1, 1280, 720, false, {0, 100, 50, 60}, false, -1, k_16_9, 2, {0, 10, 1280, 700}, {0, 560, 50, 60}},
    {"shadow modes need a pass without colour", 1280, 720, 1, 1280, 720, true, {0, 100, 50, 60}, false, -1, k_16_9, 1, {0, 10, 1280, 700}, {0, 100, 50, 60}},
};

TEST(VkScissor, ScissorZeroIsMappedIntoThePass) {
  for (const scissor_case &c : k_cases) {
    // Cleared for each row so that no field of the pass carries over from the row before.
    g_pass = {};
    g_pass.w = c.pass_w;
    g_pass.h = c.pass_h;
    g_pass.sx = g_pass.sy = c.scale;
    g_pass.target_w = c.target_w;
    g_pass.target_h = c.target_h;
    g_pass.has_color = c.color;
    memcpy(st.scissors[0], c.scissor, sizeof c.scissor);
    memcpy(st.viewports[0], c.shadow ? c.viewport : k_vp, sizeof c.viewport);
    ui_relax_scissor = c.relax;
    ui_scissor_v = c.code;
    g_render_aspect = c.aspect;
    g_shadow_scissor_mode = c.shadow;
    VkRect2D r = scissor_rect();
    int32_t got[4] = {r.offset.x, r.offset.y, (int32_t)r.extent.width, (int32_t)r.extent.height};
    // EXPECT rather than ASSERT: a failing row is reported by name and the remaining rows still
    // run.
    EXPECT_EQ(std::vector<int32_t>(got, got + 4), std::vector<int32_t>(c.want, c.want + 4)) << c.name;
  }
  // These switches are globals, so they are turned off again for tests that run later in the same
  // process.
  g_shadow_scissor_mode = 0;
  ui_relax_scissor = 0;
  ui_scissor_v = -1;
}

}  // namespace
