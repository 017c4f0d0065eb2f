// The game's draw rules where they are arithmetic: the movie letterbox and frame pick, the models-pass run
// counters, the grass table and its key, the depth-bias rule, the finished-picture stamp and the bottom
// HUD record handed to the panels.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>

#include "core/contract.h"
#include "nvn/nvn_texture.h"
#include "nvn/vulkan/draw/bound_state.h"
#include "nvn/vulkan/draw/draw.h"
#include "nvn/vulkan/draw/draw_rules.h"
#include "nvn/vulkan/draw/exec.h"
#include "nvn/vulkan/passes/passes.h"
#include "nvn/vulkan/renderer.h"
#include "nvn/vulkan/standin_stages.h"

#include "nvn/vulkan/vk.h"
#include "shell/config.h"

// An expected change keeps the pass's width or height and centres the picture along the other
// axis. For 16:9 in 640x480 the height becomes 640 / (16/9) = 360 and y = (480 - 360) / 2 = 60.
// The pass size is divided by the scale first, so 1280x960 at 2x gives the same rectangle in guest
// pixels.
TEST(VkRules, MovieLetterbox) {
  struct row {
    const char *what;
    float vp[4];
    uint32_t pass_w, pass_h;
    float sx, sy, aspect;
    bool changed;
    float want[4];
  } rows[] = {
      {"16:9 over 4:3: bars above and below", {0, 0, 640, 480}, 640, 480, 1, 1, 16.0f / 9, true, {0, 60, 640, 360}},
      {"4:3 over 16:9: bars left and right", {0, 0, 1280, 720}, 1280, 720, 1, 1, 4.0f / 3, true, {160, 0, 960, 720}},
      {"2x scaled pass: guest pixels", {0, 0, 640, 480}, 1280, 960, 2, 2, 16.0f / 9, true, {0, 60, 640, 360}},
      {"within 1 %: as recorded", {0, 0, 640, 480}, 640, 480, 1, 1, 1.34f, false, {}},
      {"same aspect: as recorded", {0, 0, 1280, 720}, 1280, 720, 1, 1, 16.0f / 9, false, {}},
      {"offset viewport: as recorded", {10, 0, 640, 480}, 640, 480, 1, 1, 16.0f / 9, false, {}},
      {"viewport not the whole pass", {0, 0, 320, 240}, 640, 480, 1, 1, 16.0f / 9, false, {}},
      {"pass of height 0", {0, 0, 640, 0}, 640, 0, 1, 1, 16.0f / 9, false, {}},
  };
  for (const row &r : rows) {
    // The -1 values make an output that was never written fail the comparison below. Rows that
    // expect no change skip that comparison, so what the function leaves in out when it returns
    // false is not pinned here.
    float out[4] = {-1, -1, -1, -1};
    EXPECT_EQ(movie_letterbox(r.vp, r.pass_w, r.pass_h, r.sx, r.sy, r.aspect, out), r.changed) << r.what;
    if (!r.changed) continue;
    for (int i = 0; i < 4; i++) EXPECT_NEAR(out[i], r.want[i], 1e-3f) << r.what << " value " << i;
  }
}

// The result is the index of the luma plane in the list, or -1. Here format 1 is the luma plane
// and format 13 the chroma plane, and the luma size must be exactly twice the chroma size:
// 1280x720 fits 640x360, while a chroma width of 641 would need 1282.
TEST(VkRules, MoviePickNeedsALumaPlaneTwiceTheChromaPlane) {
  nvn_texture y = {}, uv = {}, y2 = {}, other = {};
  y.format = 1, y.width = 1280, y.height = 720;
  uv.format = 13, uv.width = 640, uv.height = 360;
  y2.format = 1, y2.width = 64, y2.height = 64;
  other.format = 37, other.width = 1280, other.height = 720;
  // The zero-sized pair passes the size test on its own, since 0 is twice 0, so the "empty planes"
  // row shows that a zero size has to be refused separately.
  nvn_texture uv0 = uv;
  uv0.width = 0, uv0.height = 0;
  nvn_texture y0 = y;
  y0.width = 0, y0.height = 0;
  nvn_texture uv_wide = uv;
  uv_wide.width = 641;
  struct row {
    const char *what;
    std::vector<nvn_texture *> tex;
    int want;
  } rows[] = {
      {"luma then chroma", {&y, &uv}, 0},
      {"chroma then luma, another texture between", {&uv, &other, &y}, 2},
      {"the last luma plane counts", {&y, &uv, &y2}, -1},
      {"the last luma plane counts (it fits)", {&y2, &y, &uv}, 1},
      {"no chroma plane", {&y, &other}, -1},
      {"no luma plane", {&uv}, -1},
      {"chroma width off by one", {&y, &uv_wide}, -1},
      {"empty planes", {&y0, &uv0}, -1},
      {"unresolved bindings", {nullptr, &y, nullptr, &uv}, 1},
  };
  // Null entries are skipped but still hold their place, so the index refers to the list as it was
  // passed in: {nullptr, &y, nullptr, &uv} gives 1, not 0.
  for (const row &r : rows) EXPECT_EQ(movie_pick(r.tex.data(), (uint32_t)r.tex.size()), r.want) << r.what;
}

// The second and third arguments are the index fields and the fourth is the first vertex. The
// expected constants pin the exact arithmetic, so a deliberate change of the formula needs new
// values, again worked out apart from the runtime.
TEST(VkRules, GrassKeyFormula) {
  // Values computed apart from the runtime (wrapping 64-bit arithmetic in Python).
  EXPECT_EQ(grass_key(false, 0, 0, 100, 36, 0x1234000, 0x7f0000001000), 0x32fc2172547cbe40ull);
  EXPECT_EQ(grass_key(true, 0x30000000, -5, 0, 600, 0x9000, 0x55550000), 0xc739fb960defc5cbull);
  // DrawArrays ignores the index fields; DrawElements the first vertex.
  EXPECT_EQ(grass_key(false, 0x30000000, -5, 100, 36, 0x1234000, 0x7f0000001000), 0x32fc2172547cbe40ull);
  EXPECT_EQ(grass_key(true, 0x30000000, -5, 77, 600, 0x9000, 0x55550000), 0xc739fb960defc5cbull);
}

// grass_lay adds one to the count of a key in the given frame, and grass_take uses one up and says
// whether there was one. The table g is carried from step to step, so the order of the calls
// matters: a count left over from one step is dropped only because the next lay uses a later frame
// number.
TEST(VkRules, GrassCountsShadowDrawsPerFrame) {
  grass_table g = {};
  uint64_t k = grass_key(true, 0x30000000, 0, 0, 600, 0x9000, 0x5000);
  // One shadow draw: the first grass draw of that geometry keeps depth write off, the second writes depth.
  grass_lay(g, k, 10);
  EXPECT_TRUE(grass_take(g, k, 10));
  EXPECT_FALSE(grass_take(g, k, 10));
  // Other geometry was never laid.
  grass_lay(g, k, 10);
  EXPECT_FALSE(grass_take(g, k + 1, 10));
  // Laid in one frame, drawn in the next: written.
  grass_lay(g, k, 11);
  EXPECT_FALSE(grass_take(g, k, 12));
  // A new frame empties the table before it lays.
  grass_lay(g, k, 13);
  grass_lay(g, k + 1, 14);
  // Only k + 1 is left. The key laid in frame 13 went when frame 14 first laid something, so the
  // table does not fill up over many frames.
  EXPECT_EQ(g.n, 1u);
  EXPECT_FALSE(grass_take(g, k, 14));
  EXPECT_TRUE(grass_take(g, k + 1, 14));
  // Two shadow draws of one geometry cover two grass draws.
  grass_lay(g, k, 15);
  grass_lay(g, k, 15);
  EXPECT_TRUE(grass_take(g, k, 15));
  EXPECT_TRUE(grass_take(g, k, 15));
  EXPECT_FALSE(grass_take(g, k, 15));
  // 64 geometries are kept; the 65th is not.
  for (uint64_t i = 0; i < 65; i++) grass_lay(g, 1000 + i, 16);
  // The keys 1000 to 1063 fill the table. Key 1064 finds no room and is dropped without pushing
  // out an older one, so its grass draw writes depth as usual.
  EXPECT_EQ(g.n, (uint32_t)GRASS_ENTRIES);
  EXPECT_TRUE(grass_take(g, 1000 + 63, 16));
  EXPECT_FALSE(grass_take(g, 1000 + 64, 16));
}

// A run begins where depth_test goes from false to true, or with the first depth-tested draw of a
// frame. Frame 8 shows the second case: the run of frame 6 was still open, yet runs is 1 again.
// runs_last is taken over only when the new frame directly follows the counted one, so going from
// 6 to 8 leaves it at 0.
TEST(VkRules, ModelsPassRunsAcrossFrames) {
  struct step {
    uint64_t frame;
    bool depth_test;
    uint32_t runs, runs_last;
  } steps[] = {
      {5, true, 1, 0},   // a run begins
      {5, true, 1, 0},   // the same run
      {5, false, 1, 0},  // a 2D draw ends it
      {5, true, 2, 0},   // a second run
      {6, false, 0, 2},  // the next frame remembers two runs
      {6, true, 1, 2},
      {8, true, 1, 0},   // frame 7 had none: nothing remembered
      {9, false, 0, 1},
  };
  models_runs r = {};
  for (const step &s : steps) {
    models_runs_note(r, s.frame, s.depth_test);
    EXPECT_EQ(r.runs, s.runs) << "frame " << s.frame;
    EXPECT_EQ(r.runs_last, s.runs_last) << "frame " << s.frame;
    EXPECT_EQ(r.open, s.depth_test);
  }
}

// A single-sampled models pass is ended when a draw needs depth and the pass has none. A
// multisampled one is ended by a 2D draw, unless this frame's counters show a run already made and
// more of them in the frame before: 1 run now against 2 before keeps the pass, 1 against 1 ends
// it.
TEST(VkRules, ModelsPassRulesAskForANewPass) {
  struct row {
    const char *what;
    uint8_t in_pass, models, msaa, pass_wants_depth;
    bool draw_wants_depth;
    uint64_t runs_frame;
    uint32_t runs, runs_last;
    bool want;
  } rows[] = {
      {"single-sampled, a 3D model after 2D", 1, 1, 0, 0, true, 0, 0, 0, true},
      {"single-sampled, a 3D model in a depth pass", 1, 1, 0, 1, true, 0, 0, 0, false},
      {"single-sampled, 2D", 1, 1, 0, 0, false, 0, 0, 0, false},
      {"multisampled, 2D without runs", 1, 1, 1, 1, false, 20, 0, 0, true},
      {"multisampled, 2D with runs now and two before", 1, 1, 1, 1, false, 20, 1, 2, false},
      {"multisampled, 2D with one run before", 1, 1, 1, 1, false, 20, 1, 1, true},
      {"multisampled, 2D with counters of another frame", 1, 1, 1, 1, false, 19, 1, 2, true},
      {"multisampled, a 3D model", 1, 1, 1, 1, true, 0, 0, 0, false},
      {"not a models pass", 1, 0, 0, 0, true, 0, 0, 0, false},
      {"no pass open", 0, 1, 0, 0, true, 0, 0, 0, false},
  };
  g_present_count = 20;
  for (const row &r : rows) {
    g_pass = {};
    g_pass.in_pass = r.in_pass, g_pass.models = r.models, g_pass.msaa = r.msaa;
    g_pass.want_depth = r.pass_wants_depth;
    // The values are filled by position: frame, runs, runs_last, open. The frame has to equal
    // g_present_count, which is 20 here, for the counters to count, so the row with 19 behaves as
    // if there had been no runs.
    g_models_runs = {r.runs_frame, r.runs, r.runs_last, 0};
    draw_info d = {};
    d.wants_depth = r.draw_wants_depth;
    // The rule answers through this flag and returns nothing. It is cleared right before the call
    // so that a request from the row before cannot pass for this row's answer.
    st.targets_changed = 0;
    models_pass_rules(d);
    EXPECT_EQ(st.targets_changed, r.want) << r.what;
  }
  g_pass = {};
  g_models_runs = {};
  st.targets_changed = 0;
}

// The shadow and grass draws use different programs but the same index address, count and state,
// so they give the same grass key. That shared key is how the grass draw finds the shadow laid
// before it.
TEST(VkRules, GrassDrawAfterItsShadowKeepsDepthWriteOffOnce) {
  pipeline_state shadow_ps = {}, grass_ps = {};
  draw_info shadow = {}, grass = {};
  shadow.code_hash = RULE_GRASS_SHADOW_PROGRAM, shadow.ps = &shadow_ps;
  grass.code_hash = RULE_GRASS_PROGRAM, grass.ps = &grass_ps;
  shadow.indexed = grass.indexed = true;
  shadow.index_address = grass.index_address = 0x30001000;
  shadow.count = grass.count = 900;
  st = {};
  st.depth = 0x7000;
  g_present_count = 30;
  g_grass = {};
  // Both depth flags are set again before each call, because a successful grass_rule clears
  // depth_write in the pipeline state and the next draw would otherwise look like one that writes
  // no depth.
  auto grass_draw = [&] {
    grass_ps.depth_test = grass_ps.depth_write = 1;
    bool kept = grass_rule(grass);
    EXPECT_EQ(grass_ps.depth_write, kept ? 0 : 1);
    return kept;
  };
  grass_shadow_drawn(grass);  // the grass program itself lays nothing
  EXPECT_FALSE(grass_draw());
  grass_shadow_drawn(shadow);
  EXPECT_TRUE(grass_draw());
  EXPECT_FALSE(grass_draw()) << "the second draw of the same geometry writes depth";
  grass_shadow_drawn(shadow);
  grass_ps.depth_test = 1, grass_ps.depth_write = 0;
  EXPECT_FALSE(grass_rule(grass)) << "a grass draw that writes no depth uses nothing up";
  grass.count = 901;
  EXPECT_FALSE(grass_draw()) << "other geometry";
  grass.count = 900;
  // The shadow laid at frame 30 has not been used up: the draw without depth write and the one
  // with count 901 both left it alone. The refusal below therefore comes from the frame number and
  // not from an empty count.
  g_present_count = 31;
  EXPECT_FALSE(grass_draw()) << "laid in the frame before";
  g_grass = {};
  st = {};
}

// Sample shading stays on only when three things hold together: a models pass, more than one
// sample and no depth test. The rule writes the flag both ways, as the second call turns it back
// on after the first cleared it, so the steps can share one pipeline state.
TEST(VkRules, ModelsPassSampleShading) {
  pipeline_state ps = {};
  draw_info d = {};
  d.ps = &ps;
  g_pass = {};
  g_pass.samples = 4;
  ps.sample_shading = 1;
  models_pass_state(d);
  EXPECT_EQ(ps.sample_shading, 0) << "outside a models pass";
  g_pass.models = 1;
  models_pass_state(d);
  EXPECT_EQ(ps.sample_shading, 1) << "2D over the picture, multisampled";
  ps.depth_test = 1;
  models_pass_state(d);
  EXPECT_EQ(ps.sample_shading, 0) << "a 3D model";
  g_pass.samples = 1;
  ps.depth_test = 0;
  models_pass_state(d);
  EXPECT_EQ(ps.sample_shading, 0) << "single-sampled";
  g_pass = {};
}

TEST(VkRules, DepthBiasChangeInADepthOnlyPassBeginsANewPass) {
  // The zeroed memory differs from a, so the first call reports a change and stores a. After that,
  // b differs only in its third float and the last call only in its final argument, which shows
  // that each of these counts on its own.
  bias_memory m = {};
  float a[3] = {1.5f, 4, 0}, b[3] = {1.5f, 4, 0.25f};
  EXPECT_TRUE(bias_changed(m, a, 0x00040000));
  EXPECT_FALSE(bias_changed(m, a, 0x00040000));
  EXPECT_TRUE(bias_changed(m, b, 0x00040000));
  EXPECT_TRUE(bias_changed(m, b, 0));

  struct row {
    const char *what;
    uint8_t bias_sync, in_pass;
    uint32_t colour;
    bool changes, want;
  } rows[] = {
      {"depth-only pass, offset changed", 1, 1, 0, true, true},
      {"depth-only pass, offset kept", 1, 1, 0, false, false},
      {"colour pass", 1, 1, 1, true, false},
      {"no pass open", 1, 0, 0, true, false},
      {"switch off", 0, 1, 0, true, false},
  };
  float k = 1;
  for (const row &r : rows) {
    // The first call runs with the switch on so that the remembered offset is the current k
    // whatever the row's own switch says. The second call then sees a difference only if the row
    // raises k, and ++k gives a value not used before.
    g_vk.bias_sync = 1;
    st.polygon_offset[0] = k;
    depth_bias_rule();  // the previous draw
    g_vk.bias_sync = r.bias_sync;
    g_pass = {};
    g_pass.in_pass = r.in_pass;
    g_pass.nformats = r.colour;
    // Cleared after the priming call, which may itself have asked for a new pass. Only the second
    // call is judged.
    st.targets_changed = 0;
    if (r.changes) st.polygon_offset[0] = ++k;
    depth_bias_rule();
    EXPECT_EQ(st.targets_changed, r.want) << r.what;
  }
  g_vk.bias_sync = 0;
  g_pass = {};
  st.targets_changed = 0;
}

// With one sample the second argument decides and the third is ignored; with four samples it is
// the other way round.
TEST(VkRules, FxaaActiveAndTheFinishedPictureStamp) {
  EXPECT_TRUE(fxaa_active_of(1, 1, false));
  EXPECT_FALSE(fxaa_active_of(1, 0, true));
  EXPECT_TRUE(fxaa_active_of(4, 0, true));
  EXPECT_FALSE(fxaa_active_of(4, 1, false));

  // MSAA 4x with sample-rate shading: FXAA counts as active whatever the setting says.
  g_vk.msaa = 4;
  g_vk.sample_shading = 1;
  g_render_host[0] = 1280, g_render_host[1] = 720;
  struct row {
    const char *what;
    uint32_t w, h;
    uint64_t aa_frame;
    uint8_t msaa;
    // A want of 0 means that the stamp must stay as it was. The last two rows differ only in the
    // earlier stamp: a multisampled pass renews a stamp that is there, 48 becoming 50, but does
    // not give one to an image without it.
    uint64_t stamp_before, want;
  } rows[] = {
      {"the whole picture after the game's FXAA pass", 1280, 720, 50, 0, 0, 50},
      {"another size", 640, 360, 50, 0, 0, 0},
      {"the FXAA pass not seen this frame", 1280, 720, 49, 0, 0, 0},
      {"multisampled pass over an unstamped picture", 1280, 720, 50, 1, 0, 0},
      {"multisampled pass over a stamped picture", 1280, 720, 50, 1, 48, 50},
  };
  for (const row &r : rows) {
    vk_image im = {};
    im.ms_present = r.stamp_before;
    g_present_count = 50;
    aa_pass_frame = r.aa_frame;
    g_pass = {};
    g_pass.in_pass = 1;
    g_pass.nformats = 1;
    g_pass.w = r.w, g_pass.h = r.h;
    g_pass.msaa = r.msaa;
    g_pass.att[0].image = &im;
    // full_picture looks at the size and the FXAA frame, not at the sample count, so it is true
    // for both multisampled rows. The unstamped one still gets no stamp, so ms_present_stamp must
    // check more than this.
    EXPECT_EQ(full_picture(r.w, r.h), r.aa_frame == 50 && r.w == 1280) << r.what;
    ms_present_stamp();
    EXPECT_EQ(im.ms_present, r.want ? r.want : r.stamp_before) << r.what;
  }
  // g_pass.att[0].image still points at the image of the last loop round, which no longer exists,
  // so the pass has to be emptied before another test uses it.
  g_pass = {};
  g_vk.msaa = 0;
  g_vk.sample_shading = 0;
  aa_pass_frame = 0;
}

// ---- Bottom-screen HUD pieces ----

struct hud_fixture : ::testing::Test {
  // A guest address, used as an offset into the window. With the 16-byte stride and the attribute
  // offset of 8, the position of vertex 4 lies at 0x10000000 + 64 + 8 = 0x10000048.
  static constexpr uint64_t k_vb = 0x10000000;
  uint8_t *window = nullptr;
  pipeline_state ps = {};
  draw_info d = {};

  void SetUp() override {
    // The window spans the full 4 GiB, so a guest address below that limit can be added to the
    // base directly. MAP_NORESERVE keeps this cheap, as pages take memory only once touched, and
    // untouched ones read as zero.
    window = (uint8_t *)mmap(nullptr, 1ull << 32, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                             -1, 0);
    ASSERT_NE(window, MAP_FAILED);
    g_guest_base = window;
    st = {};
    g_pass = {};
    ss = {};
    // A 720p guest pass drawn at twice the size.
    g_pass.in_pass = 1;
    g_pass.w = 2560, g_pass.h = 1440;
    g_pass.sx = g_pass.sy = 2;
    // Attribute 0: two floats of stream 1, 8 bytes into 16-byte vertices.
    ps.attr_mask = 1;
    ps.attr_format[0] = 103;
    ps.attr_stream[0] = 1;
    ps.attr_offset[0] = 8;
    ps.stream_mask = (1u << 1) | (1u << 16);
    ps.stream_stride[1] = 16;
    uint64_t vb = k_vb;
    memcpy(st.vertex_buffers[1], &vb, 8);
    // UI transform: x' = 2x + 100, y' = 0.5y + 10.
    memset(ui_bottom_m, 0, sizeof ui_bottom_m);
    // The matrix is stored by columns, so the translation sits in elements 12 and 13. The point
    // (10, 20) becomes (2 * 10 + 100, 0.5 * 20 + 10) = (120, 20).
    ui_bottom_m[0] = 2, ui_bottom_m[5] = 0.5f, ui_bottom_m[12] = 100, ui_bottom_m[13] = 10, ui_bottom_m[15] = 1;
    d.ps = &ps;
    // These handles are made-up numbers. The tests only compare them with what the record carries,
    // so no device is needed, and they must not reach a Vulkan call.
    d.pipeline = (VkPipeline)(uintptr_t)0xAB00;
    d.sets[0] = (VkDescriptorSet)(uintptr_t)0xC000;
    d.sets[1] = (VkDescriptorSet)(uintptr_t)0xC100;
    ss.vertex_buffers[1] = 0xB1, ss.vertex_offsets[1] = 0x40;
    ss.vertex_buffers[16] = 0xB16, ss.vertex_offsets[16] = 0;
    ss.vertex_buffers[2] = 0xB2;  // bound but not in the stream mask
    bottom_hud_discard();
  }
  void TearDown() override {
    munmap(window, 1ull << 32);
    g_guest_base = nullptr;
    ui_bottom = -1;
    g_pass = {};
    st = {};
  }
  void vertex(uint32_t i, float x, float y) {
    float v[2] = {x, y};
    memcpy(window + k_vb + i * 16 + 8, v, sizeof v);
  }
  // The records the panels kept since the last flush.
  bottom_hud_rec last() {
    // There must be at least one record, since with none the index would wrap below zero. The
    // tests that call this first assert that bottom_hud_capture succeeded.
    bottom_hud_rec r;
    memcpy(&r, bottom_hud_recorded_at(bottom_hud_recorded() - 1), sizeof r);
    return r;
  }
};

TEST_F(hud_fixture, ANonIndexedPieceIsHandedOverWithItsOutlineAndScissor) {
  // Through the transform these become (120, 20), (160, 40) and (90, 30), and the outline is the
  // smallest box around them. Vertex 7 would stretch it to x = 2100 if the draw's end were taken
  // one too far.
  vertex(4, 10, 20), vertex(5, 30, 60), vertex(6, -5, 40), vertex(7, 1000, 1000);
  d.first = 4, d.count = 3, d.instances = 0, d.first_instance = 2;
  st.scissors[0][0] = 320, st.scissors[0][1] = 180, st.scissors[0][2] = 640, st.scissors[0][3] = 360;
  st.blend_color[0] = 0.25f, st.blend_color[3] = 1;
  ui_bottom = 7;
  uint32_t before = bottom_hud_recorded();
  ASSERT_TRUE(bottom_hud_capture(d));
  EXPECT_EQ(bottom_hud_recorded(), before + 1);
  // The piece number is good for one draw: a successful capture puts it back to -1, so the next
  // draw is an ordinary one unless it is set again.
  EXPECT_EQ(ui_bottom, -1);
  bottom_hud_rec r = last();
  EXPECT_EQ(r.piece, 7);
  EXPECT_EQ(r.pipeline, 0xAB00u);
  EXPECT_EQ(r.sets[0], 0xC000u);
  EXPECT_EQ(r.sets[1], 0xC100u);
  EXPECT_EQ(r.vertex_mask, (1u << 1) | (1u << 16));
  EXPECT_EQ(r.vertex_buffers[1], 0xB1u);
  EXPECT_EQ(r.vertex_offsets[1], 0x40u);
  EXPECT_EQ(r.vertex_buffers[16], 0xB16u);
  EXPECT_EQ(r.vertex_buffers[2], 0u) << "not in the stream mask";
  EXPECT_EQ(r.indexed, 0);
  EXPECT_EQ(r.count, 3u);
  EXPECT_EQ(r.first_vertex, 4u);
  // The draw had instances = 0, which is recorded as one instance.
  EXPECT_EQ(r.instances, 1u);
  EXPECT_EQ(r.first_instance, 2u);
  EXPECT_FLOAT_EQ(r.blend[0], 0.25f);
  EXPECT_FLOAT_EQ(r.blend[3], 1);
  // Vertices 4-6 through the transform: x 90..160, y 20..40. Vertex 7 is past the draw.
  EXPECT_FLOAT_EQ(r.outline[0], 90);
  EXPECT_FLOAT_EQ(r.outline[1], 20);
  EXPECT_FLOAT_EQ(r.outline[2], 160);
  EXPECT_FLOAT_EQ(r.outline[3], 40);
  // Scissor in a 1280x720 guest picture: unchanged units.
  EXPECT_FLOAT_EQ(r.scissor[0], 320);
  EXPECT_FLOAT_EQ(r.scissor[1], 180);
  // The record keeps the scissor as edges, not as a size: 320 + 640 = 960 on the right and 180 +
  // 360 = 540 at the bottom.
  EXPECT_FLOAT_EQ(r.scissor[2], 960);
  EXPECT_FLOAT_EQ(r.scissor[3], 540);
}

TEST_F(hud_fixture, AnIndexedPieceCarriesItsIndexBindingAndReadsUpToTheVertexEnd) {
  vertex(0, 1, 2), vertex(1, 3, 4), vertex(2, 5, 6);
  d.indexed = true;
  d.base_vertex = 3;
  d.ib.buf = (VkBuffer)(uintptr_t)0x1B;
  d.ib.offset = 256;
  d.ib.type = VK_INDEX_TYPE_UINT16;
  d.ib.count = 6;
  // The end is exclusive, so only vertices 0 and 1 are read: x runs from 2 * 1 + 100 = 102 to 2 *
  // 3 + 100 = 106. Vertex 2 would have given 110. The base vertex of 3 is recorded but does not
  // move the range read for the outline.
  d.ib.vertex_end = 2;
  d.instances = 3;
  // A pass at guest size over a 640x360 picture: the scissor is scaled to UI units.
  g_pass.w = 640, g_pass.h = 360, g_pass.sx = g_pass.sy = 1;
  st.scissors[0][2] = 320, st.scissors[0][3] = 180;
  ui_bottom = 0;
  ASSERT_TRUE(bottom_hud_capture(d));
  bottom_hud_rec r = last();
  EXPECT_EQ(r.piece, 0);
  EXPECT_EQ(r.indexed, 1);
  EXPECT_EQ(r.index_buffer, 0x1Bu);
  EXPECT_EQ(r.index_offset, 256u);
  EXPECT_EQ(r.index_type, (uint32_t)VK_INDEX_TYPE_UINT16);
  EXPECT_EQ(r.count, 6u);
  EXPECT_EQ(r.base_vertex, 3);
  EXPECT_EQ(r.instances, 3u);
  EXPECT_FLOAT_EQ(r.outline[0], 102);
  EXPECT_FLOAT_EQ(r.outline[1], 11);
  EXPECT_FLOAT_EQ(r.outline[2], 106);
  EXPECT_FLOAT_EQ(r.outline[3], 12);
  EXPECT_FLOAT_EQ(r.scissor[2], 640);
  EXPECT_FLOAT_EQ(r.scissor[3], 360);
}

TEST_F(hud_fixture, OutlineCasesThatGiveZeros) {
  vertex(0, 10, 20), vertex(1, 30, 40);
  struct row {
    const char *what;
    void (*change)(pipeline_state &ps);
    uint32_t first;
    // The end is 64 bits wide because it can lie one past the last 32-bit index, as in the last
    // row. In the row past the window, 0x10000000 + 0x0FFFFFFF * 16 + 8 is 0x10FFFFFF8, beyond the
    // 4 GiB mapped, and reading there would crash the test.
    uint64_t end;
  } rows[] = {
      {"two half floats", [](pipeline_state &ps) { ps.attr_format[0] = 83; }, 0, 2},
      {"no vertices", [](pipeline_state &) {}, 1, 1},
      {"attribute 0 not read", [](pipeline_state &ps) { ps.attr_mask = 0; }, 0, 2},
      {"an integer format", [](pipeline_state &ps) { ps.attr_format[0] = 101; }, 0, 2},
      {"the constant binding", [](pipeline_state &ps) { ps.attr_stream[0] = 16; }, 0, 2},
      {"stride 0", [](pipeline_state &ps) { ps.stream_stride[1] = 0; }, 0, 2},
      {"no vertex buffer", [](pipeline_state &ps) { ps.attr_stream[0] = 3; ps.stream_stride[3] = 16; }, 0, 2},
      {"vertices past the guest window", [](pipeline_state &) {}, 0x0FFFFFFF, 0x0FFFFFFFull + 64},
      {"a huge stride", [](pipeline_state &ps) { ps.stream_stride[1] = 0xFFFFFFF0; },
       0xFFFFFFFF, 0x100000000ull},
  };
  for (const row &r : rows) {
    pipeline_state p = ps;
    r.change(p);
    // Starting from 7 shows that the function writes the zeros itself and does not just return
    // early with the output untouched.
    float out[4] = {7, 7, 7, 7};
    bottom_piece_outline(p, r.first, r.end, out);
    bool zero = out[0] == 0 && out[1] == 0 && out[2] == 0 && out[3] == 0;
    EXPECT_TRUE(zero) << r.what << ": " << out[0] << " " << out[1] << " " << out[2] << " " << out[3];
  }
  float out[4];
  pipeline_state p = ps;
  for (uint32_t fmt : {106u, 109u}) {
    p.attr_format[0] = fmt;
    bottom_piece_outline(p, 0, 2, out);
    EXPECT_FLOAT_EQ(out[0], 120) << "format " << fmt << ": the first two floats are (x, y)";
    EXPECT_FLOAT_EQ(out[3], 30) << "format " << fmt;
  }
  // At most 64 vertices are read: a far vertex at index 64 is left out.
  vertex(64, 5000, 5000);
  // Vertices 2 to 63 were never written and read as (0, 0), which becomes (100, 10), so they do
  // not move the right edge. It stays at 2 * 30 + 100 = 160 from vertex 1; vertex 64 would have
  // made it 10100.
  bottom_piece_outline(ps, 0, 1000, out);
  EXPECT_FLOAT_EQ(out[2], 160);
}

TEST_F(hud_fixture, StencilledPiecesAndOrdinaryDrawsAreDrawn) {
  uint32_t before = bottom_hud_recorded();
  ui_bottom = -1;
  // False tells the caller that nothing was recorded and the draw still has to be made. It comes
  // back both without a piece number and for a numbered piece that uses the stencil test.
  EXPECT_FALSE(bottom_hud_capture(d));
  ui_bottom = 2;
  ps.stencil_test = 1;
  EXPECT_FALSE(bottom_hud_capture(d));
  EXPECT_EQ(bottom_hud_recorded(), before);
}
