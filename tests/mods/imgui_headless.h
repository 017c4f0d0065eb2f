// The headless overlay of the bridge tests: one host ImGui context with its built-in font atlas built and a
// 1280 x 720 display, whose frame runs forge_imgui_init the first time, NewFrame, the plugins' windows
// (forge_imgui_run(ctx, 2)), their menu sections inside a window when asked, and Render. The guest side is
// the test's guest window with a context whose stack lies in the host-allocated area.
#pragma once
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <functional>
#include <vector>

#include "core/dispatch.h"
#include "core/guest_cpu.h"
#include "core/hle.h"
#include "mods/imgui_bridge.h"
#include "mods/imgui_wrap.h"
#include "os/kernel/kernel_fixture.h"

#include "mods/forge.h"

// A started plugin in the plugin host's table whose ImGui callback `which` (0 init, 1 menu section, 2 free
// windows) is fn (0 none): what the bridge's entry points call.
inline void set_plugin_imgui(int which, uint32_t fn) {
  forge_plugin &p = g_forge_plugins[0];
  p.started = 1;
  p.on_imgui[which] = fn;
  if (g_forge_nplugins < 1) g_forge_nplugins = 1;
}
inline void clear_plugins_imgui() {
  g_forge_plugins[0] = forge_plugin{};
  g_forge_nplugins = 0;
}

struct headless_overlay {
  ImGuiContext *ctx = nullptr;
  bool inited = false;
  guest_cpu cpu{};
  uint32_t stack = 0;

  headless_overlay() {
    kernel_boot();
    ig_install_allocator();
    ctx = ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1280, 720);
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;  // as the overlay's renderer: large meshes
    io.DeltaTime = 1.0f / 60;
    io.IniFilename = nullptr;
    unsigned char *px;
    int w, h;
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    stack = hle_alloc(64 * 1024);
    cpu.r[GUEST_SP] = stack + 64 * 1024 - 256;
    clear_plugins_imgui();
  }
  ~headless_overlay() {
    ImGui::DestroyContext(ctx);
    clear_plugins_imgui();
  }

  // One overlay frame; `native` draws inside the frame beside the plugins, `menu` adds the menu window.
  void frame(bool menu = false, const std::function<void()> &native = {}) {
    ImGui::SetCurrentContext(ctx);
    // as the overlay: the plugins' set-up before the first frame, the atlas rebuilt when they added fonts
    if (!inited) {
      forge_imgui_init(&cpu);
      inited = true;
    }
    if (!ImGui::GetIO().Fonts->IsBuilt()) {
      unsigned char *px;
      int w, h;
      ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    }
    ImGui::NewFrame();
    forge_imgui_run(&cpu, 2);
    if (menu) {
      ImGui::Begin("Forge");
      forge_imgui_run(&cpu, 1);
      ImGui::End();
    }
    if (native) native();
    ImGui::Render();
  }

  // The frame's vertices and indices, list by list.
  static std::vector<uint8_t> draw_bytes() {
    std::vector<uint8_t> out;
    ImDrawData *d = ImGui::GetDrawData();
    for (int i = 0; d && i < d->CmdListsCount; i++) {
      const ImDrawList *l = d->CmdLists[i];
      auto *v = (const uint8_t *)l->VtxBuffer.Data;
      auto *x = (const uint8_t *)l->IdxBuffer.Data;
      out.insert(out.end(), v, v + l->VtxBuffer.Size * sizeof(ImDrawVert));
      out.insert(out.end(), x, x + l->IdxBuffer.Size * sizeof(ImDrawIdx));
    }
    return out;
  }
};

// Calls made by a test as if from a plugin's ImGui callback (the bridge refuses others).
struct as_plugin_callback {
  as_plugin_callback() { t_in_callbacks++; }
  ~as_plugin_callback() { t_in_callbacks--; }
};

// A "guest" function: a host function at a guest address, as the tests' plugins.
inline uint32_t guest_fn(const char *name, host_fn fn) { return hle_register(name, fn); }

// Guest memory for test data (zeroed, never freed).
inline uint32_t gmem(uint32_t size) { return hle_alloc(size); }
inline uint32_t gstr(const char *text) {
  uint32_t a = gmem((uint32_t)strlen(text) + 1);
  memcpy(g_guest_base + a, text, strlen(text) + 1);
  return a;
}
inline void gput32(uint32_t a, uint32_t v) { memcpy(g_guest_base + a, &v, 4); }
inline uint32_t gget32(uint32_t a) {
  uint32_t v;
  memcpy(&v, g_guest_base + a, 4);
  return v;
}
inline uint32_t fbits(float f) {
  uint32_t v;
  memcpy(&v, &f, 4);
  return v;
}
