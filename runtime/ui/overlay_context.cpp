// The overlay's ImGui context, its fonts and its look: the context made early with ImGui's built-in font,
// the plugin framework's font and glyph file, the CJK glyphs beside the program or from the system's fonts
// when the language needs them (every file pre-checked before the rasteriser sees it), and the style.
#include <SDL.h>

#include <cstring>

#include "shell/log.h"
#include "shell/plat.h"
#include "ui/font_check.h"
#include "ui/imgui_compat.h"
#include "ui/overlay_internal.h"
#include "ui/settings_text_tables.h"

// Keeps one ImGui context and one interface font, and merges further glyphs into that font file by
// file. context_init can run more than once: it makes the context on the first run, then picks the
// font, merges the mod's glyph file and the file beside the program, and resets the style. Each
// font file passes through atlas_add, which reads, checks, adds and builds it, or puts the atlas
// back as it was. language_font_merge adds a system font later, when a frame's language needs one,
// and does nothing until g_ui_font is set. Both entry points hold g_frame_lock around
// context_init.
float g_font_size = 12;
ImFont *g_ui_font;
// Path of the mod's glyph file merged into g_ui_font; empty while none is.
std::string g_ui_cjk;
// These describe g_ui_font alone and are cleared when another font takes its place. The tried
// flags record an attempt, not a success, so a missing system font is not searched for in every
// frame.
bool g_ui_release, g_han_tried, g_hangul_tried;
// The style before scaling. Each scale change starts again from this copy, since ScaleAllSizes
// multiplies what it finds: 1.5 applied twice would give 2.25.
ImGuiStyle g_base_style;
float g_scale;

// Searched from the top, so the order is the preference; the null path ends the list. The number
// is the face inside a collection: the same Noto file serves Chinese with face 2 and Korean with
// face 1.
static const FontRow k_han_list[] = {
    {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 2},
    {"/usr/share/fonts/noto-cjk/NotoSansCJK-Regular.ttc", 2},
    {"/usr/share/fonts/google-noto-cjk/NotoSansCJK-Regular.ttc", 2},
    {"/usr/share/fonts/wenquanyi/wqy-microhei/wqy-microhei.ttc", 0},
    {"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", 0},
    {nullptr, 0},
};
static const FontRow k_hangul_list[] = {
    {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 1},
    {"/usr/share/fonts/noto-cjk/NotoSansCJK-Regular.ttc", 1},
    {"/usr/share/fonts/google-noto-cjk/NotoSansCJK-Regular.ttc", 1},
    {"/usr/share/fonts/truetype/nanum/NanumGothic.ttf", 0},
    {"/usr/share/fonts/nanum/NanumGothic.ttf", 0},
    {"/usr/share/fonts/truetype/noto/NotoSansKR-Regular.ttf", 0},
    {nullptr, 0},
};
const FontRow *g_han_list = k_han_list, *g_hangul_list = k_hangul_list;
bool (*g_overlay_exe_path)(char *out, size_t size) = plat_exe_path;

// 1.86 rasterises only the ranges it is given, all at Build: merged CJK files bring ImGui's common
// simplified Chinese set, Korean files the Hangul syllables, the file beside the program both, each with
// every character of its language's settings texts (some lie outside ImGui's common sets).
static void add_table_text(ImFontGlyphRangesBuilder &b, const settings_table &t) {
  for (int i = 0; i < t.count; i++) b.AddText(t.pairs[i].text);
}

static const ImWchar *cjk_ranges() {
  // Static because ImGui keeps the pointer to the ranges and reads it again at each atlas build.
  // The list is filled once and then left alone, so the pointer stays valid.
  static ImVector<ImWchar> ranges;
  if (ranges.empty()) {
    ImFontGlyphRangesBuilder b;
    ImFontAtlas *atlas = ImGui::GetIO().Fonts;
    b.AddRanges(atlas->GetGlyphRangesChineseSimplifiedCommon());
    b.AddRanges(atlas->GetGlyphRangesKorean());
    add_table_text(b, g_settings_zh);
    add_table_text(b, g_settings_ko);
    b.BuildRanges(&ranges);
  }
  return ranges.Data;
}

const ImWchar *han_ranges() {
  // Leaves the Hangul out, unlike cjk_ranges: a system font is merged for one language only, and
  // each further glyph costs atlas space.
  static ImVector<ImWchar> ranges;
  if (ranges.empty()) {
    ImFontGlyphRangesBuilder b;
    b.AddRanges(ImGui::GetIO().Fonts->GetGlyphRangesChineseSimplifiedCommon());
    add_table_text(b, g_settings_zh);
    b.BuildRanges(&ranges);
  }
  return ranges.Data;
}

const ImWchar *hangul_ranges() {
  static ImVector<ImWchar> ranges;
  if (ranges.empty()) {
    ImFontGlyphRangesBuilder b;
    b.AddRanges(ImGui::GetIO().Fonts->GetGlyphRangesKorean());
    add_table_text(b, g_settings_ko);
    b.BuildRanges(&ranges);
  }
  return ranges.Data;
}

// Font files larger than this are not read (the largest system CJK collections are about 20 MB).
constexpr Sint64 k_font_file_max = 64 << 20;

static bool read_whole(const char *path, void **data, int *size) {
  SDL_RWops *f = SDL_RWFromFile(path, "rb");
  if (!f) return false;
  Sint64 n = SDL_RWsize(f);
  // SDL_RWsize gives a negative value on failure, so n > 0 refuses errors and empty files alike.
  // The upper limit of 67,108,864 bytes also keeps the later cast to int in range.
  bool ok = n > 0 && n <= k_font_file_max;
  // Taken from ImGui's allocator because the atlas will release the buffer with IM_FREE.
  void *buf = ok ? IM_ALLOC((size_t)n) : nullptr;
  ok = ok && buf && SDL_RWread(f, buf, 1, (size_t)n) == (size_t)n;
  SDL_RWclose(f);
  if (!ok) {
    if (buf) IM_FREE(buf);
    return false;
  }
  *data = buf;
  *size = (int)n;
  return true;
}

static void log_rejected(const char *path, int face) {
  log_printf("[overlay] %s (face %d): not a font ImGui can read (a variable / CFF2 one?)\n", path, face);
}

// Adds one pre-checked file to the atlas and builds it at once; a failed build restores the last good
// font list (1.86 would otherwise keep an atlas it cannot build for every font).
static ImFont *atlas_add(const char *path, int face, ImFontConfig cfg, const ImWchar *ranges) {
  void *data;
  int size;
  if (!read_whole(path, &data, &size)) return nullptr;
  static_assert(sizeof(ImWchar) == sizeof(unsigned short), "ImGui's characters are 16 bits");
  // Has to come before the atlas sees the data, as the rasteriser does no checks of its own. Null
  // ranges mean Latin-1 both here and in ImGui, so the characters checked are those that get
  // baked.
  if (!font_check((const unsigned char *)data, (size_t)size, face, (const unsigned short *)ranges)) {
    log_rejected(path, face);
    // The atlas has not been given the buffer yet, so it is freed here; after AddFontFromMemoryTTF
    // only the atlas or the rollback below may free it.
    IM_FREE(data);
    return nullptr;
  }
  ImFontAtlas *atlas = ImGui::GetIO().Fonts;
  // The counts before the addition tell the rollback where to stop. A merged file adds a
  // configuration but no font, so the two are counted apart.
  int configs = atlas->ConfigData.Size, fonts = atlas->Fonts.Size;
  cfg.FontNo = face;
  cfg.FontDataOwnedByAtlas = true;
  ImFont *font = atlas->AddFontFromMemoryTTF(data, size, g_font_size, &cfg, ranges);  // the atlas owns data now
  if (font && ovc_atlas_build()) return font;
  while (atlas->ConfigData.Size > configs) {
    ImFontConfig &c = atlas->ConfigData.back();
    // Popping a configuration does not release its font data, so the buffer is freed first.
    if (c.FontDataOwnedByAtlas) IM_FREE(c.FontData);
    atlas->ConfigData.pop_back();
  }
  while (atlas->Fonts.Size > fonts) {
    IM_DELETE(atlas->Fonts.back());
    atlas->Fonts.pop_back();
  }
  // Built again without the refused file, because the failed build has already dropped the
  // previous texture.
  ovc_atlas_build();
  log_rejected(path, face);
  return nullptr;
}

bool font_merge(ImFont *font, const char *path, int face, const ImWchar *ranges) {
  ImFontConfig cfg;
  cfg.MergeMode = true;
  // Without a target ImGui would merge into the font added last, which need not be the interface
  // font.
  cfg.DstFont = font;
  cfg.OversampleH = 1;  // thousands of CJK glyphs: a third of the atlas width of 1.86's default 3
  return atlas_add(path, face, cfg, ranges ? ranges : cjk_ranges()) != nullptr;
}

// Tells only that the file opens; whether it is a usable font is decided in atlas_add.
bool can_read(const char *path) {
  SDL_RWops *f = SDL_RWFromFile(path, "rb");
  if (!f) return false;
  SDL_RWclose(f);
  return true;
}

static FontFile first_readable(const FontRow *list) {
  for (const FontRow *r = list; r && r->path; r++)
    if (can_read(r->path)) return {r->path, r->face};
  return {"", 0};
}
FontFile han_font_find() { return first_readable(g_han_list); }
FontFile hangul_font_find() { return first_readable(g_hangul_list); }

static void language_merge(bool *tried, ImWchar probe, FontFile (*find)(), const ImWchar *ranges, const char *name) {
  if (*tried) return;
  *tried = true;
  // One character stands for the whole language. If an earlier merge, such as the file beside the
  // program, already brought it, no system font is loaded.
  if (g_ui_font->FindGlyphNoFallback(probe)) return;
  FontFile f = find();
  if (f.path.empty()) {
    log_printf("[overlay] No %s font found (beside the program, or the system's): %s shows as boxes\n", name, name);
    return;
  }
  bool ok = font_merge(g_ui_font, f.path.c_str(), f.face, ranges);
  log_printf("[overlay] %s glyphs from %s%s\n", name, f.path.c_str(), ok ? "" : ": the file did not load");
}

void language_font_merge(int language) {
  if (!g_ui_font) return;
  // 0xD55C is the first syllable of the Korean word for Korean, and 0x8BBE a common simplified
  // Chinese character. Any language other than 2 and 3 merges nothing.
  if (language == 3) language_merge(&g_hangul_tried, 0xD55C, hangul_font_find, hangul_ranges(), "Korean");
  if (language == 2) language_merge(&g_han_tried, 0x8BBE, han_font_find, han_ranges(), "Chinese");
}

// ---- Style ----

static void make_style(ImGuiStyle &s) {
  s = ImGuiStyle();
  // Fills every colour first, so an entry left out of the table below would keep the dark theme's
  // value.
  ImGui::StyleColorsDark(&s);
  // Sizes are for a picture 720 lines high; size_and_step scales a copy. At 1080 lines the scale
  // is 1.5 and this padding becomes 18.
  s.WindowPadding = ImVec2(12, 12);
  s.WindowRounding = 2;
  s.WindowBorderSize = 1;
  s.WindowMinSize = ImVec2(20, 20);
  s.WindowTitleAlign = ImVec2(0.5f, 0.5f);
  s.WindowMenuButtonPosition = ImGuiDir_None;
  s.ChildRounding = 0;
  s.ChildBorderSize = 1;
  s.PopupRounding = 0;
  s.PopupBorderSize = 1;
  s.FramePadding = ImVec2(6, 6);
  s.FrameRounding = 1;
  s.FrameBorderSize = 0;
  s.ButtonTextAlign = ImVec2(0.5f, 0.5f);
  s.ItemSpacing = ImVec2(12, 6);
  s.ItemInnerSpacing = ImVec2(6, 3);
  s.CellPadding = ImVec2(12, 6);
  s.IndentSpacing = 20;
  s.ColumnsMinSpacing = 6;
  s.ScrollbarSize = 12;
  s.ScrollbarRounding = 0;
  s.GrabMinSize = 12;
  s.GrabRounding = 1;
  s.TabRounding = 0;
  s.TabBorderSize = 0;
  s.TabMinWidthForCloseButton = 0;  // 1.92's TabCloseButtonMinWidthUnselected
  s.ColorButtonPosition = ImGuiDir_Right;
  s.SelectableTextAlign = ImVec2(0, 0);

  struct Colour {
    ImGuiCol id;
    float r, g, b, a;
  };
  // 1.86's names for 1.92's TabSelected, TabDimmed, TabDimmedSelected and NavCursor: TabActive,
  // TabUnfocused, TabUnfocusedActive and NavHighlight.
  static const Colour colours[] = {
      {ImGuiCol_Text, 1, 1, 1, 1},
      {ImGuiCol_TextDisabled, 0.275f, 0.318f, 0.451f, 1},
      {ImGuiCol_WindowBg, 0.078f, 0.086f, 0.102f, 1},
      {ImGuiCol_ChildBg, 0.078f, 0.086f, 0.102f, 1},
      {ImGuiCol_PopupBg, 0.078f, 0.086f, 0.102f, 1},
      {ImGuiCol_Border, 0.157f, 0.169f, 0.192f, 1},
      {ImGuiCol_BorderShadow, 0.078f, 0.086f, 0.102f, 1},
      {ImGuiCol_FrameBg, 0.118f, 0.133f, 0.149f, 1},
      {ImGuiCol_FrameBgHovered, 0.157f, 0.169f, 0.192f, 1},
      {ImGuiCol_FrameBgActive, 0.235f, 0.216f, 0.596f, 1},
      {ImGuiCol_TitleBg, 0.047f, 0.055f, 0.071f, 1},
      {ImGuiCol_TitleBgActive, 0.047f, 0.055f, 0.071f, 1},
      {ImGuiCol_TitleBgCollapsed, 0.078f, 0.086f, 0.102f, 1},
      {ImGuiCol_MenuBarBg, 0.098f, 0.106f, 0.122f, 1},
      {ImGuiCol_ScrollbarBg, 0.047f, 0.055f, 0.071f, 1},
      {ImGuiCol_ScrollbarGrab, 0.118f, 0.133f, 0.149f, 1},
      {ImGuiCol_ScrollbarGrabHovered, 0.157f, 0.169f, 0.192f, 1},
      {ImGuiCol_ScrollbarGrabActive, 0.118f, 0.133f, 0.149f, 1},
      {ImGuiCol_CheckMark, 0.498f, 0.514f, 1, 1},
      {ImGuiCol_SliderGrab, 0.498f, 0.514f, 1, 1},
      {ImGuiCol_SliderGrabActive, 0.537f, 0.553f, 1, 1},
      {ImGuiCol_Button, 0.257f, 0.267f, 0.554f, 1},
      {ImGuiCol_ButtonHovered, 0.196f, 0.176f, 0.545f, 1},
      {ImGuiCol_ButtonActive, 0.235f, 0.216f, 0.596f, 1},
      {ImGuiCol_Header, 0.118f, 0.133f, 0.149f, 1},
      {ImGuiCol_HeaderHovered, 0.196f, 0.176f, 0.545f, 1},
      {ImGuiCol_HeaderActive, 0.235f, 0.216f, 0.596f, 1},
      {ImGuiCol_Separator, 0.157f, 0.184f, 0.251f, 1},
      {ImGuiCol_SeparatorHovered, 0.157f, 0.184f, 0.251f, 1},
      {ImGuiCol_SeparatorActive, 0.157f, 0.184f, 0.251f, 1},
      {ImGuiCol_ResizeGrip, 0.118f, 0.133f, 0.149f, 1},
      {ImGuiCol_ResizeGripHovered, 0.196f, 0.176f, 0.545f, 1},
      {ImGuiCol_ResizeGripActive, 0.235f, 0.216f, 0.596f, 1},
      {ImGuiCol_TabHovered, 0.118f, 0.133f, 0.149f, 1},
      {ImGuiCol_Tab, 0.047f, 0.055f, 0.071f, 1},
      {ImGuiCol_TabActive, 0.098f, 0.106f, 0.122f, 1},
      {ImGuiCol_TabUnfocused, 0.047f, 0.055f, 0.071f, 1},
      {ImGuiCol_TabUnfocusedActive, 0.078f, 0.086f, 0.102f, 1},
      {ImGuiCol_PlotLines, 0.522f, 0.6f, 0.702f, 1},
      {ImGuiCol_PlotLinesHovered, 0.039f, 0.98f, 0.98f, 1},
      {ImGuiCol_PlotHistogram, 1, 0.29f, 0.596f, 1},
      {ImGuiCol_PlotHistogramHovered, 0.996f, 0.475f, 0.698f, 1},
      {ImGuiCol_TableHeaderBg, 0.047f, 0.055f, 0.071f, 1},
      {ImGuiCol_TableBorderStrong, 0.047f, 0.055f, 0.071f, 1},
      {ImGuiCol_TableBorderLight, 0, 0, 0, 1},
      {ImGuiCol_TableRowBg, 0.118f, 0.133f, 0.149f, 1},
      {ImGuiCol_TableRowBgAlt, 0.098f, 0.106f, 0.122f, 1},
      {ImGuiCol_TextSelectedBg, 0.235f, 0.216f, 0.596f, 1},
      {ImGuiCol_DragDropTarget, 0.498f, 0.514f, 1, 1},
      {ImGuiCol_NavHighlight, 0.498f, 0.514f, 1, 1},
      {ImGuiCol_NavWindowingHighlight, 0.498f, 0.514f, 1, 1},
      {ImGuiCol_NavWindowingDimBg, 0.196f, 0.176f, 0.545f, 0.502f},
      {ImGuiCol_ModalWindowDimBg, 0.196f, 0.176f, 0.545f, 0.502f},
  };
  for (const Colour &c : colours) s.Colors[c.id] = ImVec4(c.r, c.g, c.b, c.a);
}

// ---- Context ----

bool context_init(const char *font_path, const char *glyph_path, float size) {
  // 1.
  if (!ImGui::GetCurrentContext()) {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    // ImGui keeps this pointer and does not copy the name, so it has to outlive the context, as a
    // literal does. The path is relative to the working directory.
    io.IniFilename = "forge_imgui.ini";
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    // 1.86 takes gamepad navigation only with HasGamepad set. The vertex offset flag lets a draw
    // list pass 65,535 vertices with 16-bit indexes, and obliges the renderer to apply each
    // command's offset.
    io.BackendFlags |= ImGuiBackendFlags_HasGamepad | ImGuiBackendFlags_RendererHasVtxOffset;
    io.BackendPlatformName = "vornrecomp";
    ovc_keymap_init(io);
  }
  ImGuiIO &io = ImGui::GetIO();
  ImFontAtlas *atlas = io.Fonts;
  // 2.
  g_font_size = size > 0 ? size : 12;
  // 3. The plugin framework's font comes from the mods' layers: pre-checked like every merged file.
  bool loaded = false;
  if (font_path) {
    char utf8[1024];
    ImFont *f = atlas_add(plat_utf8_path(font_path, utf8, sizeof utf8), 0, ImFontConfig(), nullptr);
    if (f) {
      io.FontDefault = f;
      loaded = true;
    }
  }
  // 4. 1.86 has no scalable built-in font: the bitmap one at the interface size.
  bool merged = !g_ui_cjk.empty() || g_ui_release;
  // Merged glyphs cannot be taken out of a font, and ImGui keeps the first glyph it gets for a
  // character. So when something is already merged and a different glyph file arrives, a fresh
  // built-in font is added, and the new file is merged into it first. With nothing merged yet, the
  // existing font is used.
  if (!loaded && (atlas->Fonts.empty() || (glyph_path && g_ui_cjk != glyph_path && merged))) {
    ImFontConfig cfg;
    cfg.SizePixels = g_font_size;
    io.FontDefault = atlas->AddFontDefault(&cfg);
    ovc_atlas_build();
  }
  // 5.
  ImFont *ui = io.FontDefault ? io.FontDefault : atlas->Fonts[0];
  // A new interface font has none of the earlier merges, so their records are dropped and the
  // steps below run again for it.
  if (ui != g_ui_font) {
    g_ui_cjk.clear();
    g_han_tried = g_hangul_tried = g_ui_release = false;
    g_ui_font = ui;
  }
  // 6.
  if (glyph_path && g_ui_cjk.empty()) {
    if (font_merge(ui, glyph_path, 0, atlas->GetGlyphRangesChineseSimplifiedCommon()))
      g_ui_cjk = glyph_path;
    else
      log_printf("[overlay] Chinese glyphs: %s did not load\n", glyph_path);
  }
  // 7.
  if (!g_ui_release) {
    char exe[1024];
    std::string path = "vornrecomp-cjk.otf";
    if (g_overlay_exe_path(exe, sizeof exe)) {
      const char *slash = strrchr(exe, '/'), *back = strrchr(exe, '\\');
      // The later separator of either kind ends the folder: /opt/game/run gives /opt/game. With no
      // separator the bare file name stays, looked up in the working directory.
      const char *cut = back > slash ? back : slash;
      if (cut) path = std::string(exe, (size_t)(cut - exe)) + "/vornrecomp-cjk.otf";
    }
    // The file is optional: its absence is passed over without a message, and only one that opens
    // but does not load is logged.
    if (can_read(path.c_str())) {
      if (font_merge(ui, path.c_str(), 0, cjk_ranges()))
        g_ui_release = true;
      else
        log_printf("[overlay] CJK glyphs: %s did not load\n", path.c_str());
    }
  }
  if (!atlas->IsBuilt()) ovc_atlas_build();
  // 8.
  make_style(g_base_style);
  ImGui::GetStyle() = g_base_style;
  // The frame's scale is at least 1, so 0 never matches it and the next frame scales the style and
  // bakes the atlas at the new font size. With 16 px and 1080 lines that is 24 px.
  g_scale = 0;
  return loaded;
}

void overlay_init_early() {
  std::lock_guard<std::mutex> g(g_frame_lock);
  context_init(nullptr, nullptr, 0);
  // Set last, since backend_ready turns the present pass away until this is true.
  g_enabled.store(true);
}

void overlay_init(const char *font_path, const char *glyph_path, int32_t menu_scancode, float font_size) {
  std::lock_guard<std::mutex> g(g_frame_lock);
  bool loaded = context_init(font_path, glyph_path, font_size);
  g_menu_key.store(menu_scancode);
  // Also gives the renderer another chance if a failed start had switched the overlay off.
  g_enabled.store(true);
  log_printf("[forge] ImGui %s overlay: %s opens the menu (font %s, %.0f px; mod's Chinese glyphs %s; CJK glyphs %s)\n",
             ImGui::GetVersion(), SDL_GetScancodeName((SDL_Scancode)menu_scancode), loaded ? font_path : "ImGui's",
             g_font_size, g_ui_cjk.empty() ? "none" : g_ui_cjk.c_str(), g_ui_release ? "the release's" : "none");
}
