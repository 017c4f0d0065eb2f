// Host input on the main thread: window-system events, the controllers and which one is in use, the key
// and mouse state the update and the action sampling read, the mods' share, and the scripted steps.
#pragma once
#include <SDL.h>
#include <atomic>
#include <cstdint>

#include "input/actions.h"

void host_input_event(const SDL_Event *event);
// The per-pass update: rumble, mouse capture, sticks, the controller, sampling and publishing.
void host_input_update();

// Rumble amplitudes 0 to 0xFFFF for the low and the high band, from the HID service's vibration command.
void input_set_rumble(uint32_t low, uint32_t high);
// The pair as one word (low in the upper 16 bits).
uint32_t input_rumble();

// ---- Controllers ----

enum { HOST_PADS = 8 };
void open_pad(SDL_JoystickID id);
void close_pad(SDL_JoystickID id);
void log_pad(SDL_JoystickID id, const char *message);
// Opens the controller at an SDL2 device index (the added event carries one).
void open_pad_at(int device_index);
SDL_GameController *host_input_pad();  // the controller in use, or null
int host_input_pad_count();
int host_input_last_device();  // 0 controller, 1 keyboard and mouse

// ---- State for the update and the sampling ----

bool act_phys_held(void *data, input_code code);
bool bind_held(int index, bool with_wheel);
int host_input_held(input_code *out, int capacity);
int act_sw_sources(void *data, int button, int scheme, input_code *out, int capacity);
int host_input_sw_sources(int button, int scheme, input_code *out, int capacity);
// The console button a face position (0 south, 1 east, 2 west, 3 north) gives under FaceButtons.
int host_face_button(int position);

// ---- The mods' share ----

struct mod_mouse {
  float x, y;
  int32_t inside;
  uint32_t buttons;  // bit b-1 for SDL button b: held now, or pressed since the last take
  float dx, dy;
};
void host_input_mouse_take(mod_mouse *out);
int32_t host_input_key_take();
void host_input_set_mouse_free(int flag);
bool host_input_mouse_free();

// ---- Scripted steps ----

struct input_step {
  uint64_t first, frames;
  uint64_t buttons;
  uint8_t stick;  // 0 left, 1 right, 255 none
  int32_t x, y;
};
enum { INPUT_STEPS = 4096 };
bool add_step(const char *name, uint64_t first, uint64_t frames);
bool host_input_press(const char *name, uint64_t frames);
// One piece of VORN_INPUT, "first:name:frames", into add_step; false when it does not read or is refused.
bool input_step_piece(const char *piece);
// The steps as they stand, for the update (count -1 until the environment has been read).
const input_step *host_input_steps(int *count);
// Marks the environment's steps as read (the count becomes 0 when it was -1).
void host_input_steps_begin();
// The table as at start-up: no steps, and the environment read again by the next update.
void host_input_steps_reset();

// ---- The menu pointer's host fields, reset by controller use (their operations are the pointer's) ----

struct menu_ptr_host {
  bool anchor, live;
  int hovered;  // -1 none
};
extern menu_ptr_host g_menu_ptr_host;

// ---- Mouse mode (main thread only) ----

struct host_mouse_mode {
  bool grab, captured, released, no_capture, menu_ptr, menu_ptr_drag;
  float dx, dy;
};
extern host_mouse_mode g_mouse;

// The clock host input reads (the monotonic clock); tests put their own in.
void host_input_set_clock(uint64_t (*now_ns)());
uint64_t host_input_now();
// The window the mouse is captured in and warped to (the program's window; tests give their own), and
// the switch of relative mouse mode (SDL's; tests can make it fail).
void host_input_set_window(SDL_Window *window);
SDL_Window *host_input_window();
void host_input_set_relative_mode(int (*set)(SDL_bool on));

// What the debug control channel feeds into the update: mouse motion for a while and the test pointer.
struct control_motion {
  float vx, vy;    // pixels per second
  uint64_t until;  // monotonic ns
};
extern control_motion g_control_motion;
struct test_pointer {
  bool on, pressed;
  int32_t x, y;
};
extern test_pointer g_test_ptr;
void control_poll();
// The channel as at start-up: its virtual controllers gone, the environment read again at the next poll.
void control_reset();
// Runs one line of the control channel.
void control_run_line(const char *line);
// Attaches a virtual controller (gamepad type, 6 axes, 26 buttons) and opens its joystick; null on failure.
SDL_Joystick *host_input_attach_vpad(uint16_t vendor, uint16_t product, const char *name,
                                     int (*rumble)(void *data, uint16_t low, uint16_t high), void *data);

// The held state the action sampling and the update read (main thread).
struct host_keys {
  uint8_t ui_keys[512];
  uint32_t ui_mouse;
  uint64_t ui_wheel_until[2];
  uint8_t keys[512];
  uint8_t taken[512];  // keys the program took on their press: kept out of `keys` until released
  uint32_t mouse_held;
  uint32_t mouse_clicked;
  uint64_t wheel_until[2];
  uint64_t act_wheel_until[2];
  uint32_t act_wheel_pending[2];  // notches queued for actions bound to the wheel
  uint64_t act_wheel_next[2];     // when the next queued notch may start
};
extern host_keys g_keys;
extern std::atomic<int32_t> g_last_dev;

// What the event handler hands to the menu pointer and the item bar, until they land.
void menu_ptr_move(float x, float y);
void menu_ptr_click(int button, int clicks, float x, float y);
void menu_ptr_wheel(int notches);
void wheel_turn(int notches);
