// Built with ThreadSanitizer: a game thread builds settings panel frames with their input adapter (opening
// the panel again whenever it closes, editing a setting now and then so that it has unsaved changes and
// shows its dialogs, starting a key capture and a controller capture now and then, and now and then on the
// Mods tab, whose conflict scans run on their own threads and are dropped by reopenings and rescans while
// they run) while the main thread asks it to step back and to close, hands it keys, buttons, wheel steps and
// controller inputs, and reads its flags, for 500 frames; no data race may show, and every scan's result is
// freed once.
#include <imgui.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "input/act_live.h"
#include "input/actions.h"
#include "mods/cheats.h"
#include "mods/mods.h"
#include "net/friends.h"
#include "shell/config.h"
// The diagram's key_reserved() and the settings layer's key_reserved[] share one name; only the diagram's
// records are wanted from its header.
#define key_reserved bv_key_reserved_unused
#include "ui/binding_view.h"
#undef key_reserved
#include "ui/bottom_hud.h"
#include "ui/settings_internal.h"
#include "ui/settings_panel.h"

// The panel's neighbours, without their stores.
Config g_config;
Config config_defaults() {
  Config c{};
  c.MenuScale = 100;
  return c;
}
Config config_editable() { return config_defaults(); }
bool config_restart_key(const char *) { return false; }
bool config_path(char *b, size_t n) { return snprintf(b, n, "vornrecomp.ini"), true; }
bool config_help(const char *, char *b, size_t) { return b[0] = 0, false; }
bool config_validate(const Config *, char *, size_t) { return true; }
bool config_save(const Config *, char *, size_t) { return true; }
bool config_restart_required(const Config *) { return false; }
int config_live_menu_confirm() { return 0; }
void config_second_display_request() {}
bool config_second_display_available() { return false; }
bool config_range(const char *, float *min, float *max) { return *min = 0, *max = 100, true; }
void act_get_profile(action_profile *out) { memset(out, 0, sizeof *out); }
const action_profile *act_use_profile(const action_profile *p) { return p; }
int act_row_count() { return 0; }
const act_row_def *act_row(int) { return nullptr; }
int act_rows_unset(const action_profile *, int, uint64_t *) { return 0; }
int act_layout(const action_profile *) { return 2; }
const char *act_label(int) { return ""; }
bool act_save(const char *, const action_profile *) { return true; }
int act_menu_confirm_policy() { return -1; }
int act_row_state(const action_profile *, int, int, ActBinding *out) {
  if (out) memset(out, 0, sizeof *out);
  return 0;
}
void act_row_set(action_profile *, int, int, const ActBinding *) {}
bool act_rows_clash(const action_profile *, int, int, int) { return false; }
uint64_t act_row_claim(action_profile *, int, int, input_code, act_sources_fn, void *, bool) { return 0; }
const ActBinding *act_effective(const action_profile *, int, int, int, int *) { return nullptr; }
const ActBinding *act_default_binding(int, int) { return nullptr; }
int act_order(int, int *out, int capacity) { return capacity > 0 ? (out[0] = 0, 1) : 0; }
int act_find(const char *) { return -1; }
const char *act_name(int) { return "Dodge"; }
const char *act_weapon_name(int) { return "Weapon"; }
int act_input_device(input_code code) { return code >= 0x2000 ? 0 : 1; }
int act_input_label(input_code, char *b, size_t n) { return snprintf(b, n, "In"); }
int act_format_targets(uint64_t, char *b, size_t n) { return snprintf(b, n, "5"); }
bool act_parse_targets(const char *, uint64_t *out) { return *out = 0, true; }
const char *config_key_reserved(int32_t code) { return code == 58 ? "Settings" : nullptr; }
const char *config_key_name(int32_t) { return "Key"; }
void config_format_keys(const int32_t *, char *b, size_t n) { snprintf(b, n, "Key"); }
bool config_mod_bound(int) { return false; }
int32_t config_live_bind(int, int) { return 0; }
int host_input_sw_sources(int, int, input_code *, int) { return 0; }
bool input_view_dash_zr() { return false; }
int host_input_last_device() { return 0; }
const char *cheats_dir() { return "cheats"; }
const char *cheats_name(int) { return ""; }
const char *cheats_file(int) { return ""; }
bool cheats_master(int) { return false; }
int cheats_set(const uint8_t *, int, char *, size_t) { return 0; }
int cheats_add(const char *, char *, size_t) { return 0; }
int cheats_count() { return 0; }
bool cheats_on(int) { return false; }
void cheats_rescan() {}
const char *mods_dir() { return "mods"; }
// Three mods, each scan a little work on its own thread with a conflict list of its own, counted when
// made and when freed.
int mods_installed(ModEntry *items, int capacity) {
  int n = capacity < 3 ? capacity : 3;
  for (int i = 0; i < n; i++) {
    snprintf(items[i].name, sizeof items[i].name, "mod%d", i);
    items[i].enabled = 1;
  }
  return n;
}
std::atomic<int> g_scans_made{0}, g_scans_freed{0};
void modscan_run(const char (*names)[128], int count, mod_scan_result *r) {
  g_scans_made++;  // counted as it starts, so the wait at the end covers a scan still running
  memset(r, 0, sizeof *r);
  r->mod_count = count;
  for (int i = 0; i < count; i++) r->files[i] = (int)strlen(names[i]);
  std::this_thread::sleep_for(std::chrono::microseconds(300));
  r->conflicts = (mod_conflict *)calloc(1, sizeof(mod_conflict));
  r->conflicts[0] = {0, 1, 2, 0, "a.txt"};
  r->nconflicts = count >= 2 ? 1 : 0;
}
void modscan_free(mod_scan_result *r) {
  if (r->conflicts) g_scans_freed++;
  free(r->conflicts);
  r->conflicts = nullptr;
}
bool forge_plugins_have(int) { return false; }
int forge_plugin_titles(const char **, int) { return 0; }
char *plat_utf8_path(const char *path, char *out, size_t size) { return snprintf(out, size, "%s", path), out; }
int mods_save_order(const ModEntry *, int, char *, size_t) { return 0; }
void input_view_apply() {}
void bottom_hud_settings_set(const bottom_hud_settings &) {}
uint32_t overlay_face_position(uint32_t label) { return label; }
void mainq_call(void (*fn)(void *), void *arg) { fn(arg); }
void mainq_post(void (*)(void *), void *) {}  // the playback devices stay unread
void ui_request_import(int) {}
bool ui_action_failed() { return false; }
void ui_request_action(bool) {}
int ui_take_picked_folder(char *out, size_t) { return out[0] = 0, 0; }
// The multiplayer layer of the Network and Friends tabs: no hub, no friends.
int ldn_hub_status(const char *, const char *, int *, int *) { return 0; }
void ldn_hub_check(const char *, const char *) {}
bool ldn_session_code(char *out, size_t) { return out[0] = 0, false; }
bool ldn_join_code(const char *, const char *) { return false; }
int ldn_invite_state(char *out, size_t) { return out[0] = 0, 0; }
int ldn_my_friend_code(char *out, size_t) { return out[0] = 0, 0; }
int ldn_friends(LdnFriend *, int, int *status) { return status ? *status = 0 : 0, 0; }
const char *ldn_friend_add(const char *) { return nullptr; }
void ldn_friend_remove(const char *) {}
int ldn_friend_requests(ldn_friend_request *, int) { return 0; }
void ldn_friend_request_answer(const char *, int) {}
int ldn_hub_hunters(ldn_hub_hunter *, int) { return 0; }
void log_printf(const char *, ...) {}
// The diagram: clicked now and then, so that its clicks store into the captured input on this thread while
// the main thread's hooks store into it.
int act_default_button(int, bool) { return 1; }
int host_input_held(input_code *out, int capacity) { return capacity > 0 ? (out[0] = 4, 1) : 0; }
BVColors bv_colors_from(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) { return {}; }
float bv_fit_width(const BVParams &, float width) { return width; }
float bv_height(const BVParams &, float) { return 100; }
float bv_fit_scale(const BVParams &, float) { return 1; }
BVResult bv_draw(const char *id, float width, float height, const BVParams &) {
  static int n;
  ImGui::InvisibleButton(id, ImVec2(width > 1 ? width : 1, height));
  return {++n % 3 == 0 ? 4 : 0, 0, false};
}

int main() {
  ImGui::CreateContext();
  ImGuiIO &io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(1280, 720);
  io.DeltaTime = 1.0f / 60;
  unsigned char *pixels;
  int w, h;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  std::atomic<bool> stop{false};
  std::atomic<int> frames{0}, dirty_seen{0}, confirming_seen{0}, taken{0};
  std::thread game([&] {
    bool open = true;
    for (int i = 0; i < 500; i++) {
      if (i % 7 == 3 && sp::s.initialised) sp::s.working.VSync ^= 1;
      if (i % 5 == 0 && sp::s.initialised) sp::s.tab = sp::s.tab == 6 ? 0 : 6;  // scans start, finish, drop
      if (i % 13 == 7 && sp::s.initialised) sp::s.tab = i % 2 ? 3 : 4;  // the Network and Friends tabs
      if (i % 11 == 0 && sp::s.initialised && sp::s.tab == 6) sp::rescan_mods();
      bool in_main = sp::s.initialised && sp::s.view == sp::VIEW_MAIN;  // a capture at a time
      if (i % 11 == 5 && in_main) sp::capture(0, false);
      if (i % 13 == 8 && in_main) {  // a controller capture, ended by the main thread's pad input
        sp::acts().device = 0;
        sp::action_capture(0, false);
      }
      settings_panel_before_frame(open);
      ImGui::NewFrame();
      settings_panel(&open);
      ImGui::Render();
      if (!open) {
        settings_panel(&open);  // the overlay's closed call, then it opens again
        open = true;
      }
      frames++;
    }
    bool closed = false;
    settings_panel(&closed);
    stop = true;
  });
  int asked_at = 0, closed_in = -1;
  while (!stop) {
    if (frames - asked_at >= 3) {  // a few frames between requests, so that edits stay and dialogs show
      // One close request in every 50 frames, however many frames pass between two looks here.
      if (frames / 50 != closed_in) {
        closed_in = frames / 50;
        settings_panel_request_close();
      } else {
        settings_panel_request_back();
      }
      asked_at = frames;
    }
    taken += settings_panel_key(4) + settings_panel_mouse(3) + settings_panel_wheel(1);
    if (settings_panel_pad_capture()) settings_panel_pad(8192);
    dirty_seen += settings_panel_dirty();
    confirming_seen += settings_panel_confirming();
    std::this_thread::yield();
  }
  game.join();
  sp::mods.scan.reset();
  // Every scan's list is freed once, by the last of the panel and the scan thread to let go.
  for (int i = 0; i < 10000 && g_scans_freed < g_scans_made; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ImGui::DestroyContext();
  printf("%d frames, dirty seen %d times, confirming %d times, inputs taken %d times, %d scans made, %d freed\n",
         frames.load(), dirty_seen.load(), confirming_seen.load(), taken.load(), g_scans_made.load(),
         g_scans_freed.load());
  return frames == 500 && dirty_seen && confirming_seen && taken && !settings_panel_dirty() && g_scans_made > 1 &&
                 g_scans_freed == g_scans_made
             ? 0
             : 1;
}
