// Built with ThreadSanitizer: the main thread routes events and publishes controller states while a game
// thread builds frames (draining the queue into ImGui) and opens and closes the plugin menu; the
// sanitizer must see no data race in the queue, the pad record and the menu flags.
#include <SDL.h>
#include <imgui.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <thread>

#include "ui/overlay_internal.h"

// The neighbours the input unit calls, as small stand-ins.
bool settings_panel_key(int) { return false; }
bool settings_panel_mouse(int) { return false; }
bool settings_panel_wheel(int) { return false; }
void settings_panel_request_back() {}
void settings_panel_request_close() {}
bool settings_panel_dirty() { return false; }
int act_menu_confirm_policy() { return -1; }
int config_live_menu_confirm() { return 1; }
void log_printf(const char *, ...) {}
void mainq_post(void (*fn)(void *), void *arg) {}
SDL_Window *ui_window() { return nullptr; }

int main() {
  ImGui::CreateContext();
  ImGuiIO &io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.Fonts->AddFontDefault();
  io.Fonts->Build();
  g_enabled = true;
  g_menu_key = SDL_SCANCODE_INSERT;
  std::atomic<bool> stop{false};
  std::atomic<int> frames{0};
  std::thread game([&] {
    for (int i = 0; !stop; i++) {
      std::lock_guard<std::mutex> g(g_frame_lock);
      io.DisplaySize = ImVec2(640, 360);
      io.DeltaTime = 1.0f / 60;
      apply_input(io);
      ImGui::NewFrame();
      ImGui::Begin("w");
      ImGui::Button("b");
      ImGui::End();
      ImGui::Render();
      g_wants_text = io.WantTextInput;
      if (i % 7 == 0) set_open(!g_forge_open.load());
      frames++;
    }
  });
  for (int i = 0; i < 20000 || frames < 200; i++) {
    SDL_Event e{};
    switch (i % 5) {
      case 0:
        e.type = SDL_MOUSEMOTION;
        e.motion.x = i % 640;
        e.motion.y = i % 360;
        break;
      case 1:
        e.type = (i / 5) % 2 ? SDL_MOUSEBUTTONUP : SDL_MOUSEBUTTONDOWN;
        e.button.button = 1;
        break;
      case 2:
        e.type = (i / 5) % 2 ? SDL_KEYUP : SDL_KEYDOWN;
        e.key.keysym.scancode = SDL_SCANCODE_A;
        e.key.keysym.sym = SDLK_a;
        break;
      case 3:
        e.type = SDL_KEYDOWN;
        e.key.keysym.scancode = i % 1000 == 3 ? SDL_SCANCODE_INSERT : SDL_SCANCODE_F1;
        e.key.repeat = i % 1000 != 3;
        break;
      default: {
        OverlayPad p{};
        p.a = i % 2;
        p.lx = (float)(i % 3) - 1;
        overlay_pad(&p);
        uint32_t pos[4] = {(uint32_t)(i % 2), (uint32_t)(1 - i % 2), 3, 2};
        overlay_face_positions(pos);
        continue;
      }
    }
    overlay_event(&e);
    (void)overlay_menu_open();
    (void)overlay_wants_text();
  }
  stop = true;
  game.join();
  printf("frames %d, queued %zu\n", frames.load(), overlay_queued());
  return 0;
}
