// The text layout fixes: the measurement of a font page rendered from a real TrueType face (DejaVu Sans
// through stb_truetype, BC3 by stb_dxt) read from the common archive of a romfs folder, its failures, and
// the placement and quad hooks through the fake game.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fakegame_enh_fixture.h"
#include "game/game_constants.h"
#include "game/textlayout.h"
#include "game/textlayout_addrs.h"
#include "mods/mods.h"
#include "shell/config.h"
#include "shell/startup_deps.h"
#include "support/text_font.h"

namespace {
namespace ta = textlayout_addr;

const std::string k_def = VORN_TEXT_FONT_DEF;

void set_live(int fix_kerning, int bold) {
  Config c = g_config;
  c.FixKerning = fix_kerning;
  c.BoldText = bold;
  publish_live(&c, true);
}

class TextLayout : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(fakegame_enh_start());
    textlayout_init();
  }
  temp_dir dir;
  std::string romfs;
  void SetUp() override {
    fakegame_enh_reset();
    romfs = dir.path + "/romfs";
    set_live(1, 0);
    textlayout_forget();
  }
  void TearDown() override {
    textlayout_forget();
    set_live(1, 0);
  }
  // Serves the romfs folder and measures through the once-guard; what it logged.
  std::string measure() {
    std::filesystem::create_directories(romfs);
    EXPECT_TRUE(romfs_open(romfs.c_str(), nullptr, 0));
    textlayout_forget();
    return fakegame_logged(textlayout_load_once);
  }
  std::string measure_font(float px, bool bc3, text_font *out = nullptr) {
    text_font f = text_font_render(px, text_font_codes());
    EXPECT_GT(f.width, 0u) << "DejaVu Sans is not installed";
    text_font_write_archive(romfs, text_font_def(f), text_font_page(f, bc3), true,
                            {{"ui\\other\\first", "not the font", false}});
    if (out) *out = f;
    return measure();
  }
};

int kern(const char *pair) { return textlayout_kern((uint8_t)pair[0], (uint8_t)pair[1]); }

// About 20 px: trims and kerning of typical pairs; never a digit's pair, nor two punctuation marks.
TEST_F(TextLayout, KerningAtTwentyPixels) {
  std::string log = measure_font(20, false);
  EXPECT_EQ(log.rfind("[text] " + k_def + ": ", 0), 0u) << log;
  EXPECT_NE(log.find(" Latin glyphs measured, "), std::string::npos) << log;
  EXPECT_NE(log.find(" kerning pairs ("), std::string::npos) << log;
  EXPECT_EQ(textlayout_ready(), 1);
  for (const char *pair : {"To", "Va", "AV", "Ty"}) {
    EXPECT_LE(kern(pair), -1) << pair;
    EXPECT_GE(kern(pair), -3) << pair;
  }
  for (const char *pair : {"HH", "nn"}) EXPECT_EQ(kern(pair), 0) << pair;
  const std::string punct = ".,:;!?'-()\"/";
  for (uint32_t a : text_font_codes()) {
    for (uint32_t b : text_font_codes()) {
      bool digit = (a >= '0' && a <= '9') || (b >= '0' && b <= '9');
      if (digit || (punct.find((char)a) != std::string::npos && punct.find((char)b) != std::string::npos)) {
        EXPECT_EQ(textlayout_kern(a, b), 0) << (char)a << (char)b;
      }
    }
  }
  // A letter's box is its ink with one texel each side (or its faint edge): inside the game's two.
  int left, width;
  ASSERT_TRUE(textlayout_trim('H', &left, &width));
  EXPECT_GE(left, 1);
  EXPECT_LE(left, 2);
  ASSERT_TRUE(textlayout_trim('1', &left, &width));  // a digit keeps the game's box
  EXPECT_EQ(left, 0);
}

// About 30 px: margins, no kerning, and the page's format in the line.
TEST_F(TextLayout, NoKerningAtThirtyPixels) {
  std::string log = measure_font(30, true);
  EXPECT_NE(log.find(" px, BC3: margins 1 px each side, no kerning) ("), std::string::npos) << log;
  EXPECT_EQ(log.find("kerning pairs"), std::string::npos) << log;
  EXPECT_EQ(textlayout_ready(), 1);
  EXPECT_EQ(kern("To"), 0);
  EXPECT_EQ(kern("AV"), 0);
  int left, width;
  EXPECT_TRUE(textlayout_trim('o', &left, &width));
}

// The BC3 page of one font gives the RGBA8 page's trims and kerning to within one texel.
TEST_F(TextLayout, BcThreeMatchesRgba) {
  std::vector<uint32_t> codes = text_font_codes();
  measure_font(20, false);
  std::vector<int> lefts, widths, kerns;
  for (uint32_t a : codes) {
    int l = 0, w = 0;
    ASSERT_TRUE(textlayout_trim(a, &l, &w)) << a;
    lefts.push_back(l), widths.push_back(w);
    for (uint32_t b : codes) kerns.push_back(textlayout_kern(a, b));
  }
  std::string log = measure_font(20, true);
  ASSERT_EQ(textlayout_ready(), 1) << log;
  size_t i = 0, k = 0;
  for (uint32_t a : codes) {
    int l = 0, w = 0;
    ASSERT_TRUE(textlayout_trim(a, &l, &w));
    EXPECT_LE(std::abs(l - lefts[i]), 1) << (char)a;
    EXPECT_LE(std::abs(w - widths[i]), 1) << (char)a;
    i++;
    for (uint32_t b : codes) EXPECT_LE(std::abs(textlayout_kern(a, b) - kerns[k++]), 1) << (char)a << (char)b;
  }
}

// A glyph whose trimmed box would reach its neighbour's ink keeps the game's box; the same ink with a
// clear neighbour is trimmed.
TEST_F(TextLayout, NeighbourInkKeepsTheGamesBox) {
  text_font f = {64, 32, std::vector<uint8_t>(64 * 32, 0), {}};
  auto ink = [&](uint32_t x0, uint32_t x1) {
    for (uint32_t y = 2; y < 18; y++)
      for (uint32_t x = x0; x <= x1; x++) f.alpha[y * 64 + x] = 255;
  };
  ink(10, 13);  // 'I': ink from its box's first column, a neighbour's ink just left of the box
  ink(9, 9);
  ink(40, 43);  // 'l': the same ink, nothing beside it
  f.glyphs = {{'I', 0, 10, 0, 6, 20}, {'l', 0, 40, 0, 6, 20}};
  text_font_write_archive(romfs, text_font_def(f), text_font_page(f, false), false);
  measure();
  int left, width;
  ASSERT_TRUE(textlayout_trim('I', &left, &width));
  EXPECT_EQ(left, 0);
  EXPECT_EQ(width, 6);
  ASSERT_TRUE(textlayout_trim('l', &left, &width));
  EXPECT_EQ(left, -1);
  EXPECT_EQ(width, 6);  // columns -1 .. 4
}

// Every failure is logged once with "the game's spacing" and leaves the game's placement.
TEST_F(TextLayout, Failures) {
  text_font f = text_font_render(20, {'A', 'B', 'o'});
  ASSERT_GT(f.width, 0u);
  const std::string def = text_font_def(f), page = text_font_page(f, false), bc3 = text_font_page(f, true);
  const std::string arc = "nativeNX/loc/arc/" VORN_PROMPTS_COMMON_ARC;
  const std::string unreadable = "[text] " + arc + ": font " + k_def + " unreadable: the game's spacing\n";
  auto not_read = [&](int format) {
    char b[64];
    snprintf(b, sizeof b, "(format 0x%x: ", format);
    return "[text] " + arc + ": font " + k_def + "'s page " VORN_TEXT_FONT_PAGE " not read " + b +
           "RGBA8 0x7 and BC3 0x17 are): the game's spacing\n";
  };
  auto with = [](std::string s, size_t at, uint32_t v) {
    memcpy(&s[at], &v, 4);
    return s;
  };
  auto archive = [&](const std::string &d, const std::string &p) { text_font_write_archive(romfs, d, p, false); };
  auto spoil_magic = [&] {
    archive(def, page);
    std::fstream(text_font_archive_path(romfs), std::ios::in | std::ios::out | std::ios::binary).write("CRA", 3);
  };
  uint32_t word = 1 | f.width << 6 | f.height << 19;
  const struct {
    const char *name;
    std::function<void()> make;
    std::string line;
  } rows[] = {
      {"no archive", [&] { std::filesystem::remove(text_font_archive_path(romfs)); }, "[text] " + arc + " not found: the game's spacing\n"},
      {"bad archive magic", spoil_magic, unreadable},
      {"truncated entry table", [&] {
         archive(def, page);
         std::filesystem::resize_file(text_font_archive_path(romfs), 12 + 80 + 40);
       }, unreadable},
      {"missing font entry", [&] {
         std::string bytes = prompts_arc_file({{VORN_TEXT_FONT_PAGE, page, false}});
         std::ofstream(text_font_archive_path(romfs), std::ios::binary | std::ios::trunc) << bytes;
       }, unreadable},
      {"bad definition magic", [&] { archive("GFE" + def.substr(3), page); }, unreadable},
      {"glyph table outside its entry", [&] { archive(def.substr(0, def.size() - 1), page); }, unreadable},
      {"no glyph count", [&] { archive(with(def, 28, 0), page); }, unreadable},
      {"bad page magic", [&] { archive(def, "XEX" + page.substr(3)); }, unreadable},
      {"format 0x1A", [&] { std::string p = page; p[13] = 0x1A; archive(def, p); }, not_read(0x1A)},
      {"width 0", [&] { archive(def, with(page, 8, 1 | f.height << 19)); }, not_read(0x7)},
      {"size word below 0x80000", [&] { archive(def, with(page, 8, 1 | f.width << 6)); }, not_read(0x7)},
      {"BC3 sizes not multiples of 4", [&] { archive(def, with(bc3, 8, word + (2u << 6))); }, not_read(0x17)},
      {"short level data", [&] { archive(def, page.substr(0, page.size() - 64)); }, not_read(0x7)},
      {"level table past the entry", [&] { archive(def, with(page, 20, 0x7FFFFFF0u)); }, not_read(0x7)},
  };
  guest_cpu cpu;
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::create_directories(romfs + "/nativeNX/loc/arc");
    row.make();
    std::string log = measure();
    EXPECT_EQ(log, row.line);
    EXPECT_EQ(textlayout_ready(), -1);
    // The game's placement stays; no second line.
    fakegame_fresh_cpu(&cpu);
    uint32_t layout = FGE_SCRATCH, font = FGE_SCRATCH + 0x100, place = FGE_SCRATCH + 0x200, desc = FGE_SCRATCH + 0x300;
    game_wr32(layout + ta::layout_font, font);
    game_wr32(place + ta::place_glyph_desc, desc);
    game_wr32(desc, 'A');
    game_wrf(place + ta::place_x, 7.0f);
    game_wrf(place + ta::place_width, 10.0f);
    EXPECT_EQ(fakegame_logged([&] { fakegame_call(&cpu, ta::place_glyph, layout, place); }), "");
    EXPECT_EQ(fge.place_x, 7.0f);
    std::filesystem::remove_all(romfs);
  }
}

// ---- The hooks ----

constexpr uint32_t LAYOUT = FGE_SCRATCH, LAYOUT2 = FGE_SCRATCH + 0x100, FONT = FGE_SCRATCH + 0x200,
                   FONT2 = FGE_SCRATCH + 0x300, STYLE = FGE_SCRATCH + 0x400, STYLE_OBJECT = FGE_SCRATCH + 0x500;

class TextHooks : public TextLayout {
 protected:
  text_font font;
  void SetUp() override {
    TextLayout::SetUp();
    font = text_font_render(20, text_font_codes());
    text_font_write_archive(romfs, text_font_def(font), text_font_page(font, false), false);
    std::filesystem::create_directories(romfs);
    ASSERT_TRUE(romfs_open(romfs.c_str(), nullptr, 0));
    for (uint32_t l : {LAYOUT, LAYOUT2}) game_wr32(l + ta::layout_font, FONT);
    game_wrf(FONT + ta::font_base_x, 0.5f);
    game_wrf(FONT2 + ta::font_base_x, 0.5f);
  }
  const prompts_gfd_glyph &glyph(uint32_t code) {
    for (const auto &g : font.glyphs)
      if (g.code == code) return g;
    ADD_FAILURE() << code;
    return font.glyphs[0];
  }
  // Places a glyph on the calling thread (its own placement record and descriptor below `at`) at a scale,
  // from page `page`: what the game's placement then saw (x offset, advance).
  std::pair<float, float> place(guest_cpu *cpu, uint32_t code, float scale = 1.0f, uint32_t layout = LAYOUT,
                                uint32_t page = 0, uint32_t at = FGE_SCRATCH + 0x1000) {
    const prompts_gfd_glyph &g = glyph(code);
    uint32_t rec = at, desc = at + 0x40;
    game_wr32(desc + ta::desc_code, code);
    game_wr32(desc + ta::desc_where, page | g.x << 8 | g.y << 20);
    game_wr32(desc + ta::desc_size, g.w | g.h << 12);
    game_wr32(rec + ta::place_glyph_desc, desc);
    game_wrf(rec + ta::place_x, -77.0f);
    game_wrf(rec + ta::place_advance, 99.0f);
    game_wrf(rec + ta::place_width, scale * (float)g.w);
    fakegame_call(cpu, ta::place_glyph, layout, rec);
    return {game_rdf(rec + ta::place_x), game_rdf(rec + ta::place_advance)};
  }
  std::pair<float, float> expect_at(uint32_t code, int k, float scale = 1.0f) {
    int left = 0, width = 0;
    EXPECT_TRUE(textlayout_trim(code, &left, &width));
    return {(float)(k - left) * scale + 0.5f, scale * (float)(k + width)};
  }
};

const std::pair<float, float> k_game = {-77.0f, 99.0f};

// The first placement measures; a pair on one layout and font is kerned, at any scale below 16.
TEST_F(TextHooks, PlacementKernsPairs) {
  guest_cpu cpu;
  fakegame_fresh_cpu(&cpu);
  EXPECT_EQ(textlayout_ready(), 0);
  std::pair<float, float> saw;
  std::string log = fakegame_logged([&] { saw = place(&cpu, 'T'); });
  EXPECT_NE(log.find("kerning pairs"), std::string::npos) << log;
  EXPECT_EQ(saw, expect_at('T', 0));
  EXPECT_EQ(fge.place_runs, 1u);
  EXPECT_EQ(fge.place_x, expect_at('T', 0).first);  // the game's placement saw the new values
  int k = kern("To");
  ASSERT_LT(k, 0);
  EXPECT_EQ(place(&cpu, 'o'), expect_at('o', k));
  place(&cpu, 'T', 2.5f);
  EXPECT_EQ(place(&cpu, 'o', 2.5f), expect_at('o', k, 2.5f));
  EXPECT_EQ(fakegame_logged([&] { place(&cpu, 'T'); }), "");  // measured once
}

// What leaves a glyph as the game placed it, and what breaks a pair.
TEST_F(TextHooks, PlacementLeftAlone) {
  guest_cpu cpu;
  fakegame_fresh_cpu(&cpu);
  int k = kern("To");
  place(&cpu, 'T');
  k = kern("To");
  ASSERT_LT(k, 0);
  // Scale 16 or more: the game's values, but the pair still follows from it.
  EXPECT_EQ(place(&cpu, 'o', 16.0f), k_game);
  EXPECT_EQ(place(&cpu, 'T', 16.0f), k_game);
  EXPECT_EQ(place(&cpu, 'o'), expect_at('o', k));
  // A glyph of page 1 is not the measured one, and it breaks the pair.
  place(&cpu, 'T');
  EXPECT_EQ(place(&cpu, 'o', 1.0f, LAYOUT, 1), k_game);
  EXPECT_EQ(place(&cpu, 'o'), expect_at('o', 0));
  // Another layout, or another font, between the glyphs: no kerning.
  place(&cpu, 'T');
  EXPECT_EQ(place(&cpu, 'o', 1.0f, LAYOUT2), expect_at('o', 0));
  place(&cpu, 'T');
  game_wr32(LAYOUT + ta::layout_font, FONT2);
  EXPECT_EQ(place(&cpu, 'o'), expect_at('o', 0));
  game_wr32(LAYOUT + ta::layout_font, FONT);
  // The modes the fix leaves alone, and FixKerning off.
  game_wr32(LAYOUT + ta::layout_mode, 3);
  EXPECT_EQ(place(&cpu, 'T'), k_game);
  game_wr32(LAYOUT + ta::layout_mode, 0);
  game_wr32(LAYOUT + ta::layout_busy, 1);
  EXPECT_EQ(place(&cpu, 'T'), k_game);
  game_wr32(LAYOUT + ta::layout_busy, 0);
  set_live(0, 0);
  EXPECT_EQ(place(&cpu, 'T'), k_game);
  set_live(1, 0);
  EXPECT_EQ(place(&cpu, 'T'), expect_at('T', 0));
}

// FixKerning off from the start: no measurement at all until it is turned on.
TEST_F(TextHooks, MeasuresOnlyWhenOn) {
  guest_cpu cpu;
  fakegame_fresh_cpu(&cpu);
  set_live(0, 0);
  EXPECT_EQ(place(&cpu, 'T'), k_game);
  EXPECT_EQ(textlayout_ready(), 0);
  set_live(1, 0);
  place(&cpu, 'T');
  EXPECT_EQ(textlayout_ready(), 1);
}

// Two guest threads interleaving their text never kern across threads.
TEST_F(TextHooks, PreviousGlyphIsPerThread) {
  textlayout_load_once();
  int k = kern("To");
  ASSERT_LT(k, 0);
  std::atomic<int> turn{0};
  auto wait_for = [&](int t) {
    while (turn.load() != t) std::this_thread::yield();
  };
  std::pair<float, float> b_saw, a_saw;
  std::thread a([&] {
    guest_cpu cpu;
    fakegame_fresh_cpu(&cpu);
    place(&cpu, 'T', 1.0f, LAYOUT, 0, FGE_SCRATCH + 0x1000);
    turn = 1;
    wait_for(2);
    a_saw = place(&cpu, 'o', 1.0f, LAYOUT, 0, FGE_SCRATCH + 0x1000);
  });
  std::thread b([&] {
    wait_for(1);
    guest_cpu cpu;
    fakegame_fresh_cpu(&cpu);
    cpu.r[GUEST_SP] = FG_STACK_TOP - 0x8000;
    b_saw = place(&cpu, 'o', 1.0f, LAYOUT, 0, FGE_SCRATCH + 0x2000);
    turn = 2;
  });
  a.join();
  b.join();
  EXPECT_EQ(b_saw, expect_at('o', 0));
  EXPECT_EQ(a_saw, expect_at('o', k));
}

// The quad trim of the three draws: b from the style, values put back after the game's draw.
TEST_F(TextHooks, QuadTrim) {
  guest_cpu cpu;
  fakegame_fresh_cpu(&cpu);
  constexpr uint32_t QUAD = FGE_SCRATCH + 0x3000, DESC = FGE_SCRATCH + 0x3100;
  const float q[4] = {100.0f, 50.0f, 24.0f, 40.0f};  // a glyph of 12 x 20 texels drawn at scale 2
  game_wr32(DESC + ta::desc_size, 12 | 20 << 12);
  game_wr32(QUAD + ta::quad_glyph, DESC);
  game_wr32(STYLE + ta::style_object, STYLE_OBJECT);
  const struct {
    float b;
    uint32_t glyph_w, glyph_h;
    int bold, never_thinned;
    bool trimmed;
  } rows[] = {
      {0.0f, 12, 20, 0, 0, false}, {1.0f, 12, 20, 0, 0, true},  {3.9f, 12, 20, 0, 0, true},
      {4.0f, 12, 20, 0, 0, false}, {3.0f, 6, 20, 0, 0, false},  {3.0f, 12, 6, 0, 0, false},
      {2.9f, 6, 20, 0, 0, true},   {1.0f, 12, 20, 1, 0, false}, {1.0f, 12, 20, 0, 1, false},
  };
  for (uint32_t fn : {ta::quad_a, ta::quad_b, ta::quad_c})
    for (const auto &row : rows) {
      SCOPED_TRACE(testing::Message() << std::hex << fn << std::dec << " b " << row.b << " glyph " << row.glyph_w
                                      << "x" << row.glyph_h << " bold " << row.bold << " never " << row.never_thinned);
      set_live(1, row.bold);
      game_wr32(DESC + ta::desc_size, row.glyph_w | row.glyph_h << 12);
      game_wrf(STYLE + ta::style_bold, row.b);
      game_wr8(STYLE_OBJECT + ta::style_flags, row.never_thinned ? 4 : 0);
      for (int i = 0; i < 4; i++) game_wrf(QUAD + ta::quad_x + 4 * i, q[i]);
      uint32_t runs = fge.quad_runs;
      fakegame_call(&cpu, fn, 0, STYLE, QUAD);
      EXPECT_EQ(fge.quad_runs, runs + 1);
      EXPECT_EQ(fge.quad_fn, fn);
      float dx = row.trimmed ? row.b * q[2] / (float)row.glyph_w : 0, dy = row.trimmed ? row.b * q[3] / (float)row.glyph_h : 0;
      EXPECT_FLOAT_EQ(fge.quad_seen[0], q[0] + dx);
      EXPECT_FLOAT_EQ(fge.quad_seen[1], q[1] + dy);
      EXPECT_FLOAT_EQ(fge.quad_seen[2], q[2] - 2 * dx);
      EXPECT_FLOAT_EQ(fge.quad_seen[3], q[3] - 2 * dy);
      for (int i = 0; i < 4; i++) EXPECT_EQ(game_rdf(QUAD + ta::quad_x + 4 * i), q[i]) << i;
    }
  // A quad of no width, and a quad without a glyph, are drawn as they are.
  set_live(1, 0);
  game_wrf(STYLE + ta::style_bold, 1.0f);
  game_wr8(STYLE_OBJECT + ta::style_flags, 0);
  game_wr32(DESC + ta::desc_size, 12 | 20 << 12);
  game_wrf(QUAD + ta::quad_w, 0.0f);
  fakegame_call(&cpu, ta::quad_a, 0, STYLE, QUAD);
  EXPECT_EQ(fge.quad_seen[0], q[0]);
  game_wrf(QUAD + ta::quad_w, q[2]);
  game_wr32(QUAD + ta::quad_glyph, 0);
  fakegame_call(&cpu, ta::quad_a, 0, STYLE, QUAD);
  EXPECT_EQ(fge.quad_seen[0], q[0]);
}
}  // namespace
