// What other threads and the overlay ask of the settings panel besides its frame: the inputs a running
// capture takes, the close request, and the input adapter that gives each frame its presses. ImGui 1.86
// has no key ownership: while the panel is open the adapter reads its keys and controller buttons from the
// raw state, counts presses and repeats itself, and takes those inputs out of ImGui's view for the frame,
// so that neither ImGui's own navigation nor a plugin window acts on them.
#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <atomic>
#include <cstring>

#include "shell/log.h"
#include "shell/ui.h"
#include "ui/imgui_compat.h"
#include "ui/settings_edit.h"
#include "ui/settings_internal.h"
#include "ui/settings_panel.h"

namespace sp {

// A close request waits for a panel frame to take it; none comes while the overlay's frames are not built.
static std::atomic<bool> s_exiting;

// ---- The input adapter ----

// What the adapter reads, by its place in the tables below.
enum {
  IN_UP, IN_DOWN, IN_LEFT, IN_RIGHT,  // arrows, D-pad and left stick together
  IN_TAB, IN_HOME, IN_END, IN_PAGE_UP, IN_PAGE_DOWN,
  IN_ESCAPE, IN_ENTER, IN_SPACE, IN_BACKSPACE, IN_DELETE, IN_S, IN_A, IN_V,
  IN_FACE_DOWN, IN_FACE_RIGHT, IN_FACE_UP, IN_L1, IN_R1,
  IN_COUNT
};

// Keys of each input (0 ends a list) and its pad buttons (-1 ends).
struct Source {
  int keys[3];
  int pads[3];
};
static const Source k_sources[IN_COUNT] = {
    {{SDL_SCANCODE_UP, 0}, {OVC_PAD_DPAD_UP, OVC_PAD_LSTICK_UP, -1}},
    {{SDL_SCANCODE_DOWN, 0}, {OVC_PAD_DPAD_DOWN, OVC_PAD_LSTICK_DOWN, -1}},
    {{SDL_SCANCODE_LEFT, 0}, {OVC_PAD_DPAD_LEFT, OVC_PAD_LSTICK_LEFT, -1}},
    {{SDL_SCANCODE_RIGHT, 0}, {OVC_PAD_DPAD_RIGHT, OVC_PAD_LSTICK_RIGHT, -1}},
    {{SDL_SCANCODE_TAB, 0}, {-1}},
    {{SDL_SCANCODE_HOME, 0}, {-1}},
    {{SDL_SCANCODE_END, 0}, {-1}},
    {{SDL_SCANCODE_PAGEUP, 0}, {-1}},
    {{SDL_SCANCODE_PAGEDOWN, 0}, {-1}},
    {{SDL_SCANCODE_ESCAPE, 0}, {-1}},
    {{SDL_SCANCODE_RETURN, SDL_SCANCODE_KP_ENTER, 0}, {-1}},
    {{SDL_SCANCODE_SPACE, 0}, {-1}},
    {{SDL_SCANCODE_BACKSPACE, 0}, {-1}},
    {{SDL_SCANCODE_DELETE, 0}, {-1}},
    {{SDL_SCANCODE_S, 0}, {-1}},  // the key index space gives letters by the layout
    {{SDL_SCANCODE_A, 0}, {-1}},
    {{SDL_SCANCODE_V, 0}, {-1}},
    {{0}, {OVC_PAD_FACE_DOWN, -1}},
    {{0}, {OVC_PAD_FACE_RIGHT, -1}},
    {{0}, {OVC_PAD_FACE_UP, -1}},
    {{0}, {OVC_PAD_L1, -1}},
    {{0}, {OVC_PAD_R1, -1}},
};

// Held times of each input in seconds, -1 while it is up.
static float s_held[IN_COUNT];
static bool s_held_ready;

static bool source_down(const Source &src) {
  for (int k : src.keys) {
    if (!k) break;
    if (ovc_key_raw(k)) return true;
  }
  for (int p : src.pads) {
    if (p < 0) break;
    if (ovc_pad_down(p)) return true;
  }
  return false;
}

// Presses of this frame: 1 for a new press, then ImGui's typematic repeats over its delay and rate.
struct Presses {
  int n[IN_COUNT];
  bool down[IN_COUNT];
  int first(int i) const { return n[i] > 0 && s_held[i] == 0; }  // a new press, no repeat
};

static Presses count_presses(float dt) {
  Presses p{};
  if (!s_held_ready) {
    for (float &h : s_held) h = -1;
    s_held_ready = true;
  }
  for (int i = 0; i < IN_COUNT; i++) {
    p.down[i] = source_down(k_sources[i]);
    float was = s_held[i];
    if (!p.down[i]) {
      s_held[i] = -1;
      continue;
    }
    s_held[i] = was < 0 ? 0 : was + dt;
    p.n[i] = was < 0 ? 1 : ImGui::CalcTypematicRepeatAmount(was, s_held[i], 0.275f, 0.05f);
  }
  return p;
}

// The keys and navigation inputs the panel keeps from ImGui while it is open.
// Enter and Space go in every view: 1.86 makes them activations of ImGui's own navigation item.
static void take_from_imgui(ImGuiIO &io) {
  static const int keys[] = {SDL_SCANCODE_ESCAPE, SDL_SCANCODE_UP,   SDL_SCANCODE_DOWN, SDL_SCANCODE_LEFT,
                             SDL_SCANCODE_RIGHT,  SDL_SCANCODE_TAB,  SDL_SCANCODE_HOME, SDL_SCANCODE_END,
                             SDL_SCANCODE_RETURN, SDL_SCANCODE_KP_ENTER, SDL_SCANCODE_SPACE};
  for (int k : keys) io.KeysDown[k] = false;
  static const int nav[] = {ImGuiNavInput_Activate,    ImGuiNavInput_Cancel,     ImGuiNavInput_Input,
                            ImGuiNavInput_Menu,        ImGuiNavInput_DpadUp,     ImGuiNavInput_DpadDown,
                            ImGuiNavInput_DpadLeft,    ImGuiNavInput_DpadRight,  ImGuiNavInput_LStickUp,
                            ImGuiNavInput_LStickDown,  ImGuiNavInput_LStickLeft, ImGuiNavInput_LStickRight,
                            ImGuiNavInput_FocusPrev,   ImGuiNavInput_FocusNext};
  for (int n : nav) io.NavInputs[n] = 0;
}

void before_frame(bool open) {
  if (!open && !request_exit.load()) {
    for (float &h : s_held) h = -1;
    s_held_ready = true;
    return;
  }
  ImGuiIO &io = ImGui::GetIO();
  Presses p = count_presses(io.DeltaTime);
  PanelInput in{};
  bool entry = s.initialised && s.view == VIEW_ENTRY;
  in.shift = io.KeyShift;
  bool ctrl = io.KeyCtrl;
  in.vertical = p.n[IN_DOWN] - p.n[IN_UP];
  in.horizontal = p.n[IN_RIGHT] - p.n[IN_LEFT];
  if (p.n[IN_TAB] && !in.vertical) {
    in.vertical = in.shift ? -p.n[IN_TAB] : p.n[IN_TAB];
    in.by_tab = true;
  }
  in.home = p.first(IN_HOME);
  in.end = p.first(IN_END);
  in.pages = p.n[IN_PAGE_DOWN] - p.n[IN_PAGE_UP];
  in.held = p.down[IN_DOWN] ? 1 : p.down[IN_UP] ? -1 : 0;
  in.back = p.first(IN_ESCAPE) || p.first(IN_FACE_RIGHT);
  bool enter = p.first(IN_ENTER);
  in.enter = enter;
  in.activate = p.first(IN_FACE_DOWN) || (!entry && (enter || p.first(IN_SPACE)));
  in.face_up = p.first(IN_FACE_UP);
  in.ctrl_s = ctrl && p.first(IN_S);
  in.ctrl_a = ctrl && p.first(IN_A);
  in.ctrl_v = ctrl && p.first(IN_V);
  in.l1 = p.first(IN_L1);
  in.r1 = p.first(IN_R1);
  in.backspace = p.n[IN_BACKSPACE] > 0;
  in.del = p.n[IN_DELETE] > 0;
  for (int i = 0; i < io.InputQueueCharacters.Size; i++) {
    unsigned c = io.InputQueueCharacters[i];
    if (c >= 0x20 && c != 0x7F) in.typed += utf8_of_unit(c);
  }
  g_panel_input = in;
  take_from_imgui(io);
}

void hooks_reset_for_test() {
  for (float &h : s_held) h = -1;
  s_held_ready = true;
  s_exiting = false;
  for (std::atomic<bool> *f : {&is_dirty, &is_confirming, &is_capturing, &capture_mouse, &capture_pad, &capture_pointing,
                               &capture_wheel, &request_back, &request_exit})
    f->store(false);
  captured_key = -1;
}

}  // namespace sp

// ---- What the overlay and host input ask of the panel ----

using namespace sp;

bool settings_panel_key(int scancode) {
  if (!is_capturing.load()) return false;
  captured_key.store(scancode);
  return true;
}

bool settings_panel_mouse(int button) {
  if (button < 1 || button > 5 || !capture_mouse.load()) return false;
  if (button == 1 && capture_pointing.load()) return false;  // a click on a row or the diagram stays a click
  captured_key.store(4096 + button);
  return true;
}

bool settings_panel_wheel(int steps) {
  if (steps == 0 || !capture_wheel.load()) return false;
  captured_key.store(steps > 0 ? 4112 : 4113);
  return true;
}

bool settings_panel_pad_capture() { return capture_pad.load(); }

void settings_panel_pad(uint32_t code) {
  if (capture_pad.load()) captured_key.store((int)code);
}

// The exit dialog shows at the panel's next frame. A second request while the first still waits for a frame
// means none is coming (the overlay's frames are not built): the program exits, so that a user can always
// quit.
void settings_panel_request_close() {
  if (!request_exit.exchange(true)) return;
  if (s_exiting.exchange(true)) return;
  log_printf("[settings] a second close request came before the exit dialog could show: exiting\n");
  ui_request_action(false);
}

void settings_panel_before_frame(bool open) { before_frame(open); }
