// Built with ThreadSanitizer: a game thread builds overlay frames and publishes snapshots, a present
// thread draws them (the renderer's side stubbed: commands are walked and their sets looked up), two
// plugin threads add and remove textures and another queues notices, for 500 frames; no data race may
// show.
#include <SDL.h>
#include <imgui.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "shell/config.h"
#include "ui/imgui_compat.h"
#include "ui/overlay_internal.h"
#include "ui/overlay_snapshot.h"
#include "ui/overlay_vk.h"

// The renderer as the overlay sees it, without a device.
static std::mutex s_vk;
// s_vk is a plain std::mutex, not a recursive one, so a thread that already holds it, as the
// present thread does around overlay_draw, must not come back through vk_lock.
void vk_lock() { s_vk.lock(); }
void vk_unlock() { s_vk.unlock(); }
// Pending and completed stay equal, so no submitted work ever appears to be still in flight.
uint64_t vk_pending_seq() { return 1; }
uint64_t vk_completed_seq() { return 1; }
static bool s_started;
bool ovk_start(const OverlayTarget *) { return s_started = true; }
bool ovk_started() { return s_started; }
bool ovk_use_pass(VkRenderPass) { return true; }
// The view's own handle serves as the set, so a non-null view gives a non-null set and no table is
// needed.
VkDescriptorSet ovk_set_for(VkImageView view, VkImageLayout) { return (VkDescriptorSet)view; }
void ovk_free_set(VkDescriptorSet) {}
bool ovk_atlas_upload(const unsigned char *, int, int) { return true; }
VkDescriptorSet ovk_atlas_set() { return (VkDescriptorSet)(uintptr_t)0xA71A5; }
void ovk_atlas_mark_drawn(VkDescriptorSet) {}
void ovk_collect(VkDescriptorSet) {}
static std::atomic<int> s_bound;
void ovk_render(const ImDrawData *data, VkCommandBuffer, uint32_t, uint32_t, VkDescriptorSet (*bind)(ImTextureID, void *),
                void *ctx) {
  // Walks each command of each list as a real renderer would, but only resolves its texture
  // through bind; a null set is not counted.
  for (int n = 0; n < data->CmdListsCount; n++)
    for (const ImDrawCmd &c : data->CmdLists[n]->CmdBuffer)
      if (bind(c.TextureId, ctx)) s_bound++;
}
// The neighbours of the frame.
bool settings_panel_key(int) { return false; }
bool settings_panel_mouse(int) { return false; }
bool settings_panel_wheel(int) { return false; }
void settings_panel_request_back() {}
void settings_panel_request_close() {}
bool settings_panel_dirty() { return false; }
void settings_panel(bool *open) {}
void settings_panel_before_frame(bool) {}
bool settings_panel_confirming() { return false; }
bool settings_panel_take_forge() { return false; }
int settings_panel_language() { return 0; }
int act_menu_confirm_policy() { return -1; }
int config_live_menu_confirm() { return 0; }
int config_show_fps() { return 0; }
bool pause_held() { return false; }
bool chat_composing(char *t, int) { return t[0] = 0, false; }
bool vk_hdr_stats(hdr_analysis_result *) { return false; }
void bv_cursor_publish(ImGuiMouseCursor) {}
bool forge_plugins_have(int) { return false; }
int forge_plugin_titles(const char **, int) { return 0; }
void forge_imgui_init(guest_cpu *) {}
void forge_imgui_run(guest_cpu *, int) {}
void log_printf(const char *, ...) {}
// Copies without escaping and cuts to fit: with cap 8 and len 10, seven bytes are copied, out[7]
// becomes 0 and 7 is returned. cap must be at least 1, because cap - 1 is unsigned.
size_t log_escape(char *out, size_t cap, const char *in, size_t len) {
  size_t n = len < cap - 1 ? len : cap - 1;
  memcpy(out, in, n);
  out[n] = 0;
  return n;
}
uint64_t g_present_count;
Config g_config;
bool shader_prewarm_progress(uint64_t *, uint64_t *) { return false; }
bool romfs_mods_progress(uint32_t *, uint32_t *) { return false; }
int config_language() { return 0; }
const char *settings_text(int, const char *text) { return text; }
void chat_position(float *x, float *y) { *x = 0, *y = 1; }
void chat_set_box(float, float, float, float) {}
int settings_panel_theme() { return 0; }
void mainq_post(void (*)(void *), void *) {}
SDL_Window *ui_window() { return nullptr; }
// Time moves 16 ms per call, whichever thread calls, so it follows the number of calls and not
// real time. The first call returns 16000001.
uint64_t plat_now_ns() {
  static std::atomic<uint64_t> t{1};
  return t += 16000000;
}
float g_font_size = 13;
float g_scale;
ImGuiStyle g_base_style;
void language_font_merge(int) {}

int main() {
  ImGui::CreateContext();
  ImGuiIO &io = ImGui::GetIO();
  // Without a file name ImGui neither loads nor saves window settings, so runs don't affect each
  // other.
  io.IniFilename = nullptr;
  io.Fonts->AddFontDefault();
  ovc_atlas_build();
  g_enabled = true;
  OverlayTarget t = {};
  t.pass = (VkRenderPass)(uintptr_t)1;
  t.width = 640;
  t.height = 360;
  {
    // The inner scope releases the lock before the threads start; the present thread could
    // otherwise never take it, and the joins below would hang.
    std::lock_guard<std::mutex> g(s_vk);
    overlay_draw(VK_NULL_HANDLE, &t);  // starts the renderer and publishes the size
  }
  set_open(true);
  std::atomic<bool> stop{false};
  std::atomic<int> frames{0};
  std::thread game([&] {
    while (frames < 500) {
      overlay_frame(nullptr);
      frames++;
    }
    // The other loops end only on this flag, which is set once 500 frames are built.
    stop = true;
  });
  std::thread present([&] {
    while (!stop) {
      std::lock_guard<std::mutex> g(s_vk);
      // Runs under the same hold of the lock as the draw. Setting the low bit keeps the made-up
      // view non-null: texture 0x1000 gives view 0x1001.
      overlay_user_textures_prepare([](uint32_t texture, const void *) { return (VkImageView)(uintptr_t)(texture | 1); });
      overlay_draw(VK_NULL_HANDLE, &t);
    }
  });
  // The two threads pass different bases, so their textures stay distinct while adds and removes
  // overlap with drawing.
  auto plugin = [&](uint32_t base) {
    while (!stop) {
      uint64_t h = overlay_user_texture_add(base, nullptr);
      overlay_user_texture_remove(h);
    }
  };
  std::thread p1(plugin, 0x1000), p2(plugin, 0x2000);
  std::thread notices([&] {
    for (int i = 0; !stop; i++) overlay_notice("notice", i % 2 ? "one" : "two");
  });
  game.join();
  present.join();
  p1.join();
  p2.join();
  notices.join();
  // The bound count varies with thread timing, so it is printed and not tested; races are reported
  // by ThreadSanitizer itself.
  printf("frames %d, commands bound %d\n", frames.load(), s_bound.load());
  return 0;
}
