// The settings panel's statics and their start values, the view stack, the openers of the dropdown and
// the text entry, and the translation helpers that follow the language being edited.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdarg>
#include <cstdio>

#include "input/act_live.h"
#include "input/host_input.h"
#include "mods/cheats.h"
#include "ui/settings_internal.h"
#include "ui/settings_text.h"

namespace sp {

static State start_state() {
  State st{};
  st.focus_changed = true;
  st.view = VIEW_MAIN;
  st.tab = 0;
  st.max_len = 255;
  st.next_serial = 1;
  st.capture_target = -1;
  return st;
}

State s = start_state();
Mods mods;
Cheats cheat_tab;
std::atomic<int> captured_key{-1};

// Shared by the first acts() call and the test reset, so both begin with the same values; -1 marks
// no capture under way.
static void editor_start(ActionEditor *e) {
  *e = ActionEditor{};
  e->capture_action = -1;
  e->capture_row = -1;
  e->layout = 2;
}

// The editor is built on the first call and is not freed. The test reset refills this same object,
// so references taken earlier stay good.
ActionEditor &acts() {
  static ActionEditor *editor = [] {
    auto *e = new ActionEditor;
    editor_start(e);
    return e;
  }();
  return *editor;
}

void state_reset_for_test() {
  s = start_state();
  mods = Mods{};
  cheat_tab = Cheats{};
  captured_key = -1;
  editor_start(&acts());
}

// The count is capped at HP_QUEST_MAX to stay inside the arrays. Numbering runs on between
// openings: three quests get 1, 2, 3 at first and 4, 5, 6 the next time.
void fresh_quest_serials() {
  uint32_t n = s.working.hp.count < (uint32_t)HP_QUEST_MAX ? s.working.hp.count : (uint32_t)HP_QUEST_MAX;
  for (uint32_t i = 0; i < n; i++) s.quest_serials[i] = s.next_serial++;
}

// Takes the copies the panel edits: the action profile, the saved settings, the mod list and the cheat
// states. Kept until the panel closes, so tab and view changes keep every edit.
void opening() {
  ActionEditor &e = acts();
  act_get_profile(&e.saved);
  e.edit = e.saved;
  e.capture_action = e.capture_row = -1;
  e.tab = 0;
  e.device = e.saved.Scheme == 2 ? 1 : e.saved.Scheme == 1 ? 0 : host_input_last_device();
  e.table = 0;
  e.layout = act_layout(&e.saved);

  // Both copies start equal, so dirty() finds no settings change until a row writes to working.
  s.baseline = config_editable();
  s.working = s.baseline;
  s.initialised = true;
  s.view = VIEW_MAIN;
  s.stack.clear();
  s.focus.clear();
  s.focus_changed = true;
  s.status.clear();
  s.saved = s.detached = s.quests_open = s.dropdown_open = false;
  s.help_key.clear();
  // Has to follow the copy into working, whose quest count it reads.
  fresh_quest_serials();

  // Sized to 256 first to give the call room to write, then cut to the count it returns.
  mods.edit.resize(256);
  mods.edit.resize((size_t)mods_installed(mods.edit.data(), 256));
  mods.saved = mods.edit;
  // Taken at the first opening only. restart_pending() compares the saved order with it, so a
  // changed order still asks for a restart after the panel is reopened.
  if (!mods.have_at_start) {
    mods.at_start = mods.edit;
    mods.have_at_start = true;
  }
  mods.scan.reset();

  cheats_rescan();
  int n = cheats_count();
  cheat_tab.edit.assign((size_t)n, 0);
  for (int i = 0; i < n; i++) cheat_tab.edit[(size_t)i] = cheats_on(i) ? 1 : 0;
  cheat_tab.saved = cheat_tab.edit;
}

// ---- Texts ----

const char *tr(const char *text) {
  if (!text) return "";
  return settings_text(s.working.Language, text);
}

std::string fmt(const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = settings_vfmt(s.working.Language, format, args);
  va_end(args);
  return out;
}

// ---- View stack ----

static float main_scroll() {
  if (!ImGui::GetCurrentContext()) return 0;
  ImGuiWindow *w = ImGui::FindWindowByName("Settings##main");
  return w ? w->Scroll.y : 0;
}

static void drop_active_item() {
  if (ImGui::GetCurrentContext()) ImGui::ClearActiveID();
}

// The view being left, its focus and its scroll go on the stack before they are overwritten; pop()
// restores them from there.
void push(int view, const std::string &focus) {
  s.dropdown_open = false;
  s.stack.push_back({s.view, s.focus, main_scroll()});
  s.view = view;
  s.focus = focus;
  s.focus_changed = true;
  s.status.clear();
  s.scroll_pending = true;
  s.scroll_y = 0;
  drop_active_item();
}

void pop() {
  s.dropdown_open = false;
  // With nothing to go back to, the panel falls back to the top of the main view.
  if (s.stack.empty()) {
    s.view = VIEW_MAIN;
    s.focus.clear();
    s.scroll_y = 0;
  } else {
    Origin o = std::move(s.stack.back());
    s.stack.pop_back();
    s.view = o.view;
    s.focus = std::move(o.focus);
    s.focus_changed = true;
    s.scroll_y = o.scroll;
  }
  s.scroll_pending = true;
  // This also wipes any message, which is why save() sets its refusal text after its pops.
  s.status.clear();
  drop_active_item();
}

// ---- Dropdown and text entry ----

void choices(const Row &owner, std::vector<std::string> options, int current, std::function<void(int)> apply) {
  int n = (int)options.size();
  int shown = current < 0 ? 0 : (current > n - 1 ? n - 1 : current);
  if (shown < 0) shown = 0;
  s.dropdown_open = true;
  s.dropdown_hovered = false;
  s.dropdown_anchor_seen = false;
  s.dropdown_owner = owner.key;
  s.choice_texts = std::move(options);
  s.choice = current;  // kept as stored: an item is marked current only when it is this index
  s.on_choice = std::move(apply);
  for (float &f : s.dropdown_anchor) f = 0;
  s.focus = "choice." + std::to_string(shown);
  s.focus_changed = true;
}

// text_start and entry_text begin the same, so pending_text() stays false until something is
// typed. The masked and paste_only flags are cleared on each call; a caller that wants them must
// set them afterwards.
void keyboard(const std::string &title, const std::string &text, size_t max_len,
              std::function<bool(const std::string &, std::string &)> accept) {
  s.keyboard_title = title;
  s.text_start = text;
  s.entry_text = text;
  s.cursor = text.size();
  s.max_len = max_len;
  s.caps = false;
  s.select_all = false;
  s.paste_only = false;
  s.masked = false;
  s.accept = std::move(accept);
  push(VIEW_ENTRY, "key.0");
}

}  // namespace sp
