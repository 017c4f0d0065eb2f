// What the overlay and the settings panel need of Dear ImGui that Debian's 1.86 lacks: a key index space
// for io.KeysDown (SDL scancodes; letters by the layout's keycode), the menu pad with Plus and Minus (1.86
// has no Start/Back navigation input), a separator with text, and the interface scale by atlas rebuild.
#pragma once
#include <imgui.h>

// ---- Keys: an index into io.KeysDown[512]. ----
// The SDL scancode of the key, or for a letter the scancode of the letter the layout's keycode names, so
// letter shortcuts follow the layout; 0 for keys the overlay does not know.
int key_of(int scancode, int keycode);
// Fills io.KeyMap for 1.86's named keys with their indexes in this space.
void ovc_keymap_init(ImGuiIO &io);
// Whether the key (an index of this space, e.g. SDL_SCANCODE_RETURN) is held in the frame being built.
bool ovc_key_down(int key);
bool ovc_key_pressed(int key);
// The keys as the events left them, whatever a frame later took out of io.KeysDown (the settings panel
// takes its keys from ImGui while it is open): set by each key event, cleared by a reset.
void ovc_key_event(int key, bool down);
bool ovc_key_raw(int key);
void ovc_keys_raw_clear();

// ---- The menu pad: the controller's buttons after the A/B exchange, as the frame sees them. ----
enum OvcPad {
  OVC_PAD_FACE_DOWN,   // activate (A after the exchange)
  OVC_PAD_FACE_RIGHT,  // cancel
  OVC_PAD_FACE_UP,
  OVC_PAD_FACE_LEFT,
  OVC_PAD_DPAD_UP,
  OVC_PAD_DPAD_DOWN,
  OVC_PAD_DPAD_LEFT,
  OVC_PAD_DPAD_RIGHT,
  OVC_PAD_L1,
  OVC_PAD_R1,
  OVC_PAD_START,  // Plus
  OVC_PAD_BACK,   // Minus
  OVC_PAD_LSTICK_UP,  // the left stick past the navigation threshold
  OVC_PAD_LSTICK_DOWN,
  OVC_PAD_LSTICK_LEFT,
  OVC_PAD_LSTICK_RIGHT,
  OVC_PAD_COUNT
};
// Called once per built frame with the buttons held; a button held now and not in the previous call is
// "pressed this frame" (a held button never repeats).
void ovc_pad_set(const bool down[OVC_PAD_COUNT]);
bool ovc_pad_down(int button);
bool ovc_pad_pressed(int button);

// ---- Widgets 1.86 lacks. ----
// A separator followed by the text in the disabled colour (1.89's SeparatorText).
void ovc_separator_text(const char *text);

// ---- Interface scale. ----
// 1.86 bakes fonts at one pixel size: every font of the atlas is rebuilt at size_px (the interface font
// size times the scale), so GetFontSize() stays the scaled size. False when the atlas did not build (it is
// then rebuilt at the size it had).
bool ovc_atlas_set_size(float size_px);
// The pixel size the atlas was last built at (0 before the first build through this layer).
float ovc_atlas_size();
// Counts every successful build of the atlas, so the renderer knows when to upload it again.
unsigned ovc_atlas_generation();
// Builds the atlas as it is now (after fonts were added); counts the generation on success.
bool ovc_atlas_build();
