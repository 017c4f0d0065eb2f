// Publication of host input to the game and the game's controller poll: the three-stage action record
// (staged by host input, published, delivered), buttons and sticks under act_lock, one sampling counter
// for every state the replaced nn::hid functions return, and the rumble word.
#include "input/input_pub.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "core/contract.h"
#include "core/dispatch.h"
#include "core/guest_cpu.h"
#include "core/hle.h"
#include "os/kernel/kernel.h"
#include "shell/log.h"
#include "game/enhance_input.h"
#include "net/sync_ticks.h"
#include "shell/plat.h"

// Presses move from staged to published in input_set, on to delivered in fill_state, and out
// through input_act_latch. Each move clears them at the source, so a press is handed on once.
static act_record act_staged, act_pub, act_delivered;
static std::mutex act_pub_lock;  // guards the staged and published records: fixed-size copies only, no waits
// Written under the lock, read without it by input_get and input_npad_state: neighbouring publications
// may mix, as readers of single words expect, but no read is a data race.
static std::atomic<uint64_t> g_buttons{0};
// In the order left x, left y, right x, right y.
static std::atomic<int32_t> g_sticks[4];
static std::atomic<uint64_t> sampling{0};
static std::atomic<uint32_t> g_rumble{0};
// Monotonic time of the last confirm press, written here for the A button or by the action
// sampling when the profile manages the menus.
std::atomic<uint64_t> g_a_pressed_ns{0};

// Merges with OR, because several publications can come before one poll: bit 2 from one pass and
// bit 5 from the next both arrive. A plain copy would lose the first.
static void move_pressed(act_record *to, act_record *from) {
  for (int t = 0; t < ACT_TABLES; t++) {
    to->pressed[t] |= from->pressed[t];
    from->pressed[t] = 0;
  }
}

// These are current states and not events, so the newest simply replaces the old.
static void copy_held_and_pointer(act_record *to, const act_record *from) {
  memcpy(to->held, from->held, sizeof to->held);
  to->ptr_x = from->ptr_x;
  to->ptr_y = from->ptr_y;
  to->ptr_pressed = from->ptr_pressed;
  to->ptr_active = from->ptr_active;
}

// Replaces the whole staged record, presses included. input_set has to follow each stage, or the
// next one overwrites presses not yet published.
void input_act_stage(const act_record *record) { memcpy(&act_staged, record, sizeof act_staged); }

void input_set(uint64_t buttons, int32_t lx, int32_t ly, int32_t rx, int32_t ry) {
  bool menus_managed = act_enabled() == 1 && act_flag(&act_profile()->ManageMenus) == 1;
  // Compares with the previously published buttons, so it must run before the store below. Only
  // the change from up to down sets the time; holding A does not move it.
  if (!menus_managed && (buttons & 1) && !(g_buttons.load(std::memory_order_relaxed) & 1))
    g_a_pressed_ns.store(plat_now_ns(), std::memory_order_relaxed);
  // Held across the record, buttons and sticks so that fill_state, which takes the same lock, gets
  // all three from one publication.
  std::lock_guard<std::mutex> hold(act_pub_lock);
  copy_held_and_pointer(&act_pub, &act_staged);
  move_pressed(&act_pub, &act_staged);
  g_buttons.store(buttons, std::memory_order_relaxed);
  const int32_t v[4] = {lx, ly, rx, ry};
  for (int i = 0; i < 4; i++) g_sticks[i].store(v[i], std::memory_order_relaxed);
}

void input_act_latch(act_record *out) {
  std::lock_guard<std::mutex> hold(act_pub_lock);
  memcpy(out, &act_delivered, sizeof *out);
  // Only the presses are cleared. Held states and the pointer stay for the next caller, even if no
  // poll comes in between.
  for (uint64_t &p : act_delivered.pressed) p = 0;
}

// Either output may be null.
void input_get(uint64_t *buttons, int32_t sticks[4]) {
  if (buttons) *buttons = g_buttons.load(std::memory_order_relaxed);
  if (sticks)
    for (int i = 0; i < 4; i++) sticks[i] = g_sticks[i].load(std::memory_order_relaxed);
}

// Adds the direction bits for sticks pushed past 16000: left, up, right and down are bits 16 to 19
// for the left stick and 20 to 23 for the right. Left x of -20000 with y of 20000 sets bits 16 and
// 17. Exactly 16000, the keyboard's reduced deflection, sets none.
uint64_t input_with_stick_bits(uint64_t buttons, const int32_t s[4]) {
  for (int stick = 0; stick < 2; stick++) {
    int32_t x = s[2 * stick], y = s[2 * stick + 1];
    int base = 16 + 4 * stick;
    if (x < -16000) buttons |= 1ull << base;
    if (y > 16000) buttons |= 1ull << (base + 1);
    if (x > 16000) buttons |= 1ull << (base + 2);
    if (y < -16000) buttons |= 1ull << (base + 3);
  }
  return buttons;
}

uint64_t input_npad_state(int32_t sticks[4]) {
  uint64_t buttons;
  int32_t s[4];
  input_get(&buttons, s);
  if (sticks) memcpy(sticks, s, sizeof s);
  return input_with_stick_bits(buttons, s);
}

// Each amplitude is masked and not clamped: 0x12345 becomes 0x2345.
void input_set_rumble(uint32_t low, uint32_t high) { g_rumble.store((low & 0xFFFF) << 16 | (high & 0xFFFF)); }
uint32_t input_rumble() { return g_rumble.load(); }

// ---- The game's poll ----

static uint8_t *guest(uint32_t address) { return g_guest_base + address; }
// Copying with memcpy works for any alignment of the guest address.
static uint32_t guest_u32(uint32_t address) {
  uint32_t v;
  memcpy(&v, guest(address), 4);
  return v;
}
static void guest_put(uint32_t address, const void *bytes, size_t size) { memcpy(guest(address), bytes, size); }

// fetch_add returns the old value, so the first number is 1. The controller, keyboard and motion
// states all draw from this counter, so numbers within one kind can skip but always rise.
static int64_t next_sampling() { return (int64_t)(sampling.fetch_add(1) + 1); }

// When set, it is called with the tick's name just before that tick runs.
void (*g_tick_observer)(const char *tick);

#define TICK(call, name)                           \
  do {                                             \
    if (g_tick_observer) g_tick_observer(name);    \
    call;                                          \
  } while (0)

// The game's controller poll also drives the per-poll ticks, which run on each call whatever the
// controller id. The 40-byte result is built locally and copied to the guest in one go at the end.
void fill_state(guest_cpu *cpu) {
  TICK(emsync_tick(), "emsync_tick");
  TICK(hpscale_tick(), "hpscale_tick");
  TICK(hitsync_tick(), "hitsync_tick");
  TICK(chat_tick(cpu), "chat_tick");
  TICK(villagehub_tick(cpu), "villagehub_tick");
  TICK(presence_tick(), "presence_tick");
  // The registers are read after the ticks, so the two that receive the cpu must leave r0 and r1
  // as they were.
  const uint32_t state = cpu->r[0];
  const uint32_t id = guest_u32(cpu->r[1]);
  uint8_t record[40] = {};
  int64_t number = next_sampling();
  memcpy(record, &number, 8);
  // Any other id gets the sampling number and zeros: no buttons, centred sticks and no attributes.
  if (id == 0) {
    uint64_t buttons;
    int32_t sticks[4];
    {
      // One lock covers the buttons, sticks and action record, so the game and the actions see the
      // same pass. The guest write is kept outside it.
      std::lock_guard<std::mutex> hold(act_pub_lock);
      buttons = g_buttons.load(std::memory_order_relaxed);
      for (int i = 0; i < 4; i++) sticks[i] = g_sticks[i].load(std::memory_order_relaxed);
      copy_held_and_pointer(&act_delivered, &act_pub);
      move_pressed(&act_delivered, &act_pub);
    }
    uint64_t with_bits = input_with_stick_bits(buttons, sticks);
    uint32_t attributes = 1;
    // Layout of the state: number at 0, buttons at 8, four 32-bit stick values at 16, attributes
    // at 32.
    memcpy(record + 8, &with_bits, 8);
    memcpy(record + 16, sticks, 16);
    memcpy(record + 32, &attributes, 4);
  }
  guest_put(state, record, sizeof record);
}

// ---- The other nn::hid replacements ----

namespace {

const uint32_t HANDLE_BASE = 0x3000000;

void returns(guest_cpu *cpu, uint32_t value) { cpu->r[0] = value; }

// Leaves r0 alone, for functions that return nothing.
void nothing(guest_cpu *) {}

// Only controller id 0 reports a style, which matches fill_state giving input to that id alone.
void get_npad_style_set(guest_cpu *cpu) { returns(cpu, guest_u32(cpu->r[0]) == 0 ? 1 : 0); }

void get_keyboard_state(guest_cpu *cpu) {
  // All keys read as up; the host keyboard reaches the game as controller buttons and actions
  // instead.
  uint8_t state[56] = {};
  int64_t number = next_sampling();
  memcpy(state, &number, 8);
  guest_put(cpu->r[0], state, sizeof state);
}

void get_joy_hold_type(guest_cpu *cpu) { returns(cpu, 1); }
void returns_zero(guest_cpu *cpu) { returns(cpu, 0); }

const uint8_t COLOUR[8] = {0x2D, 0x2D, 0x2D, 0xFF, 0xE6, 0xE6, 0xE6, 0xFF};

void get_colour(guest_cpu *cpu) {
  guest_put(cpu->r[0], COLOUR, 8);
  returns(cpu, 0);
}

void get_colours(guest_cpu *cpu) {
  guest_put(cpu->r[0], COLOUR, 8);
  guest_put(cpu->r[1], COLOUR, 8);
  returns(cpu, 0);
}

void show_controller_support(guest_cpu *cpu) {
  // The result address is optional; at 0 only the success value is returned.
  if (cpu->r[0]) {
    const int32_t result[2] = {1, 0};  // one player, npad 0
    guest_put(cpu->r[0], result, 8);
  }
  returns(cpu, 0);
}

// (handles out, count, address of the npad id, style set)
void get_handles(guest_cpu *cpu) {
  // The handle carries the low byte of the id in bits 8 to 15 and the device in bit 0: id 0 gives
  // 0x3000000 and 0x3000001. At most two are written, and a count of 0 or less writes nothing and
  // is returned unchanged.
  int32_t n = (int32_t)cpu->r[1];
  uint32_t handle = HANDLE_BASE + ((guest_u32(cpu->r[2]) & 0xFF) << 8);
  if (n >= 1) guest_put(cpu->r[0], &handle, 4);
  if (n >= 2) {
    uint32_t second = handle + 1;
    guest_put(cpu->r[0] + 4, &second, 4);
  }
  returns(cpu, (uint32_t)(n >= 2 ? 2 : n));
}

void at_rest(guest_cpu *cpu) { returns(cpu, 1); }

void get_six_axis_state(guest_cpu *cpu) {
  uint8_t state[96] = {};
  int64_t number = next_sampling();
  float one = 1.0f;
  // The number sits at offset 8 in this state, not at the start as in the others. Apart from it
  // and the 1.0 below, the state is zero.
  memcpy(state + 8, &number, 8);
  memcpy(state + 32, &one, 4);
  guest_put(cpu->r[0], state, sizeof state);
}

void get_vibration_info(guest_cpu *cpu) {
  // Bit 0 of the handle is the device index given out by get_handles, so the second handle reports
  // 1.
  const uint32_t info[2] = {1, guest_u32(cpu->r[1]) & 1};
  guest_put(cpu->r[0], info, 8);
}

void get_vibration_value(guest_cpu *cpu) {
  // Amplitude and frequency for the low band, then for the high one. Both amplitudes are zero
  // whatever input_rumble holds.
  const float value[4] = {0.0f, 160.0f, 0.0f, 320.0f};
  guest_put(cpu->r[0], value, 16);
}

const char ATTACH_EVENT[] = "_ZN2nn2os33AttachReadableHandleToSystemEventEPNS0_15SystemEventTypeEjbNS0_14EventClearModeE";

}  // namespace

// (address of the npad id, the game's event object, clear mode): an event signalled at once, handed to
// the game's own event object through its SDK.
static void bind_style_event(guest_cpu *cpu) {
  // Saved first, because the same registers are refilled for the guest call below.
  uint32_t event_object = cpu->r[1], mode = cpu->r[2];
  uint32_t first = 0, second = 0;
  kernel_event *event = kernel_create_event_pair(&first, &second);
  pthread_mutex_lock(&g_klock);
  // Signalled under the kernel lock before it is handed over, so the game's first wait on the
  // style event finds it set.
  if (event) kernel_signal((kernel_object *)event);
  pthread_mutex_unlock(&g_klock);
  uint32_t attach = guest_sym(ATTACH_EVENT);
  // If the game's SDK lacks the function, the event object is left untouched and the message is
  // logged once.
  if (!attach) {
    if (LOG_FIRST_TIME()) log_printf("[input] %s not found: the style event is not attached\n", ATTACH_EVENT);
    return;
  }
  // Arguments in the order of the SDK function: event object, readable handle, a false flag, clear
  // mode.
  cpu->r[0] = event_object;
  cpu->r[1] = second;
  cpu->r[2] = 0;
  cpu->r[3] = mode;
  guest_call(cpu, attach);
}

// The five controller state types share one handler, which writes the same 40 bytes for each.
HLE_IMPL_NAMED("_ZN2nn3hid12GetNpadStateEPNS0_16NpadFullKeyStateERKj", fill_state);
HLE_IMPL_NAMED("_ZN2nn3hid12GetNpadStateEPNS0_16NpadJoyDualStateERKj", fill_state);
HLE_IMPL_NAMED("_ZN2nn3hid12GetNpadStateEPNS0_16NpadJoyLeftStateERKj", fill_state);
HLE_IMPL_NAMED("_ZN2nn3hid12GetNpadStateEPNS0_17NpadHandheldStateERKj", fill_state);
HLE_IMPL_NAMED("_ZN2nn3hid12GetNpadStateEPNS0_17NpadJoyRightStateERKj", fill_state);
HLE_IMPL_NAMED("_ZN2nn3hid15GetNpadStyleSetERKj", get_npad_style_set);
HLE_IMPL_NAMED("_ZN2nn3hid27BindNpadStyleSetUpdateEventERKjPNS_2os15SystemEventTypeENS3_14EventClearModeE",
               bind_style_event);
HLE_IMPL_NAMED("_ZN2nn3hid14InitializeNpadEv", nothing);
HLE_IMPL_NAMED("_ZN2nn3hid18InitializeKeyboardEv", nothing);
HLE_IMPL_NAMED("_ZN2nn3hid16GetKeyboardStateEPNS0_13KeyboardStateE", get_keyboard_state);
HLE_IMPL_NAMED("_ZN2nn3hid22SetSupportedNpadIdTypeEPKjj", nothing);
HLE_IMPL_NAMED("_ZN2nn3hid24SetSupportedNpadStyleSetENS_4util10BitFlagSetILi32ENS0_12NpadStyleTagEEE", nothing);
HLE_IMPL_NAMED("_ZN2nn3hid18SetNpadJoyHoldTypeENS0_15NpadJoyHoldTypeE", nothing);
HLE_IMPL_NAMED("_ZN2nn3hid29SetNpadHandheldActivationModeENS0_26NpadHandheldActivationModeE", nothing);
HLE_IMPL_NAMED("_ZN2nn3hid14DisconnectNpadERKj", nothing);
HLE_IMPL_NAMED("_ZN2nn3hid18GetNpadJoyHoldTypeEv", get_joy_hold_type);
HLE_IMPL_NAMED("_ZN2nn3hid29GetNpadHandheldActivationModeEv", returns_zero);
HLE_IMPL_NAMED("_ZN2nn3hid20GetNpadJoyAssignmentERKj", returns_zero);
HLE_IMPL_NAMED("_ZN2nn3hid22GetNpadControllerColorEPNS0_19NpadControllerColorERKj", get_colour);
HLE_IMPL_NAMED("_ZN2nn3hid22GetNpadControllerColorEPNS0_19NpadControllerColorES2_RKj", get_colours);
HLE_IMPL_NAMED("_ZN2nn3hid21ShowControllerSupportEPNS0_27ControllerSupportResultInfoERKNS0_20ControllerSupportArgE",
               show_controller_support);
// Motion sensors and vibration devices get their handles from the same scheme, so equal ids give
// equal handles for both.
HLE_IMPL_NAMED("_ZN2nn3hid23GetSixAxisSensorHandlesEPNS0_19SixAxisSensorHandleEiRKjNS_4util10BitFlagSetILi32ENS0_12NpadStyleTagEEE",
               get_handles);
HLE_IMPL_NAMED("_ZN2nn3hid25GetVibrationDeviceHandlesEPNS0_21VibrationDeviceHandleEiRKjNS_4util10BitFlagSetILi32ENS0_12NpadStyleTagEEE",
               get_handles);
HLE_IMPL_NAMED("_ZN2nn3hid18StartSixAxisSensorERKNS0_19SixAxisSensorHandleE", nothing);
HLE_IMPL_NAMED("_ZN2nn3hid17StopSixAxisSensorERKNS0_19SixAxisSensorHandleE", nothing);
HLE_IMPL_NAMED("_ZN2nn3hid25InitializeVibrationDeviceERKNS0_21VibrationDeviceHandleE", nothing);
HLE_IMPL_NAMED("_ZN2nn3hid21IsSixAxisSensorAtRestERKNS0_19SixAxisSensorHandleE", at_rest);
HLE_IMPL_NAMED("_ZN2nn3hid21GetSixAxisSensorStateEPNS0_18SixAxisSensorStateERKNS0_19SixAxisSensorHandleE",
               get_six_axis_state);
HLE_IMPL_NAMED("_ZN2nn3hid22GetVibrationDeviceInfoEPNS0_19VibrationDeviceInfoERKNS0_21VibrationDeviceHandleE",
               get_vibration_info);
HLE_IMPL_NAMED("_ZN2nn3hid23GetActualVibrationValueEPNS0_14VibrationValueERKNS0_21VibrationDeviceHandleE",
               get_vibration_value);
