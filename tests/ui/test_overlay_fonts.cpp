// The overlay's context, fonts and style: the pre-check against fontTools-made fixtures, merges of the
// plugin framework's files, of the file beside the program and of Debian's CJK fonts, the log lines.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <vector>

#include <stb_truetype.h>

#include "shell/plat.h"
#include "ui/font_check.h"
#include "ui/settings_text_tables.h"
#include "support/child.h"
#include "ui/overlay_fixture.h"

namespace {

// The fonts made once per process, in a folder removed when the process ends.
std::string fixtures() {
  // Both statics are set up on the first call and in this order, so the folder exists before the
  // script writes into it. Later calls run neither again. A failing script is therefore reported
  // once, in whichever test asks for a fixture first.
  static temp_dir dir;
  static bool made = [] {
    std::string cmd = "/usr/bin/python3 " VORN_SOURCE_DIR "/tests/ui/make_fonts.py " + dir.path;
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
    return true;
  }();
  (void)made;
  return dir.path;
}
// Returns a temporary string, so the pointer from fx(...).c_str() lasts only to the end of the
// full expression. Tests that need the path again keep it in a named string.
std::string fx(const char *name) { return fixtures() + "/" + name; }

// A fresh context as start-up makes it, no ini file.
void fresh_context() {
  // The old context goes first, then the globals that describe its fonts. g_ui_font would
  // otherwise still point into the destroyed atlas when context_init runs.
  if (ImGui::GetCurrentContext()) ImGui::DestroyContext();
  g_ui_font = nullptr;
  g_ui_cjk.clear();
  g_ui_release = g_han_tried = g_hangul_tried = false;
  context_init(nullptr, nullptr, 0);
  // With no ini name ImGui neither reads nor writes window settings, so nothing carries over from
  // an earlier run.
  ImGui::GetIO().IniFilename = nullptr;
}

// Builds the whole log line, newline included, so that expectations can join several of them in
// the order they are printed.
std::string rejected(const std::string &path, int face) {
  return "[overlay] " + path + " (face " + std::to_string(face) + "): not a font ImGui can read (a variable / CFF2 one?)\n";
}

TEST(OverlayFonts, PreCheckAndMerge) {
  fresh_context();
  struct Case {
    const char *file;
    int face;
    bool ok;
  };
  // In two.ttc faces 0 and 1 exist and index 2 is refused. A plain font file counts as having face
  // 0 only, so ttf.ttf with face 1 is refused as well.
  const Case cases[] = {
      {"ttf.ttf", 0, true},        {"cff.otf", 0, true},        {"composite.ttf", 0, true},
      {"two.ttc", 0, true},        {"two.ttc", 1, true},        {"two.ttc", 2, false},
      {"ttf.ttf", 1, false},       {"cff2.otf", 0, false},      {"cut8.ttf", 0, false},
      {"cut100.ttf", 0, false},    {"half.ttf", 0, false},      {"past_end.ttf", 0, false},
      {"no_cmap.ttf", 0, false},   {"cmap30.ttf", 0, false},    {"point_match.ttf", 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.file << " face " << c.face);
    // Accepted fonts stay in the atlas from case to case, so the count is read anew before each
    // merge instead of being compared with a fixed number.
    int configs = ImGui::GetIO().Fonts->ConfigData.Size;
    testing::internal::CaptureStderr();
    bool ok = font_merge(g_ui_font, fx(c.file).c_str(), c.face);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(log, c.ok ? "" : rejected(fx(c.file), c.face));
    // ImGui keeps one ConfigData entry for each font added. A refused file must add none, or the
    // next atlas build would meet the bad data.
    EXPECT_EQ(ImGui::GetIO().Fonts->ConfigData.Size, configs + (c.ok ? 1 : 0));
    EXPECT_TRUE(ImGui::GetIO().Fonts->IsBuilt());
  }
  // A glyph stb cannot draw is refused only when the atlas would rasterise it.
  static const ImWchar no_b[] = {0x41, 0x41, 0x43, 0x5A, 0};
  // The ranges are inclusive pairs ended by zero: 0x41 to 0x41 is A alone and 0x43 to 0x5A is C to
  // Z, which leaves out 0x42, B. The same file was refused above with the default ranges. ImGui
  // keeps a pointer to such ranges rather than a copy, hence the static array.
  EXPECT_TRUE(font_merge(g_ui_font, fx("point_match.ttf").c_str(), 0, no_b));
  // A file that cannot be read: false, silently.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(font_merge(g_ui_font, fx("missing.ttf").c_str(), 0));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A collection whose face count stb reads as negative: stb would find no face at all.
TEST(OverlayFonts, CollectionCountReadSigned) {
  std::ifstream f(fx("ttf.ttf"), std::ios::binary);
  // The extra parentheses around the first iterator keep the compiler from reading this line as a
  // function declaration.
  std::string face((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The header is the tag, the version, a big-endian face count of 0xffffffff (-1 when read as
  // signed) and one offset, 0x10. That is 16, the header's own length, so the offset points at the
  // face appended after it. The length is passed explicitly because the literal contains zero
  // bytes.
  std::string ttc = std::string("ttcf\0\1\0\0\xff\xff\xff\xff\0\0\0\x10", 16) + face;
  // The same face bytes pass as face 0 of ttf.ttf, so only the header put in front can cause the
  // refusal.
  EXPECT_FALSE(font_check((const unsigned char *)ttc.data(), ttc.size(), 0));
}

TEST(OverlayFonts, PreCheckOfDebiansFonts) {
  struct Case {
    const char *path;
    int face;
  };
  const Case cases[] = {
      {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0},
      {"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", 0},
      {"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", 1},
      {"/usr/share/fonts/truetype/nanum/NanumGothic.ttf", 0},
  };
  for (const Case &c : cases) {
    std::ifstream f(c.path, std::ios::binary);
    // A missing font fails the test, but the loop goes on, so one run reports on the whole list.
    if (!f) {
      ADD_FAILURE() << c.path << " missing: scripts/setup installs it";
      continue;
    }
    std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(font_check((const unsigned char *)data.data(), data.size(), c.face)) << c.path << " face " << c.face;
  }
}

TEST(OverlayFonts, InitLogLineAndSizes) {
  fresh_context();
  EXPECT_EQ(g_font_size, 12);
  EXPECT_EQ(g_ui_font->FontSize, 12);
  testing::internal::CaptureStderr();
  // A size of -3 is not used: the log line below still says 12 px, the size context_init chose.
  // RejectedFrameworkFontKeepsTheBuiltIn shows the same for 0.
  overlay_init(nullptr, nullptr, SDL_SCANCODE_INSERT, -3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[forge] ImGui 1.86 overlay: Insert opens the menu (font ImGui's, 12 px; mod's Chinese glyphs none; CJK glyphs none)\n");
  EXPECT_EQ(g_menu_key.load(), SDL_SCANCODE_INSERT);
  EXPECT_TRUE(overlay_enabled());

  // The framework's font and glyph file.
  std::string font = fx("ttf.ttf"), glyphs = fx("cjk.ttf");
  testing::internal::CaptureStderr();
  overlay_init(font.c_str(), glyphs.c_str(), SDL_SCANCODE_F3, 16);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[forge] ImGui 1.86 overlay: F3 opens the menu (font " + font +
                                                        ", 16 px; mod's Chinese glyphs " + glyphs + "; CJK glyphs none)\n");
  EXPECT_EQ(g_ui_font, ImGui::GetIO().FontDefault);
  // FindGlyphNoFallback gives null for a character the font lacks, where FindGlyph would give the
  // fallback glyph. Only the former tells whether U+8BBE really came from the merged file.
  EXPECT_NE(g_ui_font->FindGlyphNoFallback(0x8BBE), nullptr);
  // The same glyph file again is not merged a second time.
  int configs = ImGui::GetIO().Fonts->ConfigData.Size;
  // g_ui_cjk still names this file from the call before, and no font path is given, so the atlas
  // gains no entry.
  overlay_init(nullptr, glyphs.c_str(), SDL_SCANCODE_F3, 16);
  EXPECT_EQ(ImGui::GetIO().Fonts->ConfigData.Size, configs);
  // Another glyph file: a new built-in interface font gets it, what was merged before is forgotten.
  std::string other = fx("two.ttc");
  overlay_init(nullptr, other.c_str(), SDL_SCANCODE_F3, 16);
  EXPECT_EQ(g_ui_cjk, other);
  // two.ttc has no U+8BBE, so a glyph found here would have to be left over from cjk.ttf.
  EXPECT_EQ(g_ui_font->FindGlyphNoFallback(0x8BBE), nullptr);
}

TEST(OverlayFonts, RejectedFrameworkFontKeepsTheBuiltIn) {
  fresh_context();
  // Kept to compare pointers: after the refusals the interface font must be the very same object,
  // not a new one like it.
  ImFont *builtin = g_ui_font;
  std::string bad = fx("cut100.ttf"), badglyphs = fx("cff2.otf");
  testing::internal::CaptureStderr();
  overlay_init(bad.c_str(), badglyphs.c_str(), SDL_SCANCODE_INSERT, 0);
  // The refused glyph file is reported twice, by the pre-check and then by its purpose, while the
  // refused font gets only the pre-check's line. The summary comes last and names what is really
  // in use.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            rejected(bad, 0) + rejected(badglyphs, 0) + "[overlay] Chinese glyphs: " + badglyphs + " did not load\n" +
                "[forge] ImGui 1.86 overlay: Insert opens the menu (font ImGui's, 12 px; mod's Chinese glyphs none; CJK glyphs none)\n");
  EXPECT_EQ(g_ui_font, builtin);
  EXPECT_TRUE(ImGui::GetIO().Fonts->IsBuilt());
}

// The program seen in a folder of its own (the test binaries' folder is shared by parallel tests).
std::string g_fake_exe;
// Stands in for plat_exe_path behind a plain function pointer, which cannot carry a captured path,
// so the path travels through g_fake_exe. snprintf cuts a long path to fit and still terminates
// it.
bool fake_exe_path(char *out, size_t size) {
  snprintf(out, size, "%s", g_fake_exe.c_str());
  return true;
}

TEST(OverlayFonts, ReleaseFileBesideTheProgram) {
  std::string dir = fixtures() + "/program";
  mkdir(dir.c_str(), 0755);
  // No file of this name is created; the path only serves to lead the search to its folder.
  g_fake_exe = dir + "/vornrecomp";
  {
    // The inner block closes both streams, so the copy is flushed to disk before context_init
    // looks for it.
    std::ifstream in(fx("cjk.ttf"), std::ios::binary);
    std::ofstream out(dir + "/vornrecomp-cjk.otf", std::ios::binary);
    out << in.rdbuf();
  }
  // The hook is replaced only around fresh_context, since the file beside the program is looked up
  // while the context is made. It is put back before the first expectation, so other tests see the
  // real path again.
  g_overlay_exe_path = fake_exe_path;
  fresh_context();
  g_overlay_exe_path = plat_exe_path;
  EXPECT_TRUE(g_ui_release);
  EXPECT_NE(g_ui_font->FindGlyphNoFallback(0xD55C), nullptr);
  // Switching to Korean when the font already has U+D55C merges nothing and logs nothing.
  int configs = ImGui::GetIO().Fonts->ConfigData.Size;
  testing::internal::CaptureStderr();
  // Language 3 is Korean and 2 is Chinese, as the log lines in LanguageMerges show.
  language_font_merge(3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(ImGui::GetIO().Fonts->ConfigData.Size, configs);
  testing::internal::CaptureStderr();
  overlay_init(nullptr, nullptr, SDL_SCANCODE_INSERT, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[forge] ImGui 1.86 overlay: Insert opens the menu (font ImGui's, 12 px; mod's Chinese glyphs none; CJK glyphs the release's)\n");
}

// Debian's wqy-microhei and Nanum fonts sit on the search lists.
TEST(OverlayFonts, LanguageMerges) {
  fresh_context();
  testing::internal::CaptureStderr();
  language_font_merge(2);
  std::string log = testing::internal::GetCapturedStderr();
  // The exact path is part of the expectation, so this test fails on a machine where the search
  // settles on another installed font.
  EXPECT_EQ(log, "[overlay] Chinese glyphs from /usr/share/fonts/truetype/wqy/wqy-microhei.ttc\n");
  EXPECT_NE(g_ui_font->FindGlyphNoFallback(0x8BBE), nullptr);
  testing::internal::CaptureStderr();
  language_font_merge(3);
  log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "[overlay] Korean glyphs from /usr/share/fonts/truetype/nanum/NanumGothic.ttf\n");
  EXPECT_NE(g_ui_font->FindGlyphNoFallback(0xD55C), nullptr);
  // Both languages are merged by now, so asking for them again, or for language 0, must neither
  // log nor add an entry.
  int configs = ImGui::GetIO().Fonts->ConfigData.Size;
  testing::internal::CaptureStderr();
  language_font_merge(2);
  language_font_merge(3);
  language_font_merge(0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(ImGui::GetIO().Fonts->ConfigData.Size, configs);
  // The atlas keeps the glyphs at twice the size too.
  int w, h;
  unsigned char *px;
  // The pixels belong to the atlas and are not freed here. The sizes are printed for information
  // only; nothing is expected of them.
  ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&px, &w, &h);
  printf("atlas with Chinese and Korean at 12 px: %d x %d\n", w, h);
  // Changing the size rebuilds the atlas, so the Korean glyph looked up below shows that merged
  // fonts are carried into the rebuild along with the base font.
  ASSERT_TRUE(ovc_atlas_set_size(24));
  EXPECT_EQ(g_ui_font->FontSize, 24);
  EXPECT_EQ(ovc_atlas_size(), 24);
  EXPECT_NE(g_ui_font->FindGlyphNoFallback(0xD55C), nullptr);
  ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&px, &w, &h);
  printf("atlas with Chinese and Korean at 24 px: %d x %d\n", w, h);
}

// Every character of a table's translations, decoded from UTF-8.
std::set<unsigned> table_chars(const settings_table &t) {
  // A set keeps each character once and in ascending order, so the lists of missing characters
  // built from it come out in a stable order.
  std::set<unsigned> out;
  for (int i = 0; i < t.count; i++) {
    for (const unsigned char *s = (const unsigned char *)t.pairs[i].text; *s;) {
      // The lead byte alone gives the length of the sequence, and s then moves on by that much.
      // The texts must be well-formed UTF-8, as the bytes that follow are not checked.
      int n = *s < 0x80 ? 1 : *s < 0xE0 ? 2 : *s < 0xF0 ? 3 : 4;
      // The mask keeps the payload bits of the lead byte. For E8 AE BE, n is 3 and the mask 0x0F,
      // which leaves 8; adding 0x2E gives 0x22E, and adding 0x3E gives 0x8BBE.
      unsigned c = n == 1 ? *s : *s & (0x7F >> n);
      for (int k = 1; k < n; k++) c = (c << 6) | (s[k] & 0x3F);
      out.insert(c);
      s += n;
    }
  }
  return out;
}

// The fonts scripts/setup installs hold every character the settings texts use, by their own cmaps.
TEST(OverlayFonts, SetupFontsCoverTheSettingsTexts) {
  struct Case {
    const char *path;
    int face;
    const settings_table *table;
  } cases[] = {
      {"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", 0, &g_settings_zh},
      {"/usr/share/fonts/truetype/nanum/NanumGothic.ttf", 0, &g_settings_ko},
  };
  for (const Case &c : cases) {
    std::ifstream f(c.path, std::ios::binary);
    ASSERT_TRUE(f) << c.path << " (installed by scripts/setup)";
    // stbtt_fontinfo points into this buffer and copies nothing, so the data must live as long as
    // info is used.
    std::vector<unsigned char> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    stbtt_fontinfo info;
    int offset = stbtt_GetFontOffsetForIndex(data.data(), c.face);
    ASSERT_GE(offset, 0);
    ASSERT_TRUE(stbtt_InitFont(&info, data.data(), offset)) << c.path;
    std::string missing;
    // Spaces and control characters need no glyph and are skipped. Glyph 0 is the font's "not
    // defined" glyph, so it means absent. The number is printed in decimal: U+8BBE would be listed
    // as U+35774.
    for (unsigned ch : table_chars(*c.table))
      if (ch > ' ' && stbtt_FindGlyphIndex(&info, (int)ch) == 0) missing += " U+" + std::to_string(ch);
    EXPECT_EQ(missing, "") << c.path;
  }
}

// After the language's merge, the overlay's font draws every character of the table: 1.86 rasterises only
// the ranges a merge passes, so the merge must add the characters beyond ImGui's common sets.
TEST(OverlayFonts, MergedFontsDrawTheSettingsTexts) {
  fresh_context();
  // g_ui_font is read at each call rather than captured, so the same lambda checks the font before
  // and after the merges.
  auto missing = [](const settings_table &t) {
    std::string out;
    for (unsigned ch : table_chars(t))
      if (ch > ' ' && !g_ui_font->FindGlyphNoFallback((ImWchar)ch)) out += " U+" + std::to_string(ch);
    return out;
  };
  EXPECT_EQ(missing(g_settings_es), "");  // Spanish: ImGui's built-in font
  // Lists of one row, ended by a null path, fix which font is merged whatever else the machine has
  // installed.
  const FontRow han[] = {{"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", 0}, {nullptr, 0}};
  const FontRow hangul[] = {{"/usr/share/fonts/truetype/nanum/NanumGothic.ttf", 0}, {nullptr, 0}};
  const FontRow *old_han = g_han_list, *old_hangul = g_hangul_list;
  // The lists are local arrays, so the globals must be pointed back before the test returns.
  g_han_list = han;
  g_hangul_list = hangul;
  testing::internal::CaptureStderr();
  language_font_merge(2);
  language_font_merge(3);
  std::string log = testing::internal::GetCapturedStderr();
  g_han_list = old_han;
  g_hangul_list = old_hangul;
  EXPECT_EQ(log, "[overlay] Chinese glyphs from /usr/share/fonts/truetype/wqy/wqy-microhei.ttc\n"
                 "[overlay] Korean glyphs from /usr/share/fonts/truetype/nanum/NanumGothic.ttf\n");
  // Chinese is checked after the Korean merge too, so a later merge that dropped earlier glyphs
  // would show here.
  EXPECT_EQ(missing(g_settings_zh), "");
  EXPECT_EQ(missing(g_settings_ko), "");
}

TEST(OverlayFonts, NoFontFound) {
  fresh_context();
  const FontRow none[] = {{"/nonexistent/a.ttc", 0}, {nullptr, 0}};
  const FontRow *han = g_han_list, *hangul = g_hangul_list;
  g_han_list = none;
  g_hangul_list = none;
  testing::internal::CaptureStderr();
  language_font_merge(2);
  language_font_merge(3);
  // The second request for Chinese adds no line: the failed search is remembered, and the message
  // appears once per language instead of at each switch.
  language_font_merge(2);
  std::string log = testing::internal::GetCapturedStderr();
  g_han_list = han;
  g_hangul_list = hangul;
  EXPECT_EQ(log,
            "[overlay] No Chinese font found (beside the program, or the system's): Chinese shows as boxes\n"
            "[overlay] No Korean font found (beside the program, or the system's): Korean shows as boxes\n");
}

TEST(OverlayFonts, Style) {
  fresh_context();
  const ImGuiStyle &s = ImGui::GetStyle();
  EXPECT_EQ(g_scale, 0);
  EXPECT_EQ(s.WindowPadding.x, 12);
  EXPECT_EQ(s.FramePadding.y, 6);
  EXPECT_EQ(s.WindowMenuButtonPosition, ImGuiDir_None);
  EXPECT_EQ(s.ColorButtonPosition, ImGuiDir_Right);
  // EXPECT_FLOAT_EQ allows only 4 units in the last place, so 25/255, which is about 0.09804,
  // would not count as equal to 0.098.
  EXPECT_FLOAT_EQ(s.Colors[ImGuiCol_TabActive].x, 0.098f);
  EXPECT_FLOAT_EQ(s.Colors[ImGuiCol_ModalWindowDimBg].w, 0.502f);
  // ScaleAllSizes multiplies the style in place, so scaling one style repeatedly would build up.
  // Working on a copy leaves g_base_style at its unscaled sizes, here 12 becoming 24.
  ImGuiStyle scaled = g_base_style;
  scaled.ScaleAllSizes(2);
  EXPECT_EQ(scaled.WindowPadding.x, 24);
  EXPECT_EQ(scaled.ItemSpacing.x, 24);
  EXPECT_EQ(scaled.ScrollbarSize, 24);
  const ImGuiIO &io = ImGui::GetIO();
  EXPECT_STREQ(io.BackendPlatformName, "vornrecomp");
  EXPECT_TRUE(io.ConfigFlags & ImGuiConfigFlags_NavEnableGamepad);
  EXPECT_TRUE(io.ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard);
  EXPECT_TRUE(io.BackendFlags & ImGuiBackendFlags_HasGamepad);
}

}  // namespace
