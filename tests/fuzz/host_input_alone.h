// Host input and the control channel without the rest of the runtime: the neighbours they call, reduced
// to what a parser or a race needs (a small committed guest window, renderer requests that do nothing).
// For programs built from a few runtime sources (the control fuzz target, the ThreadSanitizer run).
#pragma once
#include <SDL.h>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "input/host_input.h"
#include "ui/bottom_hud.h"
#include "ui/overlay.h"

uint8_t *g_guest_base;
std::atomic<int> g_clear_draw{-1}, g_shadow_scissor_mode{0}, g_dump_request{0}, g_gpuprof_request{0},
    g_hudtrace_request{0};
control_motion g_control_motion;
test_pointer g_test_ptr;
static const uint32_t LIVE_LO = 0x8000000, LIVE_HI = 0x8010000;

uint64_t plat_now_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint64_t)t.tv_sec * 1000000000ull + (uint64_t)t.tv_nsec;
}
bool plat_committed(uintptr_t address, uintptr_t *end) {
  uintptr_t lo = (uintptr_t)g_guest_base + LIVE_LO, hi = (uintptr_t)g_guest_base + LIVE_HI;
  bool in = address >= lo && address < hi;
  if (end) *end = in ? hi : address < lo ? lo : (address | 0xFFFF) + 1;
  return in;
}
void plat_commit(void *, size_t) {}
int plat_protect(void *, size_t, int) { return -1; }
bool plat_user_dir(char *, size_t) { return false; }
bool shot_name_ok(const char *name) { return name && *name && !strchr(name, '/') && !strstr(name, ".."); }
bool vk_request_shot(const char *) { return true; }
bool vk_request_burst(const char *, int) { return true; }
void vk_set_msaa(int) {}
void vk_cycle_msaa() {}
void bottom_hud_touch(bool, float, float) {}
void forge_test_hook(uint32_t) {}
void interp_add_range(uint32_t, uint32_t) {}
int dispatch_interpret(uint32_t, uint32_t) { return -1; }
void *dispatch_lookup(uint32_t) { return nullptr; }
void interp_watch(uint32_t, int32_t) {}
void interp_read_watch(uint32_t, uint32_t) {}
void fntrace_set(uint32_t, uint32_t, int32_t, uint32_t, uint32_t) {}
void fnnew_set(uint32_t, uint32_t, int32_t) {}
void textinput_type(const char *) {}
void textinput_key(int) {}
bool textinput_active() { return false; }
bool textinput_event(const SDL_Event *) { return false; }
bool overlay_wants_text() { return false; }
bool overlay_event(const SDL_Event *) { return false; }
bool overlay_menu_open() { return false; }
void pause_toggle() {}
bool pause_resume() { return false; }
bool pause_wanted() { return false; }
uint32_t ui_toggle_fullscreen() { return 0; }
SDL_Window *ui_window() { return nullptr; }
SDL_Window *host_input_window() { return nullptr; }

// The hooks on the game's code that the wheel and the control channel reach.
void wheel_turn(int) {}
void mousecam_status() {}
void input_view_status() {}
