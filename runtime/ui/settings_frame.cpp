// The settings panel's window, one frame at a time: the closed call, the opening's copies, placement and
// theme, Back, the tab bar or the view's title, the rows with their navigation, help and footer, the
// save asked for, folder picks, the status line, the dropdown window, and the flags other threads read.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "game/game_constants.h"
#include "input/act_live.h"
#include "shell/config.h"
#include "shell/ui.h"
#include "ui/overlay.h"
#include "ui/settings_edit.h"
#include "ui/settings_internal.h"
#include "ui/settings_panel.h"

namespace sp {

// Draws the settings panel as ImGui windows and trades flags with the overlay through atomics.
// frame takes and clears g_panel_input, applies a mouse drag, works out the placement, then opens
// the main window, where Back, the tabs, navigation, the rows, a requested save and the footer
// follow in that order. The diagram and the dropdown come afterwards as windows of their own, and
// publish writes the flags last. Sizes measured while drawing, such as header_height and
// footer_height, are kept and used by the next frame.
PanelInput g_panel_input;
uint8_t g_bv_pointing;
std::string g_bv_help;

// publish rewrites the first seven at the end of each open frame. request_back and request_exit
// run the other way: frame consumes them with exchange, so one request acts once.
std::atomic<bool> is_dirty, is_confirming, is_capturing, capture_mouse, capture_pad, capture_pointing, capture_wheel,
    request_back, request_exit;
std::atomic<bool> forge_requested;

// Only leaves a mark. settings_panel_take_forge reads and clears it in one step, so several
// requests before that count as one.
void request_forge() { forge_requested.store(true); }

// 4.2 fonts of the width are kept for the shoulder hints at both ends. With a font of 20, a width
// of 1000 leaves 45.8 fonts and gives 5 tabs a row, and 1100 leaves 50.8 and gives 9.
int tabs_per_row(float avail, float font) { return (avail - 4.2f * font) / font < 50 ? 5 : 9; }

// The mode says where the diagram goes: 0 for none, 1 inside the panel, 2 in a window beside it, 3
// in a window above it. Beside is tried first, above needs a panel that was neither moved nor
// sized by hand, and inside is what remains.
Placement placement(float vw, float vh, float font, bool diagram, const float custom_size[2], bool custom_pos,
                    float panel_right) {
  Placement p{};
  float margin = std::min(vw * 0.025f, 16.0f);
  float usable = vw - 2 * margin;
  float width = std::min(usable, 56 * font);
  float gap = std::max(0.6f * font, 6.0f);
  // A custom size counts only when both sides are positive, so zeroes mean that the panel sizes
  // itself.
  bool sized = custom_size[0] > 0 && custom_size[1] > 0;
  p.panel_w = width;
  p.max_h = vh - 2 * margin;
  if (diagram) {
    float room = usable - width;
    if (sized) room = usable - custom_size[0];
    // For a panel moved by hand only the space to the right of its right edge counts, whatever its
    // size, because the diagram window is placed on that side.
    if (custom_pos) room = vw - margin - panel_right;
    // Narrows the panel towards 40 fonts so that the diagram can have 72. At 1920 wide with a font
    // of 16, usable is 1888 and gap 9.6, so the panel gets 726.4 instead of 896 and the diagram
    // 1152.
    if (!sized && !custom_pos && usable >= 30 * font + 40 * font + gap) {
      p.panel_w = std::min(std::max(usable - gap - 72 * font, 40 * font), width);
      room = usable - p.panel_w;
    }
    p.diagram_w = std::min(room - gap, 120 * font);
    if (room - gap >= 30 * font) {
      p.mode = 2;
    } else if (!sized && !custom_pos && vh >= 50 * font) {
      p.mode = 3;
      p.diagram_w = p.panel_w;
      p.diagram_h = std::min(vh * 0.48f, 34 * font);
      // The panel stands below the diagram here, so its height limit shrinks by what the diagram
      // and the gap take.
      p.max_h -= p.diagram_h + gap;
    } else {
      p.mode = 1;
    }
  }
  // In mode 2 the panel and the diagram are centred as one block; otherwise the panel is centred
  // alone.
  float total = p.panel_w + (p.mode == 2 ? gap + p.diagram_w : 0);
  p.x = (vw - total) / 2;
  p.y = margin + (p.mode == 3 ? p.diagram_h + gap : 0);
  return p;
}

// ---- Pieces of the frame ----

static void take_folder_pick() {
  char path[UI_PATH];
  int kind = ui_take_picked_folder(path, sizeof path);
  // Kind 11 fills BackupLocation and kind 4 SaveLocation; a result of another kind changes nothing
  // here.
  if (kind != 4 && kind != 11) return;
  size_t n = strnlen(path, sizeof path);
  if (n >= 256) return;  // would not fit the setting: dropped, never cut to name another folder
  // The path goes into a copy first, so a configuration that fails validation leaves the working
  // one as it was.
  Config copy = s.working;
  char *field = kind == 11 ? copy.BackupLocation : copy.SaveLocation;
  // memcpy brings no terminator. Clearing all 256 bytes first ends the string, as n is at most
  // 255, and leaves no tail of a longer old path.
  memset(field, 0, 256);
  memcpy(field, path, n);
  if (config_validate(&copy, nullptr, 0)) s.working = copy;
}

// While the list is open the focus moves among its choices, so closing it has to hand the focus
// back to the row that owns it.
static void close_dropdown() {
  s.dropdown_open = false;
  s.focus = s.dropdown_owner;
  s.focus_changed = true;
}

// Drops what belonged to the old tab: the view stack, focus, scroll, status text and open
// dropdown. The scroll to the top waits for the next frame, because frame applies a pending scroll
// right after Begin, before it handles the tabs.
static void select_tab(int tab) {
  s.tab = tab;
  s.view = VIEW_MAIN;
  s.stack.clear();
  s.focus.clear();
  s.focus_changed = true;
  s.scroll_pending = true;
  s.scroll_y = 0;
  s.status.clear();
  s.dropdown_open = false;
}

static void tab_bar() {
  const Theme &t = theme();
  float font = ImGui::GetFontSize();
  ImGuiWindow *w = ImGui::GetCurrentWindow();
  ImDrawList *dl = ImGui::GetWindowDrawList();
  float avail = ImGui::GetContentRegionAvail().x;
  int per_row = tabs_per_row(avail, font);
  float tab_h = (per_row == 5 ? 2.1f : 2.7f) * font;
  float spacing = ImGui::GetStyle().ItemSpacing.x;
  float tab_w = (avail - 4.2f * font - spacing * (float)(per_row - 1)) / (float)per_row;
  // Division rounded up: 5 a row gives 13 / 5 = 2 rows, and 9 a row gives 17 / 9 = 1.
  int rows = (9 + per_row - 1) / per_row;
  ImVec2 top = ImGui::GetCursorScreenPos();
  float bar_h = (float)rows * tab_h + (float)(rows - 1) * ImGui::GetStyle().ItemSpacing.y;
  ImU32 back = t.framed ? t.c15 : (t.c[0] | IM_COL32_A_MASK);
  // (to the window's inner edges: the window's own clip keeps half a padding clear)
  dl->PushClipRect(w->InnerRect.Min, w->InnerRect.Max, false);
  dl->AddRectFilled(ImVec2(w->InnerRect.Min.x, w->Pos.y), ImVec2(w->InnerRect.Max.x, top.y + bar_h), back,
                    std::max(0.0f, w->WindowRounding - w->WindowBorderSize), ImDrawFlags_RoundCornersTop);
  dl->PopClipRect();
  // The shoulder hints.
  int icons = s.working.ButtonIcons;
  SettingsIcons::draw(dl, ImVec2(top.x + 0.3f * font, top.y + (bar_h - font) / 2), font, icons, 4, 0);
  SettingsIcons::draw(dl, ImVec2(top.x + avail - 1.8f * font, top.y + (bar_h - font) / 2), font, icons, 5, 0);
  // Keeps the tabs out of ImGui's own keyboard and gamepad navigation; frame switches them by l1
  // and r1 instead.
  ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
  for (int i = 0; i < 9; i++) {
    int row = i / per_row, col = i % per_row;
    ImGui::SetCursorScreenPos(ImVec2(top.x + 2.1f * font + (float)col * (tab_w + spacing),
                                     top.y + (float)row * (tab_h + ImGui::GetStyle().ItemSpacing.y)));
    bool selected = s.tab == i;
    // The buttons share the label "###tab", so the pushed index is what tells their ids apart.
    ImGui::PushID(i);
    ImGui::PushStyleColor(ImGuiCol_Button, selected ? t.c[6] : t.c[5]);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, t.c[3]);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, t.c[3]);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, t.rounding);
    // The button shows no text of its own. The label is drawn over it below, where it can be
    // shrunk or wrapped.
    bool clicked = ImGui::Button("###tab", ImVec2(tab_w, tab_h));
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(3);
    ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    const char *label = tr(tab_names[i]);
    float inner = tab_w - font / 2;
    ImVec2 size = ImGui::CalcTextSize(label);
    // A label without spaces has nowhere good to wrap, so it is shrunk: 100 wide in a room of 80
    // gives a scale of 0.8. Labels with spaces keep their size and wrap at inner.
    float scale = !strchr(label, ' ') && size.x > inner ? inner / size.x : 1.0f;
    ImVec2 ls = ImGui::CalcTextSize(label, nullptr, false, inner);
    if (scale < 1) ls = ImVec2(size.x * scale, size.y * scale);
    bool centred = t.filled_focus || t.framed;
    ImU32 ink = centred ? (selected ? t.c[8] : t.c[10]) : t.c[9];
    float x = centred ? a.x + (tab_w - ls.x) / 2 : a.x + font / 4;
    dl->AddText(ImGui::GetFont(), font * scale, ImVec2(x, a.y + (tab_h - ls.y) / 2), ink, label, nullptr, inner);
    if (selected) {
      float inset = t.framed || t.filled_focus ? 0.18f * tab_w : 0;
      dl->AddRectFilled(ImVec2(a.x + inset, b.y - 3), ImVec2(b.x - inset, b.y), t.c[7], t.filled_focus ? 2.0f : 0.0f);
    }
    ImGui::PopID();
    if (clicked && !s.dragging) select_tab(i);
  }
  ImGui::PopItemFlag();
  if (t.filled_focus) {
    float y = top.y + bar_h + 2, l = w->InnerRect.Min.x, r = w->InnerRect.Max.x, m = (l + r) / 2;
    // Two halves fade from the window's edges to nothing in the middle. Keeping the colour bits
    // and dropping only the alpha lets the line fade without turning darker.
    ImU32 clear = t.c[7] & ~IM_COL32_A_MASK;
    dl->AddRectFilledMultiColor(ImVec2(l, y), ImVec2(m, y + 2), t.c[7], clear, clear, t.c[7]);
    dl->AddRectFilledMultiColor(ImVec2(m, y), ImVec2(r, y + 2), clear, t.c[7], t.c[7], clear);
  }
  // The buttons were placed by hand, so the cursor is set below the whole bar for whatever comes
  // next.
  ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + bar_h + ImGui::GetStyle().ItemSpacing.y + 4));
  // mouse_drag takes this height, from the window's top to the bar's bottom, as the strip that
  // moves the window.
  s.header_height = top.y + bar_h - w->Pos.y;
}

// One line of help wrapped as ImGui wraps it, every occurrence of the HDR400 warning (translated or in
// English) in red and the rest in ink.
static void help_line(ImDrawList *dl, float font, ImVec2 at, float wrap, const std::string &line, const char *warning,
                      ImU32 ink) {
  std::vector<std::pair<size_t, size_t>> red;
  // When the translation equals the English text, each range is stored twice, which does not
  // change the drawing.
  for (const char *w : {warning, "NOT FOR HDR400 DISPLAYS"}) {
    size_t n = strlen(w);
    // An empty warning is skipped: it would match at every position with a step of 0, and the loop
    // would not end.
    for (size_t p = n ? line.find(w) : std::string::npos; p != std::string::npos; p = line.find(w, p + n))
      red.emplace_back(p, p + n);
  }
  ImFont *f = ImGui::GetFont();
  // This s is the position in the text and hides the panel state of the same name for the rest of
  // the function.
  const char *begin = line.c_str(), *end = begin + line.size(), *s = begin;
  float y = at.y;
  while (s < end) {
    const char *eol = f->CalcWordWrapPositionA(font / f->FontSize, s, end, wrap);
    if (eol == s) eol = s + 1;  // a character wider than the room still takes a line
    float x = at.x;
    for (const char *p = s; p < eol;) {
      // Cuts the wrapped line at the borders of the red ranges. A line of 20 bytes with a range 5
      // to 10 is drawn as 0 to 5 in ink, 5 to 10 in red and 10 to 20 in ink.
      size_t from = (size_t)(p - begin), to = (size_t)(eol - begin);
      bool in_red = false;
      for (const auto &r : red) {
        if (from >= r.first && from < r.second) in_red = true, to = std::min(to, r.second);
        else if (r.first > from) to = std::min(to, r.first);
      }
      const char *q = begin + to;
      dl->AddText(f, font, ImVec2(x, y), in_red ? color_of(0xFF1414FF) : ink, p, q);
      x += f->CalcTextSizeA(font, FLT_MAX, 0, p, q).x;
      p = q;
    }
    y += font;
    // The blanks at a wrap are skipped next, so the following line starts with a word.
    s = eol;
    while (s < end && (*s == ' ' || *s == '\t')) s++;
  }
}

// Confirm and Back faces by the menu confirm policy of the live profile.
static void confirm_faces(int *confirm, int *back) {
  // A negative policy falls back to the one in the live configuration. 1 puts Confirm on face 0
  // and Back on face 1, 2 swaps them, and other values ask overlay_face_position.
  int policy = act_menu_confirm_policy();
  if (policy < 0) policy = config_live_menu_confirm();
  if (policy == 1) *confirm = 0, *back = 1;
  else if (policy == 2) *confirm = 1, *back = 0;
  else *confirm = overlay_face_position(0), *back = overlay_face_position(1);
}

// Places the hints in a first pass to learn how many lines they need, since the footer's height
// depends on it, and then draws everything measured from the window's bottom edge. The parameter
// hides the atomic of the same name, so the Save hint follows the value frame passes in.
static void footer(const std::string &help, bool is_dirty) {
  const Theme &t = theme();
  float font = ImGui::GetFontSize();
  ImGuiWindow *w = ImGui::GetCurrentWindow();
  ImDrawList *dl = w->DrawList;
  ImGuiStyle &st = ImGui::GetStyle();
  float inner_w = w->Size.x - 2 * st.WindowPadding.x;
  // The hints, laid out from the left, wrapping when they pass the width.
  int confirm, back;
  confirm_faces(&confirm, &back);
  struct Hint {
    int kind, face;
    const char *label;
    bool dim;
  };
  const Hint hints[4] = {{6, 0, "Navigation", false}, {0, confirm, "Confirm", false}, {0, back, "Back", false},
                         {0, 3, "Save", !is_dirty}};
  int lines = 1;
  float x = 0;
  float xs[4], ys[4];
  for (int i = 0; i < 4; i++) {
    float wdt = 1.4f * font + ImGui::CalcTextSize(tr(hints[i].label)).x;
    // The test x > 0 leaves a hint wider than the window on its line instead of adding an empty
    // line before it.
    if (x > 0 && x + wdt > inner_w) x = 0, lines++;
    xs[i] = x, ys[i] = (float)(lines - 1);
    x += wdt + font;
  }
  bool version = s.tab == 8;
  float version_w = ImGui::CalcTextSize(VORN_VERSION).x;
  // The version stands at the right end of the last line and gets a line of its own when the hints
  // leave too little room.
  if (version && x + version_w > inner_w) lines++;
  float line_h = font + st.ItemSpacing.y;
  // help_height is the tallest help among the tab's rows, not the height of the one shown, so the
  // footer keeps its size while the focus moves.
  float help_h = s.help_height > 0 ? s.help_height + 2 * st.ItemSpacing.y : 0;
  s.footer_height = (float)lines * line_h + help_h + st.WindowPadding.y;
  float bottom = w->Pos.y + w->Size.y;
  float top = bottom - s.footer_height;
  dl->PushClipRect(w->Pos, ImVec2(w->Pos.x + w->Size.x, bottom), false);
  // Painted after the rows with full alpha, so rows scrolled beneath the footer do not show
  // through.
  dl->AddRectFilled(ImVec2(w->Pos.x, top), ImVec2(w->Pos.x + w->Size.x, bottom), t.c[0] | IM_COL32_A_MASK,
                    w->WindowRounding, ImDrawFlags_RoundCornersBottom);
  float left = w->Pos.x + st.WindowPadding.x;
  dl->AddLine(ImVec2(left, top), ImVec2(w->Pos.x + w->Size.x - st.WindowPadding.x, top), t.c[13]);
  // Help, line by line; the HDR400 warning in red.
  float y = top + st.ItemSpacing.y;
  const char *warning = tr("NOT FOR HDR400 DISPLAYS");
  size_t at = 0;
  while (at < help.size()) {
    size_t lf = help.find('\n', at);
    if (lf == std::string::npos) lf = help.size();
    std::string line = help.substr(at, lf - at);
    // Measured with the same wrap width that help_line uses, because help_line does not report how
    // far down it drew.
    ImVec2 size = ImGui::CalcTextSize(line.c_str(), nullptr, false, inner_w);
    help_line(dl, font, ImVec2(left, y), inner_w, line, warning, t.c[9]);
    y += size.y;
    at = lf + 1;
  }
  float hints_top = bottom - st.WindowPadding.y - (float)lines * line_h;
  for (int i = 0; i < 4; i++) {
    ImVec2 p(left + xs[i], hints_top + ys[i] * line_h);
    SettingsIcons::draw(dl, p, font, s.working.ButtonIcons, hints[i].kind, hints[i].face);
    dl->AddText(ImVec2(p.x + 1.4f * font, p.y), hints[i].dim ? t.c[11] : t.c[9], tr(hints[i].label));
  }
  if (version)
    dl->AddText(ImVec2(w->Pos.x + w->Size.x - st.WindowPadding.x - version_w, hints_top + (float)(lines - 1) * line_h),
                t.c[10], VORN_VERSION);
  dl->PopClipRect();
}

static void resize_grip() {
  const Theme &t = theme();
  float font = ImGui::GetFontSize(), side = 1.3f * font;
  ImGuiWindow *w = ImGui::GetCurrentWindow();
  ImVec2 corner(w->Pos.x + w->Size.x, w->Pos.y + w->Size.y);
  float inset = (t.filled_focus ? 0.35f : 0.2f) * side;
  ImVec2 m = ImGui::GetIO().MousePos;
  bool near = m.x >= corner.x - side && m.x <= corner.x && m.y >= corner.y - side && m.y <= corner.y;
  // Stays lit during a resize even when the pointer has left the corner, as it can once the size
  // reaches a limit.
  ImU32 ink = near || s.drag_mode == 2 ? t.c[7] : t.c[11];
  ImDrawList *dl = w->DrawList;
  dl->PushClipRect(w->Pos, corner, false);
  for (float len : {0.22f, 0.44f, 0.66f}) {
    float l = len * side;
    dl->AddLine(ImVec2(corner.x - inset - l, corner.y - inset), ImVec2(corner.x - inset, corner.y - inset - l), ink, 1.5f);
  }
  dl->PopClipRect();
}

// The decorative frame of framed themes, inside the window's border.
static void draw_frame() {
  float font = ImGui::GetFontSize(), th = std::max(0.14f * font, 2.0f);
  ImGuiWindow *w = ImGui::GetCurrentWindow();
  ImDrawList *dl = w->DrawList;
  ImVec2 a(w->Pos.x + w->WindowBorderSize, w->Pos.y + w->WindowBorderSize);
  ImVec2 b(w->Pos.x + w->Size.x - w->WindowBorderSize, w->Pos.y + w->Size.y - w->WindowBorderSize);
  ImU32 red = color_of(0xB0221EFF), green = color_of(0x508E36FF), gold = color_of(0xDEBE28FF);
  // The clip is widened to the whole window, because the frame lies in the padding that the
  // content's own clip cuts off.
  dl->PushClipRect(w->Pos, ImVec2(w->Pos.x + w->Size.x, w->Pos.y + w->Size.y), false);
  dl->AddRectFilled(a, ImVec2(b.x, a.y + th), red);
  // The green band is 0.7 th wide and sits inside the red one: with a font of 20, th is 2.8, red
  // covers 0 to 2.8 and green 2.8 to 4.76.
  dl->AddRectFilled(ImVec2(a.x, a.y + th), ImVec2(b.x, a.y + 1.7f * th), green);
  dl->AddRectFilled(ImVec2(a.x, b.y - 1.7f * th), ImVec2(b.x, b.y - th), green);
  dl->AddRectFilled(ImVec2(a.x, b.y - th), b, red);
  float q = font / 2;
  // One square of half a font for each corner, drawn over the ends of the bands.
  for (ImVec2 c : {a, ImVec2(b.x - q, a.y), ImVec2(a.x, b.y - q), ImVec2(b.x - q, b.y - q)}) {
    dl->AddRectFilled(c, ImVec2(c.x + q, c.y + q), IM_COL32(0, 0, 0, 255));
    dl->AddRect(ImVec2(c.x + 1, c.y + 1), ImVec2(c.x + q - 1, c.y + q - 1), gold, 0, 0, std::max(0.08f * font, 1.0f));
    float d = 0.07f * font;
    dl->AddRectFilled(ImVec2(c.x + q / 2 - d, c.y + q / 2 - d), ImVec2(c.x + q / 2 + d, c.y + q / 2 + d), gold);
  }
  dl->PopClipRect();
}

static void dropdown_window(const PanelInput &in) {
  // The list is placed from its anchor, so nothing is drawn until that has been seen.
  if (!s.dropdown_open || !s.dropdown_anchor_seen) return;
  const Theme &t = theme();
  float font = ImGui::GetFontSize(), widest = 0;
  // The widest choice is measured before the window exists, because its size is set before Begin.
  for (const std::string &c : s.choice_texts) widest = std::max(widest, ImGui::CalcTextSize(c.c_str()).x);
  ImGuiStyle &st = ImGui::GetStyle();
  DropdownPlace p = dropdown_place(s.dropdown_anchor, widest, font, st.WindowPadding.x, st.ItemSpacing.y,
                                   (int)s.choice_texts.size(), 0, ImGui::GetIO().DisplaySize.y);
  ImGui::SetNextWindowPos(ImVec2(p.x, p.y));
  ImGui::SetNextWindowSize(ImVec2(p.w, p.h));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, t.c[14]);
  ImGui::PushStyleColor(ImGuiCol_Border, t.c[1]);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, t.rounding);
  ImGui::Begin("Settings##dropdown", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
  // Kept for the next frame, which uses it to tell a click outside the list from a click on a
  // choice.
  s.dropdown_hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows);
  std::vector<Row> rows = dropdown_rows();
  std::string saved_focus = s.focus;
  draw_rows(rows, true);
  (void)in;
  ImGui::End();
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(2);
}

static void publish(bool open, bool unsaved) {
  ActionEditor &e = acts();
  bool pending = pending_text();
  // Text still pending in an entry counts as unsaved, even when the caller found no changed
  // setting.
  is_dirty.store(unsaved || pending);
  // A range test: it relies on the confirming views standing together in the enum, from
  // VIEW_UNSAVED to VIEW_RESET.
  is_confirming.store(open && s.view >= VIEW_UNSAVED && s.view <= VIEW_RESET);
  is_capturing.store(open && s.view == VIEW_CAPTURE);
  bool mouse = false, pad = false;
  if (open && s.view == VIEW_CAPTURE) {
    // When an action is being captured, its device decides which input is claimed: 1 the mouse, 0
    // the pad. Any other capture claims only the mouse, and only with a target set.
    if (e.capture_action >= 0) mouse = e.device == 1, pad = e.device == 0;
    else mouse = s.capture_target >= 0;
  }
  capture_mouse.store(mouse);
  capture_pad.store(pad);
  capture_pointing.store(s.pointing || g_bv_pointing);
  capture_wheel.store(mouse);
}

// The mouse moves the window by its header and sizes it by its bottom right corner; a drag past ImGui's
// threshold detaches it.
static void mouse_drag(float font) {
  ImGuiIO &io = ImGui::GetIO();
  // frame calls this before Begin, so the position and size found here are those of the last
  // frame. Before the first one there is no window and nothing to drag.
  ImGuiWindow *w = ImGui::FindWindowByName("Settings##main");
  if (!w) return;
  ImVec2 m = io.MousePos;
  // A press fixes the mode and the starting values. Later positions are computed from these and
  // not from frame to frame, so rounding and clamping do not add up.
  if (ImGui::IsMouseClicked(0)) {
    float side = 1.3f * font;
    ImVec2 corner(w->Pos.x + w->Size.x, w->Pos.y + w->Size.y);
    bool inside = m.x >= w->Pos.x && m.x < corner.x && m.y >= w->Pos.y && m.y < corner.y;
    s.drag_mode = 0;
    if (m.x >= corner.x - side && m.x <= corner.x && m.y >= corner.y - side && m.y <= corner.y)
      s.drag_mode = 2;
    else if (inside && m.y < w->Pos.y + s.header_height)
      s.drag_mode = 1;
    s.dragging = false;
    s.drag_mouse[0] = m.x, s.drag_mouse[1] = m.y;
    // drag_start holds the size for a resize and the position for a move, matching how the end of
    // the function reads it.
    ImVec2 start = s.drag_mode == 2 ? w->Size : w->Pos;
    s.drag_start[0] = start.x, s.drag_start[1] = start.y;
  }
  if (!io.MouseDown[0]) {
    s.drag_mode = 0;
    s.dragging = false;
    return;
  }
  if (!s.drag_mode) return;
  float dx = m.x - s.drag_mouse[0], dy = m.y - s.drag_mouse[1];
  if (!s.dragging) {
    // Compares squares to avoid a root: with a threshold of 6, a move of 3 by 4 gives 25 against
    // 36 and is not yet a drag.
    if (dx * dx + dy * dy < io.MouseDragThreshold * io.MouseDragThreshold) return;
    s.dragging = true;
    s.detached = true;
    // Starts from where the window stands, so detaching it does not make it jump.
    s.custom_pos[0] = w->Pos.x, s.custom_pos[1] = w->Pos.y;
  }
  if (s.drag_mode == 1) {
    float half = w->Size.x / 2;
    // Up to half the window may leave the screen at the sides: at 800 wide on a 1920 display, x
    // runs from -400 to 1520. The top edge is kept at 0 or below it, so the header stays within
    // reach.
    s.custom_pos[0] = std::min(std::max(s.drag_start[0] + dx, -half), io.DisplaySize.x - half);
    s.custom_pos[1] = std::min(std::max(s.drag_start[1] + dy, 0.0f), io.DisplaySize.y - w->Size.y / 4);
  } else {
    // Not limited here; frame clamps the size when it applies it.
    s.custom_size[0] = s.drag_start[0] + dx;
    s.custom_size[1] = s.drag_start[1] + dy;
    s.custom_pos[0] = w->Pos.x, s.custom_pos[1] = w->Pos.y;
  }
  s.place_pending = true;
}

// The changelog in a child region as tall as its text up to the room left above the rows; 1.86 has no
// child that grows with its content, so the text is measured first. Held directions and pages scroll it.
static void changelog_region(const PanelInput &in, float font) {
  const std::string &text = changelog();
  std::vector<ChangelogLine> lines = changelog_layout(text);
  ImGuiStyle &st = ImGui::GetStyle();
  ImGuiIO &io = ImGui::GetIO();
  float avail = ImGui::GetContentRegionAvail().x, bullet = font + 2 * st.FramePadding.x;
  float content = 2 * st.WindowPadding.y;
  for (const ChangelogLine &l : lines) {
    // Must take off the same indent and bullet widths that the drawing below uses, or the measured
    // height would not fit the text.
    float wrap = avail - 2 * st.WindowPadding.x - 1.5f * font * (float)l.indent - (l.bullet ? bullet : 0);
    // The wrap width is kept at one font or more, because ImGui does not wrap at zero or less and
    // would measure a single line.
    content += (l.gap ? 0.4f * font : ImGui::CalcTextSize(l.text.c_str(), nullptr, false, std::max(wrap, font)).y) +
               st.ItemSpacing.y;
  }
  float margin = std::min(io.DisplaySize.x * 0.025f, 16.0f);
  // Leaves four fonts for the rows below but never goes under six. On a 1080 high display with
  // margins of 16, a font of 20 and the cursor at 100, the room is 868.
  float room = std::max(6 * font, io.DisplaySize.y - 2 * margin - ImGui::GetCursorScreenPos().y - 4 * font);
  float height = std::min(content, room);
  ImGui::BeginChild("##changelog", ImVec2(0, height), false, ImGuiWindowFlags_NoNav);
  for (const ChangelogLine &l : lines) {
    if (l.gap) {
      ImGui::Dummy(ImVec2(1, 0.4f * font));
      continue;
    }
    float indent = 1.5f * font * (float)l.indent;
    // Indent(0) would apply the style's default indent, so a line without one must skip the call,
    // and Unindent likewise.
    if (indent > 0) ImGui::Indent(indent);
    if (l.bullet) ImGui::Bullet();
    // The text goes through "%s" so that percent signs in the notes are not read as formats.
    ImGui::TextWrapped("%s", l.text.c_str());
    if (indent > 0) ImGui::Unindent(indent);
  }
  // Sets the scroll only when there is input for it, which leaves ImGui's own wheel scrolling
  // alone in other frames.
  if (in.held || in.pages)
    ImGui::SetScrollY(changelog_scroll(ImGui::GetScrollY(), ImGui::GetScrollMaxY(), font, io.DeltaTime, height, in.held,
                                       in.pages));
  ImGui::EndChild();
}

// The binding diagram's window beside the panel (mode 2) or above it (mode 3): out of the navigation, never
// focused by appearing; the pointer over it is the diagram's.
static void bind_window(const Placement &place, float scale) {
  ImGuiIO &io = ImGui::GetIO();
  ImGuiWindow *panel = ImGui::FindWindowByName("Settings##main");
  if (!panel) return;
  // No window with the panel's font scale is current here, so the scale is applied by hand.
  float font = ImGui::GetFontSize() * scale;
  float margin = std::min(io.DisplaySize.x * 0.025f, 16.0f), gap = std::max(0.6f * font, 6.0f);
  float tall = io.DisplaySize.y - 2 * margin, diagram_h;
  if (place.mode == 2) {
    float ph = panel->Size.y;
    ImGui::SetNextWindowPos(ImVec2(panel->Pos.x + panel->Size.x + gap, panel->Pos.y));
    // Fixes the width and lets the height grow from the panel's up to the room on screen. The min
    // and max keep the limits in order even when the panel is taller than that room.
    ImGui::SetNextWindowSizeConstraints(ImVec2(place.diagram_w, std::min(ph, tall)),
                                        ImVec2(place.diagram_w, std::max(ph, tall)));
    diagram_h = tall - 14 * font;
  } else {
    ImGui::SetNextWindowPos(ImVec2(panel->Pos.x, margin));
    ImGui::SetNextWindowSize(ImVec2(panel->Size.x, place.diagram_h));
    diagram_h = place.diagram_h - 9 * font;
  }
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                           ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                           ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;
  if (place.mode == 2) flags |= ImGuiWindowFlags_AlwaysAutoResize;
  ImGui::Begin("Settings##bind", nullptr, flags);
  ImGui::SetWindowFontScale(scale);
  // The second flag keeps this true while a mouse button holds an item, so a drag on the diagram
  // still counts as pointing at it.
  if (ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem))
    g_bv_pointing = 1;
  float avail = ImGui::GetContentRegionAvail().x;
  // Above the panel the window's height is fixed: the drawing gets no more than what the strip, the note
  // and the help at its tallest leave of it (nine fonts are less than the help may take).
  if (place.mode == 3)
    diagram_h = std::min(diagram_h, ImGui::GetContentRegionAvail().y - bind_view_around(avail, true) - 1);
  draw_bind_view(avail, diagram_h, true, true);
  if (theme().framed) draw_frame();
  ImGui::End();
  // A click gives this window the focus despite its flags; on release the focus goes back to the
  // panel.
  if (g_bv_pointing && ImGui::IsMouseReleased(0)) ImGui::SetWindowFocus("Settings##main");
}

// ---- The frame ----

void frame(bool *open) {
  if (!*open) {
    // Makes the next open frame call opening again. The input is dropped as well, so a press made
    // while the panel was closed does not act when it opens.
    s.initialised = false;
    for (std::atomic<bool> *f : {&is_dirty, &is_confirming, &is_capturing, &capture_mouse, &capture_pad}) f->store(false);
    g_panel_input = PanelInput{};
    return;
  }
  // Taken and cleared at once, so each press acts in one frame only.
  PanelInput in = g_panel_input;
  g_panel_input = PanelInput{};
  if (!s.initialised) opening();
  // The exchange stands first so that a request is used up even when the exit view is already
  // shown.
  if (request_exit.exchange(false) && s.view != VIEW_EXIT) push(VIEW_EXIT, "dialog.cancel");
  // Compared with the working settings after the rows have run, to notice an edit made in this
  // frame.
  Config before = s.working;

  const Theme &t = theme();
  ImGuiIO &io = ImGui::GetIO();
  float scale = (float)s.working.MenuScale / 100.0f;
  // Outside a window the font size is unscaled, so MenuScale is applied here. After Begin, font is
  // read again from the scaled window.
  float font = ImGui::GetFontSize() * scale;
  ActionEditor &e = acts();
  bool diagram = s.view == VIEW_ACTIONS ||
                 (s.view == VIEW_CAPTURE && (e.capture_action >= 0 || s.capture_from_actions));
  // Runs before the placement, so a drag shows in the same frame. In the move view the directions
  // place the window instead.
  if (s.view != VIEW_MOVE && !s.dropdown_open) mouse_drag(font);
  bool custom_pos = s.detached;
  Placement place = placement(io.DisplaySize.x, io.DisplaySize.y, font, diagram, s.custom_size, custom_pos,
                              s.custom_pos[0] + s.custom_size[0]);
  bool sized = s.custom_size[0] > 0 && s.custom_size[1] > 0;
  if (sized) {
    // The lower limit is itself capped by the display, so the clamp also works on a small screen.
    // With a font of 16 on a 1920 wide display, the width runs from 416 to 1920.
    float w = std::min(std::max(s.custom_size[0], std::min(26 * font, io.DisplaySize.x)), io.DisplaySize.x);
    float h = std::min(std::max(s.custom_size[1], std::min(io.DisplaySize.y, 14 * font)), io.DisplaySize.y);
    ImGui::SetNextWindowSize(ImVec2(w, h));
  } else {
    ImGui::SetNextWindowSizeConstraints(ImVec2(place.panel_w, 0), ImVec2(place.panel_w, place.max_h));
  }
  if (s.detached) {
    // A detached window is positioned only after a change and otherwise stays where ImGui has it;
    // one that is not detached is placed again each frame.
    if (s.place_pending) ImGui::SetNextWindowPos(ImVec2(s.custom_pos[0], s.custom_pos[1]));
    s.place_pending = false;
  } else {
    ImGui::SetNextWindowPos(ImVec2(place.x, place.y));
  }
  if (s.view == VIEW_MOVE) {
    int dx = in.horizontal, dy = in.vertical;
    if (dx || dy) {
      ImGuiWindow *w = ImGui::FindWindowByName("Settings##main");
      float ww = w ? w->Size.x : 200, wh = w ? w->Size.y : 200;
      // Moves by 16 pixels a step and keeps the whole window on screen. The position for this
      // frame is already settled, so the move shows in the next one.
      s.custom_pos[0] = std::min(std::max(s.custom_pos[0] + 16.0f * (float)dx, 0.0f), io.DisplaySize.x - ww);
      s.custom_pos[1] = std::min(std::max(s.custom_pos[1] + 16.0f * (float)dy, 0.0f), io.DisplaySize.y - wh);
      s.place_pending = true;
    }
  }

  // The theme and the window.
  ImGui::PushStyleColor(ImGuiCol_WindowBg, t.c[0]);
  ImGui::PushStyleColor(ImGuiCol_Text, t.c[9]);
  ImGui::PushStyleColor(ImGuiCol_Border, t.c[1]);
  ImGuiStyle &st = ImGui::GetStyle();
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, t.filled_focus ? 12 : t.framed ? 0 : st.WindowRounding);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, t.filled_focus ? 1.5f : t.framed ? 2 : st.WindowBorderSize);
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                           ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
  if (!sized) flags |= ImGuiWindowFlags_AlwaysAutoResize;
  ImGui::Begin("Settings##main", nullptr, flags);
  ImGui::SetWindowFontScale(scale);
  font = ImGui::GetFontSize();
  // SetScrollY acts on the current window, so a pending scroll has to wait until after Begin.
  if (s.scroll_pending) {
    ImGui::SetScrollY(s.scroll_y);
    s.scroll_pending = false;
  }

  // Back.
  if (request_back.exchange(false) || in.back) {
    if (s.dropdown_open) {
      close_dropdown();
    } else if (s.view != VIEW_MAIN) {
      if (s.view == VIEW_MOVE) {
        // Leaving the move view by Back cancels the move and restores the position from before it.
        s.custom_pos[0] = s.move_origin[0], s.custom_pos[1] = s.move_origin[1];
        s.place_pending = true;
      }
      pop();
    } else if (dirty()) {
      push(VIEW_UNSAVED, "dialog.cancel");
    } else {
      *open = false;
    }
  }
  if (s.view == VIEW_ACTIONS && !s.dropdown_open) {
    if (in.r1) tab_step(1);
    if (in.l1) tab_step(-1);
  }
  // dropdown_hovered comes from the last frame, as the list is drawn only at the end of this one.
  if (s.dropdown_open && ImGui::IsMouseClicked(0) && !s.dropdown_hovered) close_dropdown();

  // Read after Back, which may have changed the view or the settings. This local hides the atomic
  // of the same name until the function ends.
  bool is_dirty = dirty();
  // The header.
  if (s.view == VIEW_MAIN) {
    // Only notes the wish. The save runs after the rows have been handled, so edits from this
    // frame are part of it.
    if ((in.face_up || in.ctrl_s) && is_dirty && !s.dropdown_open) s.save_requested = 1;
    if (in.r1) select_tab((s.tab + 1) % 9);
    // Adding 8 modulo 9 is one step back without a negative number: tab 0 goes to 8, tab 3 to 2.
    if (in.l1) select_tab((s.tab + 8) % 9);
    tab_bar();
  } else {
    ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(view_title().c_str());
    ImGui::PopTextWrapPos();
    // Views without the tab bar need a strip to drag by too, so one is set around the first line
    // of the title.
    s.header_height = st.WindowPadding.y + 1.5f * font;
    if (s.view == VIEW_CHANGELOG) changelog_region(in, font);
    if (s.view == VIEW_ENTRY) {
      GImGui->WantTextInputNextFrame = 1;  // SDL's text input stays on, so typed characters arrive
      entry_keys(in);
      ImGui::TextWrapped("%s", entry_shown().c_str());
    }
  }

  // Cleared before the diagram can be drawn, in the panel or in its own window, so it tells of
  // this frame only.
  g_bv_pointing = 0;
  if (place.mode == 1) {
    float margin = std::min(io.DisplaySize.x * 0.025f, 16.0f);
    draw_bind_view(ImGui::GetContentRegionAvail().x, std::max(18 * font, (io.DisplaySize.y - 2 * margin) / 2), false);
  }

  // The rows, their navigation and drawing.
  std::vector<Row> rows = rows_for_view(open);
  if (s.view == VIEW_ACTIONS && diagram) {
    bool moved = io.MouseDelta.x != 0 || io.MouseDelta.y != 0;
    // The hovered row wins only while the mouse is moving; a resting pointer leaves the help to
    // the focus.
    const std::string &key = moved && !s.hover_key.empty() ? s.hover_key : s.focus;
    g_bv_help.clear();
    for (const Row &r : rows)
      if (r.key == key) g_bv_help = help_text(r);
  }
  std::vector<Row> items;
  if (s.dropdown_open) items = dropdown_rows();
  if (s.view == VIEW_MOVE) {
    // Pinned to the accept row, as the directions move the window in this view and must not move
    // the focus.
    s.focus = "move.accept";
  } else {
    // An open dropdown takes the navigation for its choices, while the rows behind it are still
    // drawn.
    std::vector<Row> &list = s.dropdown_open ? items : rows;
    NavResult r = navigate(list, s.focus, s.targets, in, s.dropdown_open, s.view == VIEW_ENTRY);
    apply_navigation(list, r);
    if (in.activate && r.adjust < 0) {
      bool moved;
      // Looked up again, because apply_navigation may just have moved the focus.
      int i = focused_row(list, s.focus, &moved);
      if (i >= 0 && list[(size_t)i].activate) {
        std::function<void()> fn = list[(size_t)i].activate;
        fn();
      }
    }
  }
  std::string old_help_key = s.help_key;
  static std::string last_focus;
  draw_rows(rows, false);

  // Help: the focused row's, or the hovered row's when the mouse moved.
  std::string help;
  if (s.view == VIEW_MAIN) {
    // The help follows what moved last. When the focus and the mouse move in the same frame, the
    // hovered row wins.
    if (s.focus != last_focus) s.help_key = s.focus;
    if ((io.MouseDelta.x != 0 || io.MouseDelta.y != 0) && !s.hover_key.empty()) s.help_key = s.hover_key;
    float wrap = ImGui::GetWindowWidth() - 2 * st.WindowPadding.x;
    s.help_height = 0;
    const std::string &shown = s.dropdown_open ? s.dropdown_owner : s.help_key;
    // Rows in a run often share one help (the per-quest overrides): each run is measured once.
    std::string measured, from_setting;
    for (const Row &r : rows) {
      // A text built by help_text is stored in from_setting, so that the reference h stays valid
      // for the rest of the pass.
      const std::string &h = r.help.empty() ? (from_setting = help_text(r)) : r.help;
      if (!h.empty() && h != measured) {
        s.help_height = std::max(s.help_height, ImGui::CalcTextSize(h.c_str(), nullptr, false, wrap).y);
        measured = h;
      }
      if (r.key == shown) help = h;
    }
  }
  // Recorded before a save can put the focus on the reset row, so the next frame sees that as a
  // change and the help follows.
  last_focus = s.focus;

  if (s.save_requested == 1) {
    s.save_requested = 0;
    if (save()) {
      s.focus = "reset";
      s.focus_changed = true;
    }
    // Asked again so that the footer and the published flag show the state after the save.
    is_dirty = dirty();
  }
  // An edit ends the "Saved" note only when it leaves something unsaved.
  if (!equal(s.working, before) && is_dirty) s.saved = false;
  take_folder_pick();

  // The status line and the notes.
  if (!s.status.empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text, t.c[12]);
    ImGui::TextWrapped("%s", s.status.c_str());
    ImGui::PopStyleColor();
  } else if (s.saved) {
    ImGui::TextWrapped("%s", tr(restart_pending() ? "Saved - restart pending" : "Saved"));
  }
  if (s.view == VIEW_MAIN) {
    // Looks at both the edited value and g_config, so the note stays when FSR is switched off in
    // the panel but still on in g_config.
    if (s.tab == 1 && (s.working.FSR || g_config.FSR)) ImGui::TextWrapped("%s", tr("FSR overrides MSAA and FXAA while active."));
    if (s.tab == 6)
      ImGui::TextWrapped("%s", tr("Mods load from top to bottom: a later mod wins. Select a conflict to choose which mod "
                                  "is used. Press Save, then restart."));
    if (s.tab == 7) {
      ImGui::PushStyleColor(ImGuiCol_Text, t.c[12]);
      ImGui::TextWrapped("%s", tr("Online: only use cheats when everyone in the lobby agrees to it."));
      ImGui::PopStyleColor();
      ImGui::TextWrapped("%s", tr("Cheats turn on and off when you press Save, no restart needed. Turning one off undoes "
                                  "its changes to the game's code; values it already changed (money, items) stay. "
                                  "Cheats added with Add a cheat work right away; cheat files added or edited in the "
                                  "folder show up the next time this menu opens."));
    }
    bool restart_mark = false;
    for (const Row &r : rows) restart_mark |= r.restart != 0;
    if (restart_mark) ImGui::TextWrapped("%s", tr("* Restart required"));
    // Empty space at the end of the content, so the last rows can scroll clear of the footer. The
    // height is the last frame's, as footer works it out only afterwards.
    ImGui::Dummy(ImVec2(1, s.footer_height));
    footer(help, is_dirty);
  } else {
    s.footer_height = 0;
  }
  // Drawn after the footer, whose fill would otherwise cover the corner.
  resize_grip();
  if (t.framed) draw_frame();
  ImGui::End();
  // Called after the panel's End, because it is a separate window placed from the panel's current
  // position and size.
  if (place.mode >= 2) bind_window(place, scale);
  dropdown_window(in);
  // Matches the two style variables and three colours pushed before Begin; each push added there
  // needs its pop here.
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(3);
  (void)old_help_key;
  publish(*open, is_dirty);
}

}  // namespace sp

// ---- What the overlay asks of the panel ----

void settings_panel(bool *open) { sp::frame(open); }
void settings_panel_request_back() { sp::request_back.store(true); }
bool settings_panel_dirty() { return sp::is_dirty.load(); }
// Counts an exit request that still waits for its frame, so the answer is true before the dialog
// has been drawn.
bool settings_panel_confirming() { return sp::is_confirming.load() || sp::request_exit.load(); }
bool settings_panel_take_forge() { return sp::forge_requested.exchange(false); }
// Until the panel has been opened the working copy holds nothing to read, so the value comes from
// the editable configuration.
int settings_panel_language() { return sp::s.initialised ? sp::s.working.Language : config_editable().Language; }
// While the panel is open this follows the unsaved choice, so a new theme can be seen before it is
// saved.
int settings_panel_theme() { return sp::s.initialised ? sp::s.working.Theme : config_editable().Theme; }
