// Built with ThreadSanitizer: a game thread builds settings panel frames (opening it again whenever it
// closes, editing a setting now and then so that it has unsaved changes and shows its dialogs) while the
// main thread asks it to step back and reads its flags, for 500 frames; no data race may show.
#include <imgui.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "input/act_live.h"
#include "input/actions.h"
#include "mods/cheats.h"
#include "mods/mods.h"
#include "shell/config.h"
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
int mods_installed(ModEntry *, int) { return 0; }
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
void log_printf(const char *, ...) {}
namespace sp {
void draw_bind_view(float, float, bool) {}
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
  std::atomic<int> frames{0}, dirty_seen{0}, confirming_seen{0};
  std::thread game([&] {
    bool open = true;
    for (int i = 0; i < 500; i++) {
      if (i % 7 == 3 && sp::s.initialised) sp::s.working.VSync ^= 1;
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
  int asked_at = 0;
  while (!stop) {
    if (frames - asked_at >= 3) {  // a few frames between requests, so that edits stay and dialogs show
      settings_panel_request_back();
      asked_at = frames;
    }
    dirty_seen += settings_panel_dirty();
    confirming_seen += settings_panel_confirming();
    std::this_thread::yield();
  }
  game.join();
  ImGui::DestroyContext();
  printf("%d frames, dirty seen %d times, confirming %d times\n", frames.load(), dirty_seen.load(),
         confirming_seen.load());
  return frames == 500 && dirty_seen && confirming_seen && !settings_panel_dirty() ? 0 : 1;
}
