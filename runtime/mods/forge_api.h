// The plugin API's input and file calls and the plugin host's share of fault and crash reports: what other
// modules and the tests reach of them besides the guest symbols (the graphics entry points are in
// nvn/nvn_deps.h).
#pragma once
#include <cstddef>
#include <cstdint>

#include "input/host_input.h"  // mod_mouse

struct guest_cpu;

// ---- Input ----
// Where the frame's snapshot reads from: the input layer, the keyboard, the window, the overlay. Tests
// put their own in; the defaults are the runtime's.
struct forge_input_sources {
  uint64_t (*npad)(int32_t sticks[4]);
  const uint8_t *(*keyboard)(int *count);  // SDL's keyboard state and its scancode count
  bool (*window_size)(int *w, int *h);     // false without a window
  bool (*relative)();                      // the mouse is in relative mode
  void (*mouse_take)(mod_mouse *out);
  int32_t (*key_take)();
  bool (*menu_open)();  // an overlay menu is open
  bool (*typing)();     // text entry is active (a text field of the overlay, the host's text entry, the chat box)
};
extern forge_input_sources g_forge_input;

// A window position in points to the console screen's 1280 x 720 interface, through the letterbox of
// the render aspect and the interface anchor aspect; false outside the picture or for a size of 0.
bool window_to_screen(int w, int h, float x, float y, float *sx, float *sy);

// The snapshot as the input calls read it.
struct forge_input_state {
  uint64_t in_now, in_prev;
  int32_t in_sticks[4];
  uint8_t in_connected;
  uint8_t keys_now[256], keys_prev[256];
  uint8_t touch_down;
  float touch_x, touch_y;
  uint8_t mouse_on;
  float mouse_x, mouse_y;
  uint32_t mouse_buttons;
  float mouse_dx, mouse_dy;
  int32_t pressed_key;
};
const forge_input_state *forge_input_state_now();
void forge_input_reset();  // tests

// ---- Files ----
// Where the save-data mount function and flag byte are, as offsets from main's code, and the save-data
// singleton's class id (game_constants.h gives them; tests point them at their fixture).
struct forge_save_fns {
  uint32_t mount, flag, singleton_id;
};
extern forge_save_fns g_forge_save;

enum { FORGE_OPEN_FILES = 64, FORGE_FS_CALL = 512 };
struct forge_open_file {
  uint32_t handle;
  uint32_t mode;
  char path[200];    // empty: the slot is free
  char plugin[200];  // the caller's description
};
// The table under forge_lock (tests read it).
extern forge_open_file open_files[FORGE_OPEN_FILES];
// The thread's plugin file call in progress (empty when none).
extern thread_local char fs_call[FORGE_FS_CALL];
uint32_t forge_savedata_text();  // the guest string "savedata" made by forge_init

// ---- Faults and reports ----
void forge_guest_fault(uint32_t pc, uint32_t address, int size, int kind, const char *reason);
const char *forge_abort_context();
int forge_stack_plugins(uint32_t sp, char *buf, size_t size);
int forge_log_open_files(const char *prefix);

// Whether `length` bytes at a guest address may be read or written by a plugin call: mapped guest
// memory or the host-allocated guest area; null is never.
bool forge_guest_ok(uint32_t address, uint64_t length);
