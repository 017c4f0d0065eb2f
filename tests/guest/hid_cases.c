/* The controller cases: the title calls the SDK's nn::hid functions, which the runtime replaces, and
   checks the console's answers. Their names come from the ARM C++ compiler (hid_imports.h). The title's
   own nn::os::AttachReadableHandleToSystemEvent (ipc_cases.c) stores what the runtime hands it. */
#include "hid_imports.h"
#include "title.h"

struct npad_state {
  long long sampling;
  unsigned long long buttons;
  int sticks[4];
  unsigned attributes, reserved;
};

void get_full_key(struct npad_state *state, const unsigned *id) __asm__(SYM_hid_GetNpadState_NpadFullKeyState);
void get_handheld(struct npad_state *state, const unsigned *id) __asm__(SYM_hid_GetNpadState_NpadHandheldState);
void get_keyboard_state(void *state) __asm__(SYM_hid_GetKeyboardState);
void get_six_axis_state(void *state, const unsigned *handle) __asm__(SYM_hid_GetSixAxisSensorState);
int get_colour(unsigned char colour[8], const unsigned *id) __asm__(SYM_hid_GetNpadControllerColor);
int get_colours(unsigned char left[8], unsigned char right[8], const unsigned *id) __asm__(SYM_hid_GetNpadControllerColor_Pair);
int get_six_axis_handles(unsigned *handles, int count, const unsigned *id, unsigned styles) __asm__(SYM_hid_GetSixAxisSensorHandles);
int show_controller_support(int result[2], const void *arg) __asm__(SYM_hid_ShowControllerSupport);
void bind_style_event(const unsigned *id, void *event, int mode) __asm__(SYM_hid_BindNpadStyleSetUpdateEvent);
unsigned get_style_set(const unsigned *id) __asm__(SYM_hid_GetNpadStyleSet);

static const unsigned id0 = 0, id1 = 1, id3 = 3;

static unsigned bytes_zero(const void *p, unsigned n) {
  const unsigned char *b = p;
  for (unsigned i = 0; i < n; i++)
    if (b[i]) return 0;
  return 1;
}

/* No buttons, centred sticks, connected: 1 + 2 + 4 when all hold. */
static unsigned case_npad_state_0(void) {
  struct npad_state s;
  get_full_key(&s, &id0);
  return (s.buttons == 0) + 2 * bytes_zero(s.sticks, 16) + 4 * (s.attributes == 1 && s.reserved == 0);
}
static unsigned case_npad_state_1(void) {
  struct npad_state s;
  get_handheld(&s, &id1);
  return (s.sampling > 0) + 2 * bytes_zero(&s.buttons, 32);
}
/* One counter for polls, keyboard states and six-axis states. */
static unsigned case_sampling_rises(void) {
  struct npad_state a, d;
  long long keyboard[7], six[12];
  unsigned handle = 0x3000000;
  get_full_key(&a, &id0);
  get_keyboard_state(keyboard);
  get_six_axis_state(six, &handle);
  get_full_key(&d, &id0);
  return a.sampling < keyboard[0] && keyboard[0] < six[1] && six[1] < d.sampling;
}
static unsigned case_colours(void) {
  unsigned char c[8], l[8], r[8];
  int a = get_colour(c, &id0), b = get_colours(l, r, &id0);
  unsigned main_colour = c[0] | c[1] << 8 | c[2] << 16 | (unsigned)c[3] << 24;
  unsigned sub = c[4] | c[5] << 8 | c[6] << 16 | (unsigned)c[7] << 24;
  return (a == 0 && b == 0 && main_colour == 0xFF2D2D2Du && sub == 0xFFE6E6E6u && l[0] == 0x2D && r[7] == 0xFF);
}
static unsigned case_handles_0(void) {
  unsigned h[2] = {7, 7};
  return (unsigned)get_six_axis_handles(h, 0, &id3, 1) + (h[0] == 7) * 16;
}
static unsigned case_handles_1(void) {
  unsigned h[2] = {7, 7};
  int n = get_six_axis_handles(h, 1, &id3, 1);
  return n == 1 && h[0] == 0x3000300u && h[1] == 7;
}
static unsigned case_handles_3(void) {
  unsigned h[3] = {7, 7, 7};
  int n = get_six_axis_handles(h, 3, &id0, 1);
  return n == 2 && h[0] == 0x3000000u && h[1] == 0x3000001u && h[2] == 7;
}
static unsigned case_controller_support_null(void) { return (unsigned)show_controller_support(0, 0); }
static unsigned case_style_set(void) { return get_style_set(&id0) + 2 * get_style_set(&id1); }
/* The style event reaches the title's own attach with the second handle, and is signalled. */
static unsigned case_style_event(void) {
  struct {
    unsigned handle, managed, clear_mode;
  } event = {0, 9, 9};
  bind_style_event(&id0, &event, 1);
  int index = -1;
  unsigned waited = event.handle ? svc_wait_synchronization(&event.handle, 1, 0, &index) : 0xBAD;
  return (event.handle != 0) + 2 * (event.managed == 0) + 4 * (event.clear_mode == 1) + 8 * (waited == 0 && index == 0);
}

/* The buttons of the controller as the game polls it now. */
unsigned long long hid_buttons(void) {
  struct npad_state s;
  get_full_key(&s, &id0);
  return s.buttons;
}

/* After the cases: the controller as the game polls it, for up to 1.5 s, logged as "npad buttons %08x"
   whenever the buttons change, until a press has come and gone (a driver such as the control channel
   presses them; alone, nothing changes). */
void hid_watch(void) {
  static char line[40] = "npad buttons ";
  unsigned long long last = 0;
  int seen = 0;
  for (int i = 0; i < 75; i++) {
    struct npad_state s;
    get_full_key(&s, &id0);
    unsigned long long b = s.buttons & 0xFFFF;
    if (b != last) {
      for (int k = 0; k < 8; k++) line[13 + k] = "0123456789abcdef"[(b >> (28 - 4 * k)) & 15];
      line[21] = 0;
      svc_output_debug_string(line, 21);
      last = b;
      if (b) seen = 1;
      else if (seen) return;
    }
    svc_sleep_thread(20000000LL);
  }
}

const struct guest_case hid_cases[] = {
    {"hid_npad_state_0", case_npad_state_0, 7},
    {"hid_npad_state_1", case_npad_state_1, 3},
    {"hid_sampling_rises", case_sampling_rises, 1},
    {"hid_colours", case_colours, 1},
    {"hid_handles_0", case_handles_0, 16},
    {"hid_handles_1", case_handles_1, 1},
    {"hid_handles_3", case_handles_3, 1},
    {"hid_controller_support_null", case_controller_support_null, 0},
    {"hid_style_set", case_style_set, 1},
    {"hid_style_event", case_style_event, 15},
};
const unsigned hid_case_count = sizeof hid_cases / sizeof hid_cases[0];
