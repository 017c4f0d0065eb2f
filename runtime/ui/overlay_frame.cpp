// One overlay frame, built on the game's thread: whether anything is shown at all, display size, scale
// and time step, the queued input, the windows in their fixed order (settings panel, plugin menu, plugin
// windows, displays, loading box), the font atlas uploaded when it changed, and the snapshot of the draw
// data that the present pass replays.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <vector>

#include "game/chat.h"
#include "mods/forge_imgui.h"
#include "nvn/vulkan/hdr/hdr_stats.h"
#include "nvn/vulkan/vk.h"
#include "shell/config.h"
#include "shell/log.h"
#include "shell/pause.h"
#include "shell/plat.h"
#include "ui/binding_view_cursor.h"
#include "ui/imgui_compat.h"
#include "ui/overlay_internal.h"
#include "ui/overlay_snapshot.h"
#include "ui/overlay_vk.h"
#include "ui/settings_panel.h"

std::atomic<bool> g_ready;
std::atomic<uint32_t> g_disp_w, g_disp_h;
std::mutex g_snap_lock;
Snapshot g_snap;
uint64_t (*g_overlay_clock)() = plat_now_ns;

static uint64_t g_last_ns;
static bool g_plugins_init;
static unsigned s_uploaded_gen = ~0u;  // the atlas generation the renderer has
static std::atomic<uint64_t> s_frames;

uint64_t overlay_frames_built() { return s_frames.load(); }

void snapshot_clear(Snapshot &s) {
  for (ImDrawList *l : s.lists) IM_DELETE(l);
  s.lists.clear();
  s.data = ImDrawData();
  s.atlas = VK_NULL_HANDLE;
}

// Uploads the atlas when a build changed it (taking the renderer lock unless the caller holds it); false
// when no descriptor set was free.
static bool atlas_current(ImGuiIO &io, bool renderer_locked = false) {
  unsigned gen = ovc_atlas_generation();
  if (gen == s_uploaded_gen && io.Fonts->TexID) return true;
  unsigned char *px;
  int w, h;
  io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
  if (!renderer_locked) vk_lock();
  bool ok = ovk_atlas_upload(px, w, h);
  VkDescriptorSet set = ovk_atlas_set();
  if (!renderer_locked) vk_unlock();
  if (!ok) {
    static int told;
    if (told++ < 8) log_printf("[forge] ImGui texture %dx%d: no descriptor set free, again next frame\n", w, h);
    return false;
  }
  io.Fonts->SetTexID((ImTextureID)(uintptr_t)set);
  s_uploaded_gen = gen;
  return true;
}

// The plugin menu has the controller's focus: no item active, no popup open, and the navigation window is
// the root window "forge".
static bool forge_has_focus() {
  ImGuiContext &g = *GImGui;
  ImGuiWindow *nav = g.NavWindow;
  return g_forge_open.load() && g.ActiveId == 0 && g.OpenPopupStack.Size == 0 && nav && nav->RootWindow == nav &&
         strcmp(nav->Name, "forge") == 0;
}

static void plugin_menu(guest_cpu *ctx, float s, bool focused) {
  bool keep = true;
  if (focused && ovc_pad_pressed(OVC_PAD_FACE_RIGHT)) keep = false;
  ImGui::SetNextWindowPos(ImVec2(40 * s, 40 * s), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowSize(ImVec2(420 * s, 360 * s), ImGuiCond_FirstUseEver);
  if (ImGui::Begin("forge", &keep, 0)) {
    if (ImGui::CollapsingHeader("About Forge")) {
      ImGui::Text("Version: %s", "1.5.1");
      ovc_separator_text("Developers");
      ImGui::BulletText("%s", "The Forge framework's authors");
      ovc_separator_text("Libraries Used");
      for (const char *lib : {"devkitARM/libnx (32-bit)", "NNSDK", "switch-tools", "iniparser", "Dear ImGui"})
        ImGui::BulletText("%s", lib);
    }
    if (ImGui::CollapsingHeader("Loaded Plugins")) {
      const char *titles[16] = {};
      int n = forge_plugin_titles(titles, 16);
      for (int i = 0; i < n && i < 16; i++)
        if (titles[i]) ImGui::BulletText("%s", titles[i]);
    }
    if (ImGui::CollapsingHeader("Plugin UI")) forge_imgui_run(ctx, 1);
  }
  ImGui::End();
  if (!keep) set_open(false);
}

// Display size, interface scale (the style and the atlas rebuilt when it changed) and time step of a
// frame; returns the scale.
static float size_and_step(uint32_t w, uint32_t h, uint64_t now) {
  ImGuiIO &io = ImGui::GetIO();
  io.DisplaySize = ImVec2((float)w, (float)h);
  io.DisplayFramebufferScale = ImVec2(1, 1);
  float s = (float)h / 720.0f;
  if (s < 1) s = 1;
  if (s != g_scale) {
    ImGui::GetStyle() = g_base_style;
    ImGui::GetStyle().ScaleAllSizes(s);
    ovc_atlas_set_size(g_font_size * s);  // 1.86 has no font scale: the atlas is baked at the new size
    g_scale = s;
  }
  if (g_last_ns == 0) {
    io.DeltaTime = 1.0f / 30;
  } else {
    double dt = (double)(now - g_last_ns) / 1e9;
    io.DeltaTime = (float)(dt < 0.0001 ? 0.0001 : dt > 0.1 ? 0.1 : dt);
  }
  g_last_ns = now;
  return s;
}

static VkDescriptorSet atlas_only(ImTextureID id, void *atlas) {
  return (VkDescriptorSet)(uintptr_t)id == (VkDescriptorSet)atlas ? (VkDescriptorSet)atlas : VK_NULL_HANDLE;
}

// A frame holding only the loading box at full opacity, built and drawn on the presenting thread (renderer
// lock and g_frame_lock held); no queued input is applied. Nothing is drawn when the atlas cannot be made.
void loading_frame(VkCommandBuffer cmd, const OverlayTarget *t) {
  uint64_t now = g_overlay_clock();
  language_font_merge(config_language());
  float s = size_and_step(t->width, t->height, now);
  ImGuiIO &io = ImGui::GetIO();
  if (!atlas_current(io, true)) return;
  ImGui::NewFrame();
  draw_loading(now, s, 1);
  ImGui::Render();
  VkDescriptorSet atlas = (VkDescriptorSet)(uintptr_t)io.Fonts->TexID;
  ovk_atlas_mark_drawn(atlas);
  ovk_render(ImGui::GetDrawData(), cmd, t->width, t->height, atlas_only, (void *)atlas);
}

void overlay_frame(guest_cpu *ctx) {
  // 1-2.
  if (!g_ready.load()) return;
  std::lock_guard<std::mutex> frame(g_frame_lock);
  ImGuiIO &io = ImGui::GetIO();
  // 3.
  if (!g_settings_open.load()) {
    bool closed = false;
    settings_panel(&closed);
  }
  // 4-9.
  bool menu = g_open.load();
  bool plugin_windows = forge_plugins_have(2);
  uint64_t now = g_overlay_clock();
  bool notices = notices_expire(now);
  char chat[256];
  bool typing = chat_composing(chat, sizeof chat);
  g_wants_text.store(menu && io.WantTextInput);
  float loading = loading_opacity(now);
  static hdr_analysis_result s_hdr;  // filled while the view is on
  hdr_analysis_result *hdr = &s_hdr;
  bool hdr_on = vk_hdr_stats(hdr);
  bool paused = pause_held();
  bool fps = config_show_fps();
  // 10. Nothing to show: no snapshot, the input drained, the time base reset.
  if (!(typing || menu || paused || fps || hdr_on || loading != 0 || notices || plugin_windows)) {
    {
      std::lock_guard<std::mutex> snap(g_snap_lock);
      if (g_snap.data.Valid) snapshot_clear(g_snap);
      apply_input(io);
    }
    g_last_ns = 0;
    return;
  }
  // 11.
  uint32_t w = g_disp_w.load(), h = g_disp_h.load();
  if (!w || !h) return;
  // 12-15.
  language_font_merge(settings_panel_language());
  float s = size_and_step(w, h, now);
  bool atlas_ok = atlas_current(io);
  apply_input(io);
  // 16-19.
  if (!g_plugins_init) {
    g_plugins_init = true;
    forge_imgui_init(ctx);
  }
  bool focused = forge_has_focus();
  if (!g_forge_over.load()) settings_panel_before_frame(g_settings_open.load());
  // 20-21.
  ImGui::NewFrame();
  if (!g_forge_over.load()) {
    bool open = g_settings_open.load();
    settings_panel(&open);
    if (settings_panel_confirming()) open = true;
    if (open != g_settings_open.load()) {
      g_settings_open.store(open);
      set_open(g_forge_open.load());
    }
    if (settings_panel_take_forge() && g_settings_open.load()) {
      g_forge_over.store(true);
      set_open(true);
      ImGui::SetNextWindowFocus();
    }
  }
  // 22-25.
  if (g_forge_open.load()) plugin_menu(ctx, s, focused);
  forge_imgui_run(ctx, 2);
  if (paused) draw_pause_banner(s);
  if (notices) draw_first_notice(now, s);
  if (typing) draw_chat_box(chat, now, s);
  if (fps) draw_frame_counter(s);
  if (hdr_on) draw_hdr_stats(hdr, s);
  if (loading != 0) draw_loading(now, s, loading);
  // 26.
  ImGui::Render();
  bv_cursor_publish(ImGui::GetMouseCursor());  // the binding diagram's hand and not-allowed pointers
  g_wants_text.store(g_open.load() && io.WantTextInput);
  // 27-29.
  snapshot_publish(atlas_ok ? ImGui::GetDrawData() : nullptr);
  s_frames++;
}

void snapshot_publish(const ImDrawData *dd) {
  std::lock_guard<std::mutex> snap(g_snap_lock);
  snapshot_clear(g_snap);
  if (!dd || !dd->Valid) return;  // an empty snapshot: nothing drawn this frame
  for (int i = 0; i < dd->CmdListsCount; i++) g_snap.lists.push_back(dd->CmdLists[i]->CloneOutput());
  g_snap.data.Valid = true;
  g_snap.data.CmdLists = g_snap.lists.data();
  g_snap.data.CmdListsCount = (int)g_snap.lists.size();
  g_snap.data.TotalIdxCount = dd->TotalIdxCount;
  g_snap.data.TotalVtxCount = dd->TotalVtxCount;
  g_snap.data.DisplayPos = dd->DisplayPos;
  g_snap.data.DisplaySize = dd->DisplaySize;
  g_snap.data.FramebufferScale = dd->FramebufferScale;
  g_snap.atlas = (VkDescriptorSet)(uintptr_t)ImGui::GetIO().Fonts->TexID;
}
