// The settings panel's drawing of a row list (sizes, colours, the focused row as ImGui's navigation item
// kept in view, values cut on whole characters, the clicked row run after the loop), the help texts of
// rows and the controller button icons of the footer.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>

#include "ui/settings_internal.h"

namespace sp {

// ---- Themes ----

static constexpr ImU32 rgba(uint32_t v) {
  // Takes colours written as red, green, blue, alpha from the high byte down, and repacks them in
  // ImGui's order: 0xFF6E60FF is red 255, green 110, blue 96, fully opaque.
  return IM_COL32((v >> 24) & 0xFF, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

// Colours are picked by position, so all three lists must keep one order. In draw_rows 2, 3 and 4
// fill a plain, hovered and focused row, 7 is the accent, 8 and 9 are text, 11 is disabled text
// and 13 the separator.
static const Theme k_themes[3] = {
    {{rgba(0x221913F8), rgba(0x8B6128FF), rgba(0xFBECCE0A), rgba(0xE5C37E1C), rgba(0xD5A24F40), rgba(0x00000000),
      rgba(0x00000000), rgba(0xD5A24FFF), rgba(0xF7E2A2FF), rgba(0xF2D8AAFF), rgba(0xAF9680FF), rgba(0x7C6B5AFF),
      rgba(0xD26A50FF), rgba(0x8B61285A), rgba(0x2A1F17FC)},
     1, 6.0f, 0, rgba(0x00000000)},
    {{rgba(0x060A11FA), rgba(0x6ED9FFFF), rgba(0x172130FF), rgba(0x264763FF), rgba(0x295275FF), rgba(0x0F1724FF),
      rgba(0x2E668FFF), rgba(0x6FD8FFFF), rgba(0x6FD8FFFF), rgba(0xF4F7FCFF), rgba(0xB2C0D0FF), rgba(0x8491A0FF),
      rgba(0xFFB891FF), rgba(0x34485EFF), rgba(0x0D141FFF)},
     0, 3.0f, 0, rgba(0x00000000)},
    {{rgba(0x321918EC), rgba(0x000000FF), rgba(0x00000000), rgba(0xFFFFFF14), rgba(0xB09118EB), rgba(0x00000000),
      rgba(0x00000000), rgba(0xECD42CFF), rgba(0xFFE854FF), rgba(0xF2EEE8FF), rgba(0xC4B0A6FF), rgba(0x84706AFF),
      rgba(0xFF6048FF), rgba(0x605858FF), rgba(0x381C1BFA)},
     0, 0.0f, 1, rgba(0x6C2E2EFF)},
};

// Reads the setting on each call, so a new choice shows from the next call on; a value outside 0
// to 2 gives the first theme. The reference is to static data and can be kept.
const Theme &theme() {
  int t = s.working.Theme;
  return k_themes[t >= 0 && t < 3 ? t : 0];
}

ImU32 color_of(uint32_t rrggbbaa) { return rgba(rrggbbaa); }

// ---- Values ----

std::string fit_value(const std::string &value, float room, float (*width)(const std::string &)) {
  // Text that fits is returned untouched. Otherwise one character at a time goes from the end
  // until the rest plus "..." fits: at one unit per character and a room of 6, "Keyboard" becomes
  // "Key...". If nothing fits the result is "..." alone, even when that is wider than the room.
  if (width(value) <= room) return value;
  std::string cut = value;
  while (!cut.empty()) {
    // Steps back over UTF-8 continuation bytes to the lead byte, so a character of several bytes
    // goes as a whole. For the bytes C3 A9 the step is from A9 to C3 and both are erased.
    size_t end = cut.size() - 1;
    while (end > 0 && ((unsigned char)cut[end] & 0xC0) == 0x80) end--;
    cut.erase(end);
    if (width(cut + "...") <= room) break;
  }
  return cut + "...";
}

static float text_width(const std::string &t) { return ImGui::CalcTextSize(t.c_str()).x; }

// ---- Help ----

std::string help_text(const Row &row) {
  // A row's own help wins and is returned unchanged; a row with neither help nor an ini key has
  // none.
  if (!row.help.empty()) return row.help;
  if (row.ini.empty()) return std::string();
  // Holds the raw text per ini key for the life of the program. Translation happens on each call
  // below, so the cached text does not depend on the language.
  static std::vector<std::pair<std::string, std::string>> cache;
  const std::string *help = nullptr;
  for (const auto &p : cache)
    if (p.first == row.ini) help = &p.second;
  if (!help) {
    char buffer[2048] = "";
    // A failed lookup is cached as empty text, so it is not repeated every time the row is asked
    // about.
    if (!config_help(row.ini.c_str(), buffer, sizeof buffer)) buffer[0] = 0;
    cache.emplace_back(row.ini, buffer);
    // Taken after the insertion, because growing the vector may move its elements; the pointer is
    // not kept beyond this call.
    help = &cache.back().second;
  }
  std::string out;
  size_t at = 0;
  while (at < help->size()) {
    size_t lf = help->find('\n', at);
    // The last line may lack a newline; it then runs to the end of the text and the loop stops
    // after it.
    if (lf == std::string::npos) lf = help->size();
    std::string line = help->substr(at, lf - at);
    if (!out.empty()) out += '\n';
    // The prefix is 9 characters long, so "Default: On" is translated as "Default" and "On"
    // separately and joined again. Other lines are looked up whole.
    if (line.rfind("Default: ", 0) == 0)
      out += std::string(tr("Default")) + ": " + tr(line.c_str() + 9);
    else
      out += tr(line.c_str());
    at = lf + 1;
  }
  return out;
}

// ---- Icons ----

void SettingsIcons::draw(ImDrawList *dl, ImVec2 pos, float size, int style, int kind, int face) {
  // kind 6 is a cross, 4 and 5 are the left and right shoulder buttons, and anything else is a
  // face button chosen by face. Only face buttons drawn as symbols or letters depend on face.
  const ImU32 ink = rgba(0xF2F6FFFF), outline = rgba(0xA0B8D3FF);
  ImVec2 c(pos.x + size / 2, pos.y + size / 2);
  auto centred = [&](const char *text, ImVec2 at) {
    ImVec2 t = ImGui::CalcTextSize(text);
    dl->AddText(ImVec2(at.x - t.x / 2, at.y - t.y / 2), ink, text);
  };
  if (kind == 6) {
    dl->AddRectFilled(ImVec2(c.x - 0.38f * size, c.y - 0.12f * size), ImVec2(c.x + 0.38f * size, c.y + 0.12f * size), ink, 1);
    dl->AddRectFilled(ImVec2(c.x - 0.12f * size, c.y - 0.38f * size), ImVec2(c.x + 0.12f * size, c.y + 0.38f * size), ink, 1);
    return;
  }
  if (kind == 4 || kind == 5) {
    static const char *const names[3][2] = {{"LB", "RB"}, {"L", "R"}, {"L1", "R1"}};
    // Shoulder buttons are one and a half times as wide as size, so the caller has to leave that
    // room.
    ImVec2 end(pos.x + 1.5f * size, pos.y + size);
    dl->AddRect(pos, end, outline, 0.2f * size, 0, 1.5f);
    centred(names[style >= 0 && style < 3 ? style : 0][kind - 4], ImVec2((pos.x + end.x) / 2, (pos.y + end.y) / 2));
    return;
  }
  dl->AddCircleFilled(c, 0.47f * size, rgba(0x172230FF));
  dl->AddCircle(c, 0.47f * size, outline, 0, 1.5f);
  // Style 2 draws shapes, and a face outside 0 to 2 becomes the triangle. The lettered styles
  // further down leave the circle empty for a face outside 0 to 3.
  if (style == 2) {
    float d = 0.23f * size;
    switch (face) {
      case 0:
        dl->AddLine(ImVec2(c.x - d, c.y - d), ImVec2(c.x + d, c.y + d), rgba(0x7DC6FFFF), 2);
        dl->AddLine(ImVec2(c.x - d, c.y + d), ImVec2(c.x + d, c.y - d), rgba(0x7DC6FFFF), 2);
        break;
      case 1: dl->AddCircle(c, d, rgba(0xFF9D9EFF), 0, 2); break;
      case 2: dl->AddRect(ImVec2(c.x - d, c.y - d), ImVec2(c.x + d, c.y + d), rgba(0xF4A6E6FF), 0, 0, 2); break;
      default:
        dl->AddTriangle(ImVec2(c.x, c.y - d), ImVec2(c.x + d, c.y + d), ImVec2(c.x - d, c.y + d), rgba(0x8BEBCAFF), 2);
        break;
    }
    return;
  }
  // Style 1 swaps the pairs, so face 0 reads "B" there and "A" in the other lettered styles.
  static const char *const letters[2][4] = {{"A", "B", "X", "Y"}, {"B", "A", "Y", "X"}};
  if (face >= 0 && face < 4) centred(letters[style == 1 ? 1 : 0][face], c);
}

// ---- Rows ----

// Long lists repeat a few labels (the per-quest overrides): the last few measured are kept, for the font
// and wrap width they were measured at.
static float label_height(const std::string &label, float wrap) {
  struct Measured {
    std::string label;
    ImFont *font;
    float size, wrap, height;
  };
  // A ring of eight: next % 8 overwrites the oldest entry. Unused entries have a null font and so
  // match no lookup.
  static Measured recent[8];
  static unsigned next;
  ImFont *font = ImGui::GetFont();
  float size = ImGui::GetFontSize();
  for (const Measured &m : recent)
    if (m.font == font && m.size == size && m.wrap == wrap && m.label == label) return m.height;
  float height = ImGui::CalcTextSize(label.c_str(), nullptr, false, wrap).y;
  recent[next++ % 8] = {label, font, size, wrap, height};
  return height;
}

// Matches "key.12" but not "key.done": a digit must follow the prefix.
static bool grid_key(const Row &r) { return r.key.size() > 4 && r.key.compare(0, 4, "key.") == 0 && r.key[4] >= '0' && r.key[4] <= '9'; }

void draw_rows(std::vector<Row> &rows, bool in_dropdown) {
  const Theme &t = theme();
  // The main list starts the frame's record afresh. Rows of an open dropdown are added to the same
  // targets, so they must not clear it, and the main list has to be drawn first.
  if (!in_dropdown) {
    s.targets.clear();
    s.hover_key.clear();
    s.pointing = false;
    s.dropdown_anchor_seen = false;
  }
  float font = ImGui::GetFontSize();
  float avail = ImGui::GetContentRegionAvail().x;
  ImVec2 spacing = ImGui::GetStyle().ItemSpacing;
  // Ten keys share nine gaps, two half rows share one: with 586 available and spacing 4 a key is
  // 55 wide and a half row 291.
  float key_w = (avail - 9 * spacing.x) / 10, half_w = (avail - spacing.x) / 2;
  bool dropdown_mode = !in_dropdown && s.dropdown_open;
  // A reference, not a copy: when a press changes s.focus during the loop, the rows after it
  // already compare with the new key.
  const std::string &focused_key = dropdown_mode ? s.dropdown_owner : s.focus;
  std::function<void()> clicked;
  ImDrawList *dl = ImGui::GetWindowDrawList();
  ImGuiWindow *window = ImGui::GetCurrentWindow();
  int grid_index = 0;

  for (size_t i = 0; i < rows.size(); i++) {
    Row &r = rows[i];
    // All row buttons carry the same "###row" label, so it is the key that gives each its own
    // ImGui id.
    ImGui::PushID(r.key.c_str());
    if (r.is_header) {
      float h = (i == 0 ? 1.6f : 2.2f) * font;
      ImVec2 p = ImGui::GetCursorScreenPos();
      ImGui::Dummy(ImVec2(avail, h));
      dl->AddText(ImVec2(p.x + font / 4, p.y + h - 1.35f * font), t.c[7], r.label.c_str());
      ImGui::PopID();
      // The next grid key after a header begins a new line of ten.
      grid_index = 0;
      continue;
    }
    bool grid = !in_dropdown && s.view == VIEW_ENTRY && grid_key(r);
    float w, h;
    if (grid) {
      w = key_w;
      h = 2 * font;
      // Keys 0, 10, 20 and so on begin a line; the others continue it.
      if (grid_index % 10 != 0) ImGui::SameLine();
      grid_index++;
    } else {
      w = r.column == 0 ? avail : half_w;
      // Column 2 joins the line of the item just before it, so its left half must come directly
      // ahead of it in rows.
      if (r.column == 2 && i > 0) ImGui::SameLine();
      // The label gets 58% of the row, or all of it when wide, less one font: 270 for a row of 500
      // with font 20. The drawing further down repeats this formula, and the two must agree or the
      // text will not match the measured height.
      float wrap = std::max(font, w * (r.wide ? 1.0f : 0.58f) - font);
      h = std::max(2.1f * font, label_height(r.label, wrap) + 0.8f * font);
    }
    bool focused = r.key == focused_key;
    bool on = focused && r.enabled;
    // Out of view and not focused, a row only takes its room: it cannot be seen, hovered or clicked.
    if (!focused && !ImGui::IsRectVisible(ImVec2(w, h))) {
      ImVec2 a = ImGui::GetCursorScreenPos();
      ImGui::Dummy(ImVec2(w, h));
      // Skipped rows are still recorded with their centre, so targets covers the rows out of view
      // as well.
      s.targets.push_back({r.key, {a.x + w / 2, a.y + h / 2}, r.enabled != 0});
      ImGui::PopID();
      continue;
    }
    ImGui::PushStyleColor(ImGuiCol_Button, on ? t.c[4] : t.c[2]);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, on ? t.c[4] : t.c[3]);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, t.c[4]);
    // ImGui's own navigation frame is made invisible because the focus is drawn by hand below.
    ImGui::PushStyleColor(ImGuiCol_NavHighlight, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, t.rounding);
    if (!r.enabled) ImGui::BeginDisabled();
    bool pressed = ImGui::Button("###row", ImVec2(w, h));
    if (!r.enabled) ImGui::EndDisabled();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(4);
    ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    if (!in_dropdown && ImGui::IsItemHovered()) s.hover_key = r.key;
    // Looser than the test above: it also holds while another item is active, for instance with
    // the mouse button held down.
    if (!in_dropdown && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem)) s.pointing = true;
    if (focused && dropdown_mode) {
      // Screen rectangle of the row that owns the dropdown, recorded anew each frame since the row
      // can scroll.
      s.dropdown_anchor[0] = a.x, s.dropdown_anchor[1] = a.y, s.dropdown_anchor[2] = b.x, s.dropdown_anchor[3] = b.y;
      s.dropdown_anchor_seen = true;
    }
    if (on && !dropdown_mode) {
      ImGuiID id = ImGui::GetItemID();
      // Moves ImGui's navigation to the row that s.focus names. The rectangle is turned from
      // screen to window coordinates, as SetNavID expects.
      ImGui::SetNavID(id, ImGuiNavLayer_Main, 0, ImRect(a.x - window->Pos.x, a.y - window->Pos.y, b.x - window->Pos.x, b.y - window->Pos.y));
      GImGui->NavDisableHighlight = false;
      if (s.focus_changed) {
        s.focus_changed = false;
        // Scrolling is repeated for three frames, this one included, because a scroll request only
        // takes effect in the next frame.
        s.focus_frames = 3;
      }
      if (s.focus_frames > 0) {
        s.focus_frames--;
        if (s.footer_height <= 0) {
          ImGui::ScrollToRect(window, ImRect(a, b), ImGuiScrollFlags_KeepVisibleEdgeY);
        } else {
          // The footer covers the bottom of the window, so the usable area ends above it. With the
          // window ending at 700 and a footer of 60, a row reaching 665 is scrolled up by 25 to
          // end at 640.
          float top = window->InnerRect.Min.y, bottom = window->InnerRect.Max.y - s.footer_height;
          if (a.y < top) ImGui::SetScrollY(window->Scroll.y - (top - a.y));
          else if (b.y > bottom) ImGui::SetScrollY(window->Scroll.y + (b.y - bottom));
        }
      }
    }
    s.targets.push_back({r.key, {(a.x + b.x) / 2, (a.y + b.y) / 2}, r.enabled != 0});
    if (pressed && r.enabled) {
      s.focus = r.key;
      s.focus_changed = true;
      // Only remembered here. The callback may rebuild rows, which would invalidate r and the
      // loop.
      clicked = r.activate;
    }
    // A row scrolled out of view keeps its place, focus and click, but nothing of it is drawn.
    if (!ImGui::IsItemVisible()) {
      ImGui::PopID();
      continue;
    }
    if (on) {
      if (t.filled_focus)
        dl->AddRectFilled(a, ImVec2(a.x + 0.22f * font, b.y), t.c[7], t.rounding, ImDrawFlags_RoundCornersLeft);
      else if (!t.framed)
        dl->AddRect(a, b, t.c[7], t.rounding, 0, 2);
    }
    if (t.framed && !grid) {
      float y = b.y + spacing.y / 2;
      dl->AddLine(ImVec2(a.x, y), ImVec2(b.x, y), t.c[13], 2);
    }
    // Keeps long labels and values inside the row; nothing up to the matching pop may leave the
    // loop iteration.
    dl->PushClipRect(a, b, true);
    if (r.marked) dl->AddRectFilled(a, ImVec2(a.x + 0.22f * font, b.y), t.c[7], t.rounding, ImDrawFlags_RoundCornersLeft);
    ImU32 ink = !r.enabled ? t.c[11] : (on && t.filled_focus ? t.c[8] : t.c[9]);
    float wrap = grid ? w : std::max(font, w * (r.wide ? 1.0f : 0.58f) - font);
    ImVec2 ls = ImGui::CalcTextSize(r.label.c_str(), nullptr, false, wrap);
    float lx = a.x + font / 2;
    // Half rows and grid keys are centred, but start no closer than half a font to the left edge.
    if (r.column != 0 || grid) lx = a.x + std::max(font / 2, (w - ls.x) / 2);
    dl->AddText(ImGui::GetFont(), font, ImVec2(lx, a.y + (h - ls.y) / 2), ink, r.label.c_str(), nullptr, wrap);
    float arrow_room = 0;
    if (r.arrow && r.enabled) {
      arrow_room = 1.1f * font;
      bool up = s.dropdown_open && s.dropdown_owner == r.key;
      ImGui::RenderArrow(dl, ImVec2(b.x - 1.2f * font, a.y + (h - font * 0.7f) / 2), ink, up ? ImGuiDir_Up : ImGuiDir_Down, 0.7f);
    }
    if (!r.value.empty() || r.restart) {
      std::string v = r.value + (r.restart ? " *" : "");
      // The value gets 38% of the row less a font and the arrow: 190 - 20 - 22 = 148 for a row of
      // 500 with font 20. The restart mark is added before fitting, so a cut can remove it.
      v = fit_value(v, 0.38f * w - font - arrow_room, text_width);
      ImVec2 vs = ImGui::CalcTextSize(v.c_str());
      dl->AddText(ImVec2(b.x - font / 2 - arrow_room - vs.x, a.y + (h - vs.y) / 2), r.warn ? rgba(0xFF6E60FF) : ink,
                  v.c_str());
    }
    dl->PopClipRect();
    ImGui::PopID();
  }
  // Runs once every id, style and clip rectangle is popped. clicked is a copy of the callback, so
  // it outlives the row it came from.
  if (clicked) clicked();
}

}  // namespace sp
