// HUD anchoring on pictures wider (21:9) and narrower (4:3) than 16:9, on the CPU only: the state and
// the pass it reads are set directly, and each case feeds the game's transform blocks and checks the
// blocks bound, the groups closed, the preview map and the trace lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "nvn/vulkan/draw/exec.h"
#include "nvn/vulkan/draw/hud.h"
#include "nvn/vulkan/passes/passes.h"
#include "nvn/vulkan/renderer.h"
#include "shell/config.h"
#include "support/child.h"

namespace {

constexpr float WIDE = 21.0f / 9.0f, NARROW = 4.0f / 3.0f, SIXTEEN_NINE = 16.0f / 9.0f;

struct block {
  float m[16];
};

// A piece of the canvas: a 100 x 40 quad at (x, y) on layer z.
block piece(float z, float x, float y) {
  block b{};
  b.m[0] = 100, b.m[5] = 40, b.m[10] = 1;
  b.m[12] = x, b.m[13] = y, b.m[14] = z, b.m[15] = 1;
  return b;
}

void reset_hud() {
  ui_group.count = 0;
  ui_group_prev.count = 0;
  ui_nknown = 0;
  ui_nrecent = ui_pass_recent = 0;
  ui_results_last = 0;
  ui_menu_frame = ui_frontend_frame = UINT64_MAX;
  ui_pv_v = -1;
  ui_pv_present = 0;
  g_hudtrace_active = 0;
  for (int i = 0; i < 4; i++) g_preview_box_aspect[i] = 0, g_preview_box_present[i] = 0;
  ui_pass_begin();
}

// A picture of `aspect` rendered `w` x 720 with the HUD area `anchor` (never wider than the picture, as the
// settings make it), a pass over it at guest size, the depth test off (a UI draw).
void use_picture(float aspect, float anchor, uint32_t w) {
  g_render_aspect = aspect;
  g_ui_anchor_aspect = std::min(anchor, aspect);
  g_render_size[0] = w, g_render_size[1] = 720;
  g_pass.w = w, g_pass.h = 720, g_pass.sx = g_pass.sy = 1;
  st.depth_stencil = 0;
  memset(st.scissors, 0, sizeof st.scissors);
  memset(st.viewports, 0, sizeof st.viewports);
  g_present_count = 100;
  reset_hud();
}
void use_wide(float anchor = WIDE) { use_picture(WIDE, anchor, 1680); }
void use_narrow() { use_picture(NARROW, SIXTEEN_NINE, 960); }

const ui_recent_piece &last_recent() { return ui_recent[(ui_nrecent - 1) & (UI_RECENT - 1)]; }

const char *H = "LRC", *V = "TCB";

TEST(VkHud, NothingIsRewrittenAtSixteenNineOrForOtherDraws) {
  struct no_case {
    const char *name;
    float aspect;
    uint8_t depth_test;
    uint32_t pass_h;
    float pass_scale;
    uint32_t size;
  };
  const no_case cases[] = {
      {"16:9", SIXTEEN_NINE, 0, 720, 1, 64},
      {"just wider than 16:9", SIXTEEN_NINE + 0.009f, 0, 720, 1, 64},
      {"just narrower than 16:9", SIXTEEN_NINE - 0.009f, 0, 720, 1, 64},
      {"aspect not set yet", 0, 0, 720, 1, 64},
      {"depth test on", WIDE, 1, 720, 1, 64},
      {"another pass height", WIDE, 0, 1080, 1, 64},
      {"a block under 64 bytes", WIDE, 0, 720, 1, 60},
  };
  for (const no_case &c : cases) {
    SCOPED_TRACE(c.name);
    use_wide();
    g_render_aspect = c.aspect;
    st.depth_stencil = c.depth_test;
    g_pass.h = c.pass_h, g_pass.sy = c.pass_scale;
    for (float z : {90.0f, 98.0f, 100.0f, 103.0f, 200.0f}) {
      block b = piece(z, 100, 600), game = b;
      ui_anchor_block(b.m, c.size);
      EXPECT_EQ(memcmp(b.m, game.m, sizeof b.m), 0) << z;
    }
    EXPECT_EQ(ui_nrecent, 0u);
    EXPECT_EQ(ui_group.count, 0u);
  }
  // A pass drawn at twice the guest size is still the interface's pass.
  use_wide();
  g_pass.h = 1440, g_pass.sy = 2;
  block b = piece(99, 100, 100);
  ui_anchor_block(b.m, 64);
  EXPECT_NEAR(b.m[12], 76.19f, 0.01f);
}

TEST(VkHud, PiecesKeepToTheAnchorArea) {
  // 21:9 with the HUD on a 16:9 area: kx = 16/21, offset 152.38.
  use_wide(SIXTEEN_NINE);
  block left = piece(99, 100, 100), right = piece(99, 1200, 100);
  ui_anchor_block(left.m, 64);
  EXPECT_EQ(H[last_recent().h], 'L');
  ui_anchor_block(right.m, 64);
  EXPECT_EQ(H[last_recent().h], 'R');
  EXPECT_NEAR(left.m[12], 228.57f, 0.01f);
  EXPECT_NEAR(right.m[12], 1066.67f, 0.01f);
  for (const block *b : {&left, &right}) {
    EXPECT_NEAR(b->m[0], 100 * 16.0f / 21, 1e-3f);  // shrunk horizontally
    EXPECT_FLOAT_EQ(b->m[5], 40);
    EXPECT_FLOAT_EQ(b->m[13], 100);
  }
}

TEST(VkHud, EachLayerHasItsAnchors) {
  // Wide: the HUD on the whole 21:9 picture (offset 0), where the three horizontal anchors differ.
  // Narrow: 4:3, ky = 0.75.
  struct anchor_case {
    bool wide;
    float z, x, y;
    const char *hv;  // anchor letters
    float nx, ny;
    uint8_t relax;
  };
  const anchor_case cases[] = {
      {true, 99, 100, 100, "LT", 76.19f, 100, 0},     {true, 99, 1200, 100, "RT", 1219.05f, 100, 0},
      {true, 99, 540, 100, "CT", 563.81f, 100, 0},    {true, 96, 640, 400, "LB", 487.62f, 400, 0},
      {true, 96, 700, 100, "RT", 838.10f, 100, 0},    {true, 98, 500, 100, "RT", 685.71f, 100, 0},
      {true, 98, 400, 100, "LT", 304.76f, 100, 0},    {true, 100, 300, 100, "RB", 533.33f, 100, 0},
      {true, 103, 100, 100, "LT", 76.19f, 100, 0},    {true, 103, 100, 600, "RB", 380.95f, 600, 1},
      {true, 103, 950, 400, "RB", 1028.57f, 400, 1},  {true, 103, 800, 400, "LT", 609.52f, 400, 0},
      {true, 105, 100, 100, "RT", 380.95f, 100, 0},   {true, 90, 100, 100, "CT", 228.57f, 100, 0},
      {false, 99, 100, 700, "LB", 100, 705, 0},       {false, 110, 100, 500, "LC", 100, 465, 0},
      {false, 99, 100, 100, "LT", 100, 75, 0},        {false, 99, 100, 300, "LB", 100, 405, 0},
      {false, 101, 100, 300, "LC", 100, 315, 0},      {false, 100, 1100, 100, "RT", 1100, 75, 0},
      {false, 100, 100, 300, "RB", 100, 405, 0},      {false, 105, 100, 700, "RT", 100, 525, 0},
      {false, 90, 100, 600, "CB", 100, 630, 0},
  };
  for (const anchor_case &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.wide ? "21:9" : "4:3") << " z " << c.z << " at " << c.x << "," << c.y);
    if (c.wide) use_wide();
    else use_narrow();
    block b = piece(c.z, c.x, c.y);
    ui_anchor_block(b.m, 64);
    EXPECT_EQ(H[last_recent().h], c.hv[0]);
    EXPECT_EQ(V[last_recent().v], c.hv[1]);
    EXPECT_NEAR(b.m[12], c.nx, 0.01f);
    EXPECT_NEAR(b.m[13], c.ny, 0.01f);
    EXPECT_NEAR(b.m[0], c.wide ? 76.19f : 100, 0.01f);  // shrunk horizontally by 16/21
    EXPECT_NEAR(b.m[5], c.wide ? 40 : 30, 0.01f);       // or vertically by 0.75
    EXPECT_EQ(ui_relax_scissor, c.relax);
    // Only narrow pictures shift the scissor; a piece on its own asks for its own code.
    EXPECT_EQ(ui_scissor_v, c.wide ? -1 : (int32_t)(strchr(V, c.hv[1]) - V));
  }
}

// Feeds pieces on one layer; the blocks stay alive for the checks, as the groups point at them.
std::vector<block> feed(float z, const std::vector<std::pair<float, float>> &at) {
  std::vector<block> blocks;
  for (auto [x, y] : at) blocks.push_back(piece(z, x, y));
  for (block &b : blocks) ui_anchor_block(b.m, 64);
  return blocks;
}

TEST(VkHud, WideGroupsStickToTheirSideAndSplitAtWideGaps) {
  struct cut_case {
    const char *name;
    std::vector<float> xs;
    std::vector<float> nx;
    const char *h;  // anchor letters per piece after the group closed
  };
  const cut_case cases[] = {
      {"gap above 320 across the centre: split", {200, 1100}, {152.38f, 1142.86f}, "LR"},
      {"small gaps: one group on the right", {500, 700, 800}, {685.71f, 838.10f, 914.29f}, "RRR"},
      {"centred, gaps not across the middle: centred", {300, 640, 980}, {380.95f, 640, 899.05f}, "CCC"},
      {"centred with wide sides: split", {100, 400, 880, 1180}, {76.19f, 304.76f, 975.24f, 1203.81f}, "LLRR"},
      {"centred with a narrow side: centred", {100, 150, 1130, 1180}, {228.57f, 266.67f, 1013.33f, 1051.43f}, "CCCC"},
      {"left of the centre", {100, 300, 500}, {76.19f, 228.57f, 380.95f}, "LLL"},
  };
  for (const cut_case &c : cases) {
    SCOPED_TRACE(c.name);
    use_wide();
    std::vector<std::pair<float, float>> at;
    for (float x : c.xs) at.push_back({x, 100});
    std::vector<block> blocks = feed(98, at);
    ASSERT_EQ(ui_group.count, c.xs.size());
    ui_group_end();
    EXPECT_EQ(ui_group.count, 0u);
    for (size_t i = 0; i < blocks.size(); i++) {
      EXPECT_NEAR(blocks[i].m[12], c.nx[i], 0.01f) << i;
      EXPECT_EQ(H[ui_recent[i].h], c.h[i]) << i;
    }
  }
}

TEST(VkHud, NarrowGroupsTakeTheCodeOfTheirBox) {
  struct code_case {
    const char *name;
    std::vector<float> ys;
    std::vector<float> ny;
  };
  const code_case cases[] = {
      {"touching the bottom: pinned to the bottom", {300, 700}, {405, 705}},
      {"near the top: pinned to the top", {20, 300}, {15, 225}},
      {"equal gaps: centred", {200, 520}, {240, 480}},
      {"a single piece keeps its own code", {300}, {315}},
      {"pieces that agree keep their own code", {600, 700}, {630, 705}},
  };
  for (const code_case &c : cases) {
    SCOPED_TRACE(c.name);
    use_narrow();
    std::vector<std::pair<float, float>> at;
    for (float y : c.ys) at.push_back({100, y});
    std::vector<block> blocks = feed(101, at);
    ASSERT_EQ(ui_group.count, c.ys.size());
    ui_group_end();
    for (size_t i = 0; i < blocks.size(); i++) EXPECT_NEAR(blocks[i].m[13], c.ny[i], 0.01f) << i;
  }
}

TEST(VkHud, StackedGroupsShareTheCodeOfTheirJointBox) {
  struct stack_case {
    const char *name;
    float second_x, second_top;
    std::vector<float> ny;  // both groups' pieces after the second one closed
  };
  const stack_case cases[] = {
      {"touching and overlapping: both to the bottom", 100, 305, {255, 405, 408.75f, 705}},
      {"side by side: each keeps its own", 1000, 305, {75, 225, 408.75f, 705}},
      {"20 apart: each keeps its own", 100, 320, {75, 225, 420, 705}},
  };
  for (const stack_case &c : cases) {
    SCOPED_TRACE(c.name);
    use_narrow();
    std::vector<block> upper = feed(101, {{100, 100}, {100, 300}});
    ui_group_end();
    EXPECT_NEAR(upper[0].m[13], 75, 0.01f);  // the upper group on its own goes to the top
    std::vector<block> lower = feed(101, {{c.second_x, c.second_top}, {c.second_x, 700}});
    ui_group_end();
    const float got[4] = {upper[0].m[13], upper[1].m[13], lower[0].m[13], lower[1].m[13]};
    for (int i = 0; i < 4; i++) EXPECT_NEAR(got[i], c.ny[i], 0.01f) << i;
  }
}

TEST(VkHud, PreviewMapFollowsTheBoxItSitsIn) {
  struct preview_case {
    const char *name;
    bool wide;
    float anchor;
    std::vector<block> before;  // interface pieces of the pass drawn before the preview
    float vp[4];
    float map[4];
  };
  const preview_case cases[] = {
      {"wide, left by its centre", true, WIDE, {}, {100, 100, 300, 200}, {0, 0.762f, 0, 1}},
      {"wide, right by its centre", true, WIDE, {}, {1200, 100, 300, 200}, {400, 0.762f, 0, 1}},
      {"wide, centred", true, WIDE, {}, {690, 100, 300, 200}, {200, 0.762f, 0, 1}},
      {"wide on a 16:9 area", true, SIXTEEN_NINE, {}, {100, 100, 300, 200}, {200, 0.762f, 0, 1}},
      {"wide, the piece around it", true, WIDE, {piece(96, 600, 100)}, {690, 100, 300, 200}, {0, 0.762f, 0, 1}},
      {"wide, a piece elsewhere", true, WIDE, {piece(96, 1200, 100)}, {690, 100, 300, 200}, {200, 0.762f, 0, 1}},
      {"narrow, nothing before: centred", false, 0, {}, {100, 400, 300, 200}, {0, 1, 90, 0.75f}},
      {"narrow, below a bottom piece", false, 0, {piece(101, 300, 590)}, {100, 400, 300, 200}, {0, 1, 180, 0.75f}},
      {"narrow, below a top piece", false, 0, {piece(101, 300, 100)}, {100, 400, 300, 200}, {0, 1, 0, 0.75f}},
      {"narrow, a piece under it: the last one's code", false, 0, {piece(101, 300, 650)}, {100, 400, 300, 200},
       {0, 1, 180, 0.75f}},
  };
  for (const preview_case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.wide) use_wide(c.anchor);
    else use_narrow();
    std::vector<block> before = c.before;
    for (block &b : before) ui_anchor_block(b.m, 64);
    st.depth_stencil = 1;
    memcpy(st.viewports[0], c.vp, sizeof c.vp);
    float map[4];
    EXPECT_TRUE(ui_preview_map(map));
    for (int i = 0; i < 4; i++) EXPECT_NEAR(map[i], c.map[i], 0.01f) << i;
  }

  // In a menu seen last frame a layer-100 piece at the upper left puts the preview at the top.
  use_narrow();
  ui_menu_frame = g_present_count - 1;
  block menu = piece(100, 300, 500);
  ui_anchor_block(menu.m, 64);
  EXPECT_EQ(V[last_recent().v], 'B');
  st.depth_stencil = 1;
  const float vp[4] = {100, 400, 300, 200};
  memcpy(st.viewports[0], vp, sizeof vp);
  float map[4];
  ASSERT_TRUE(ui_preview_map(map));
  EXPECT_FLOAT_EQ(map[2], 0);
  EXPECT_NEAR(ui_pv_x0, 133.33f, 0.01f);
  EXPECT_NEAR(ui_pv_x1, 533.33f, 0.01f);
  EXPECT_FLOAT_EQ(ui_pv_y0, 400);
  EXPECT_FLOAT_EQ(ui_pv_y1, 600);
  EXPECT_EQ(ui_pv_v, UI_TOP);
  EXPECT_EQ(ui_pv_present, g_present_count);
}

TEST(VkHud, PreviewBoxSlotsForTheCameraPatch) {
  struct slot_case {
    const char *name;
    float vp_w;
    int slot;
  };
  const slot_case cases[] = {
      {"the slot of the same aspect is refreshed", 300, 1},  // 1.5 against 1.5001
      {"a new aspect takes the oldest slot", 320, 3},
  };
  for (const slot_case &c : cases) {
    SCOPED_TRACE(c.name);
    use_narrow();
    const float aspects[4] = {1.25f, 1.5001f, 3, 2};
    const uint64_t presents[4] = {90, 80, 70, 60};
    for (int i = 0; i < 4; i++) g_preview_box_aspect[i] = aspects[i], g_preview_box_present[i] = presents[i];
    st.depth_stencil = 1;
    const float vp[4] = {100, 400, c.vp_w, 200};
    memcpy(st.viewports[0], vp, sizeof vp);
    float map[4];
    ASSERT_TRUE(ui_preview_map(map));
    for (int i = 0; i < 4; i++) {
      if (i == c.slot) {
        EXPECT_FLOAT_EQ(g_preview_box_aspect[i].load(), c.vp_w / 200);
        EXPECT_EQ(g_preview_box_present[i].load(), g_present_count);
      } else {
        EXPECT_FLOAT_EQ(g_preview_box_aspect[i].load(), aspects[i]) << i;
        EXPECT_EQ(g_preview_box_present[i].load(), presents[i]) << i;
      }
    }
  }
}

TEST(VkHud, WhatIsNotAPreview) {
  struct not_case {
    const char *name;
    float aspect;
    uint8_t depth_test;
    uint32_t pass_h;
    float vp[4];
  };
  const not_case cases[] = {
      {"narrower than 8", NARROW, 1, 720, {100, 100, 7, 200}},
      {"wider than 0.9 of the pass", NARROW, 1, 720, {0, 100, 870, 200}},
      {"taller than 0.98 of the pass", NARROW, 1, 720, {100, 0, 300, 706}},
      {"no height", NARROW, 1, 720, {100, 100, 300, 0}},
      {"depth test off", NARROW, 0, 720, {100, 100, 300, 200}},
      {"at 16:9", SIXTEEN_NINE, 1, 720, {100, 100, 300, 200}},
      {"another pass height", NARROW, 1, 1080, {100, 100, 300, 200}},
  };
  for (const not_case &c : cases) {
    SCOPED_TRACE(c.name);
    use_narrow();
    g_render_aspect = c.aspect;
    st.depth_stencil = c.depth_test;
    g_pass.h = c.pass_h;
    memcpy(st.viewports[0], c.vp, sizeof c.vp);
    float map[4] = {5, 5, 5, 5};
    EXPECT_FALSE(ui_preview_map(map));
    EXPECT_EQ(map[0], 0);
    EXPECT_EQ(map[1], 1);
    EXPECT_EQ(map[2], 0);
    EXPECT_EQ(map[3], 1);
    EXPECT_EQ(g_preview_box_present[0].load(), 0u);
  }
  // A preview closes the open group first.
  use_narrow();
  std::vector<block> group = feed(101, {{100, 300}, {100, 700}});
  st.depth_stencil = 1;
  const float vp[4] = {100, 100, 300, 200};
  memcpy(st.viewports[0], vp, sizeof vp);
  float map[4];
  EXPECT_TRUE(ui_preview_map(map));
  EXPECT_EQ(ui_group.count, 0u);
  EXPECT_NEAR(group[0].m[13], 405, 0.01f);
}

TEST(VkHud, LoadingScreenRows) {
  use_narrow();
  block row1 = piece(110, 100, 168);
  ui_anchor_block(row1.m, 64);
  EXPECT_EQ(ui_loading_rows, 1);
  EXPECT_EQ(ui_loading_pass, 0);
  EXPECT_FLOAT_EQ(row1.m[13], 168);  // a row is not squashed
  EXPECT_FLOAT_EQ(row1.m[5], 40);
  block row2 = piece(110, 100, 433.2f);
  ui_anchor_block(row2.m, 64);
  EXPECT_EQ(ui_loading_rows, 3);
  EXPECT_EQ(ui_loading_pass, 1);
  EXPECT_FLOAT_EQ(row2.m[5], 40);
  // In the loading pass its own layers are centred, and kept out of groups.
  block title = piece(100, 1100, 100);
  ui_anchor_block(title.m, 64);
  EXPECT_EQ(H[last_recent().h], 'C');
  EXPECT_EQ(V[last_recent().v], 'C');
  EXPECT_NEAR(title.m[13], 165, 0.01f);
  block other = piece(110, 100, 300);  // not a row, but in the loading pass: not squashed
  ui_anchor_block(other.m, 64);
  EXPECT_FLOAT_EQ(other.m[13], 300);
  EXPECT_FLOAT_EQ(other.m[5], 40);
  // The next pass starts over.
  ui_pass_begin();
  EXPECT_EQ(ui_loading_rows, 0);
  EXPECT_EQ(ui_loading_pass, 0);

  // On a wide picture a row is shrunk towards the left edge, not centred.
  use_wide();
  block wide_row = piece(110, 640, 168);
  ui_anchor_block(wide_row.m, 64);
  EXPECT_NEAR(wide_row.m[12], 487.62f, 0.01f);
}

TEST(VkHud, ScreensWithTheirOwnRules) {
  // A marker piece makes the pass one of these screens; a later piece of the pass is placed by its rules.
  struct screen_case {
    const char *name;
    bool wide;
    block marker;
    const uint8_t *flag;
    block later;
    int axis;  // 12: x, 13: y
    float moved;
  };
  const screen_case cases[] = {
      {"front end: a 16:9 HUD area", true, piece(250, 640, 360), &ui_frontend_pass, piece(99, 100, 100), 12, 228.57f},
      {"title: layer 100 centred", true, piece(108, 640, 360), &ui_title_pass, piece(100, 1200, 100), 12, 1066.67f},
      {"results: the middle centred", true, piece(99, 80, 643), &ui_results_pass, piece(100, 1200, 300), 12, 1066.67f},
      {"results: the top row keeps its side", true, piece(99, 1180, 643), &ui_results_pass, piece(100, 1200, 30), 12,
       1219.05f},
      {"companion: above 600 to the top", false, piece(105, 215, 0), &ui_companion_pass, piece(100, 100, 300), 13, 225},
      {"stamp: the menu's pieces centred", true, piece(97, 640, 30), &ui_stamp_pass, piece(98, 1000, 100), 12, 914.29f},
  };
  for (const screen_case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.wide) use_wide();
    else use_narrow();
    block marker = c.marker, later = c.later;
    ui_anchor_block(marker.m, 64);
    EXPECT_EQ(*c.flag, 1);
    ui_anchor_block(later.m, 64);
    EXPECT_NEAR(later.m[c.axis], c.moved, 0.01f);
    if (c.wide) {
      EXPECT_EQ(ui_group.count, 0u);  // these screens are not grouped on wide pictures
    }
  }

  // The front end holds for the rest of its frame; the stamp is a menu.
  EXPECT_EQ(ui_menu_pass, 1);
  EXPECT_EQ(ui_menu_frame, g_present_count);
  use_wide();
  block front = piece(250, 640, 360);
  ui_anchor_block(front.m, 64);
  EXPECT_EQ(ui_frontend_frame, g_present_count);
  ui_pass_begin();
  EXPECT_EQ(ui_frontend_pass, 1);
  g_present_count++;
  ui_pass_begin();
  EXPECT_EQ(ui_frontend_pass, 0);

  // The pass after a results pass keeps its rules.
  use_wide();
  ui_results_last = 1;
  block mid = piece(100, 1200, 300);
  ui_anchor_block(mid.m, 64);
  EXPECT_NEAR(mid.m[12], 1066.67f, 0.01f);
}

TEST(VkHud, WholeScreenPiecesAndOverlaysStay) {
  struct kept_case {
    const char *name;
    float x, y, m0, m5;
  };
  const kept_case kept[] = {
      {"full-width backdrop", 640, 360, 1280, 720},
      {"full-height backdrop", 640.5f, 359.5f, 100, 700},
      {"at the origin", 0, 0, 100, 40},
      {"near the origin", 1, -1, 100, 40},
  };
  for (const kept_case &c : kept) {
    SCOPED_TRACE(c.name);
    use_wide();
    block b = piece(99, c.x, c.y), game;
    b.m[0] = c.m0, b.m[5] = c.m5;
    game = b;
    ui_anchor_block(b.m, 64);
    EXPECT_EQ(memcmp(b.m, game.m, sizeof b.m), 0);
    EXPECT_EQ(ui_nrecent, 0u);
  }
  use_wide();
  block small = piece(99, 640, 360);  // a small piece at the centre is moved as any other
  ui_anchor_block(small.m, 64);
  EXPECT_NEAR(small.m[0], 76.19f, 0.01f);

  // A 3D picture over the interface is shrunk where it is, recorded nowhere.
  use_wide();
  block overlay = piece(200, 100, 100);
  ui_anchor_block(overlay.m, 64);
  EXPECT_FLOAT_EQ(overlay.m[12], 100);
  EXPECT_FLOAT_EQ(overlay.m[13], 100);
  EXPECT_NEAR(overlay.m[0], 76.19f, 0.01f);
  EXPECT_EQ(ui_nrecent, 0u);
  EXPECT_EQ(ui_group.count, 0u);
}

int32_t known_code(float z, float x, float y) {
  for (uint32_t i = 0; i < std::min<uint32_t>(ui_nknown, UI_KNOWN_GROUPS); i++)
    if (ui_group_known[i].z == z && ui_group_known[i].first_x == x && ui_group_known[i].first_y == y)
      return ui_group_known[i].v;
  return -1;
}

TEST(VkHud, KnownGroupsKeepTheirScissorAndAreReplacedRoundRobin) {
  use_narrow();
  std::vector<block> first = feed(101, {{100, 300}, {100, 700}});  // a bottom group
  ui_group_end();
  ASSERT_EQ(ui_nknown, 1u);
  EXPECT_EQ(known_code(101, 100, 300), UI_BOTTOM);
  // Its first piece alone in a later pass: the scissor follows the group's code, the piece its own (centre).
  ui_pass_begin();
  block alone = piece(101, 100, 300);
  ui_anchor_block(alone.m, 64);
  EXPECT_EQ(ui_scissor_v, UI_BOTTOM);
  EXPECT_NEAR(alone.m[13], 315, 0.01f);
  ui_group_end();
  EXPECT_EQ(ui_nknown, 1u);  // the same entry, now with the lone piece's code
  EXPECT_EQ(known_code(101, 100, 300), UI_CENTRE);
  // 63 other groups fill the table; one more takes the first slot again.
  std::vector<block> others(64);
  for (int i = 0; i < 63; i++) {
    ui_group_add(others[i].m, UI_TOP, 50, 10.0f * i, 20);
    ui_group_end();
  }
  EXPECT_EQ(known_code(101, 100, 300), UI_CENTRE);
  ui_group_add(others[63].m, UI_TOP, 50, 700, 20);
  ui_group_end();
  EXPECT_EQ(ui_nknown, 65u);
  EXPECT_EQ(known_code(101, 100, 300), -1);
  EXPECT_EQ(known_code(50, 700, 20), UI_TOP);
}

TEST(VkHud, AGroupHoldsAtMost512Pieces) {
  use_narrow();
  std::vector<std::pair<float, float>> at;
  for (int i = 0; i < 513; i++) at.push_back({100, i % 2 ? 700.0f : 300.0f});
  std::vector<block> blocks = feed(101, at);
  EXPECT_EQ(ui_group.count, 1u);  // the 513th began a new group
  EXPECT_NEAR(blocks[0].m[13], 405, 0.01f);
  EXPECT_NEAR(blocks[510].m[13], 405, 0.01f);
  EXPECT_NEAR(blocks[512].m[13], 315, 0.01f);  // still open, on its own code
}

TEST(VkHud, GuestValuesThatAreNotNumbers) {
  float xs[] = {3, NAN, -1, INFINITY, NAN, 2, -INFINITY};
  qsort(xs, 7, sizeof xs[0], ui_float_cmp);
  EXPECT_EQ(xs[0], -INFINITY);
  EXPECT_EQ(xs[1], -1);
  EXPECT_EQ(xs[2], 2);
  EXPECT_EQ(xs[3], 3);
  EXPECT_EQ(xs[4], INFINITY);
  EXPECT_TRUE(std::isnan(xs[5]) && std::isnan(xs[6]));
  // A group with such pieces closes without harm to the ordinary ones.
  use_wide();
  std::vector<block> blocks = feed(98, {{200, 100}, {NAN, 100}, {1100, 100}, {INFINITY, 100}});
  ui_group_end();
  EXPECT_TRUE(std::isfinite(blocks[0].m[12]));
  st.depth_stencil = 1;
  const float vp[4] = {NAN, NAN, NAN, NAN};
  memcpy(st.viewports[0], vp, sizeof vp);
  float map[4];
  EXPECT_FALSE(ui_preview_map(map));
}

// Runs one scene of each kind with the trace on or off and returns what it wrote.
child_result traced_scene(uint32_t trace) {
  return run_child([trace] {
    use_wide(SIXTEEN_NINE);
    g_hudtrace_active = trace;
    const int32_t sc[4] = {0, 0, 1680, 720};
    memcpy(st.scissors[0], sc, sizeof sc);
    block whole = piece(99, 640, 360);
    whole.m[0] = 1280, whole.m[5] = 720;
    block left = piece(99, 100, 100), overlay = piece(200, 100, 100);
    ui_anchor_block(whole.m, 64);
    ui_anchor_block(left.m, 64);
    ui_anchor_block(overlay.m, 64);
    std::vector<block> cut = feed(98, {{200, 100}, {1100, 100}});
    ui_group_end();
    st.depth_stencil = 1;
    const float vp[4] = {100, 100, 300, 200};
    memcpy(st.viewports[0], vp, sizeof vp);
    float map[4];
    ui_preview_map(map);

    use_narrow();
    g_hudtrace_active = trace;
    std::vector<block> upper = feed(101, {{100, 100}, {100, 300}});
    ui_group_end();
    std::vector<block> lower = feed(101, {{100, 305}, {100, 700}});
    ui_group_end();
    return 0;
  });
}

TEST(VkHud, TraceLinesOnlyWhileTracing) {
  child_result on = traced_scene(2);
  ASSERT_EQ(on.exit_code, 0) << on.output;
  const char *lines[] = {
      "[hud] z 99.0 pos 640.0,360.0 m 1280.00 0.00 0.00 720.00: whole screen, kept\n",
      "[hud] z 99.0 pos 100.0,100.0 m 100.00 0.00 0.00 40.00 -> LT 228.6,100.0 sc 0,0 1680x720\n",
      "[hud] z 200.0 pos 100.0,100.0 m 100.00 0.00 0.00 40.00: 3D overlay, not moved\n",
      "[hud] group z 98.0: 2 pieces, x 200.0..1100.0 -> LR (cut 1100.0)\n",
      "[hud] preview vp 100,100 300x200 sc 0,0 1680x720 (pass 1680x720) -> sx 200.0 kx 0.762 sy 0.0 ky 1.000\n",
      "[hud] group z 101.0: 2 pieces, y 100.0..300.0 -> T\n",
      "[hud] group z 101.0: 2 pieces, y 305.0..700.0 -> B\n",
      "[hud] stacked z 101.0: y 305.0..700.0 with 100.0..300.0 -> B\n",
  };
  for (const char *line : lines) EXPECT_NE(on.output.find(line), std::string::npos) << line << on.output;

  child_result off = traced_scene(0);
  ASSERT_EQ(off.exit_code, 0) << off.output;
  EXPECT_EQ(off.output.find("[hud]"), std::string::npos) << off.output;
}

}  // namespace
