// The binding editor view beside the game actions: the strip of the view's tabs, the diagram of the edited
// device with one chip per bound input (conflicts marked, the focused and hovered rows' inputs lit, held
// inputs shown), and a click on an input that binds it to the focused row, or that a running capture takes
// as the input pressed. Everything is rebuilt each frame from the action editor and the working settings.
#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <deque>
#include <map>

#include "input/act_live.h"
#include "input/host_input.h"
#include "input/input_view.h"
// The diagram's key_reserved() and the settings layer's key_reserved[] share one name; only the diagram's
// records are wanted from its header.
#define key_reserved bv_key_reserved_unused
#include "ui/binding_view.h"
#undef key_reserved
#include "ui/settings_internal.h"

namespace sp {

// Called once per drawn frame when set, after the diagram is drawn. The pointers inside params
// lead into locals of draw_bind_view, so a callee must copy whatever it wants to keep past the
// call.
void (*g_bv_params_hook)(const BVParams &params, float x, float y, float width);

// ---- Labels and inputs ----

std::string short_label(const std::string &label) {
  // Cuts in three steps: at the first comma or colon, then a closing parenthesis group, then
  // trailing spaces. "Dodge (hold): air" becomes "Dodge (hold)" and then "Dodge". A label without
  // a comma or colon passes the first step whole, since npos takes the full string.
  std::string out = label.substr(0, label.find_first_of(",:"));
  size_t open = out.rfind(" (");
  // Only a group that ends the text is dropped; "Use (item) now" keeps its middle part.
  if (open != std::string::npos && !out.empty() && out.back() == ')') out.resize(open);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Appends to out without clearing it. The loop is bounded by the array size as well as by n, so a
// count above 16 cannot read past codes.
static void sources_of(int button, int device, std::vector<int> &out) {
  input_code codes[16];
  int n = host_input_sw_sources(button, device, codes, 16);
  for (int i = 0; i < n && i < 16; i++) out.push_back((int)codes[i]);
}

// Flattens all alternatives and their chords into one list of host inputs for the device. Which
// codes belonged to one chord is lost, and a code may occur twice; Collected::collect drops the
// repeat.
void binding_inputs(const ActBinding &b, int device, std::vector<int> &out) {
  bool dash_zr = input_view_dash_zr();
  for (uint32_t i = 0; i < b.count && i < ACT_ALTS; i++)
    for (uint32_t j = 0; j < b.alt[i].n && j < ACT_CHORD; j++) {
      input_code code = b.alt[i].codes[j];
      if (code >= IN_CONSOLE && code < IN_CONSOLE_END) {
        // Console codes lie in blocks of 32, one block per device, and the low five bits are the
        // button within the block.
        int button = (int)(code & 0x1F);
        // The two dash buttons are placeholders that follow the current setting: with dash_zr on,
        // BTN_DASH is BTN_ZR and BTN_DASH_OTHER is BTN_R; with it off they swap.
        if (button == BTN_DASH) button = dash_zr ? BTN_ZR : BTN_R;
        else if (button == BTN_DASH_OTHER) button = dash_zr ? BTN_R : BTN_ZR;
        input_code block = IN_CONSOLE + 32 * (input_code)device;
        // Codes from IN_CONSOLE_ANY upwards count for whichever device is edited, lower ones only
        // inside its own block. For device 1 that block is IN_CONSOLE + 32 to IN_CONSOLE + 63.
        if (code >= IN_CONSOLE_ANY || (code >= block && code < block + 32)) sources_of(button, device, out);
      } else if (act_input_device(code) == device) {
        out.push_back((int)code);
      }
    }
}

void default_inputs(int action, int device, std::vector<int> &out) {
  // A default binding takes precedence over a default button. With neither (a negative button) out
  // stays as it was and the action gets no chip.
  if (const ActBinding *d = act_default_binding(action, device)) {
    binding_inputs(*d, device, out);
    return;
  }
  int button = act_default_button(action, input_view_dash_zr());
  if (button >= 0) sources_of(button, device, out);
}

// ---- One frame's chips ----

namespace {

// target is what a focused row is matched against: a row index in layout 1, an action number
// otherwise. source says whose binding supplies the inputs, and items with an equal source do not
// count as conflicting. is_default marks inputs that come from the defaults and not from the
// profile.
struct Item {
  int target, source;
  std::string label;
  bool is_default;
  std::vector<int> inputs;
};

struct BvEntry {
  int target;
  std::string label;
  int source;
};

// What BVParams points into for the frame: nothing here moves once the pointers are taken.
struct BvStore {
  // A deque, because push_back leaves existing elements where they are. In a growing vector the
  // strings would move and the c_str() pointers held by actions would dangle.
  std::deque<std::string> labels;
  std::vector<BVAction> actions;
  std::vector<BVInput> inputs;
  // The reverse of per_input, used to light all inputs of the focused or hovered target; the
  // drawing gets pointers straight into these vectors.
  std::map<int, std::vector<int>> inputs_of_target;
};

// The chips of the current tab, grouped by input in ascending code order.
struct Collected {
  std::map<int, std::vector<BvEntry>> per_input;
  BvStore store;
  // Puts a target on an input at most once; a repeat keeps the first label and source. A new code
  // finds no entry to return on, so every key of per_input ends up with at least one entry, which
  // build_chips needs to take the address of its first action.
  void collect(int code, int target, const std::string &label, int source) {
    std::vector<BvEntry> &entries = per_input[code];
    for (const BvEntry &e : entries)
      if (e.target == target) return;
    entries.push_back({target, label, source});
    store.inputs_of_target[target].push_back(code);
  }
};

}  // namespace

static void collect_keys(Collected &c) {
  bool simple = acts().layout == 1;
  for (int i = 0; i < CONFIG_BINDINGS; i++) {
    // Layout 1 leaves out bindings 5 to 20.
    if (simple && i > 4 && i < 21) continue;
    // Each binding has two slots, and code 0 means the slot is empty.
    for (int slot = 0; slot < 2; slot++)
      if (int code = s.working.Keybinds[i][slot]) c.collect(code, i, tr(bind_titles[i]), i);
  }
  // 999 and 998 stand in for binding indices here. focus_name and the capture branch of
  // draw_bind_view use the same two numbers, so they must change together.
  if (int code = chat_code()) c.collect(code, 999, tr("Chat key"), 999);
  if (int code = pause_code()) c.collect(code, 998, tr("Pause/Suspend"), 998);
}

// Lists what the tab can show, with the inputs resolved for the edited device. Layout 1 goes by
// rows, other layouts by actions in the order of the view. An item may come back without inputs
// and then yields no chip.
static std::vector<Item> action_items(int kind) {
  ActionEditor &e = acts();
  const action_profile &p = e.edit;
  int device = e.device;
  std::vector<Item> items;
  if (e.layout == 1) {
    for (int r = 0; r < act_row_count(); r++) {
      const act_row_def *def = act_row(r);
      // Tab kind 2 takes the rows of group 1, the other kinds take the remaining rows.
      if ((def->group == 1) != (kind == 2)) continue;
      ActBinding b;
      // State 0 shows the defaults of the row's first action, 1 the row's own binding, and 3
      // whatever is in force for that first action, or its defaults if nothing is. Other states
      // leave the inputs empty.
      int state = act_row_state(&p, device, r, &b);
      Item it{r, r, short_label(tr(def->label)), state == 0, {}};
      if (state == 1) {
        binding_inputs(b, device, it.inputs);
      } else if (state == 0) {
        default_inputs(def->actions[0], device, it.inputs);
      } else if (state == 3) {
        if (const ActBinding *in_force = act_effective(&p, device, def->actions[0], 0, nullptr))
          binding_inputs(*in_force, device, it.inputs);
        else
          it.is_default = true, default_inputs(def->actions[0], device, it.inputs);
      }
      items.push_back(std::move(it));
    }
    return items;
  }
  // Indexed by kind, so only 0 to 2 may get here; draw_bind_view sends kind 3 to collect_keys.
  static const int views[3] = {VIEW_HUNT, VIEW_TOWN, VIEW_MENUS};
  // Only kind 0 looks at the table chosen in the editor; the others use table 0.
  int table = kind == 0 ? e.table : 0;
  int order[ACT_COUNT];
  int n = act_order(views[kind], order, ACT_COUNT);
  for (int k = 0; k < n; k++) {
    int a = order[k], source = a;
    // source starts as the action itself and is used only when a binding is found, so an action on
    // its defaults counts as its own source.
    const ActBinding *b = act_effective(&p, device, a, table, &source);
    Item it{a, b ? source : a, short_label(tr(act_label(a))), b == nullptr, {}};
    if (b) binding_inputs(*b, device, it.inputs);
    else default_inputs(a, device, it.inputs);
    items.push_back(std::move(it));
  }
  return items;
}

// A default gives way to an explicit binding of another source on the same input. If action A has
// input 40 by default and B is bound to 40 in the profile, only B gets a chip there. Two defaults
// on one input both stay.
static void collect_actions(Collected &c, int kind) {
  std::vector<Item> items = action_items(kind);
  for (const Item &it : items)
    for (int code : it.inputs) {
      bool used_elsewhere = false;
      if (it.is_default)
        for (const Item &other : items)
          if (!other.is_default && other.source != it.source &&
              std::find(other.inputs.begin(), other.inputs.end(), code) != other.inputs.end()) {
            used_elsewhere = true;
            break;
          }
      if (!used_elsewhere) c.collect(code, it.target, it.label, it.source);
    }
}

// Entries sharing a source are one binding seen twice, so they do not clash. On the key tab two
// different sources on one key are a conflict outright; elsewhere the targets are row indices or
// action numbers depending on the layout, which is why two different tests are asked.
static bool entries_clash(const BvEntry &x, const BvEntry &y, int kind) {
  if (x.source == y.source) return false;
  if (kind == 3) return true;
  ActionEditor &e = acts();
  if (e.layout == 1) return act_rows_clash(&e.edit, e.device, x.target, y.target);
  return actions_clash(e.edit, x.target, y.target);
}

static void build_chips(Collected &c, int kind, int focus) {
  // The entries are counted first so that actions can be reserved in full: each BVInput stores a
  // pointer into that vector, and a reallocation halfway would leave the earlier ones dangling.
  size_t total = 0;
  for (const auto &in : c.per_input) total += in.second.size();
  BvStore &st = c.store;
  st.actions.reserve(total);
  st.inputs.reserve(c.per_input.size());
  for (const auto &in : c.per_input) {
    const std::vector<BvEntry> &entries = in.second;
    size_t first = st.actions.size();
    bool conflict = false;
    for (size_t i = 0; i < entries.size(); i++) {
      st.labels.push_back(entries[i].label);
      st.actions.push_back({entries[i].target, st.labels.back().c_str(), entries[i].target == focus});
      // Compares each pair once and stops comparing at the first clash, while the outer loop goes
      // on adding the remaining actions.
      for (size_t j = i + 1; j < entries.size() && !conflict; j++) conflict = entries_clash(entries[i], entries[j], kind);
    }
    st.inputs.push_back({in.first, &st.actions[first], (int)entries.size(), conflict});
  }
}

// ---- The tab strip ----

std::vector<float> tab_widths(const std::vector<float> &label_widths, float width, float font) {
  // Padding is 1.6 fonts per tab and the gap 0.4. With font 20 and width 492 the room is 400; two
  // labels of 360 give tabs of 392 and a sum of 800, so each tab is halved to 196.
  std::vector<float> widths;
  float sum = 0;
  for (float l : label_widths) {
    widths.push_back(l + 1.6f * font);
    sum += widths.back() + 0.4f * font;
  }
  // Reserves 2.3 fonts at either end for the shoulder hints; tab_strip starts its first tab at the
  // same 2.3.
  float room = width - 4.6f * font;
  if (sum > room && sum > 0)
    for (float &w : widths) w *= std::max(room, 0.0f) / sum;
  return widths;
}

static void tab_strip(float width, bool capturing) {
  const Theme &t = theme();
  ActionEditor &e = acts();
  float Y = ImGui::GetFontSize();
  ImVec2 o = ImGui::GetCursorScreenPos();
  ImDrawList *dl = ImGui::GetWindowDrawList();
  std::vector<TabDef> tabs = tab_defs();
  tab_kind();  // keeps the tab inside the list
  std::vector<float> labels;
  for (const TabDef &d : tabs) labels.push_back(ImGui::CalcTextSize(tr(d.name)).x);
  std::vector<float> widths = tab_widths(labels, width, Y);
  // The shoulder hints.
  int icons = s.working.ButtonIcons;
  const char *hint[2] = {icons == 0 ? "LB" : icons == 1 ? "L" : "L1", icons == 0 ? "RB" : icons == 1 ? "R" : "R1"};
  for (int side = 0; side < 2; side++) {
    ImVec2 a(side ? o.x + width - 1.5f * Y : o.x, o.y + 0.5f * Y), b(a.x + 1.5f * Y, o.y + 1.5f * Y);
    // These literals are already in ImGui's packed order, alpha first and red last: 0xffd3b8a0 is
    // the outline A0B8D3FF that SettingsIcons::draw uses.
    dl->AddRect(a, b, 0xffd3b8a0, 0.2f * Y, 0, 1.5f);
    ImVec2 ts = ImGui::CalcTextSize(hint[side]);
    dl->AddText(ImVec2((a.x + b.x - ts.x) / 2, (a.y + b.y - ts.y) / 2), 0xfffff6f2, hint[side]);
  }
  float x = o.x + 2.3f * Y;
  // Keeps the tabs out of ImGui's own keyboard and controller navigation, since focus is tracked
  // in s.focus.
  ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
  for (size_t i = 0; i < tabs.size(); i++) {
    // ImGui asserts on an InvisibleButton of zero width, which a very narrow strip would otherwise
    // produce.
    float w = std::max(widths[i], 1.0f);
    ImGui::PushID((int)i);
    ImGui::SetCursorScreenPos(ImVec2(x, o.y));
    bool clicked = ImGui::InvisibleButton("##tab", ImVec2(w, 2 * Y));
    bool hovered = ImGui::IsItemHovered();
    if (hovered) g_bv_pointing = 1;
    bool selected = (int)i == e.tab;
    ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    dl->AddRectFilled(a, b, selected ? t.c[6] : hovered && !capturing ? t.c[3] : t.c[5], t.rounding);
    const char *label = tr(tabs[i].name);
    float lw = ImGui::CalcTextSize(label).x;
    // Labels only shrink, they do not grow. A tab of 196 with font 20 leaves 188 for a label of
    // 360, giving a scale of about 0.52. A tab narrower than 0.4 fonts would go negative, hence
    // the clamp below.
    float scale = lw > 0 ? std::min(1.0f, (w - 0.4f * Y) / lw) : 1.0f;
    if (scale < 0) scale = 0;
    ImVec2 ls(lw * scale, Y * scale);
    dl->AddText(ImGui::GetFont(), Y * scale, ImVec2(a.x + (w - ls.x) / 2, a.y + (2 * Y - ls.y) / 2),
                selected ? t.c[8] : t.c[9], label);
    if (selected) dl->AddRectFilled(ImVec2(a.x + 0.15f * w, b.y - 3), ImVec2(a.x + 0.85f * w, b.y), t.c[7]);
    // During a capture the tabs are still drawn, but a click on one changes nothing, so the tab
    // stays put under the running capture.
    if (clicked && !capturing) {
      e.tab = (int)i;
      s.focus = "act.tab";
      s.focus_changed = true;
    }
    ImGui::PopID();
    x += w + 0.4f * Y;
  }
  ImGui::PopItemFlag();
  ImGui::SetCursorScreenPos(ImVec2(o.x, o.y + 2.4f * Y));
  // Moving the cursor alone does not extend the window's content; this item does. Its height and
  // the 2.4 fonts above are counted again in bind_view_around.
  ImGui::Dummy(ImVec2(std::max(width, 1.0f), 1));
}

// ---- Clicks ----

static void click(int code) {
  ActionEditor &e = acts();
  // With a capture running the click only delivers the code through captured_key; the focused row
  // and the status are left alone.
  if (s.view == VIEW_CAPTURE) {
    captured_key.store(code, std::memory_order_release);
    return;
  }
  if (s.view != VIEW_ACTIONS) return;
  s.status.clear();
  uint64_t t = focus_target(s.focus);
  int kind = target_kind(t), index = target_index(t);
  // Kind 2 also needs an existing row, because its first action is read below. A missing row ends
  // in the message of the last branch.
  if (kind == 1 || (kind == 2 && act_row(index))) {
    // The capture fields are filled just for the call to action_take, as if a capture of this row
    // had ended with the code, and are set back to -1 afterwards.
    e.capture_action = kind == 1 ? index : act_row(index)->actions[0];
    e.capture_row = kind == 2 ? index : -1;
    e.append = 0;
    action_take(code);
    e.capture_action = e.capture_row = -1;
  } else if (kind >= 3 && kind <= 5) {
    // A key binding passes its index, kind 4 passes -1 and kind 5 passes -2. draw_bind_view reads
    // the same values back, -2 as 998 and -1 as 999.
    s.capture_target = kind == 3 ? index : kind == 4 ? -1 : -2;
    s.capture_second = false;
    bind_take(code);
    s.capture_target = -1;
  } else {
    s.status = tr("Select a row of the list first, then click the input for it.");
  }
}

// ---- The view ----

static std::string focus_name(int focus, int kind) {
  if (kind == 3) {
    // The two special numbers are tested before the array is indexed, as they are not binding
    // indices.
    if (focus == 998) return tr("Pause/Suspend");
    if (focus == 999) return tr("Chat key");
    return focus < CONFIG_BINDINGS ? tr(bind_titles[focus]) : "";
  }
  if (acts().layout == 1) return act_row(focus) ? short_label(tr(act_row(focus)->label)) : "";
  return short_label(tr(act_label(focus)));
}

static const char k_note[] = "Inputs you press light up. Point at one to see what is on it.";

static float help_height(float width) {
  float text_h = ImGui::CalcTextSize(g_bv_help.c_str(), nullptr, false, std::max(width, 1.0f)).y;
  return std::min(7.5f * ImGui::GetFontSize(), text_h + 2);
}

// As draw_bind_view lays its items out: the strip's 2.4 fonts and its one-pixel item, the note and the help
// area at its tallest (so that the drawing keeps its size while the help changes with the row pointed at),
// each one item spacing below the item before (the last item's spacing is not the window's content).
float bind_view_around(float width, bool show_help) {
  float Y = ImGui::GetFontSize(), spacing = ImGui::GetStyle().ItemSpacing.y;
  float wrap = std::max(width, 1.0f);
  // With font 20, spacing 4 and a note of one 20 pixel line this is 48 + 1 + 4 + 4 + 20 = 77; the
  // help adds 12 + 150, making 239.
  float h = 2.4f * Y + 1 + spacing + spacing + ImGui::CalcTextSize(tr(k_note), nullptr, false, wrap).y;
  if (show_help) h += spacing + spacing + spacing + 7.5f * Y;
  return h;
}

void draw_bind_view(float width, float height_limit, bool show_help, bool fit) {
  const Theme &t = theme();
  ActionEditor &e = acts();
  bool capturing = s.view == VIEW_CAPTURE;
  float Y = ImGui::GetFontSize();
  // The strip comes before tab_kind() is read, so a click on a tab already decides what is
  // collected in this same frame.
  tab_strip(width, capturing);
  int kind = tab_kind();

  int focus;
  if (capturing) {
    // A capture row wins over the action, since layout 1 keys its chips by row index. With no
    // action being captured the target is a key binding or one of the two special keys.
    if (e.capture_action >= 0) focus = e.capture_row >= 0 ? e.capture_row : e.capture_action;
    else focus = s.capture_target >= 0 ? s.capture_target : s.capture_target == -2 ? 998 : 999;
  } else {
    focus = key_of(s.focus, kind);
  }

  // Must live until bv_draw and the hook are done, as p points into its store.
  Collected c;
  if (kind == 3) collect_keys(c);
  else collect_actions(c, kind);
  build_chips(c, kind, focus);
  const std::map<int, std::vector<int>> &of = c.store.inputs_of_target;
  static const std::vector<int> none;
  const std::vector<int> *focused = &none, *hovered = &none;
  // Targets without an input are missing from the map, and at() would throw for them.
  if (focus >= 0 && of.count(focus)) focused = &of.at(focus);
  if (s.view == VIEW_ACTIONS) {
    // hover_key is left by draw_rows. A hovered row that is also the focused one is not lit a
    // second time.
    int h = key_of(s.hover_key, kind);
    if (h >= 0 && h != focus && of.count(h)) hovered = &of.at(h);
  }
  input_code held_codes[64];
  int held_count = host_input_held(held_codes, 64);
  // The count is held to 0 to 64 so that the copy below stays inside both arrays.
  held_count = std::max(0, std::min(held_count, 64));
  int held[64];
  for (int i = 0; i < held_count; i++) held[i] = (int)held_codes[i];
  std::string hint;
  if (focus >= 0) hint = fmt("Click to give it to: %s", focus_name(focus, kind).c_str());

  BVParams p;
  p.kind = e.device == 1 ? 1 : 0;
  p.inputs = c.store.inputs.data();
  p.input_count = (int)c.store.inputs.size();
  p.focused = focused->data();
  p.focused_count = (int)focused->size();
  p.hovered = hovered->data();
  p.hovered_count = (int)hovered->size();
  p.capturing = capturing;
  p.held = held;
  p.held_count = held_count;
  p.time = (float)ImGui::GetTime();
  p.hint = focus >= 0 ? hint.c_str() : nullptr;
  static const uint32_t held_colour[3] = {0xff96d696, 0xffaaf078, 0xffffdc6e};
  int th = s.working.Theme >= 0 && s.working.Theme < 3 ? s.working.Theme : 0;
  // The background's alpha is forced to full, because the theme's panel colour may be translucent.
  BVColors colors = bv_colors_from(t.c[0] | IM_COL32_A_MASK, t.c[10], t.c[9], t.c[10], t.c[7], t.c[8], t.c[12],
                                   held_colour[th]);
  std::copy(colors.c, colors.c + 8, p.colors);
  p.font_size = Y;
  p.max_height = height_limit;
  // Has to come before the width and height are asked for, as both are computed from p with its
  // font size.
  if (fit) p.font_size = Y * bv_fit_scale(p, width);

  float w = bv_fit_width(p, width);
  float h = bv_height(p, w);
  ImVec2 at = ImGui::GetCursorScreenPos();
  // Centres the diagram: 400 wide in a width of 600 starts 100 to the right.
  ImGui::SetCursorScreenPos(ImVec2(at.x + (width - w) / 2, at.y));
  BVResult r = bv_draw("##bindview", w, h, p);
  if (ImGui::IsItemHovered()) g_bv_pointing = 1;
  if (g_bv_params_hook) g_bv_params_hook(p, ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y, w);
  // 0 means no input was clicked. The chips were collected before this, so a changed binding
  // appears in the next frame.
  if (r.clicked) click(r.clicked);

  ImGui::PushStyleColor(ImGuiCol_Text, t.c[10]);
  // ImGui takes the wrap position relative to the window, while at is in screen coordinates.
  ImGui::PushTextWrapPos(at.x + width - ImGui::GetWindowPos().x);
  ImGui::SetCursorScreenPos(ImVec2(at.x, ImGui::GetCursorScreenPos().y));
  ImGui::TextWrapped("%s", tr(k_note));
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  if (show_help && !g_bv_help.empty()) {
    float spacing = ImGui::GetStyle().ItemSpacing.y;
    ImVec2 cur = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddLine(ImVec2(cur.x, cur.y + spacing / 2), ImVec2(cur.x + width, cur.y + spacing / 2),
                                        t.c[13], 1);
    ImGui::Dummy(ImVec2(1, spacing));
    ImGui::BeginChild("##bvhelp", ImVec2(std::max(width, 1.0f), help_height(width)), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoNav);
    // Passed as an argument and not as the format, so a percent sign in the help is printed as it
    // is.
    ImGui::TextWrapped("%s", g_bv_help.c_str());
    ImGui::EndChild();
  }
}

}  // namespace sp
