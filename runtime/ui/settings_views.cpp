// The settings panel's views: their titles and rows, the dialogs and what their rows do, the reset of
// one tab, the tabs of the game actions view, the text entry's keys and the changelog.
#include <SDL.h>
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "game/game_constants.h"
#include "input/act_live.h"
#include "shell/mainq.h"
#include "shell/ui.h"
#include "ui/settings_edit.h"
#include "ui/settings_friends.h"
#include "ui/settings_internal.h"

namespace sp {

// The position is the tab number that reset_section() switches on, so the two must be reordered
// together.
const char *const tab_names[9] = {"Display", "Graphics & Audio", "Controls", "Network", "Friends",
                                  "Misc",    "Mods",             "Cheats",   "Menu Options"};

// Indexed by binding number, as capture_prompt() does with s.capture_target. The order must match
// the bindings, and a title missing at the end would leave a null pointer.
const char *const bind_titles[CONFIG_BINDINGS] = {
    "Move forward", "Move back", "Move left", "Move right", "Walk",       "A",          "B",
    "X",            "Y",         "L",         "R",          "ZL",         "ZR",         "Plus",
    "Minus",        "D-pad up",  "D-pad down", "D-pad left", "D-pad right", "Left stick click", "Right stick click",
    "Item left",    "Item right"};

// Indexed by view number and consulted only for views that rows_for_view() has no case for. A null
// entry there falls back to a single Cancel row.
void (*g_view_rows[13])(std::vector<Row> &rows) = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    offline_friends_rows,
};

// ---- Tabs of the game actions view ----

std::vector<TabDef> tab_defs() {
  // A tab's kind is separate from its position, so code that asks for the kind need not know the
  // layout. With layout 1 and device 1 the kinds are 0, 2 and 3: position 1 is Menus, which is at
  // position 2 in the other layout.
  ActionEditor &e = acts();
  std::vector<TabDef> tabs;
  if (e.layout == 1)
    tabs = {{0, "Hunt and town"}, {2, "Menus"}};
  else
    tabs = {{0, "Hunt"}, {1, "Town and Hub"}, {2, "Menus"}};
  if (e.device == 1) tabs.push_back({3, "Keys"});
  return tabs;
}

// Clamps the stored position before using it, since a change of layout or device can shorten the
// list. Position 3 (Keys) becomes 2 when the device changes and three tabs remain. The list has at
// least two tabs, so there is one to return.
int tab_kind() {
  std::vector<TabDef> tabs = tab_defs();
  ActionEditor &e = acts();
  int n = (int)tabs.size();
  if (e.tab < 0) e.tab = 0;
  if (e.tab > n - 1) e.tab = n - 1;
  return tabs[(size_t)e.tab].kind;
}

void tab_step(int step) {
  ActionEditor &e = acts();
  int n = (int)tab_defs().size();
  // The remainder of a negative number is negative in C++, hence the added n. From tab 0 of 3 with
  // step -1: -1 % 3 = -1, plus 3 is 2, the last tab.
  e.tab = ((e.tab + step) % n + n) % n;
  s.focus = "act.tab";
  s.focus_changed = true;
}

// ---- Titles ----

static std::string capture_prompt() {
  ActionEditor &e = acts();
  // A capture for a game action comes before the keybind targets. The row's own label is
  // preferred, and the action's label is used when no row is set or the row is not found.
  if (e.capture_action >= 0) {
    const char *name = e.capture_row >= 0 && act_row(e.capture_row) ? act_row(e.capture_row)->label
                                                                     : act_label(e.capture_action);
    // Two whole sentences rather than joined pieces, so each can be translated as one text.
    return e.device == 0 ? fmt("Press a controller button for: %s (Esc or wait: cancel)", tr(name))
                         : fmt("Press a key or mouse button for: %s (Esc: cancel)", tr(name));
  }
  // The range check protects the title array. Outside it, -2 stands for the Pause/Suspend key and
  // any other value gets the chat prompt.
  if (s.capture_target >= 0 && s.capture_target < CONFIG_BINDINGS)
    return fmt("Press a key or mouse button for %s (Esc: cancel)", tr(bind_titles[s.capture_target]));
  if (s.capture_target == -2) return tr("Press the key for Pause/Suspend (Esc: cancel)");
  return tr("Press the key for chat (Esc: cancel)");
}

std::string view_title() {
  switch (s.view) {
    case VIEW_ENTRY: return s.keyboard_title;
    case VIEW_UNSAVED: return tr("Unsaved changes");
    case VIEW_EXIT: return tr("Exit game?");
    case VIEW_RESTART: return tr("Restart game?");
    case VIEW_RESET: return tr("Reset this tab?");
    case VIEW_MOVE: return tr("Move menu");
    case VIEW_CONFLICTS: return tr("Mod conflicts");
    case VIEW_CAPTURE: return capture_prompt();
    case VIEW_KEYBINDS: return tr("Keybinds");
    case VIEW_ACTIONS: return fmt("Game actions: %s", tr(acts().device == 1 ? "Keyboard" : "Controller"));
    case VIEW_CHANGELOG: return fmt("What's new in %s", VORN_VERSION);
    case VIEW_OFFLINE: return tr("Offline friends");
    default: return std::string();
  }
}

// ---- Dialog actions ----

static bool restart_asked;

// Runs whenever the rows are built. The flag limits it to a restart asked for from this panel, and
// clearing it makes the message appear once per failed request.
void restart_poll() {
  if (restart_asked && ui_action_failed()) {
    restart_asked = false;
    s.status = tr("Restart failed. The game is still running.");
  }
}

// Puts back each set of edits the panel keeps apart: the settings, the game actions, the mods and
// the cheats. fresh_quest_serials() comes after the settings are replaced, as it does in the Misc
// tab's reset.
void discard() {
  s.working = s.baseline;
  acts().edit = acts().saved;
  mods.edit = mods.saved;
  cheat_tab.edit = cheat_tab.saved;
  fresh_quest_serials();
  s.status.clear();
  s.saved = false;
}

// Changes the edited copies only, so a reset still has to be saved, and discard() undoes it.
void reset_section(int tab) {
  const Config d = config_defaults();
  Config &w = s.working;
// Copying bytes lets one macro serve numbers and character arrays alike, which plain assignment
// could not. It carries its own semicolon, so the uses below need none. The fields must be
// trivially copyable.
#define PUT(f) memcpy(&w.f, &d.f, sizeof w.f);
  switch (tab) {
    case 0:
      PUT(Mode) PUT(Resolution) PUT(RenderResolution) PUT(AspectRatio) PUT(FOV) PUT(UIAnchor) PUT(SecondDisplay)
      PUT(Panels) PUT(Background) PUT(Wallpaper)
      break;
    case 1:
      PUT(FPS) PUT(VSync) PUT(MSAA) PUT(FXAA) PUT(FXAAMode) PUT(AnisotropicFiltering) PUT(SmoothGradients)
      PUT(FixKerning) PUT(BoldText) PUT(FSR) PUT(FSRQuality) PUT(Sharpness) PUT(ObjectMotion) PUT(Reactive)
      PUT(AnimSurf) PUT(ShaderPrewarm) PUT(DrawDistance) PUT(HDR) PUT(PeakBrightness) PUT(GameBrightness)
      PUT(UIBrightness) PUT(ToneMapper) PUT(GammaCorrection) PUT(Exposure) PUT(Highlights) PUT(Shadows)
      PUT(Contrast) PUT(Saturation) PUT(HighlightSaturation) PUT(Flare) PUT(Bloom) PUT(UnclampedScene)
      PUT(HDRFormat) PUT(Analysis) PUT(ShowFPS) PUT(ShowBattery) PUT(ShowTemperature) PUT(Volume)
      PUT(MuteInBackground) PUT(Output) PUT(Device)
      break;
    case 2:
      // Covers the chat key, the pause key and the keybinds too, besides the settings with a row
      // on the tab itself. The edited game actions are not part of it.
      PUT(FaceButtons) PUT(BackgroundInput) PUT(KeyboardPrompts) PUT(MenuChord) PUT(TitleBackExit)
      PUT(ComboInputWindow) PUT(MouseSensitivity) PUT(MouseSensitivityY) PUT(MouseInvertY) PUT(MouseSmoothing)
      PUT(MouseCapture) PUT(MenuMouse) PUT(ChatKey) PUT(PauseKey) PUT(Keybinds)
      break;
    case 3:
      PUT(Port) PUT(Join) PUT(Server) PUT(Key) PUT(Direct) PUT(RyuServers) PUT(RyuHost) PUT(RyuPassphrase)
      PUT(RoomServer) PUT(RoomPassword) PUT(RoomName) PUT(RoomHost) PUT(RyuServe) PUT(RyuServePort) PUT(RoomServe)
      PUT(RoomServePort)
      break;
    case 4:
      PUT(FriendRequests) PUT(FriendOnlineNotices) PUT(FriendHubNotices)
      break;
    case 5:
      PUT(SyncSmallMonsters) PUT(LagCompensation) PUT(VillageQuestsInHub) PUT(HoldASend) PUT(ShareUrgentCredit)
      PUT(ShareDeviantCredit) PUT(hp)
      fresh_quest_serials();
      break;
    case 6:
      // Decision: mods whose name begins with "_" are turned off by the reset, the others on.
      for (ModEntry &m : mods.edit) m.enabled = m.name[0] != '_';
      // The comparison ignores case, and the stable sort keeps the present order of names that
      // differ only in case.
      std::stable_sort(mods.edit.begin(), mods.edit.end(),
                       [](const ModEntry &a, const ModEntry &b) { return strcasecmp(a.name, b.name) < 0; });
      break;
    case 7:
      std::fill(cheat_tab.edit.begin(), cheat_tab.edit.end(), 1);
      break;
    case 8:
      PUT(Language) PUT(ButtonIcons) PUT(MenuScale) PUT(MenuConfirm) PUT(ConfirmExit) PUT(Updates) PUT(Theme)
      PUT(SaveLocation) PUT(Backups) PUT(BackupsKept) PUT(BackupLocation) PUT(BonusContent)
      break;
    default: break;
  }
#undef PUT
}

// ---- Rows of the views ----

static void entry_rows(std::vector<Row> &rows) {
  auto key = [&](const char *k, const char *label, std::function<void()> fn) {
    action(rows, k, tr(label), std::move(fn), true);
  };
  // The callback judges the text and can set the status. When it returns false the entry stays
  // open with its text; without a callback, accepting does nothing.
  auto accept = [] {
    if (s.accept && s.accept(s.entry_text, s.status)) pop();
  };
  if (s.paste_only) {
    key("key.paste", "Paste", paste_clipboard);
    key("key.clear", "Clear", [] { s.entry_text.clear(), s.cursor = 0; });
    key("key.accept", "Add", accept);
    key("key.cancel", "Cancel", pop);
    return;
  }
  // 43 characters: ten digits, 26 letters and seven signs. The loop's bound is written out, so it
  // must change with this string.
  static const char grid[] = "1234567890abcdefghijklmnopqrstuvwxyz.:,-_/@";
  for (int i = 0; i < 43; i++) {
    char c = grid[i];
    if (s.caps && c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    Row r;
    // The key uses the position, not the character, so switching the case changes the labels while
    // the rows keep their identity.
    r.key = "key." + std::to_string(i);
    r.label = std::string(1, c);
    r.activate = [c] { insert(std::string(1, c)); };
    rows.push_back(std::move(r));
  }
  key("key.delete", "Delete", [] {
    // Read before the edit, so the test sees the state in which the key was pressed. Deleting a
    // whole selection leaves the status message standing.
    bool select_all = s.select_all;
    if (edit_backspace({s.entry_text, s.cursor, s.max_len, s.select_all}) && !select_all) s.status.clear();
  });
  // The cursor goes back to 0 together with the text, or it would point past the end.
  key("key.clear", "Clear", [] { s.entry_text.clear(), s.cursor = 0; });
  key("key.space", "Space", [] { insert(" "); });
  key("key.case", "Case", [] { s.caps = !s.caps; });
  key("key.accept", "Accept", accept);
  key("key.cancel", "Cancel", pop);
}

static void dialog_rows(std::vector<Row> &rows, bool *open) {
  action(rows, "dialog.cancel", tr("Cancel"), pop, true);
  switch (s.view) {
    case VIEW_UNSAVED:
      // The panel closes only after a successful save; otherwise the dialog stays and nothing is
      // lost. `open` is captured as a pointer, so it must still be valid when the row is
      // activated.
      action(rows, "dialog.save", tr("Save and close"), [open] {
        if (save()) *open = false;
      }, true);
      action(rows, "dialog.discard", tr("Discard and close"), [open] {
        discard();
        *open = false;
      }, true);
      break;
    case VIEW_EXIT: {
      bool changes = dirty() || pending_text();
      action(rows, "dialog.exit", tr(changes ? "Save and exit" : "Exit game"), [] {
        // Asked again here, because the label was chosen when the rows were built and the edits
        // may differ by the time the row is activated. A failed save cancels the exit.
        if (dirty() || pending_text()) {
          if (!save()) return;
        }
        ui_request_action(false);
      }, true);
      if (changes) action(rows, "dialog.discard", tr("Exit without saving"), [] { ui_request_action(false); }, true);
      break;
    }
    case VIEW_RESTART:
      action(rows, "dialog.restart", tr("Save and restart"), [] {
        if (!save()) return;
        // Set before the request, so that restart_poll() recognises a failure as belonging to it.
        // The argument true asks for a restart, where the exit dialog passes false.
        restart_asked = true;
        ui_request_action(true);
      }, true);
      break;
    case VIEW_RESET:
      action(rows, "dialog.reset", tr("Reset"), [] {
        reset_section(s.tab);
        pop();
      }, true);
      break;
    default: break;
  }
}

// Builds the current view's rows from the state on each call. `open` is only handed on to the
// dialogs, whose rows can close the panel.
std::vector<Row> rows_for_view(bool *open) {
  restart_poll();
  std::vector<Row> rows;
  switch (s.view) {
    case VIEW_MAIN: return main_rows();
    case VIEW_ENTRY: entry_rows(rows); break;
    case VIEW_UNSAVED:
    case VIEW_EXIT:
    case VIEW_RESTART:
    case VIEW_RESET: dialog_rows(rows, open); break;
    case VIEW_MOVE:
      action(rows, "move.accept", tr("Accept"), pop, true);
      // Accept merely leaves, which keeps the present position. Cancel first restores both
      // coordinates from move_origin and sets place_pending.
      action(rows, "move.cancel", tr("Cancel"), [] {
        s.custom_pos[0] = s.move_origin[0];
        s.custom_pos[1] = s.move_origin[1];
        s.place_pending = true;
        pop();
      }, true);
      break;
    case VIEW_CHANGELOG: action(rows, "changelog.back", tr("Back"), pop, true); break;
    case VIEW_CONFLICTS: conflict_view_rows(rows); break;
    case VIEW_CAPTURE:
      capture_rows(rows);
      if (s.view != VIEW_CAPTURE) return rows_for_view(open);  // the capture ended: the rows of the view it left
      break;
    case VIEW_KEYBINDS: keybind_rows(rows); break;
    case VIEW_ACTIONS: action_rows(rows); break;
    default:
      // The upper bound is the size of g_view_rows. The fallback row gives a view without rows of
      // its own a way out.
      if (s.view > 0 && s.view < 13 && g_view_rows[s.view])
        g_view_rows[s.view](rows);
      else
        action(rows, "dialog.cancel", tr("Cancel"), pop, true);
      break;
  }
  return rows;
}

// ---- Text entry ----

void insert(const std::string &piece) {
  // The status is cleared only when edit_insert() reports success, so a refused insertion leaves
  // the message in place.
  if (edit_insert({s.entry_text, s.cursor, s.max_len, s.select_all}, piece)) s.status.clear();
}

// The clipboard is read on the main thread: SDL's X11 clipboard pumps the event loop while it waits.
static void read_clipboard(void *out) {
  // `out` points to a local string in paste_clipboard(), so the call through the main queue must
  // finish before that function goes on.
  std::string *text = (std::string *)out;
  if (!SDL_HasClipboardText()) return;
  if (char *clip = SDL_GetClipboardText()) {
    *text = clip;
    // SDL allocated the text, so SDL has to free it, after the copy is made.
    SDL_free(clip);
  }
}

void paste_clipboard() {
  std::string text;
  mainq_call(read_clipboard, &text);
  if (!text.empty()) insert(text);
}

// The order matters when several keys arrive together. Typed text goes in first and Enter is
// handled last, so what is accepted includes the other edits; Ctrl+A comes before Delete, so the
// deletion sees the selection.
void entry_keys(const PanelInput &in) {
  TextEdit e{s.entry_text, s.cursor, s.max_len, s.select_all};
  if (!in.typed.empty()) insert(in.typed);
  if (in.backspace) {
    bool all = s.select_all;
    if (edit_backspace(e) && !all) s.status.clear();
  }
  if (in.ctrl_v) paste_clipboard();
  if (in.ctrl_a) s.select_all = true;
  if (in.del) edit_delete(e);
  if (in.l1) edit_left(e);
  if (in.r1) edit_right(e);
  if (in.enter && s.accept && s.accept(s.entry_text, s.status)) pop();
}

std::string entry_shown() {
  // Limited to the text's length, since substr throws when its start lies past the end.
  size_t at = s.cursor < s.entry_text.size() ? s.cursor : s.entry_text.size();
  if (s.masked) {
    // A secret: a '*' for each character, the cursor between them.
    auto stars = [](const std::string &t, size_t from, size_t to) {
      size_t n = 0;
      // Counts the bytes that don't continue a UTF-8 character. A two-byte character such as C3 A9
      // gives one star: C3 & C0 is C0 and counts, A9 & C0 is 80 and does not.
      for (size_t i = from; i < to; i++) n += ((unsigned char)t[i] & 0xC0) != 0x80;
      return std::string(n, '*');
    };
    return stars(s.entry_text, 0, at) + "|" + stars(s.entry_text, at, s.entry_text.size());
  }
  return s.entry_text.substr(0, at) + "|" + s.entry_text.substr(at);
}

// ---- Changelog ----

static std::string s_changelog;
// Separate from the text, because an empty text is also a valid result. Without it, an absent file
// would be tried again on each call.
static bool s_changelog_read;

const std::string &changelog() {
  if (!s_changelog_read) {
    // Set before loading, so a failed load counts as read too.
    s_changelog_read = true;
    size_t size = 0;
    if (void *data = SDL_LoadFile("update/changelog.txt", &size)) {
      s_changelog = changelog_parse((const char *)data, size, VORN_VERSION);
      SDL_free(data);
    }
  }
  return s_changelog;
}

void changelog_row(std::vector<Row> &rows) {
  // Without notes for this version the row is left out, so it can't lead to an empty view.
  if (changelog().empty()) return;
  action(rows, "changelog", fmt("What's new in %s", VORN_VERSION), [] { push(VIEW_CHANGELOG, "changelog.back"); }, true);
  rows.back().help = tr("This version's changes, from its release notes. The updater saved them when it installed "
                        "this version.");
}

// Both are reset: with the flag left set, changelog() would keep returning the emptied text
// instead of reading the file again.
void changelog_reset_for_test() {
  s_changelog.clear();
  s_changelog_read = false;
}

}  // namespace sp
