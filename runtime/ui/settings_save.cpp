// The settings panel's change tracking and its one-step save: settings file, mods' load order, cheat
// states and action profile, in that order, each through its own writer, stopping at the first failure.
// The saved copies move forward only past a step that succeeded, so a failed save stays dirty and a
// retry writes everything again.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "input/act_live.h"
#include "input/input_view.h"
#include "mods/cheats.h"
#include "shell/log.h"
#include "ui/bottom_hud.h"
#include "ui/settings_internal.h"

namespace sp {

// ---- Comparison ----

template <size_t N>
static bool same_text(const char (&a)[N], const char (&b)[N]) {
  return strncmp(a, b, N) == 0;
}

bool equal(const Config &a, const Config &b) {
  // Integers exactly and floats as floats (0.0 equals -0.0, a NaN never equals), in this order.
#define SAME(f) \
  if (!(a.f == b.f)) return false;
  SAME(Mode) SAME(Resolution[0]) SAME(Resolution[1]) SAME(RenderResolution[0]) SAME(RenderResolution[1]) SAME(FPS)
  SAME(FSR) SAME(FSRQuality) SAME(Sharpness) SAME(ObjectMotion) SAME(Reactive) SAME(AnimSurf) SAME(VSync)
  SAME(ShaderPrewarm) SAME(DrawDistance) SAME(AnisotropicFiltering) SAME(SmoothGradients) SAME(FixKerning)
  SAME(BoldText) SAME(HDR) SAME(PeakBrightness) SAME(GameBrightness) SAME(UIBrightness) SAME(ToneMapper)
  SAME(GammaCorrection) SAME(Exposure) SAME(Highlights) SAME(Shadows) SAME(Contrast) SAME(Saturation)
  SAME(HighlightSaturation) SAME(Flare) SAME(Bloom) SAME(UnclampedScene) SAME(HDRFormat) SAME(Analysis) SAME(MSAA)
  SAME(FXAA) SAME(FXAAMode) SAME(FaceButtons) SAME(KeyboardPrompts) SAME(Port) SAME(SyncSmallMonsters)
  SAME(LagCompensation) SAME(Direct) SAME(FriendRequests) SAME(FriendOnlineNotices) SAME(FriendHubNotices)
  SAME(RyuServe) SAME(RyuServePort) SAME(RoomServe) SAME(RoomServePort) SAME(RoomHost) SAME(BonusContent)
  SAME(Backups) SAME(BackupsKept) SAME(VillageQuestsInHub) SAME(HoldASend) SAME(ShareUrgentCredit)
  SAME(ShareDeviantCredit) SAME(MouseSensitivity) SAME(MouseSensitivityY) SAME(MouseInvertY) SAME(MouseSmoothing)
  SAME(MouseCapture) SAME(MenuMouse) SAME(AspectRatio) SAME(FOV) SAME(UIAnchor) SAME(BackgroundInput)
  SAME(ComboInputWindow) SAME(Volume) SAME(MuteInBackground) SAME(Output) SAME(ButtonIcons) SAME(Theme)
  SAME(RichPresence) SAME(ShowHunter) SAME(Language) SAME(MenuScale) SAME(MenuConfirm) SAME(ConfirmExit)
  SAME(ShowFPS) SAME(MenuChord) SAME(TitleBackExit) SAME(ShowBattery) SAME(ShowTemperature) SAME(Updates)
  SAME(hp.HubHP)
  SAME(hp.count)
#undef SAME
  if (memcmp(a.Keybinds, b.Keybinds, sizeof a.Keybinds) != 0) return false;
#define SAME_TEXT(f) \
  if (!same_text(a.f, b.f)) return false;
  SAME_TEXT(Join) SAME_TEXT(Server) SAME_TEXT(Key) SAME_TEXT(ChatKey) SAME_TEXT(PauseKey) SAME_TEXT(SaveFolder)
  SAME_TEXT(SaveLocation) SAME_TEXT(BackupLocation) SAME_TEXT(GameFolder) SAME_TEXT(RyuServers) SAME_TEXT(RyuHost)
  SAME_TEXT(RyuPassphrase) SAME_TEXT(RoomServer) SAME_TEXT(RoomPassword) SAME_TEXT(RoomName) SAME_TEXT(Device)
  if (a.SecondDisplay != b.SecondDisplay) return false;
  SAME_TEXT(Panels)
  if (a.Background != b.Background) return false;
  SAME_TEXT(Wallpaper)
#undef SAME_TEXT
  for (int i = 0; i < 4; i++)
    if (!(a.hp.players[i] == b.hp.players[i])) return false;
  uint32_t n = a.hp.count < (uint32_t)HP_QUEST_MAX ? a.hp.count : (uint32_t)HP_QUEST_MAX;
  for (uint32_t i = 0; i < n; i++) {
    if (a.hp.quests[i].id != b.hp.quests[i].id) return false;
    for (int k = 0; k < 4; k++)
      if (!(a.hp.quests[i].factor[k] == b.hp.quests[i].factor[k])) return false;
  }
  return true;
}

bool mods_differ(const std::vector<ModEntry> &a, const std::vector<ModEntry> &b) {
  if (a.size() != b.size()) return true;
  for (size_t i = 0; i < a.size(); i++)
    if (a[i].enabled != b[i].enabled || strncmp(a[i].name, b[i].name, sizeof a[i].name) != 0) return true;
  return false;
}

bool actions_dirty() {
  ActionEditor &e = acts();
  return memcmp(&e.edit, &e.saved, sizeof e.edit) != 0;
}

bool dirty() {
  return !equal(s.working, s.baseline) || mods_differ(mods.edit, mods.saved) || cheat_tab.edit != cheat_tab.saved ||
         actions_dirty();
}

static bool entry_open() {
  if (s.view == VIEW_ENTRY) return true;
  for (const Origin &o : s.stack)
    if (o.view == VIEW_ENTRY) return true;
  return false;
}

bool pending_text() { return entry_open() && s.entry_text != s.text_start; }

bool restart_pending() { return config_restart_required(&s.working) || mods_differ(mods.saved, mods.at_start); }

// ---- The save ----

void (*g_save_step_hook)(int step);

// A rename is lasting only once its folder is synced too.
static void sync_folder(const std::string &folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || fsync(fd) != 0)
    log_printf("[settings] could not sync the folder %s: %s\n", folder.c_str(), strerror(errno));
  if (fd >= 0) close(fd);
}

static std::string folder_of(const char *path) {
  const char *slash = strrchr(path, '/');
  if (!slash) return ".";
  if (slash == path) return "/";
  return std::string(path, slash);
}

static void step_done(int step) {
  if (g_save_step_hook) g_save_step_hook(step);
}

// The menus' confirm and cancel rows a simple-layout profile leaves without a binding.
static std::string unset_menu_rows(const ActionEditor &e) {
  std::string list;
  static const char *const schemes[2] = {"Controller", "Keyboard"};
  for (int scheme = 0; scheme < 2; scheme++) {
    uint64_t unset = 0;
    act_rows_unset(&e.edit, scheme, &unset);
    for (int r = 0; r < act_row_count() && r < 64; r++) {
      if (!(unset >> r & 1)) continue;
      const act_row_def *row = act_row(r);
      if (row->actions[0] != 6 && row->actions[0] != 7) continue;
      if (!list.empty()) list += ", ";
      list += std::string(tr(row->label)) + " (" + tr(schemes[scheme]) + ")";
    }
  }
  return list;
}

bool save() {
  // 1. An entry still open is confirmed first; refused, the panel goes back to it with the reason.
  if (pending_text()) {
    std::string message;
    if (s.accept && s.accept(s.entry_text, message)) {
      s.text_start = s.entry_text;
    } else {
      while (s.view != VIEW_ENTRY && !s.stack.empty()) pop();
      s.status = message;
      return false;
    }
  }
  char message[512] = "";
  char path[CONFIG_PATH_MAX] = "";
  config_path(path, sizeof path);

  // 2. Settings.
  if (!config_save(&s.working, message, sizeof message)) {
    s.status = tr(message);
    return false;
  }
  sync_folder(folder_of(path));
  step_done(2);

  // 3. The mods' load order.
  if (mods_differ(mods.edit, mods.saved)) {
    message[0] = 0;
    if (!mods_save_order(mods.edit.data(), (int)mods.edit.size(), message, sizeof message)) {
      s.status = tr(message);
      return false;
    }
    sync_folder(mods_dir());
    mods.saved = mods.edit;
  }
  step_done(3);

  // 4. Cheat states.
  if (cheat_tab.edit != cheat_tab.saved) {
    std::vector<uint8_t> states(cheat_tab.edit.size());
    for (size_t i = 0; i < states.size(); i++) states[i] = cheat_tab.edit[i] ? 1 : 0;
    message[0] = 0;
    if (!cheats_set(states.data(), (int)states.size(), message, sizeof message)) {
      s.status = tr(message);
      return false;
    }
    sync_folder(cheats_dir());
    cheat_tab.saved = cheat_tab.edit;
  }
  step_done(4);

  // 5. The action profile, then live.
  ActionEditor &e = acts();
  if (actions_dirty()) {
    if (e.edit.Layout == 0) e.edit.Layout = e.layout;
    if (!act_save(path, &e.edit)) {
      s.status = tr("Could not save the game actions.");
      return false;
    }
    sync_folder(folder_of(path));
    act_use_profile(&e.edit);
    input_view_apply();
    e.saved = e.edit;
  }
  step_done(5);

  // 6-8. Saved; the second display takes its settings at once, under the lock its readers take.
  s.baseline = s.working;
  bottom_hud_settings hud{};
  hud.second_display = s.working.SecondDisplay;
  memcpy(hud.panels, s.working.Panels, sizeof hud.panels);
  hud.panels[sizeof hud.panels - 1] = 0;
  hud.background = s.working.Background;
  memcpy(hud.wallpaper, s.working.Wallpaper, sizeof hud.wallpaper);
  hud.wallpaper[sizeof hud.wallpaper - 1] = 0;
  bottom_hud_settings_set(hud);
  config_second_display_request();
  s.saved = true;
  s.status.clear();

  // 9. A simple layout that leaves the menus without confirm or cancel is saved, with a warning.
  if (e.layout == 1 && e.edit.Enable == 1) {
    std::string list = unset_menu_rows(e);
    if (!list.empty())
      s.status = fmt("Saved. Not set: %s. The menus cannot be used or left with the scheme that has it unset.",
                     list.c_str());
  }
  return true;
}

}  // namespace sp
