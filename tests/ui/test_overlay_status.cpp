// The overlay's notices (queue, expiry, fades and box), the frame counter's interval, with a live 1.86
// context and an injected clock.
#include <cfloat>
#include <thread>

#include <imgui_internal.h>

#include <cmath>

#include "game/chat.h"
#include "mods/romfs_progress.h"
#include "nvn/vulkan/shaders/programs.h"
#include "nvn/vulkan/renderer.h"
#include "ui/overlay_fixture.h"

namespace {

struct NoticeTest : OverlayTest {
  void SetUp() override {
    OverlayTest::SetUp();
    notices_clear();
  }
  std::string front() {
    std::string t;
    notices_queued(&t);
    return t;
  }
  // One built frame that draws the front notice at `now`.
  void draw(uint64_t now) {
    frame([&] { draw_first_notice(now, 1); });
  }
};

TEST_F(NoticeTest, SevenAndEightBeforeAnyIsShown) {
  for (int i = 1; i <= 7; i++) overlay_notice(std::to_string(i).c_str(), "text");
  std::vector<std::string> order;
  // Drain: each shown notice expires 7 s after it was first drawn.
  uint64_t now = 1000;
  auto drain = [&] {
    order.clear();
    while (notices_queued(nullptr)) {
      draw(now);
      order.push_back(front());
      now += 7000000000ull;
      notices_expire(now);
    }
  };
  drain();
  EXPECT_EQ(order, (std::vector<std::string>{"1", "3", "4", "5", "6", "7"}));
  for (int i = 1; i <= 8; i++) overlay_notice(std::to_string(i).c_str(), "text");
  drain();
  EXPECT_EQ(order, (std::vector<std::string>{"1", "4", "5", "6", "7", "8"}));
}

TEST_F(NoticeTest, DuplicatesAndExpiry) {
  testing::internal::CaptureStderr();
  overlay_notice("Can't pause", "The game is saving.");
  overlay_notice("Can't pause", "The game is saving.");  // queued already: dropped
  overlay_notice("Can't pause", "The game is saving!");
  overlay_notice(nullptr, nullptr);                        // stored as two empty texts
  EXPECT_EQ(notices_queued(nullptr), 3u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[overlay] notice: Can't pause: The game is saving.\n[overlay] notice: Can't pause: The game is saving!\n"
            "[overlay] notice: : \n");
  // Not shown yet: a long stop of frame building does not age it.
  EXPECT_TRUE(notices_expire(500000000000ull));
  EXPECT_EQ(notices_queued(nullptr), 3u);
  const uint64_t shown = 600000000000ull;
  draw(shown);
  EXPECT_TRUE(notices_expire(shown + 6999999999ull));
  EXPECT_EQ(notices_queued(nullptr), 3u);
  EXPECT_TRUE(notices_expire(shown + 7000000000ull));
  EXPECT_EQ(notices_queued(nullptr), 2u);
  EXPECT_TRUE(notices_expire(shown + 7000000001ull));  // the next one is not shown yet: one expiry per call
  EXPECT_EQ(notices_queued(nullptr), 2u);
  // Queued again after it expired: shown again.
  overlay_notice("Can't pause", "The game is saving.");
  EXPECT_EQ(notices_queued(nullptr), 3u);
  // A clock reading 0 still marks the notice shown.
  notices_clear();
  overlay_notice("a", "b");
  draw(0);
  EXPECT_TRUE(notices_expire(6999999999ull));
  EXPECT_FALSE(notices_expire(7000000001ull));
}

// The box: centred, its top at 20 s, its height 2p + title + gap + text, an empty text keeping its line.
TEST_F(NoticeTest, BoxGeometryAndFade) {
  struct Case {
    const char *text;
    uint64_t at_ns;  // since first shown
    float alpha;     // of the background, 0.92 a
  };
  const Case cases[] = {
      {"", 1000000000, 0.92f}, {"text", 1000000000, 0.92f}, {"text", 75000000, 0.46f}, {"text", 6750000000ull, 0.46f}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << "\" at " << c.at_ns);
    notices_clear();
    overlay_notice("Title", c.text);
    const uint64_t t0 = 5000000000ull;
    draw(t0);
    float miny = FLT_MAX, maxy = 0, minx = FLT_MAX, maxx = 0;
    int alpha = -1;
    frame([&] {
      draw_first_notice(t0 + c.at_ns, 1);
      ImDrawList *dl = ImGui::GetForegroundDrawList();
      for (const ImDrawVert &v : dl->VtxBuffer) {
        miny = std::min(miny, v.pos.y), maxy = std::max(maxy, v.pos.y);
        minx = std::min(minx, v.pos.x), maxx = std::max(maxx, v.pos.x);
      }
      alpha = (int)(dl->VtxBuffer[0].col >> 24);
    });
    float line = 1.25f * 12;  // the text at 1.25 x the font size
    EXPECT_NEAR(miny, 20, 1);
    EXPECT_NEAR(maxy - miny, 2 * 10 + line + 3 + line, 1.5);
    EXPECT_NEAR((minx + maxx) / 2, 640, 1);
    EXPECT_NEAR(alpha, c.alpha * 255, 2);
  }
}

TEST(OverlayFrameCounter, Interval) {
  struct Step {
    uint64_t now, presented;
    float fps, ms;
  };
  FrameCounter c{};
  const Step steps[] = {
      {1000000000, 100, 0, 0},       // starts the interval
      {1400000000, 124, 0, 0},       // under 0.5 s: nothing published
      {1500000000, 130, 60, 16.667f},
      {2000000000, 130, 0, 0},       // nothing presented in the interval
      {2100000000, 50, 0, 0},        // rewound: restarts at 50
      {2600000000, 80, 60, 16.667f},
  };
  for (const Step &s : steps) {
    frame_counter_step(c, s.now, s.presented);
    EXPECT_NEAR(c.fps, s.fps, 0.01) << s.now;
    EXPECT_NEAR(c.ms, s.ms, 0.01) << s.now;
  }
}

uint64_t s_counter_now;
uint64_t counter_clock() { return s_counter_now; }

// The characters a window's last frame drew, read back from its glyph quads' texture corners (spaces
// draw nothing).
std::string drawn_glyphs(const char *window) {
  ImGuiWindow *w = ImGui::FindWindowByName(window);
  if (!w) return "(no window)";
  const ImFont *font = ImGui::GetIO().Fonts->Fonts[0];
  std::string out;
  const ImVector<ImDrawVert> &v = w->DrawList->VtxBuffer;
  for (int i = 0; i + 1 < v.Size; i++)
    for (const ImFontGlyph &g : font->Glyphs)
      if (g.Visible && g.Codepoint < 128 && v[i].uv.x == g.U0 && v[i].uv.y == g.V0 && v[i + 1].uv.x == g.U1 &&
          v[i + 1].uv.y == g.V0) {
        out += (char)g.Codepoint;
        i++;
        break;
      }
  return out;
}

// The counter's window shows what its interval published.
TEST_F(OverlayTest, FrameCounterShowsTheInterval) {
  uint64_t (*saved)() = g_overlay_clock;
  g_overlay_clock = counter_clock;
  auto shown = [&](uint64_t now, uint64_t presented) {
    s_counter_now = now;
    g_present_count = presented;
    frame([] { draw_frame_counter(1); });
    return drawn_glyphs("FPS##counter");
  };
  shown(10000000000ull, 1000);  // starts an interval (or publishes whatever the last case left)
  EXPECT_EQ(shown(10600000000ull, 1036), "60FPS16.7ms");
  EXPECT_EQ(shown(10700000000ull, 1040), "60FPS16.7ms") << "under half a second: unchanged";
  EXPECT_EQ(shown(11100000000ull, 1040), "8FPS125.0ms");
  EXPECT_EQ(shown(11800000000ull, 1040), "0FPS0.0ms") << "nothing presented";
  g_overlay_clock = saved;
}

}  // namespace

namespace {

void set_theme(int theme) {
  Config c = config_editable();
  c.Theme = theme;
  config_store_loaded(&c);
}

// The chat box over a 1280x720 work area: bottom edge at the chat position's fraction (0.9 of the height
// with the stand-in), growing upward as the text wraps, filled in the theme's colours.
TEST_F(OverlayTest, ChatBoxThemes) {
  struct Case {
    int theme;
    std::vector<ImU32> colours;  // every one must be among the box's vertices
  };
  const Case cases[] = {
      {0, {IM_COL32(34, 25, 19, 240), IM_COL32(213, 162, 79, 255)}},
      {1, {IM_COL32(6, 10, 17, 235), IM_COL32(111, 216, 255, 255)}},
      {2, {IM_COL32(50, 25, 24, 236), IM_COL32(176, 34, 30, 255), IM_COL32(80, 142, 54, 255), IM_COL32(0, 0, 0, 255)}},
  };
  Config saved = config_editable();
  float fx, fy;
  chat_position(&fx, &fy);  // where the box stands (its file, else its default place)
  const float bottom = 720 * fy, left = 1280 * fx;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.theme);
    set_theme(c.theme);
    for (const char *typed : {"hi", "a long message that goes on and on and on, well past the wrap width of the box, "
                                    "so that it takes more than one line"}) {
      float miny = FLT_MAX, maxy = 0, minx = FLT_MAX;
      std::vector<ImU32> seen;
      frame([&] {
        draw_chat_box(typed, 0, 1);
        for (const ImDrawVert &v : ImGui::GetForegroundDrawList()->VtxBuffer) {
          miny = std::min(miny, v.pos.y), maxy = std::max(maxy, v.pos.y), minx = std::min(minx, v.pos.x);
          seen.push_back(v.col);
        }
      });
      float edge = c.theme == 2 ? 1.6f : 1;  // the hunter theme's 2 px border lies across the edge
      EXPECT_NEAR(maxy, bottom, edge);
      EXPECT_NEAR(minx, left, edge);
      float line = 1.25f * 12;
      bool long_text = strlen(typed) > 10;
      if (long_text)
        EXPECT_LT(miny, bottom - 16 - 2 * line);
      else
        EXPECT_NEAR(miny, bottom - 16 - line, edge);
      for (ImU32 col : c.colours) EXPECT_NE(std::find(seen.begin(), seen.end(), col), seen.end()) << std::hex << col;
    }
  }
  config_store_loaded(&saved);
}

}  // namespace

#include "nvn/vulkan/hdr/hdr_stats.h"

namespace {

TEST(OverlayHdrView, LinesMarksAndCells) {
  static hdr_analysis_result r{};
  r = hdr_analysis_result{};
  r.max_lum = 1234.5f, r.avg_lum = 180.25f, r.min_lum = 0.0125f, r.max_cll = 1000, r.avg_cll = 90.5f;
  r.centre_lum = 203, r.centre_cll = 150, r.gamut_share[0] = 80.5f, r.gamut_share[1] = 15.25f, r.gamut_share[2] = 4.25f, r.gamut_share[3] = 0;
  r.peak = 1000, r.game = 203, r.ui = 150, r.hdr10 = 1;
  char lines[11][64];
  ASSERT_EQ(hdr_lines(r, lines), 10);
  const char *want[] = {"HDR analysis (HDR10)",
                        "              nits        CLL",
                        "max        1234.50    1000.00",
                        "avg         180.25      90.50",
                        "min         0.0125",
                        "centre      203.00     150.00",
                        "BT.709     80.500%",
                        "DCI-P3     15.250%",
                        "BT.2020     4.250%",
                        "peak 1000  game 203  UI 150"};
  for (int i = 0; i < 10; i++) EXPECT_STREQ(lines[i], want[i]) << i;
  r.gamut_share[3] = 0.5f, r.hdr10 = 0;
  ASSERT_EQ(hdr_lines(r, lines), 11);
  EXPECT_STREQ(lines[0], "HDR analysis (scRGB)");
  EXPECT_STREQ(lines[9], "outside     0.500%");
  struct Mark {
    float v;
    const char *label;
  };
  for (const Mark &m : {Mark{0.01f, "0.01"}, Mark{0.25f, "0.25"}, Mark{1, "1"}, Mark{2.5f, "2.5"}, Mark{10, "10"},
                        Mark{10000, "10000"}}) {
    char label[16];
    hdr_mark_label(m.v, label);
    EXPECT_STREQ(label, m.label);
  }
  // alpha = int(60 + 195 e), e = ln(n + 1) / ln(largest + 1).
  EXPECT_EQ(hdr_cell_alpha(0, 100), 0);
  EXPECT_EQ(hdr_cell_alpha(100, 100), 255);
  EXPECT_EQ(hdr_cell_alpha(1, 100), (int)(60 + 195 * (std::log(2.0) / std::log(101.0))));
  EXPECT_EQ(hdr_cell_alpha(9, 99), (int)(60 + 195 * 0.5));
}

// The window's place by the frame counter, and the heat map's cells: one per counted bin, none when the
// largest count is 0.
TEST_F(OverlayTest, HdrViewWindowAndCells) {
  static hdr_analysis_result r{};
  r = hdr_analysis_result{};
  r.peak = 1000, r.game = 203, r.ui = 150;
  auto cells = [&] {
    int white = 0;
    frame([&] {
      draw_hdr_stats(&r, 1);
      for (const ImDrawVert &v : ImGui::GetForegroundDrawList()->VtxBuffer)
        if ((v.col & 0x00FFFFFF) == 0x00FFFFFF && (v.col >> 24) >= 60 && (v.col >> 24) != 160) white++;
    });
    return white;
  };
  EXPECT_EQ(cells(), 0);
  r.hist_max = 0;
  r.hist[5] = 3;  // counted, but the largest count says none: no cells
  EXPECT_EQ(cells(), 0);
  r.hist_max = 7;
  r.hist[160 * 10 + 3] = 7;
  EXPECT_EQ(cells(), 2 * 4);  // two filled rectangles of 4 vertices each
  Config c = config_defaults();
  c.ShowFPS = 0;
  publish_live(&c, true);
  frame([&] { draw_hdr_stats(&r, 1); });
  ImGuiWindow *w = ImGui::FindWindowByName("HDR analysis##stats");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Pos.y, 10);
  c.ShowFPS = 1;
  publish_live(&c, true);
  frame([&] { draw_hdr_stats(&r, 1); });
  EXPECT_EQ(w->Pos.x, 10);
  EXPECT_EQ(w->Pos.y, 50);
  publish_live(&(c = config_defaults()), true);
}

}  // namespace

namespace {

struct LoadingTest : OverlayTest {
  static bool s_prewarm;
  static uint64_t s_pdone, s_ptotal;
  static bool s_mods;
  static uint32_t s_done, s_total;
  void SetUp() override {
    OverlayTest::SetUp();
    loading_reset_for_test();
    g_config.LoadingIndicator = 1;
    s_prewarm = s_mods = false;
    g_prewarm_progress = [](uint64_t *d, uint64_t *t) {
      if (d) *d = s_pdone;
      if (t) *t = s_ptotal;
      return s_prewarm;
    };
    // The fakes keep the real sources' contract: either output may be null.
    g_mods_progress = [](uint32_t *d, uint32_t *t) {
      if (d) *d = s_done;
      if (t) *t = s_total;
      return s_mods;
    };
  }
  void TearDown() override {
    g_prewarm_progress = shader_prewarm_progress;
    g_mods_progress = romfs_mods_progress;
    loading_reset_for_test();
    OverlayTest::TearDown();
  }
};
bool LoadingTest::s_prewarm, LoadingTest::s_mods;
uint64_t LoadingTest::s_pdone, LoadingTest::s_ptotal;
uint32_t LoadingTest::s_done, LoadingTest::s_total;

TEST_F(LoadingTest, Lines) {
  struct Case {
    bool mods;
    uint32_t done, total;
    bool prewarm;
    uint64_t pdone, ptotal;
    const char *line, *measure;  // null line: no second line
  };
  const Case cases[] = {
      {true, 1234, 0, false, 0, 0, "Reading mods  1234 files", "Reading mods  1234 files"},
      {true, 17, 42, true, 5, 9, "Applying mods  17 / 42", "Applying mods  42 / 42"},
      {false, 0, 0, true, 5, 90, "Compiling shaders  5 / 90", "Compiling shaders  90 / 90"},
      {false, 0, 0, true, 0, 0, nullptr, nullptr},
      {false, 0, 0, false, 0, 0, nullptr, nullptr},
  };
  for (const Case &c : cases) {
    s_mods = c.mods, s_done = c.done, s_total = c.total, s_prewarm = c.prewarm, s_pdone = c.pdone, s_ptotal = c.ptotal;
    char line[128], measure[128];
    bool has = loading_text(line, measure);
    EXPECT_EQ(has, c.line != nullptr) << c.done;
    if (!has || !c.line) continue;
    EXPECT_STREQ(line, c.line);
    EXPECT_STREQ(measure, c.measure);
  }
  // The box keeps one width while the count runs: measured with 42 / 42.
  s_mods = true, s_done = 17, s_total = 42;
  float width17 = 0, width42 = 0;
  auto box_width = [&](float *out) {
    frame([&] {
      draw_loading(0, 1, 1);
      float minx = FLT_MAX, maxx = 0;
      for (const ImDrawVert &v : ImGui::GetForegroundDrawList()->VtxBuffer) minx = std::min(minx, v.pos.x), maxx = std::max(maxx, v.pos.x);
      *out = maxx - minx;
    });
  };
  box_width(&width17);
  s_done = 42;
  box_width(&width42);
  EXPECT_EQ(width17, width42);
}

TEST_F(LoadingTest, OpacityOverTime) {
  const uint64_t s = 1000000000ull;
  struct Step {
    uint64_t at;       // ns after the first frame
    bool prewarm;      // prewarming reported at that frame
    float opacity;
  };
  // Prewarm ending before the first second: the box stays that second, then fades over 0.4 s.
  const Step short_prewarm[] = {{0, true, 1}, {s / 2, false, 1}, {s, false, 1}, {s + s / 5, false, 0.5f},
                                {s + 2 * s / 5, false, 0}, {5 * s, false, 0}};
  // Prewarming for 10 s keeps it for 10 s.
  const Step long_prewarm[] = {{0, true, 1}, {5 * s, true, 1}, {10 * s, true, 1}, {10 * s + 1, false, 1},
                               {10 * s + s / 10, false, 0.75f}, {11 * s, false, 0}};
  for (const auto *steps : {short_prewarm, long_prewarm}) {
    loading_reset_for_test();
    const uint64_t t0 = 50 * s;
    for (int i = 0; i < 6; i++) {
      s_prewarm = steps[i].prewarm;
      EXPECT_NEAR(loading_opacity(t0 + steps[i].at), steps[i].opacity, 1e-4) << i;
    }
  }
  // Indicator off: nothing, for the rest of the run.
  loading_reset_for_test();
  g_config.LoadingIndicator = 0;
  EXPECT_EQ(loading_opacity(s), 0);
  g_config.LoadingIndicator = 1;
  EXPECT_EQ(loading_opacity(2 * s), 0);
}

// The real progress sources, called as the overlay's frames call them (the opacity asks the prewarm
// with null outputs): nothing is built or prewarmed here, so the box stays its second and fades out.
TEST_F(LoadingTest, TheRealProgressSources) {
  g_prewarm_progress = shader_prewarm_progress;
  g_mods_progress = romfs_mods_progress;
  const uint64_t s = 1000000000ull, t0 = 50 * s;
  EXPECT_EQ(loading_opacity(t0), 1);
  EXPECT_EQ(loading_opacity(t0 + s), 1);
  EXPECT_NEAR(loading_opacity(t0 + s + s / 5), 0.5f, 1e-4);
  EXPECT_EQ(loading_opacity(t0 + 2 * s), 0);
  char line[128], measure[128];
  EXPECT_FALSE(loading_text(line, measure));
  uint64_t done = 7, created = 7;
  EXPECT_FALSE(shader_prewarm_progress(&done, &created));
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(created, 0u);
  EXPECT_FALSE(shader_prewarm_progress(&done, nullptr));
  EXPECT_FALSE(shader_prewarm_progress(nullptr, &created));
}

// The box's corner at the work area's corner less (24 s, 24 s), at scale 1.
TEST_F(LoadingTest, Corner) {
  float maxx = 0, maxy = 0;
  frame([&] {
    draw_loading(0, 1, 1);
    for (const ImDrawVert &v : ImGui::GetForegroundDrawList()->VtxBuffer) maxx = std::max(maxx, v.pos.x), maxy = std::max(maxy, v.pos.y);
  });
  EXPECT_NEAR(maxx, 1280 - 24, 1);
  EXPECT_NEAR(maxy, 720 - 24, 1);
}

}  // namespace

#include "nvn/vulkan/renderer.h"

namespace {

// The present pass draws loading frames for presents 1 to 60 (count at most 59) until an overlay frame
// runs, and never with the indicator off.
TEST_F(LoadingTest, PresentPassFrames) {
  uint64_t saved = g_present_count;
  g_present_count = 59;
  EXPECT_TRUE(loading_frame_due());
  g_present_count = 60;
  EXPECT_FALSE(loading_frame_due());
  g_present_count = 10;
  g_config.LoadingIndicator = 0;
  EXPECT_FALSE(loading_frame_due());
  EXPECT_FALSE(loading_indicator_on());
  g_config.LoadingIndicator = 1;
  loading_opacity(1);  // an overlay frame ran
  EXPECT_FALSE(loading_frame_due());
  g_present_count = saved;
}

// The box's size with "Loading" alone and with a line, at scale 1 and 2 (the atlas baked at 24 px).
TEST_F(LoadingTest, BoxSizes) {
  for (float s : {1.0f, 2.0f}) {
    for (bool line : {false, true}) {
      s_prewarm = line, s_pdone = 12, s_ptotal = 345;
      ASSERT_TRUE(ovc_atlas_set_size(12 * s));
      float minx = FLT_MAX, maxx = 0, miny = FLT_MAX, maxy = 0;
      frame([&] {
        draw_loading(0, s, 1);
        for (const ImDrawVert &v : ImGui::GetForegroundDrawList()->VtxBuffer)
          minx = std::min(minx, v.pos.x), maxx = std::max(maxx, v.pos.x), miny = std::min(miny, v.pos.y), maxy = std::max(maxy, v.pos.y);
      });
      EXPECT_NEAR(maxx, 1280 - 24 * s, 1);
      EXPECT_NEAR(maxy, 720 - 24 * s, 1);
      printf("loading box at scale %.0f%s: %.0f x %.0f\n", s, line ? " with a line" : "", maxx - minx - 1, maxy - miny - 1);
    }
  }
  ASSERT_TRUE(ovc_atlas_set_size(12));
}

}  // namespace
