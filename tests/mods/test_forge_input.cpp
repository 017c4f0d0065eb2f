// The plugin API's input: the window-to-screen mapping as a table, the frame's snapshot over sources the
// test controls (the masks of an open menu, text entry and relative mode, the key count clamp), the
// twenty calls over real guest memory (unmapped pointers skipped), and keybind overrides through the
// real settings store.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "core/guest_cpu.h"
#include "core/hle.h"
#include "mods/forge_api.h"
#include "mods/forge_deps.h"
#include "os/kernel/kernel.h"
#include "os/loader/loader_fixture.h"
#include "shell/config.h"
#include "support/child.h"
#include "ui/overlay_internal.h"

namespace {

// guest_buffer maps 0x4000 bytes at kBuf; kUnmapped has to stay outside every mapped region,
// because the tests use it as the pointer the calls must refuse or skip.
constexpr uint32_t kBuf = 0x8000000, kUnmapped = 0x7F000000;

// The window size and the point x, y share one unit. sx and sy are the expected screen position in
// a 1280 x 720 space and count only when ok is true.
struct WindowCase {
  const char *what;
  int w, h;
  float aspect, anchor, x, y;
  bool ok;
  float sx, sy;
};

TEST(ForgeInput, WindowToScreen) {
  // In a 2000 x 1000 window a 16:9 picture is 1777.78 wide with bars of 111.11, so x = 1000 gives
  // (1000 - 111.11) / 1777.78 * 1280 = 640. A 4:3 anchor covers the middle 0.75 of the picture,
  // from 0.125 to 0.875, so the fraction 0.2003 becomes (0.2003 - 0.125) / 0.75 * 1280 = 128.5.
  // The expected 128 shows that results are cut to whole pixels; with the anchor at the render
  // aspect the same point is 0.2003 * 1280, cut to 256.
  const WindowCase cases[] = {
      {"the centre of a pillarboxed 2000 x 1000 window", 2000, 1000, 16.0f / 9, 0, 1000, 500, true, 640, 360},
      {"50 points from the left edge is outside the 1,777.8-wide picture", 2000, 1000, 16.0f / 9, 0, 50, 500, false, 0, 0},
      {"just inside the picture's left edge", 2000, 1000, 16.0f / 9, 0, 111.2f, 0, true, 0, 0},
      {"the last point of the picture", 2000, 1000, 16.0f / 9, 0, 1888.8f, 999.9f, true, 1279, 719},
      {"the picture's right edge is outside", 2000, 1000, 16.0f / 9, 0, 1888.9f, 500, false, 0, 0},
      {"no render aspect is 16:9", 2000, 1000, 0, 0, 1000, 500, true, 640, 360},
      {"an anchor aspect below the render aspect maps its centred part", 2000, 1000, 16.0f / 9, 4.0f / 3, 111.11f + 0.2003f * 1777.78f,
       500, true, 128, 360},
      {"left of the anchored part clamps to 0", 2000, 1000, 16.0f / 9, 4.0f / 3, 111.11f + 0.1f * 1777.78f, 500, true, 0, 360},
      {"right of it clamps to 1279", 2000, 1000, 16.0f / 9, 4.0f / 3, 111.11f + 0.95f * 1777.78f, 500, true, 1279, 360},
      {"an anchor aspect above the render aspect is the render aspect", 2000, 1000, 16.0f / 9, 21.0f / 9,
       111.11f + 0.2003f * 1777.78f, 500, true, 256, 360},
      {"a tall window is letterboxed", 1000, 2000, 16.0f / 9, 0, 500, 1000, true, 640, 360},
      {"above the letterboxed picture", 1000, 2000, 16.0f / 9, 0, 500, 700, false, 0, 0},
      {"a window of width 0", 0, 1000, 16.0f / 9, 0, 0, 0, false, 0, 0},
      {"a window of height 0", 2000, 0, 16.0f / 9, 0, 0, 0, false, 0, 0},
  };
  for (const WindowCase &c : cases) {
    // The mapping reads both aspects from globals, so each row has to set the two before the call.
    g_render_aspect = c.aspect;
    g_ui_anchor_aspect = c.anchor;
    // No row expects -1, so a call that answers true without writing its results fails the
    // comparison.
    float sx = -1, sy = -1;
    bool ok = window_to_screen(c.w, c.h, c.x, c.y, &sx, &sy);
    EXPECT_EQ(ok, c.ok) << c.what;
    if (ok && c.ok) {
      EXPECT_EQ(sx, c.sx) << c.what;
      EXPECT_EQ(sy, c.sy) << c.what;
    }
  }
}

// ---- Snapshot sources ----
const forge_input_sources defaults = g_forge_input;  // the runtime's, before any test puts its own in
// What the replaced input sources hand out. The defaults describe a visible 1280 x 720 window with
// nothing masked; keys has 400 entries so that a key count above 256 still points at real data.
struct fake_sources {
  uint64_t buttons = 0;
  int32_t sticks[4] = {};
  uint8_t keys[400] = {};
  int nkeys = 256;
  bool window = true, relative = false, menu = false, typing = false;
  int w = 1280, h = 720;
  mod_mouse mouse = {};
  int32_t key = 0;
  int takes = 0, key_takes = 0;
};
// Global because the source lambdas capture nothing and can reach their values only this way.
fake_sources src;

// Call this first in a test: it discards what an earlier test left in src, installs the fakes and
// ends by resetting the input state. With a 1280 x 720 window at 16:9 and no anchor, window and
// screen coordinates are equal, so a mouse at 640, 360 is expected back as 640, 360.
void use_fake_sources() {
  src = fake_sources{};
  g_forge_input.npad = [](int32_t s[4]) {
    // The size comes from src.sticks because the parameter s is really a pointer, whose sizeof
    // would not be the 16 bytes of the array.
    memcpy(s, src.sticks, sizeof src.sticks);
    return src.buttons;
  };
  g_forge_input.keyboard = [](int *n) {
    *n = src.nkeys;
    // This hands out the array itself, so a change to src.keys is seen by the next snapshot
    // without installing the source again.
    return (const uint8_t *)src.keys;
  };
  g_forge_input.window_size = [](int *w, int *h) {
    *w = src.w, *h = src.h;
    return src.window;
  };
  g_forge_input.relative = [] { return src.relative; };
  g_forge_input.mouse_take = [](mod_mouse *m) {
    *m = src.mouse;
    src.takes++;
  };
  g_forge_input.key_take = [] {
    src.key_takes++;
    return src.key;
  };
  g_forge_input.menu_open = [] { return src.menu; };
  g_forge_input.typing = [] { return src.typing; };
  g_render_aspect = 16.0f / 9;
  g_ui_anchor_aspect = 0;
  forge_input_reset();
}

// The first five flags set up the sources; the last five say what must still get through to
// plugins.
struct SnapCase {
  const char *what;
  bool window, relative, menu, typing, inside;
  bool touch, mouse, keys, key, motion;
};

TEST(ForgeInput, SnapshotMasks) {
  const SnapCase cases[] = {
      {"all open to plugins", true, false, false, false, true, true, true, true, true, true},
      {"an overlay menu masks touch, mouse, motion, keys and the pressed key", true, false, true, false, true, false, false,
       false, false, false},
      {"text entry masks the keys and the pressed key only", true, false, false, true, true, true, true, false, false, true},
      {"relative mode masks touch and the mouse", true, true, false, false, true, false, false, true, true, true},
      {"no window", false, false, false, false, true, false, false, true, true, true},
      {"the mouse outside the window: touch stays, the mouse does not", true, false, false, false, false, true, false, true,
       true, true},
  };
  for (const SnapCase &c : cases) {
    use_fake_sources();
    src.window = c.window, src.relative = c.relative, src.menu = c.menu, src.typing = c.typing;
    // The order is x, y, inside the window, buttons, motion x and motion y. The motion values
    // differ in size and sign, so swapped axes would show.
    src.mouse = {640, 360, c.inside, 1, 3, -2};
    src.keys[4] = 1;
    src.key = 4;
    forge_input_snapshot();
    const forge_input_state *s = forge_input_state_now();
    EXPECT_EQ(s->touch_down != 0, c.touch) << c.what;
    EXPECT_EQ(s->mouse_on != 0, c.mouse) << c.what;
    EXPECT_EQ(s->keys_now[4] != 0, c.keys) << c.what;
    EXPECT_EQ(s->pressed_key == 4, c.key) << c.what;
    EXPECT_EQ(s->mouse_dx == 3 && s->mouse_dy == -2, c.motion) << c.what;
    // The buttons are kept in the state even when the mouse is masked, so code that reads them has
    // to check mouse_on first.
    EXPECT_EQ(s->mouse_buttons, 1u) << c.what;
    EXPECT_EQ(src.takes, 1) << c.what;      // the mouse's presses and motion are taken every frame
    EXPECT_EQ(src.key_takes, 1) << c.what;  // and so is the key, masked or not
    // The position is checked only in rows that expect a touch.
    if (c.touch) {
      EXPECT_TRUE(s->touch_x == 640 && s->touch_y == 360) << c.what;
    }
  }
}

// The same masks from the overlay's own menu and text-field state (the snapshot's default sources).
TEST(ForgeInput, SnapshotMasksFromTheOverlay) {
  // The body changes the overlay's real state, so it runs in a child process where the open menu
  // cannot reach other tests. Its results come back as printed lines.
  child_result c = run_child([] {
    use_fake_sources();
    // Only these two sources go back to the runtime's own. They come from the saved defaults
    // because use_fake_sources has just overwritten the table.
    g_forge_input.menu_open = defaults.menu_open;
    g_forge_input.typing = defaults.typing;
    src.mouse = {640, 360, 1, 1, 3, -2};
    src.keys[4] = 1;
    src.key = 4;
    // The pointer is fetched once, before any snapshot, so the test also relies on each snapshot
    // updating the same state object.
    const forge_input_state *s = forge_input_state_now();
    forge_input_snapshot();
    printf("closed: mouse %d keys %d key %d\n", s->mouse_on, s->keys_now[4], s->pressed_key);
    g_wants_text.store(true);
    forge_input_snapshot();
    printf("a text field: mouse %d keys %d key %d\n", s->mouse_on, s->keys_now[4], s->pressed_key);
    // Cleared before the menu opens, so that the masks in the last line come from the menu alone.
    g_wants_text.store(false);
    set_open(true);
    forge_input_snapshot();
    printf("the Forge menu: mouse %d touch %d dx %g keys %d key %d\n", s->mouse_on, s->touch_down, s->mouse_dx,
           s->keys_now[4], s->pressed_key);
    // Printed lines can still sit in the stdio buffer; flushing hands them over before the child
    // ends.
    fflush(stdout);
    return 0;
  });
  EXPECT_EQ(c.exit_code, 0) << c.output;
  for (const char *l : {"closed: mouse 1 keys 1 key 4", "a text field: mouse 1 keys 0 key 0",
                        "the Forge menu: mouse 0 touch 0 dx 0 keys 0 key 0"})
    EXPECT_TRUE(c.has_line(l)) << l << "\n" << c.output;
}

TEST(ForgeInput, SnapshotKeysAndButtons) {
  use_fake_sources();
  // More scancodes than 256: the rest is not copied; fewer: the rest reads 0.
  src.nkeys = 400;
  memset(src.keys, 1, sizeof src.keys);
  // The shift binds tighter than the |, giving bits 0 and 40. Bit 40 would be lost if the buttons
  // were cut to 32 bits on the way.
  src.buttons = 1 | 1ull << 40;
  src.sticks[0] = -32768, src.sticks[3] = 16000;
  forge_input_snapshot();
  const forge_input_state *s = forge_input_state_now();
  EXPECT_EQ(s->keys_now[255], 1);
  EXPECT_EQ(s->in_connected, 1);
  src.nkeys = 10;
  src.buttons = 2;
  forge_input_snapshot();
  EXPECT_EQ(s->keys_now[9], 1);
  // src.keys[10] is still 1 here, so reading 0 proves that entries past the reported count are
  // cleared, neither copied nor left from the last frame.
  EXPECT_EQ(s->keys_now[10], 0);
  // Each snapshot moves the current keys and buttons to the previous frame; the pressed and
  // released calls depend on that pair.
  EXPECT_EQ(s->keys_prev[255], 1);
  EXPECT_EQ(s->in_prev, 1 | 1ull << 40);
  EXPECT_EQ(s->in_now, 2u);
}

// ---- The calls ----
guest_cpu cpu;

// Runs a plugin call as guest code would: arguments in r0 to r2, the answer in r0. If the name is
// not found, the test records a failure and r0 still holds the first argument, so the returned
// value means nothing then.
uint32_t call(const char *sym, uint32_t r0 = 0, uint32_t r1 = 0, uint32_t r2 = 0) {
  cpu.r[0] = r0, cpu.r[1] = r1, cpu.r[2] = r2, cpu.r[3] = 0;
  host_fn fn = hle_lookup_impl(sym);
  EXPECT_TRUE(fn) << sym;
  if (fn) fn(&cpu);
  return cpu.r[0];
}
float gfloat(uint32_t a) {
  float f;
  memcpy(&f, g_guest_base + a, 4);
  return f;
}
std::string gtext(uint32_t a) { return std::string((const char *)g_guest_base + a); }
// The terminating NUL is copied too; the buffer is filled with 0xEE, so a text without it would
// run on.
void put_text(uint32_t a, const char *s) { memcpy(g_guest_base + a, s, strlen(s) + 1); }

// Several tests use the buffer, so it is mapped once per process but refilled with 0xEE every
// time. That pattern makes a byte that a call left alone recognisable.
void guest_buffer() {
  guest_window();
  static bool mapped = false;
  if (!mapped) kernel_map_region(kBuf, 0x4000, MEM_DATA, PERM_RW);
  mapped = true;
  memset(g_guest_base + kBuf, 0xEE, 0x4000);
}

TEST(ForgeInput, Calls) {
  guest_buffer();
  use_fake_sources();
  // Two frames are needed to see edges. Button 0 is down only in the first (released), button 1
  // only in the second (pressed), and 63 in both (held, not pressed). Keys 7 and 8 do the same as
  // buttons 0 and 1.
  src.buttons = 1 | 1ull << 63;
  src.sticks[0] = -32768, src.sticks[1] = 32767, src.sticks[2] = 16383;
  // Scancodes 225 and 228 are SDL's left Shift and right Ctrl, so the modifier calls are tried
  // with one key of each pair.
  src.keys[225] = 1, src.keys[228] = 1, src.keys[7] = 1;
  src.mouse = {320, 180, 1, 5, 1.5f, 2.5f};
  forge_input_snapshot();
  src.buttons = 1ull << 1 | 1ull << 63;
  src.keys[7] = 0, src.keys[8] = 1;
  src.key = 20;  // Q
  forge_input_snapshot();
  EXPECT_EQ(call("forge_input_isDown", 63), 1u);
  EXPECT_EQ(call("forge_input_isDown", 64), 0u);
  // The low six bits of 0xFFFFFFFF are 63, a button that is held, so a shift that wraps its count
  // would answer 1 here instead of 0.
  EXPECT_EQ(call("forge_input_isDown", 0xFFFFFFFF), 0u);
  EXPECT_EQ(call("forge_input_isPressed", 1), 1u);
  EXPECT_EQ(call("forge_input_isPressed", 63), 0u);
  EXPECT_EQ(call("forge_input_isReleased", 0), 1u);
  EXPECT_EQ(call("forge_input_isConnected"), 1u);
  call("forge_input_getStickL", kBuf, kBuf + 4);
  // -32768 / 32767 is slightly below -1, so the exact -1.0 shows that the value is clamped.
  EXPECT_EQ(gfloat(kBuf), -1.0f);
  EXPECT_EQ(gfloat(kBuf + 4), 1.0f);
  // An unmapped address is skipped, the other one written.
  call("forge_input_getStickR", kUnmapped, kBuf + 8);
  EXPECT_EQ(gfloat(kBuf + 8), 0.0f);
  call("forge_input_getStickR", kBuf + 12, 0);
  EXPECT_FLOAT_EQ(gfloat(kBuf + 12), 16383.0f / 32767);
  EXPECT_EQ(call("forge_input_getTouch", kBuf + 16, kBuf + 20), 1u);
  EXPECT_EQ(gfloat(kBuf + 16), 320.0f);
  EXPECT_EQ(gfloat(kBuf + 20), 180.0f);
  // Unlike the stick calls, which skip a bad pointer, getTouch and getMouse answer 0 when one of
  // their pointers is unmapped.
  EXPECT_EQ(call("forge_input_getTouch", kBuf + 16, kUnmapped), 0u);
  EXPECT_EQ(call("forge_input_getMouse", kBuf + 24, kBuf + 28, kBuf + 32), 1u);
  EXPECT_EQ(gword(kBuf + 32), 5u);
  EXPECT_EQ(call("forge_input_getMouse", kBuf + 24, kBuf + 28, kUnmapped), 0u);
  // A null pointer means the caller does not want that value, so it does not turn the answer into
  // 0.
  EXPECT_EQ(call("forge_input_getMouse", 0, 0, 0), 1u);
  call("forge_input_getMouseMove", kBuf + 36, kBuf + 40);
  EXPECT_EQ(gfloat(kBuf + 36), 1.5f);
  EXPECT_EQ(gfloat(kBuf + 40), 2.5f);
  EXPECT_EQ(call("forge_input_isKeyDown", 8), 1u);
  EXPECT_EQ(call("forge_input_isKeyDown", 256), 0u);
  EXPECT_EQ(call("forge_input_isKeyPressed", 8), 1u);
  EXPECT_EQ(call("forge_input_isKeyReleased", 7), 1u);
  EXPECT_EQ(call("forge_input_isShiftDown"), 1u);
  EXPECT_EQ(call("forge_input_isCtrlDown"), 1u);
  EXPECT_EQ(call("forge_input_isAltDown"), 0u);
  EXPECT_EQ(call("forge_input_getKeyPressed", kBuf + 64, 16), 1u);
  EXPECT_EQ(gtext(kBuf + 64), "Q");
  // With a null buffer the call only tells whether a key was pressed; an unmapped buffer answers
  // 0.
  EXPECT_EQ(call("forge_input_getKeyPressed", 0, 0), 1u);
  EXPECT_EQ(call("forge_input_getKeyPressed", kUnmapped, 16), 0u);
  // While a menu is open the mouse answers 0 and the motion 0, 0.
  src.menu = true;
  forge_input_snapshot();
  EXPECT_EQ(call("forge_input_getMouse", kBuf + 24, kBuf + 28, 0), 0u);
  call("forge_input_getMouseMove", kBuf + 36, kBuf + 40);
  EXPECT_EQ(gfloat(kBuf + 36), 0.0f);
  EXPECT_EQ(gfloat(kBuf + 40), 0.0f);
  // src.key is still 20, so the 0 comes from the menu's mask and not from a missing key.
  EXPECT_EQ(call("forge_input_getKeyPressed", kBuf + 64, 16), 0u);
}

// ---- Keybinds through the settings store ----
void settings_defaults() {
  Config c = config_defaults();
  publish_live(&c, true);
  for (int i = 0; i < CONFIG_BINDINGS; i++) config_mod_bind(i, nullptr);
}

struct BindCase {
  const char *what;
  const char *name, *keys;  // keys null: clear the override
  uint32_t result;
  const char *mod;  // getModKeybind's text afterwards, null when it answers 0
};

TEST(ForgeInput, Keybinds) {
  guest_buffer();
  settings_defaults();
  // The first two rows are refused only because these keys are live, so the test stops here if the
  // defaults differ.
  ASSERT_EQ(config_live_pause_key(), SDL_SCANCODE_PAUSE);
  ASSERT_EQ(config_live_chat_key(), SDL_SCANCODE_SLASH);
  // The rows run in order on one store. The refused ones must leave "A" without an override, "two
  // keys" then sets it through the name "a", and the last row removes it. Texts are read back in
  // the store's own spelling, such as "None" for "  NONE".
  const BindCase cases[] = {
      {"the live pause key is refused", "A", "Pause", 0, nullptr},
      {"the live chat key is refused as the second key", "A", "Q, /", 0, nullptr},
      {"an empty text is refused", "A", "", 0, nullptr},
      {"a blank text is refused", "A", " \t", 0, nullptr},
      {"an unknown key is refused", "A", "Banana", 0, nullptr},
      {"a reserved key is refused", "A", "F1", 0, nullptr},
      {"three keys are refused", "A", "Q, W, E", 0, nullptr},
      {"an unknown setting", "Jump", "Q", 0, nullptr},
      {"a setting that is not a key binding", "ChatKey", "Q", 0, nullptr},
      {"two keys", "a", "Q, Keypad 1", 1, "Q, Keypad 1"},
      {"DpadUp spelled with '_' and capitals, keys none", "dPAD_up", "none", 1, "None"},
      {"none after blanks, any case", "Dpad-Down", "  NONE", 1, "None"},
      {"cleared", "A", nullptr, 1, nullptr},
  };
  for (const BindCase &c : cases) {
    put_text(kBuf, c.name);
    if (c.keys) put_text(kBuf + 0x100, c.keys);
    // The name is at kBuf, the keys at + 0x100 and the answer at + 0x200; the address 0 in place
    // of the keys asks for the override to be cleared.
    EXPECT_EQ(call("forge_input_setKeybind", kBuf, c.keys ? kBuf + 0x100 : 0), c.result) << c.what;
    // Zeroed so that an earlier row's text cannot pass for this row's answer.
    memset(g_guest_base + kBuf + 0x200, 0, 128);
    uint32_t got = call("forge_input_getModKeybind", kBuf, kBuf + 0x200, 128);
    EXPECT_EQ(got, c.mod ? 1u : 0u) << c.what;
    if (c.mod) {
      EXPECT_EQ(gtext(kBuf + 0x200), c.mod) << c.what;
    }
  }
  // The player's own binding, even while an override is set; the binding in force follows the override.
  put_text(kBuf, "Plus");
  put_text(kBuf + 0x100, "F");
  EXPECT_EQ(call("forge_input_setKeybind", kBuf, kBuf + 0x100), 1u);
  EXPECT_EQ(call("forge_input_getKeybind", kBuf, kBuf + 0x200, 128), 1u);
  EXPECT_EQ(gtext(kBuf + 0x200), "Return, Keypad Enter");
  // Binding 13 is "Plus" and 0 its first key: the live binding is F although getKeybind has just
  // returned the player's "Return, Keypad Enter".
  EXPECT_EQ(config_live_bind(13, 0), SDL_SCANCODE_F);
  // The text is cut to the buffer; an unmapped buffer answers 0; a buffer of size 0 is left alone.
  EXPECT_EQ(call("forge_input_getKeybind", kBuf, kBuf + 0x200, 4), 1u);
  // A size of 4 leaves room for three characters and the NUL.
  EXPECT_EQ(gtext(kBuf + 0x200), "Ret");
  EXPECT_EQ(call("forge_input_getKeybind", kBuf, kUnmapped, 128), 0u);
  EXPECT_EQ(call("forge_input_getKeybind", kBuf, kBuf + 0x300, 0), 1u);
  // The 0xEE from guest_buffer is still there: size 0 writes nothing, not even a NUL, although the
  // call answers 1.
  EXPECT_EQ(g_guest_base[kBuf + 0x300], 0xEE);
  put_text(kBuf, "Nothing");
  EXPECT_EQ(call("forge_input_getKeybind", kBuf, kBuf + 0x200, 128), 0u);
  EXPECT_EQ(call("forge_input_setKeybind", kUnmapped, 0), 0u);
}

}  // namespace
