// The settings panel in pictures: each theme in each language, drawn by the overlay's frame, presented
// through the real present pass and the overlay's renderer on lavapipe (validation on) over a black
// picture, and checked by what must be where: the window's background blended over the picture, the
// tab bar's colours, the selected tab and the focused row, the footer's line, a label in every tab, and
// in Chinese and Korean no character drawn as the font's fallback glyph; and the binding diagram's window in
// its three places. The shots stay in build/tests/settings_pictures/ to look at.
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "input/host_input.h"
#include "nvn/vulkan/renderer.h"
#include "nvn/vulkan/frame/shots.h"
#include "ui/overlay_internal.h"
#include "ui/settings_internal.h"
#include "vk/vk_fixture.h"
#define key_reserved bv_key_reserved_unused
#include "ui/binding_view.h"
#undef key_reserved

namespace {

const char *const k_theme_names[3] = {"gold", "blue", "hunter"};

// Where the child found the panel, one line per picture.
struct Geometry {
  int theme, language;
  float x, y, w, h, border;  // the window
  float top_x, top_y, avail;  // the tab bar's start and width
  float font, spacing_x, spacing_y, header_h, footer_h;
  float focus_y;  // the focused row's centre
  int fallback_quads;
};

bool present_shot(const char *name) {
  if (!vk_request_shot(name)) return false;
  backend_present(nullptr);
  return vk_wait_for_file((std::string("shots/") + name).c_str());
}

// Quads of the panel's windows whose top-left corner has the UVs of glyph g.
int quads_of(const ImDrawData *dd, const ImFontGlyph *g) {
  int n = 0;
  for (int l = 0; l < dd->CmdListsCount; l++) {
    const ImDrawList *list = dd->CmdLists[l];
    if (!strstr(list->_OwnerName ? list->_OwnerName : "", "Settings##")) continue;
    for (const ImDrawVert &v : list->VtxBuffer) n += v.uv.x == g->U0 && v.uv.y == g->V0;
  }
  return n;
}

std::string picture_name(int theme, int language) {
  return std::string("panel_") + k_theme_names[theme] + "_" + std::to_string(language) + ".png";
}

struct Rgb {
  int r, g, b;
};
// A packed colour blended over another by its alpha, as the UNORM target stores it.
Rgb over(ImU32 top, Rgb under) {
  float a = (float)((top >> IM_COL32_A_SHIFT) & 0xFF) / 255;
  auto ch = [&](int shift, int u) { return (int)(((top >> shift) & 0xFF) * a + (float)u * (1 - a) + 0.5f); };
  return {ch(IM_COL32_R_SHIFT, under.r), ch(IM_COL32_G_SHIFT, under.g), ch(IM_COL32_B_SHIFT, under.b)};
}
Rgb opaque(uint32_t rrggbbaa) { return {(int)(rrggbbaa >> 24), (int)(rrggbbaa >> 16) & 0xFF, (int)(rrggbbaa >> 8) & 0xFF}; }

struct Picture {
  std::vector<uint8_t> px;
  int w = 0, h = 0;
  Rgb at(float x, float y) const {
    const uint8_t *p = &px[4 * ((size_t)y * w + (size_t)x)];
    return {p[0], p[1], p[2]};
  }
  ::testing::AssertionResult is(float x, float y, Rgb c, int tolerance = 3) const {
    Rgb p = at(x, y);
    if (std::abs(p.r - c.r) <= tolerance && std::abs(p.g - c.g) <= tolerance && std::abs(p.b - c.b) <= tolerance)
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel " << (int)x << "," << (int)y << " is " << p.r << " " << p.g << " "
                                         << p.b << ", not " << c.r << " " << c.g << " " << c.b;
  }
};

// A 1280 x 720 window, and the overlay with the panel asked open in it.
vk_case panel_case() {
  vk_case c;
  c.ini = "[Display]\nMode = Windowed\nResolution = 1280x720\n[Performance]\nLoadingIndicator = Off\n";
  return c;
}
bool panel_shown() {
  overlay_init_early();
  ImGui::GetIO().IniFilename = nullptr;
  backend_present(nullptr);
  if (!g_ready.load()) return false;
  g_settings_open.store(true);
  set_open(false);
  return true;
}

TEST(SettingsPictures, EachThemeInEachLanguage) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result r = vk_run_shown(dir, panel_case(), [&] {
    CHILD_CHECK(panel_shown());
    FILE *out = fopen("geometry.txt", "w");
    CHILD_CHECK(out);
    for (int theme = 0; theme < 3; theme++) {
      for (int language = 0; language < 4; language++) {
        overlay_frame(nullptr);  // opens the panel (the first time) and merges the language's font
        sp::s.working.Theme = theme;
        sp::s.working.Language = language;
        sp::s.tab = 0;
        for (int i = 0; i < 3; i++) {
          overlay_frame(nullptr);
          if (sp::s.focus.empty() && !sp::s.targets.empty()) {
            sp::s.focus = sp::s.targets[0].key;  // the first row focused, as a Down press leaves it
            sp::s.focus_changed = true;
          }
        }
        // A character the atlas lacks is drawn as the fallback glyph, '?' here, which texts may hold: for one
        // more frame the fallback is a glyph no text of the panel uses, and its quads are counted.
        const ImFontGlyph *mark = g_ui_font->FindGlyphNoFallback('`'), *fallback_glyph = g_ui_font->FallbackGlyph;
        CHILD_CHECK(mark && mark != fallback_glyph);
        g_ui_font->FallbackGlyph = mark;
        overlay_frame(nullptr);
        int fallback;
        {
          std::lock_guard<std::mutex> g(g_frame_lock);
          fallback = quads_of(ImGui::GetDrawData(), mark);
        }
        g_ui_font->FallbackGlyph = fallback_glyph;
        CHILD_CHECK(present_shot(picture_name(theme, language).c_str()));
        ImGuiWindow *w = ImGui::FindWindowByName("Settings##main");
        CHILD_CHECK(w && w->WasActive);
        float focus_y = -1;
        for (const sp::Target &t : sp::s.targets)
          if (t.key == sp::s.focus) focus_y = t.centre[1];
        ImGuiStyle &st = ImGui::GetStyle();
        fprintf(out, "%d %d %g %g %g %g %g %g %g %g %g %g %g %g %g %g %d\n", theme, language, w->Pos.x, w->Pos.y,
                w->Size.x, w->Size.y, w->WindowBorderSize, w->DC.CursorStartPos.x, w->DC.CursorStartPos.y,
                w->ContentRegionRect.GetWidth(), w->CalcFontSize(),
                st.ItemSpacing.x, st.ItemSpacing.y, sp::s.header_height, sp::s.footer_height, focus_y, fallback);
      }
    }
    fclose(out);
    return 0;
  });
  EXPECT_VK_OK(r);
  // The shots go where a person can look at them.
  std::string keep = std::string(VORN_BUILD_DIR) + "/tests/settings_pictures";
  std::filesystem::create_directories(keep);
  std::ifstream in(dir / "geometry.txt");
  std::vector<Geometry> cases;
  Geometry g{};
  while (in >> g.theme >> g.language >> g.x >> g.y >> g.w >> g.h >> g.border >> g.top_x >> g.top_y >> g.avail >>
         g.font >> g.spacing_x >> g.spacing_y >> g.header_h >> g.footer_h >> g.focus_y >> g.fallback_quads)
    cases.push_back(g);
  ASSERT_EQ(cases.size(), 12u);
  for (const Geometry &k : cases) {
    std::string name = picture_name(k.theme, k.language);
    SCOPED_TRACE(name);
    std::filesystem::copy_file(dir / ("shots/" + name), keep + "/" + name,
                               std::filesystem::copy_options::overwrite_existing);
    Picture p;
    p.px = vk_read_png(dir / ("shots/" + name), &p.w, &p.h);
    ASSERT_GT(p.w, 0);
    ASSERT_EQ(p.w * p.h * 4, (int)p.px.size());
    sp::s.working.Theme = k.theme;
    const sp::Theme &t = sp::theme();
    Rgb black{0, 0, 0}, back = over(t.c[0], black);
    // The window over the picture, the picture around it (mode 0: centred, margin below the top).
    EXPECT_NEAR(k.x, ((float)p.w - k.w) / 2, 1);
    EXPECT_NEAR(k.y, 16, 1);
    EXPECT_TRUE(p.is(k.x + k.border + 2, k.y + k.h * 0.55f, back)) << "the background at the left padding";
    EXPECT_TRUE(p.is(k.x - 3, k.y + k.h / 2, black));
    EXPECT_TRUE(p.is(k.x + k.w + 3, k.y + k.h / 2, black));
    EXPECT_TRUE(p.is(k.x + k.w / 2, k.y + k.h + 3, black));
    // The tabs: rows of 5 or 9, each with a label's ink.
    int per_row = sp::tabs_per_row(k.avail, k.font);
    float tab_h = (per_row == 5 ? 2.1f : 2.7f) * k.font;
    float tab_w = (k.avail - 4.2f * k.font - k.spacing_x * (float)(per_row - 1)) / (float)per_row;
    auto tab_x = [&](int i) { return k.top_x + 2.1f * k.font + (float)(i % per_row) * (tab_w + k.spacing_x); };
    auto tab_y = [&](int i) { return k.top_y + (float)(i / per_row) * (tab_h + k.spacing_y); };
    Rgb bar = k.theme == 2 ? opaque(0x6C2E2EFF) : over(t.c[0] | IM_COL32_A_MASK, black);
    for (int i = 0; i < 9; i++) {
      SCOPED_TRACE(i);
      int ink = 0;
      for (float y = tab_y(i) + 2; y < tab_y(i) + tab_h - 4; y++)
        for (float x = tab_x(i) + 1; x < tab_x(i) + tab_w - 1; x++) {
          Rgb q = p.at(x, y);
          ink += std::max(q.r, std::max(q.g, q.b)) > 120;
        }
      EXPECT_GT(ink, 8) << "no label in the tab";
    }
    Rgb accent = over(t.c[7], black);
    float ax = tab_x(0), ay = tab_y(0);
    switch (k.theme) {
      case 0:  // gold: the bar under the selected tab, inset, and the accent bar at the focused row's left
        EXPECT_TRUE(p.is(ax + tab_w / 2, ay + tab_h - 2, over(t.c[7], back), 4));
        EXPECT_FALSE(p.is(ax + 0.1f * tab_w, ay + tab_h - 2, over(t.c[7], back), 40)) << "the bar is inset";
        ASSERT_GT(k.focus_y, 0);
        EXPECT_TRUE(p.is(k.top_x + 0.1f * k.font, k.focus_y, accent, 4)) << "the focused row's bar";
        break;
      case 1:  // blue: the selected tab's own background
        EXPECT_TRUE(p.is(ax + 0.1f * tab_w, ay + 0.15f * tab_h, over(t.c[6], back)));
        EXPECT_TRUE(p.is(tab_x(1) + 0.1f * tab_w, ay + 0.15f * tab_h, over(t.c[5], back)));
        break;
      case 2:  // hunter: the framed bar's colour, the red and green bands and the gold corners
        EXPECT_TRUE(p.is(k.x + k.border + 2, k.y + k.header_h * 0.6f, bar));
        EXPECT_TRUE(p.is(k.x + k.w / 2, k.y + k.border + 0.5f, opaque(0xB0221EFF)));
        EXPECT_TRUE(p.is(k.x + k.w / 2, k.y + k.border + std::max(0.14f * k.font, 2.0f) + 0.5f, opaque(0x508E36FF)));
        EXPECT_TRUE(p.is(k.x + k.w / 2, k.y + k.h - k.border - 1, opaque(0xB0221EFF)));
        for (float cx : {k.x + k.border + k.font / 4, k.x + k.w - k.border - k.font / 4})
          for (float cy : {k.y + k.border + k.font / 4, k.y + k.h - k.border - k.font / 4})
            EXPECT_TRUE(p.is(cx, cy, opaque(0xDEBE28FF), 4)) << "a corner";
        break;
    }
    // The footer's line: c13 over the opaque background, at its top (on one of the two pixel rows it
    // straddles).
    float line_y = k.y + k.h - k.footer_h;
    Rgb line = over(t.c[13], over(t.c[0] | IM_COL32_A_MASK, black));
    EXPECT_TRUE(p.is(k.x + k.w / 2, line_y, line, 4) || p.is(k.x + k.w / 2, line_y - 1, line, 4))
        << p.is(k.x + k.w / 2, line_y, line, 4).message();
    if (k.language >= 2) {
      EXPECT_EQ(k.fallback_quads, 0) << "characters the atlas lacks";
    }
  }
  sp::s.working.Theme = 0;
}

// The Graphics & Audio tab with HDR on and the "hdr" row focused: the help area shows the HDR setting's help,
// whose warning "NOT FOR HDR400 DISPLAYS" alone is drawn in #FF1414FF, the words before it on its line in the
// theme's help ink.
TEST(SettingsPictures, HdrWarningInRedInTheHelp) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result r = vk_run_shown(dir, panel_case(), [&] {
    CHILD_CHECK(panel_shown());
    overlay_frame(nullptr);  // the opening
    sp::s.working.Theme = 0;
    sp::s.working.Language = 0;
    sp::s.working.HDR = 1;
    sp::s.tab = 1;
    sp::s.focus = "hdr";
    sp::s.focus_changed = true;
    for (int i = 0; i < 4; i++) overlay_frame(nullptr);
    CHILD_CHECK(sp::s.help_key == "hdr");
    CHILD_CHECK(present_shot("panel_hdr.png"));
    ImGuiWindow *w = ImGui::FindWindowByName("Settings##main");
    CHILD_CHECK(w && w->WasActive);
    ImGuiStyle &st = ImGui::GetStyle();
    float font = w->CalcFontSize();
    // The first line of the help: where its text starts, the width of the words before the warning, and of
    // the warning.
    const char *before = "16-bit HDR output for HDR capable monitors/phones (";
    ImGui::SetCurrentFont(ImGui::GetFont());
    float before_w = ImGui::GetFont()->CalcTextSizeA(font, FLT_MAX, 0, before).x;
    float warning_w = ImGui::GetFont()->CalcTextSizeA(font, FLT_MAX, 0, "NOT FOR HDR400 DISPLAYS").x;
    FILE *out = fopen("geometry.txt", "w");
    CHILD_CHECK(out);
    fprintf(out, "%g %g %g %g %g %g\n", w->Pos.x + st.WindowPadding.x,
            w->Pos.y + w->Size.y - sp::s.footer_height + st.ItemSpacing.y, font, before_w, warning_w,
            sp::s.footer_height);
    fclose(out);
    return 0;
  });
  EXPECT_VK_OK(r);
  std::string keep = std::string(VORN_BUILD_DIR) + "/tests/settings_pictures";
  std::filesystem::create_directories(keep);
  std::filesystem::copy_file(dir / "shots/panel_hdr.png", keep + "/panel_hdr.png",
                             std::filesystem::copy_options::overwrite_existing);
  std::ifstream in(dir / "geometry.txt");
  float left = 0, top = 0, font = 0, before_w = 0, warning_w = 0, footer_h = 0;
  ASSERT_TRUE(in >> left >> top >> font >> before_w >> warning_w >> footer_h);
  Picture p;
  p.px = vk_read_png(dir / "shots/panel_hdr.png", &p.w, &p.h);
  ASSERT_EQ(p.w * p.h * 4, (int)p.px.size());
  // Ink by colour over the first help line: red within the warning's span only, the help colour (c9, a
  // pale gold) before it.
  auto reddish = [](Rgb q) { return q.r > 150 && q.g < 90 && q.b < 90; };
  auto pale = [](Rgb q) { return q.r > 150 && q.g > 130 && q.b > 100; };
  int red_in = 0, red_before = 0, pale_before = 0, pale_in = 0;
  for (float y = top; y < top + font; y++)
    for (float x = left; x < left + before_w + warning_w + font; x++) {
      Rgb q = p.at(x, y);
      bool in_warning = x >= left + before_w + 1 && x < left + before_w + warning_w - 1;
      bool is_before = x < left + before_w - 1;
      red_in += in_warning && reddish(q);
      pale_in += in_warning && pale(q);
      red_before += is_before && reddish(q);
      pale_before += is_before && pale(q);
    }
  EXPECT_GT(red_in, 40) << "no red warning at " << left + before_w << "," << top;
  EXPECT_EQ(pale_in, 0);
  EXPECT_GT(pale_before, 40);
  EXPECT_EQ(red_before, 0) << "the words before the warning are drawn red";
  // The exact colour where the ink is full: a stroke's middle shows #FF1414.
  bool exact = false;
  for (float y = top; y < top + font && !exact; y++)
    for (float x = left + before_w; x < left + before_w + warning_w && !exact; x++)
      exact = p.is(x, y, {0xFF, 0x14, 0x14}, 2);
  EXPECT_TRUE(exact);
}

}  // namespace

namespace {

// Where the diagram drew the held input (the F key, or the controller's north button), its font and its
// bottom, as the child's frames saw it.
int g_held_code;
float g_held_at[2] = {-1, -1}, g_drawn_font, g_drawn_bottom;
void held_key_place(const BVParams &p, float x, float y, float w) {
  ImVec2 c;
  if (bv_input_center(p, w, g_held_code, &c)) g_held_at[0] = x + c.x, g_held_at[1] = y + c.y;
  g_drawn_font = p.font_size;
  g_drawn_bottom = y + bv_height(p, w);
}

// A controller through the real host input path: a virtual pad attached, its added event handed to host
// input (which opens it and takes it as the one in use), a button pressed on it and the controller state
// updated, so that host_input_held reports the button as the diagram reads it.
bool hold_pad_button(int button, input_code code) {
  SDL_Joystick *js = host_input_attach_vpad(0x1234, 0x0001, "Virtual pad 1", nullptr, nullptr);
  if (!js) return false;
  SDL_GameControllerUpdate();
  SDL_Event e;
  while (SDL_PollEvent(&e)) host_input_event(&e);
  SDL_JoystickSetVirtualButton(js, button, 1);
  SDL_GameControllerUpdate();
  while (SDL_PollEvent(&e)) host_input_event(&e);
  input_code held[64];
  int n = host_input_held(held, 64);
  return std::find(held, held + n, code) != held + n;
}

// The game actions view with the binding diagram in its three places: inside the panel on a small screen
// (mode 1), beside it on a wide one (mode 2), above it on a tall narrow one (mode 3), for both devices. The
// diagram's window must sit where its place says, with the screen's black between it and the panel; above
// the panel the drawing must fit the window's fixed height (drawn smaller, no scrollbar); a held input (a
// key, or a controller button held through host input) is filled with the theme's held colour.
TEST(SettingsPictures, TheBindingDiagramInItsThreePlaces) {
  VK_NEED_DISPLAY();
  struct Screen {
    const char *size;
    int mode;
  };
  const Screen screens[] = {{"640x480", 1}, {"1280x720", 2}, {"760x1000", 3}};
  for (const Screen &sc : screens) {
    for (int device = 0; device < 2; device++) {
      SCOPED_TRACE(std::string(sc.size) + (device ? " keyboard" : " controller"));
      temp_dir dir;
      vk_case c;
      c.ini = std::string("[Display]\nMode = Windowed\nResolution = ") + sc.size +
              "\n[Performance]\nLoadingIndicator = Off\n";
      std::string shot = "bind_" + std::string(sc.size) + "_" + std::to_string(device) + ".png";
      child_result r = vk_run_shown(dir, c, [&] {
        overlay_init_early();
        ImGui::GetIO().IniFilename = nullptr;
        backend_present(nullptr);
        CHILD_CHECK(g_ready.load());
        g_settings_open.store(true);
        set_open(false);
        overlay_frame(nullptr);  // the opening
        sp::push(sp::VIEW_ACTIONS, "act.enable");
        sp::ActionEditor &e = sp::acts();
        e.device = device;
        e.layout = e.edit.Layout = 2;
        ActBinding &b = e.edit.set[device].table[0][ACT_DODGE];
        b = ActBinding{};
        b.set = b.count = b.alt[0].n = 1;
        b.alt[0].codes[0] = device ? 7 : IN_PAD + 1;
        if (device == 1) {
          SDL_Event key{};
          key.type = SDL_KEYDOWN;
          key.key.keysym.scancode = SDL_SCANCODE_F;
          host_input_event(&key);
          g_held_code = SDL_SCANCODE_F;
        } else {
          CHILD_CHECK(hold_pad_button(SDL_CONTROLLER_BUTTON_Y, IN_PAD + 3));
          g_held_code = IN_PAD + 3;  // the north button
        }
        sp::g_bv_params_hook = held_key_place;
        // Another row's help first: the drawing keeps its size whatever help shows under it.
        for (int i = 0; i < 3; i++) overlay_frame(nullptr);
        float font_before = g_drawn_font;
        std::string other_help = sp::g_bv_help;
        sp::s.focus = "act.Dodge";
        sp::s.focus_changed = true;
        for (int i = 0; i < 4; i++) overlay_frame(nullptr);
        sp::g_bv_params_hook = nullptr;
        CHILD_CHECK(g_drawn_font == font_before);
        CHILD_CHECK(other_help != sp::g_bv_help);
        CHILD_CHECK(present_shot(shot.c_str()));
        ImGuiWindow *m = ImGui::FindWindowByName("Settings##main");
        ImGuiWindow *d = ImGui::FindWindowByName("Settings##bind");
        CHILD_CHECK(m && m->WasActive);
        FILE *out = fopen("bind.txt", "w");
        CHILD_CHECK(out);
        bool beside = d && d->WasActive;
        fprintf(out, "%g %g %g %g %d %g %g %g %g %g %g %g %d %g %g\n", m->Pos.x, m->Pos.y, m->Size.x, m->Size.y,
                beside ? 1 : 0, beside ? d->Pos.x : 0, beside ? d->Pos.y : 0, beside ? d->Size.x : 0,
                beside ? d->Size.y : 0, m->CalcFontSize(), g_held_at[0], g_held_at[1],
                beside && d->ScrollbarY ? 1 : 0, g_drawn_font, g_drawn_bottom);
        fclose(out);
        return 0;
      });
      EXPECT_VK_OK(r);
      std::string keep = std::string(VORN_BUILD_DIR) + "/tests/settings_pictures";
      std::filesystem::create_directories(keep);
      std::filesystem::copy_file(dir / ("shots/" + shot), keep + "/" + shot,
                                 std::filesystem::copy_options::overwrite_existing);
      std::ifstream in(dir / "bind.txt");
      float mx, my, mw, mh, dx, dy, dw, dh, font, hx, hy, drawn_font, drawn_bottom;
      int beside, scrollbar;
      ASSERT_TRUE(in >> mx >> my >> mw >> mh >> beside >> dx >> dy >> dw >> dh >> font >> hx >> hy >> scrollbar >>
                  drawn_font >> drawn_bottom);
      Picture p;
      p.px = vk_read_png(dir / ("shots/" + shot), &p.w, &p.h);
      ASSERT_EQ(p.w * p.h * 4, (int)p.px.size());
      Rgb black{0, 0, 0};
      float gap = std::max(0.6f * font, 6.0f);
      switch (sc.mode) {
        case 1:
          EXPECT_FALSE(beside) << "the diagram is inside the panel";
          break;
        case 2:
          ASSERT_TRUE(beside);
          EXPECT_NEAR(dx, mx + mw + gap, 1.5f) << "beside the panel, one gap away";
          EXPECT_NEAR(dy, my, 1);
          EXPECT_TRUE(p.is(mx + mw + gap / 2, my + mh / 2, black)) << "the screen between them";
          EXPECT_FALSE(p.is(dx + dw / 2, dy + dh / 2, black, 0)) << "the diagram drawn";
          break;
        case 3:
          ASSERT_TRUE(beside);
          EXPECT_LE(dy + dh, my) << "above the panel";
          EXPECT_NEAR(dx, mx, 1);
          EXPECT_TRUE(p.is(mx + mw / 2, (dy + dh + my) / 2, black)) << "the screen between them";
          // The window's height is fixed: the drawing, too tall for it at the panel's font, is drawn smaller
          // and within it, and nothing scrolls.
          EXPECT_FALSE(scrollbar) << "the diagram's window scrolls";
          EXPECT_LE(drawn_bottom, dy + dh) << "the drawing passes the window's bottom";
          EXPECT_LT(drawn_font, font) << "the drawing at the panel's font fits: the case no longer shows the fit";
          EXPECT_GT(drawn_font, 0.25f * font);
          break;
      }
      if (sc.mode >= 2) {  // (inside the panel the diagram scrolls away with the rows)
        // The theme's held colour (ImGui-packed: 0xff96d696 gold, 0xffaaf078 blue, 0xffffdc6e hunter) over the
        // key: its strongest channel strongest, well above the weakest, somewhere in the key's middle.
        static const uint32_t held[3] = {0xff96d696, 0xffaaf078, 0xffffdc6e};
        int th = config_defaults().Theme;
        uint32_t hc = held[th >= 0 && th < 3 ? th : 0];
        int want[3] = {(int)(hc & 0xFF), (int)(hc >> 8 & 0xFF), (int)(hc >> 16 & 0xFF)};
        int top = (int)(std::max_element(want, want + 3) - want);
        int lit = 0;
        float r = 0.3f * drawn_font;
        for (float y = hy - r; y <= hy + r; y++)
          for (float x = hx - r; x <= hx + r; x++) {
            Rgb q = p.at(x, y);
            int got[3] = {q.r, q.g, q.b};
            lit += std::max_element(got, got + 3) - got == top && got[top] > *std::min_element(got, got + 3) + 40;
          }
        EXPECT_GT(lit, 4) << "the held colour on the held input at " << hx << "," << hy;
      }
    }
  }
}

}  // namespace
